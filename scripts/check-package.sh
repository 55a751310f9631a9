#!/usr/bin/env bash
# Checks a package made by cpack (make package, or cpack -G ZIP in the MinGW
# build): that it holds what users need, and that the tool it brings runs.
#
#   scripts/check-package.sh FILE.deb [--install]
#   scripts/check-package.sh FILE.zip
#
# A .deb is unpacked into a temporary directory and its tool and manual page
# are used from there; with --install (root) it is installed with apt in
# place of that, checked as installed, and removed again.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
package=$(realpath "${1:?usage: $0 FILE.deb [--install] | FILE.zip}")
install=${2:-}
sample=$root/examples/tambrix/kivconfig.cfg

fail() { echo "check-package: $*" >&2; exit 1; }
# Every pattern must match one of the listed files.
expect_files() {
  local listing=$1 pattern
  shift
  for pattern in "$@"; do
    grep -Eq "$pattern" <<<"$listing" || fail "$package lacks $pattern"
  done
}

case $package in
  *.deb)
    listing=$(dpkg-deb -c "$package" | awk '{print $6}')
    expect_files "$listing" '^\./usr/bin/kivconf$' '^\./usr/include/kivconf\.h$' \
      '/libkivconf\.so\.1$' '/libkivconf\.a$' '/pkgconfig/kivconf\.pc$' \
      '/cmake/kivconf/kivconfConfig\.cmake$' '^\./usr/share/man/man1/kivconf\.1\.gz$'
    dpkg-deb -f "$package" Depends | grep -q zlib1g || fail "Depends lacks zlib1g"
    if [ "$install" = --install ]; then
      DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "$package" >/dev/null
      trap 'DEBIAN_FRONTEND=noninteractive apt-get purge -y -qq kivconf >/dev/null' EXIT
      tool=(kivconf)
      manual=(man -w kivconf)
    else
      unpacked=$(mktemp -d "${TMPDIR:-/tmp}/kivconf-deb.XXXXXX")
      trap 'rm -rf "$unpacked"' EXIT
      dpkg-deb -x "$package" "$unpacked"
      libdir=$(dirname "$(find "$unpacked" -name libkivconf.so.1)")
      tool=(env LD_LIBRARY_PATH="$libdir" "$unpacked/usr/bin/kivconf")
      manual=(man -M "$unpacked/usr/share/man" -w kivconf)
    fi
    "${tool[@]}" --version | grep -qx "kivconf [0-9.]*" || fail "kivconf --version"
    "${tool[@]}" --local "$sample" servers | grep -q printsrv-north || fail "kivconf servers"
    "${manual[@]}" >/dev/null || fail "man -w kivconf"
    ;;
  *.zip)
    listing=$(cmake -E tar tf "$package")
    expect_files "$listing" '/bin/KIVCONF\.dll$' '/bin/kivconf\.exe$' '/lib/KIVCONF\.lib$' \
      '/include/kivconf\.h$'
    ;;
  *) fail "not a .deb or .zip: $package" ;;
esac
echo "check-package: $package ok"
