#!/usr/bin/env bash
# End-to-end timings: kestrelon-groups (tool + kestrelon-dbd + socket) beside
# the sqlite3 shell running the same statements with -json on the same
# database file, page cache warm for both. Medians from hyperfine.
#
#   bench/pipeline.sh BUILD_DIR AGENTS GROUPS [RUNS]
#
# Writes bench/results/pipeline-<agents>.md (hyperfine's Markdown tables).
set -euo pipefail
cd "$(dirname "$0")/.."
build="${1:?build dir}"; agents="${2:?agents}"; groups="${3:?groups}"; runs="${4:-10}"
command -v hyperfine >/dev/null || { echo "hyperfine is needed (apt-get install hyperfine)" >&2; exit 1; }
command -v sqlite3 >/dev/null || { echo "sqlite3 is needed (apt-get install sqlite3)" >&2; exit 1; }

home="$(mktemp -d /tmp/kbench.XXXXXX)"
trap 'kill "$dbd_pid" 2>/dev/null || true; rm -rf "$home"' EXIT
python3 bench/generate_installation.py --home "$home" --dbd "$build/kestrelon-dbd" --agents "$agents" --groups "$groups"
db="$home/queue/db/global.db"
"$build/kestrelon-dbd" --home "$home" 2>/dev/null &
dbd_pid=$!
for _ in $(seq 100); do [[ -S "$home/queue/db/wdb" ]] && break; sleep 0.1; done

tool="env KESTRELON_HOME=$home $build/kestrelon-groups"
list_sql='SELECT g.name, COUNT(b.id_agent) as agent_count FROM `group` g LEFT JOIN belongs b ON g.id = b.id_group GROUP BY g.name; SELECT a.*, GROUP_CONCAT(g.name) as group_names FROM agent a LEFT JOIN belongs b ON a.id = b.id_agent LEFT JOIN `group` g ON b.id_group = g.id WHERE a.id != '"'000'"' AND b.id_group IS NULL GROUP BY a.id'
members_sql='SELECT a.* FROM agent a JOIN belongs b ON a.id = b.id_agent JOIN `group` g ON b.id_group = g.id WHERE g.name='"'big'"''
id=$((agents / 2 + 1))
show_sql="SELECT \`group\` FROM agent WHERE id='$id'; SELECT a.*, GROUP_CONCAT(g.name) as group_names FROM agent a LEFT JOIN belongs b ON a.id = b.id_agent LEFT JOIN \`group\` g ON b.id_group = g.id WHERE a.id = '$id' GROUP BY a.id"

out="bench/results/pipeline-$agents.md"
mkdir -p bench/results
: > "$out"
compare() {
  local name="$1" ours="$2" reference="$3"
  echo "### $name" >> "$out"
  hyperfine -N --warmup 2 --runs "$runs" --export-markdown /tmp/kbench-table.md \
    -n "kestrelon-groups $name" "$ours" -n "sqlite3 -json" "$reference" >/dev/null
  cat /tmp/kbench-table.md >> "$out"
  echo >> "$out"
}
compare "-l" "$tool -l" "sqlite3 -json $db \"$list_sql\""
compare "-j -l" "$tool -j -l" "sqlite3 -json $db \"$list_sql\""
compare "-l -g big" "$tool -l -g big" "sqlite3 -json $db \"$members_sql\""
compare "-j -l -g big" "$tool -j -l -g big" "sqlite3 -json $db \"$members_sql\""
compare "-s -i $id" "$tool -s -i $id" "sqlite3 -json $db \"$show_sql\""
compare "-S -i $id" "$tool -S -i $id" "sqlite3 -json $db \"$show_sql\""
cat "$out"
