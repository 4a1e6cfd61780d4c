#!/usr/bin/env bash
# End-to-end timings: kestrelon-groups (tool + kestrelon-dbd + socket) beside
# the sqlite3 shell running the same statements with -json on the same
# database file, page cache warm for both: RUNS alternating rounds of
# (ours, shell) after a warm-up of each, medians and their ratio
# (bench/alternate.py).
#
#   bench/pipeline.sh BUILD_DIR AGENTS GROUPS [RUNS]
#
# Writes bench/results/pipeline-<agents>.md. Installations are kept under
# KBENCH_HOMES (bench/common.sh).
set -euo pipefail
cd "$(dirname "$0")/.."
source bench/common.sh
build="$(realpath "${1:?build dir}")"; agents="${2:?agents}"; groups="${3:?groups}"; runs="${4:-5}"
command -v sqlite3 >/dev/null || { echo "sqlite3 is needed (apt-get install sqlite3)" >&2; exit 1; }

home="$(kbench_home "$build" "$agents" "$groups")"
trap kbench_stop_dbd EXIT
kbench_start_dbd "$build" "$home"
db="$home/queue/db/global.db"

export KESTRELON_HOME="$home"  # set here: an env(1) wrapper would add a process start
tool="$build/kestrelon-groups"
list_sql='SELECT g.name, COUNT(b.id_agent) as agent_count FROM `group` g LEFT JOIN belongs b ON g.id = b.id_group GROUP BY g.name; SELECT a.*, GROUP_CONCAT(g.name) as group_names FROM agent a LEFT JOIN belongs b ON a.id = b.id_agent LEFT JOIN `group` g ON b.id_group = g.id WHERE a.id != '"'000'"' AND b.id_group IS NULL GROUP BY a.id'
members_sql='SELECT a.* FROM agent a JOIN belongs b ON a.id = b.id_agent JOIN `group` g ON b.id_group = g.id WHERE g.name='"'big'"''
id=$((agents / 2 + 1))
show_sql="SELECT \`group\` FROM agent WHERE id='$id'; SELECT a.*, GROUP_CONCAT(g.name) as group_names FROM agent a LEFT JOIN belongs b ON a.id = b.id_agent LEFT JOIN \`group\` g ON b.id_group = g.id WHERE a.id = '$id' GROUP BY a.id"

out="bench/results/pipeline-$agents.md"
mkdir -p bench/results
{
  echo "# Pipeline at $agents agents, $groups groups"
  echo
  kbench_machine
  echo
  echo "| command | ours median (s) | sqlite3 -json median (s) | ratio | ours min / max | shell min / max |"
  echo "|---|---|---|---|---|---|"
} > "$out"
compare() {
  python3 bench/alternate.py "$1" "$runs" "$2" "$3" | tee -a "$out"
}
compare "-l" "$tool -l" "sqlite3 -json $db \"$list_sql\""
compare "-j -l" "$tool -j -l" "sqlite3 -json $db \"$list_sql\""
compare "-l -g big" "$tool -l -g big" "sqlite3 -json $db \"$members_sql\""
compare "-j -l -g big" "$tool -j -l -g big" "sqlite3 -json $db \"$members_sql\""
compare "-s -i $id" "$tool -s -i $id" "sqlite3 -json $db \"$show_sql\""
compare "-S -i $id" "$tool -S -i $id" "sqlite3 -json $db \"$show_sql\""
