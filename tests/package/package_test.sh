#!/usr/bin/env bash
# Builds the Debian package with cpack from a configured and built build
# directory, unpacks it into a temporary root, and checks what a user of the
# installed package meets: the files in their places, the runtime
# dependencies, the tool's -h and the daemon's --version, the systemd unit,
# the manual pages rendering without warnings.
# Usage: package_test.sh BUILD_DIR
set -euo pipefail

build_dir=$(cd "$1" && pwd)
work=$(mktemp -d "${TMPDIR:-/tmp}/kg-package.XXXXXX")
trap 'rm -rf "$work"' EXIT
failures=0

fail() {
    echo "FAIL: $*" >&2
    failures=$((failures + 1))
}

# 1. The package.
if ! cpack -G DEB --config "$build_dir/CPackConfig.cmake" -B "$work/out" >"$work/cpack.log" 2>&1; then
    cat "$work/cpack.log" >&2
    echo "FAIL: cpack -G DEB" >&2
    exit 1
fi
debs=("$work"/out/*.deb)
if [[ ${#debs[@]} -ne 1 || ! -f ${debs[0]} ]]; then
    echo "FAIL: expected one .deb in $work/out, found: ${debs[*]}" >&2
    exit 1
fi
deb=${debs[0]}
echo "built $(basename "$deb")"

# 2. Its control data.
control=$(dpkg-deb --field "$deb")
[[ $(dpkg-deb --field "$deb" Package) == kestrelon-groups ]] || fail "package name: $(dpkg-deb --field "$deb" Package)"
depends=$(dpkg-deb --field "$deb" Depends)
for lib in libc6 libsqlite3-0 libssl3 libstdc++6 passwd; do
    [[ $depends == *"$lib"* ]] || fail "Depends lacks $lib: $depends"
done
[[ $depends == *simdjson* ]] || fail "Depends lacks the simdjson library: $depends"
control_files=$(dpkg-deb --ctrl-tarfile "$deb" | tar -t)
mkdir "$work/control"
dpkg-deb --control "$deb" "$work/control"
for script in postinst prerm postrm; do
    grep -qx "./$script" <<<"$control_files" || fail "control archive lacks $script"
    [[ -x $work/control/$script ]] || fail "$script is not executable"
    sh -n "$work/control/$script" || fail "$script: syntax error"
done
[[ -n $(dpkg-deb --field "$deb" Description) ]] || fail "no Description in: $control"

# 3. The files, unpacked into a temporary root.
root="$work/root"
dpkg-deb -x "$deb" "$root"
for path in usr/bin/kestrelon-groups usr/sbin/kestrelon-dbd \
    usr/share/man/man8/kestrelon-groups.8.gz usr/share/man/man8/kestrelon-dbd.8.gz \
    usr/share/bash-completion/completions/kestrelon-groups \
    usr/share/zsh/vendor-completions/_kestrelon-groups \
    usr/lib/systemd/system/kestrelon-dbd.service \
    usr/share/doc/kestrelon-groups/README.md; do
    [[ -f $root/$path ]] || fail "missing /$path"
done
[[ -x $root/usr/bin/kestrelon-groups && -x $root/usr/sbin/kestrelon-dbd ]] || fail "binaries not executable"

# 4. The installed tool and daemon run.
status=0
"$root/usr/bin/kestrelon-groups" -h >"$work/h.out" 2>"$work/h.err" || status=$?
[[ $status -eq 1 ]] || fail "kestrelon-groups -h exited with $status, not 1"
[[ ! -s $work/h.out ]] || fail "kestrelon-groups -h wrote to standard output"
grep -q "^Usage: $root/usr/bin/kestrelon-groups \[options\]\$" "$work/h.err" || fail "-h: no usage line: $(head -3 "$work/h.err")"
grep -q '^  -d            Debug mode (verbose output)\.$' "$work/h.err" || fail "-h: no -d line"

version=$("$root/usr/sbin/kestrelon-dbd" --version) || fail "kestrelon-dbd --version failed"
[[ $version == "kestrelon-dbd $(dpkg-deb --field "$deb" Version)" ]] || fail "kestrelon-dbd --version: '$version'"

# 5. The unit points at the installed daemon and runs it as the service account.
unit="$root/usr/lib/systemd/system/kestrelon-dbd.service"
grep -qx 'ExecStart=/usr/sbin/kestrelon-dbd --home ${KESTRELON_HOME}' "$unit" || fail "unit: ExecStart: $(grep ExecStart= "$unit")"
grep -qx 'User=tarni' "$unit" && grep -qx 'Group=tarni' "$unit" || fail "unit: not run as tarni"
if command -v systemd-analyze >/dev/null 2>&1; then
    # The unit as systemd reads it; complaints about the binary's path, which
    # lies in the temporary root here, do not count.
    systemd-analyze verify --man=no "$unit" >"$work/verify.log" 2>&1 || true
    if grep -v -e 'is not executable' -e 'No such file' "$work/verify.log" | grep -q .; then
        fail "systemd-analyze verify: $(cat "$work/verify.log")"
    fi
fi

# 6. The manual pages as man reads them from the package.
for page in kestrelon-groups kestrelon-dbd; do
    gz="$root/usr/share/man/man8/$page.8.gz"
    warnings=$(zcat "$gz" | groff -man -Tutf8 -ww -z 2>&1) || fail "groff failed on $page.8"
    [[ -z $warnings ]] || fail "$page.8 warnings: $warnings"
    text=$(zcat "$gz" | groff -man -Tascii -P-cbou 2>/dev/null)
    grep -q "^EXIT STATUS" <<<"$text" || fail "$page.8 has no EXIT STATUS section"
done

if [[ $failures -ne 0 ]]; then
    echo "$failures check(s) failed" >&2
    exit 1
fi
echo "package checks passed"
