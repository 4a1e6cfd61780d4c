# Shared pieces of the benchmark scripts (sourced, not run).
#
# KBENCH_HOMES (default /tmp/kbench-homes) keeps generated installations
# between runs: generating a million agents takes a minute or two.

kbench_homes="${KBENCH_HOMES:-/tmp/kbench-homes}"

# kbench_home BUILD AGENTS GROUPS [FILES_MIB]: prints the path of an
# installation with that many agents and groups, generating it on first use.
kbench_home() {
  local build="$1" agents="$2" groups="$3" files="${4:-0}"
  local home="$kbench_homes/a$agents-g$groups-f$files"
  if [[ ! -f "$home/.complete" ]]; then
    rm -rf "$home"
    mkdir -p "$home"
    python3 "$(dirname "${BASH_SOURCE[0]}")/generate_installation.py" --home "$home" --dbd "$build/kestrelon-dbd" \
      --agents "$agents" --groups "$groups" --files-mib "$files" >&2
    touch "$home/.complete"
  fi
  echo "$home"
}

# kbench_start_dbd BUILD HOME: starts kestrelon-dbd on the home, waits for its
# socket and sets kbench_dbd_pid. Stop it with kbench_stop_dbd.
kbench_start_dbd() {
  local build="$1" home="$2"
  "$build/kestrelon-dbd" --home "$home" 2>/dev/null &
  kbench_dbd_pid=$!
  for _ in $(seq 600); do [[ -S "$home/queue/db/wdb" ]] && return 0; sleep 0.1; done
  echo "kestrelon-dbd did not start" >&2
  return 1
}

kbench_stop_dbd() {
  if [[ -n "${kbench_dbd_pid:-}" ]]; then
    kill "$kbench_dbd_pid" 2>/dev/null || true
    wait "$kbench_dbd_pid" 2>/dev/null || true
    kbench_dbd_pid=
  fi
}

# The machine the figures come from, as Markdown.
kbench_machine() {
  echo "Machine: $(nproc) CPUs, $(lscpu | sed -n 's/^Model name: *//p'), $(uname -sr)," \
    "$(awk '/MemTotal/ {printf "%.0f GiB", $2 / 1048576}' /proc/meminfo) RAM; load average at start: $(cut -d' ' -f1-3 /proc/loadavg)."
}
