#!/usr/bin/env bash
# kestrelon-dbd's memory while a slow client reads the big group's members.
#
#   bench/slow_reader.sh BUILD_DIR AGENTS GROUPS [CHUNK] [DELAY]
set -euo pipefail
cd "$(dirname "$0")/.."
source bench/common.sh
build="$(realpath "${1:?build dir}")"; agents="${2:?agents}"; groups="${3:?groups}"
home="$(kbench_home "$build" "$agents" "$groups")"
trap kbench_stop_dbd EXIT
kbench_start_dbd "$build" "$home"
python3 bench/slow_reader.py "$kbench_dbd_pid" "$home/queue/db/wdb" \
  "SELECT a.* FROM agent a JOIN belongs b ON a.id = b.id_agent JOIN \`group\` g ON b.id_group = g.id WHERE g.name='big'" \
  "${4:-1048576}" "${5:-0.05}"
