#!/usr/bin/env bash
# Point lookups: 4 clients of kestrelon-dbd for SECONDS, beside one
# in-process SQLite connection doing the same lookups for as long
# (bench/lookup_load.cc; build with -DKESTRELON_BUILD_BENCH=ON).
#
#   bench/concurrency.sh BUILD_DIR AGENTS GROUPS [SECONDS] [CLIENTS]
set -euo pipefail
cd "$(dirname "$0")/.."
source bench/common.sh
build="$(realpath "${1:?build dir}")"; agents="${2:?agents}"; groups="${3:?groups}"
seconds="${4:-10}"; clients="${5:-4}"
home="$(kbench_home "$build" "$agents" "$groups")"
trap kbench_stop_dbd EXIT
kbench_start_dbd "$build" "$home"
"$build/bench/kestrelon_lookup_load" inproc "$home/queue/db/global.db" "$seconds" "$agents"
"$build/bench/kestrelon_lookup_load" socket "$home/queue/db/wdb" "$clients" "$seconds" "$agents"
