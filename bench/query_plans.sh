#!/usr/bin/env bash
# EXPLAIN QUERY PLAN of every statement kestrelon-groups sends, on a
# generated installation (ID 500001, group "big"), as Markdown.
#
#   bench/query_plans.sh BUILD_DIR AGENTS GROUPS
set -euo pipefail
cd "$(dirname "$0")/.."
source bench/common.sh
build="$(realpath "${1:?build dir}")"; agents="${2:?agents}"; groups="${3:?groups}"
home="$(kbench_home "$build" "$agents" "$groups")"
# Start the daemon once so that its schema (and indexes) are in place.
kbench_start_dbd "$build" "$home"; kbench_stop_dbd
db="$home/queue/db/global.db"
with_names='SELECT a.*, GROUP_CONCAT(g.name) as group_names FROM agent a LEFT JOIN belongs b ON a.id = b.id_agent LEFT JOIN `group` g ON b.id_group = g.id'
while IFS= read -r statement; do
  [[ -z "$statement" ]] && continue
  echo '```'
  echo "$statement"
  sqlite3 "$db" "EXPLAIN QUERY PLAN $statement" | sed 1d
  echo '```'
  echo
done <<EOF2
SELECT g.name, COUNT(b.id_agent) as agent_count FROM \`group\` g LEFT JOIN belongs b ON g.id = b.id_group GROUP BY g.name
$with_names WHERE a.id != '000' AND b.id_group IS NULL GROUP BY a.id
SELECT a.* FROM agent a JOIN belongs b ON a.id = b.id_agent JOIN \`group\` g ON b.id_group = g.id WHERE g.name='big'
SELECT id FROM \`group\` WHERE name='big'
SELECT id FROM \`group\` WHERE name='big' ORDER BY id ASC LIMIT 1
SELECT \`group\` FROM agent WHERE id='500001'
$with_names WHERE a.id = '500001' GROUP BY a.id
$with_names WHERE g.name = 'big' GROUP BY a.id
insert into \`group\` (name) values ('new-group')
DELETE FROM \`group\` WHERE name='big'
SELECT id FROM agent WHERE id='500001'
DELETE FROM belongs WHERE id_agent='500001'
INSERT INTO belongs (id_agent, id_group) VALUES ('500001', 1)
UPDATE agent SET \`group\`='big' WHERE id='500001'
UPDATE agent SET \`group\`='default' WHERE id='500001'
DELETE FROM belongs WHERE id_agent='500001' AND id_group=1
SELECT g.name FROM \`group\` g JOIN belongs b ON g.id = b.id_group WHERE b.id_agent='500001'
EOF2
