#!/usr/bin/env bash
# `kestrelon-groups -c -g big` over a shared directory of FILES_MIB MiB
# beside `openssl md5` over the same files, page cache warm, single core
# each; alternating rounds, medians (bench/alternate.py). A throughput
# ratio ours/openssl is the time ratio openssl/ours.
#
#   bench/md5.sh BUILD_DIR [FILES_MIB] [RUNS]
set -euo pipefail
cd "$(dirname "$0")/.."
source bench/common.sh
build="$(realpath "${1:?build dir}")"; mib="${2:-1024}"; runs="${3:-5}"
home="$(kbench_home "$build" 1000 10 "$mib")"
trap kbench_stop_dbd EXIT
kbench_start_dbd "$build" "$home"
export KESTRELON_HOME="$home"
files=$(ls "$home"/etc/shared/big/* | tr '\n' ' ')
cat "$home"/etc/shared/big/* > /dev/null  # warm the page cache
echo "| command | ours median (s) | openssl md5 median (s) | time ratio | ours min / max | openssl min / max |"
echo "|---|---|---|---|---|---|"
python3 bench/alternate.py "-c -g big ($mib MiB)" "$runs" "taskset -c 0 $build/kestrelon-groups -c -g big" \
  "taskset -c 0 openssl md5 $files"
