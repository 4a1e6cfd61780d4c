#!/usr/bin/env bash
# Peak resident memory of kestrelon-groups (GNU time's maximum resident set
# size) for the report commands, beside the largest reply body each one
# receives, and the bound 2 x body + 16 MiB.
#
#   bench/memory.sh BUILD_DIR AGENTS GROUPS
set -euo pipefail
cd "$(dirname "$0")/.."
source bench/common.sh
build="$(realpath "${1:?build dir}")"; agents="${2:?agents}"; groups="${3:?groups}"
home="$(kbench_home "$build" "$agents" "$groups")"
trap kbench_stop_dbd EXIT
kbench_start_dbd "$build" "$home"
export KESTRELON_HOME="$home"
wdb="$home/queue/db/wdb"
unassigned="SELECT a.*, GROUP_CONCAT(g.name) as group_names FROM agent a LEFT JOIN belongs b ON a.id = b.id_agent LEFT JOIN \`group\` g ON b.id_group = g.id WHERE a.id != '000' AND b.id_group IS NULL GROUP BY a.id"
members="SELECT a.* FROM agent a JOIN belongs b ON a.id = b.id_agent JOIN \`group\` g ON b.id_group = g.id WHERE g.name='big'"
echo "| command | largest reply body (MiB) | peak RSS (MiB) | bound 2 x body + 16 MiB | within |"
echo "|---|---|---|---|---|"
row() {
  local name="$1" statement="$2"; shift 2
  local body rss
  body=$(python3 bench/reply_size.py "$wdb" "$statement")
  rss=$(/usr/bin/time -f %M "$build/kestrelon-groups" "$@" 2>&1 >/dev/null | tail -1)
  python3 -c "
body, rss = $body / 2**20, $rss / 1024
bound = 2 * body + 16
print(f'| \`$name\` | {body:.1f} | {rss:.1f} | {bound:.1f} | {\"yes\" if rss <= bound else \"no\"} |')"
}
row "-l" "$unassigned" -l
row "-j -l" "$unassigned" -j -l
row "-l -g big" "$members" -l -g big
row "-j -l -g big" "$members" -j -l -g big
