#!/usr/bin/env bash
# Builds the Debian packages libkivconf1, libkivconf-dev, kivconf and
# python3-kivconf with dpkg-buildpackage, then checks them with lintian
# (an error or a warning fails; overrides are in debian/*.lintian-overrides).
#
#   scripts/debian-packages.sh [OUTDIR]     (default build/debian)
#
# The build runs in a copy of the tree (the files git knows, as they are in
# the working tree), so that the tree stays clean and the packages, with the
# .changes and .buildinfo files, land in OUTDIR. JOBS sets the parallel build.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
out=$(realpath -m "${1:-$root/build/debian}")
version=$(dpkg-parsechangelog -l "$root/debian/changelog" -S Version)
src=$out/kivconf-${version%-*}

rm -rf "$out"
mkdir -p "$src"
if git -C "$root" rev-parse --is-inside-work-tree >/dev/null 2>&1; then
  git -C "$root" ls-files -z --cached --others --exclude-standard |
    tar -C "$root" --null -T - --ignore-failed-read -cf - | tar -C "$src" -xf -
else
  tar -C "$root" --exclude='./build*' --exclude='./obj-*' -cf - . | tar -C "$src" -xf -
fi
# The system's programs only, as in a clean build root: no interpreter of
# a user's own before Debian's python3.
log=$out/build.log
if ! (cd "$src" && env PATH=/usr/sbin:/usr/bin:/sbin:/bin \
        dpkg-buildpackage -us -uc -b ${JOBS:+-j"$JOBS"}) >"$log" 2>&1; then
  tail -n 60 "$log" >&2
  echo "debian-packages: dpkg-buildpackage failed; the whole log: $log" >&2
  exit 1
fi
lintian --fail-on error,warning "$out"/kivconf_*.changes
ls "$out"/*.deb
