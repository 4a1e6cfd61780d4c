#!/usr/bin/env bash
# The bash completion against a live kestrelon-dbd and against none; the
# zsh completion's syntax where zsh is installed.
# Usage: completion_test.sh COMPLETIONS_DIR KESTRELON_GROUPS KESTRELON_DBD
set -euo pipefail

completions=$1
tool=$2
dbd=$3
work=$(mktemp -d "${TMPDIR:-/tmp}/kg-compl.XXXXXX")
dbd_pid=
cleanup() {
    if [[ -n $dbd_pid ]]; then
        kill "$dbd_pid" 2>/dev/null || true
        wait "$dbd_pid" 2>/dev/null || true
    fi
    rm -rf "$work"
}
trap cleanup EXIT
failures=0
fail() {
    echo "FAIL: $*" >&2
    failures=$((failures + 1))
}

# shellcheck source=/dev/null
source "$completions/kestrelon-groups.bash"

# Completes the word at index N (counting the tool as 0) of the words given
# and prints the candidates sorted, one per line.
complete_at() {
    COMP_CWORD=$1
    shift
    COMP_WORDS=("$tool" "$@")
    COMPREPLY=()
    _kestrelon_groups
    printf '%s\n' "${COMPREPLY[@]}" | sed '/^$/d' | sort
}

# The same with the cursor on the last word.
complete_line() {
    complete_at $# "$@"
}

expect() {
    local label=$1 expected=$2 actual=$3
    [[ $actual == "$expected" ]] || fail "$label: expected [$expected], got [$actual]"
}

export KESTRELON_HOME="$work/home"
mkdir -p "$KESTRELON_HOME"

# Without a daemon: options still complete; names and IDs are empty, quietly.
expect "options" $'-S\n-a\n-c\n-d\n-f\n-g\n-h\n-i\n-j\n-l\n-q\n-r\n-s' "$(complete_line -)"
expect "no daemon, -g" "" "$(complete_line -l -g "" 2>"$work/err")"
expect "no daemon, -i" "" "$(complete_line -s -i "" 2>>"$work/err")"
[[ ! -s $work/err ]] || fail "completion printed on standard error: $(cat "$work/err")"

cat >"$work/seed.sql" <<'SQL'
INSERT INTO `group` (id, name) VALUES (1, 'web'), (2, 'db'), (3, 'web-eu'), (4, 'empty');
INSERT INTO agent (id, name, `group`) VALUES (0, 'server', NULL), (1, 'a', 'web'), (2, 'b', 'db'),
  (12, 'c', 'web-eu'), (30, 'd', NULL);
INSERT INTO belongs (id_agent, id_group) VALUES (1, 1), (2, 1), (2, 2), (12, 3);
SQL
"$dbd" --home "$KESTRELON_HOME" --seed "$work/seed.sql" 2>"$work/dbd.log" &
dbd_pid=$!
for _ in $(seq 100); do
    [[ -S $KESTRELON_HOME/queue/db/wdb ]] && break
    sleep 0.05
done
[[ -S $KESTRELON_HOME/queue/db/wdb ]] || { cat "$work/dbd.log" >&2; echo "FAIL: kestrelon-dbd did not start" >&2; exit 1; }

expect "-g, all groups" $'db\nempty\nweb\nweb-eu' "$(complete_line -l -g "")"
expect "-g, prefix" $'web\nweb-eu' "$(complete_line -l -g we)"
expect "-g, another prefix" $'db' "$(complete_line -c -g d)"
expect "-i, members of -g before" $'001\n002' "$(complete_line -r -g web -i "")"
expect "-i, members of -g after" $'012' "$(complete_at 3 -r -i "" -g web-eu)"
expect "-i, members of -g=" $'002' "$(complete_line -r -g=db -i "")"
expect "-i, all groups' members" $'001\n002\n012' "$(complete_line -s -i "")"
expect "-i, prefix" $'012' "$(complete_line -s -i 01)"
expect "-i, empty group" "" "$(complete_line -a -g empty -i "")"
expect "value word after an option" "" "$(complete_line -l we)"

if command -v zsh >/dev/null 2>&1; then
    zsh -n "$completions/_kestrelon-groups" || fail "zsh: syntax error in _kestrelon-groups"
    # The helpers that ask the daemon, outside the completion system.
    names=$(zsh -c 'words=("$1"); eval "$(sed -n "/^(( \$+functions/,/^}/p" "$2")"; _kestrelon_groups_group_names' \
        zsh "$tool" "$completions/_kestrelon-groups")
    expect "zsh group names" $'db\nempty\nweb\nweb-eu' "$(sort <<<"$names")"
    ids=$(zsh -c 'words=("$1"); eval "$(sed -n "/^(( \$+functions/,/^}/p" "$2")"; _kestrelon_groups_agent_ids web' \
        zsh "$tool" "$completions/_kestrelon-groups")
    expect "zsh agent IDs of web" $'001\n002' "$ids"
else
    echo "zsh not installed: zsh completion not checked"
fi

if [[ $failures -ne 0 ]]; then
    echo "$failures check(s) failed" >&2
    exit 1
fi
echo "completion checks passed"
