#!/usr/bin/env bash
# Start-up: `kestrelon-groups -h` beside a trivial C++ program that prints
# one line with iostream (built here with the same compiler, -O2, linked the
# default way); alternating rounds, medians (bench/alternate.py), then
# hyperfine's view of the same pair.
#
#   bench/startup.sh BUILD_DIR [RUNS]
set -euo pipefail
cd "$(dirname "$0")/.."
build="$(realpath "${1:?build dir}")"; runs="${2:-200}"
work="$(mktemp -d)"; trap 'rm -rf "$work"' EXIT
printf '#include <iostream>\nint main() { std::cout << "hello" << std::endl; }\n' > "$work/trivial.cc"
g++ -O2 -o "$work/trivial" "$work/trivial.cc"
echo "| command | ours median (s) | trivial C++ median (s) | ratio | ours min / max | trivial min / max |"
echo "|---|---|---|---|---|---|"
python3 bench/alternate.py --any-status "-h" "$runs" "$build/kestrelon-groups -h" "$work/trivial"
if command -v hyperfine >/dev/null; then
  hyperfine -N -i --warmup 10 --runs "$runs" "$build/kestrelon-groups -h" "$work/trivial" 2>&1 | grep -E 'Time|Benchmark|faster|±' >&2
fi
