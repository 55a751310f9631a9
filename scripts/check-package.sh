#!/usr/bin/env bash
# Checks the packages as users get them: the Debian packages of
# scripts/debian-packages.sh, or the Windows zip of cpack -G ZIP in the MinGW
# build.
#
#   scripts/check-package.sh DEB_DIR [--install]
#   scripts/check-package.sh FILE.zip
#
# DEB_DIR holds libkivconf1, libkivconf-dev, kivconf and python3-kivconf.
# Their contents and dependencies are checked; then the tool, its manual
# page, the Python package and C programs built with pkg-config (shared and
# static) and with find_package(kivconf) read the sample installation. With
# --install (root) that is done with the packages installed by apt, which
# are purged afterwards, leaving nothing behind; without, from the packages
# unpacked into a temporary directory.
# The zip must hold the DLL, its import libraries, the static library, the
# header, the tool, the README, the licence and the manual as text, and no
# kivconf.pc; C programs link it as the README says, when MinGW-w64 is there.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
target=$(realpath "${1:?usage: $0 DEB_DIR [--install] | FILE.zip}")
install=${2:-}
sample=$root/examples/tambrix/kivconfig.cfg
example=$root/examples/list_queues.c
packages=(libkivconf1 libkivconf-dev kivconf python3-kivconf)

fail() { echo "check-package: $*" >&2; exit 1; }
# Every pattern must match one of the listed files.
expect_files() {
  local what=$1 listing=$2 pattern
  shift 2
  for pattern in "$@"; do
    grep -Eq "$pattern" <<<"$listing" || fail "$what lacks $pattern"
  done
}
work=$(mktemp -d "${TMPDIR:-/tmp}/kivconf-package.XXXXXX")
cleanup() { rm -rf "$work"; }
trap cleanup EXIT

# What the sample's group PrintRoom lists, as examples/list_queues prints it.
check_list_queues() {
  local out
  out=$("$@" "$sample" PrintRoom) || fail "$* failed"
  grep -q '^PLOTTER' <<<"$out" && grep -q '^  scale = 0.500000' <<<"$out" || fail "$*: wrong output"
}

check_debs() {
  local dir=$1 version upstream pkg deb
  version=$(dpkg-parsechangelog -l "$root/debian/changelog" -S Version)
  upstream=${version%-*}
  declare -A debs=()
  for pkg in "${packages[@]}"; do
    deb=$(find "$dir" -maxdepth 1 -name "${pkg}_${version}_*.deb" | head -n 1)
    [ -n "$deb" ] || fail "no ${pkg}_${version} package in $dir"
    debs[$pkg]=$deb
    expect_files "$pkg" "$(dpkg-deb -c "$deb" | awk '{print $6}')" \
      "^\./usr/share/doc/$pkg/copyright$" "^\./usr/share/doc/$pkg/changelog\.Debian\.gz$"
  done
  expect_files libkivconf1 "$(dpkg-deb -c "${debs[libkivconf1]}" | awk '{print $6}')" \
    '^\./usr/lib/[^/]+/libkivconf\.so\.1$'
  ! dpkg-deb -c "${debs[libkivconf1]}" | grep -Eq '\.(h|a|pc)$|/bin/' ||
    fail "libkivconf1 holds development files or programs"
  expect_files libkivconf-dev "$(dpkg-deb -c "${debs[libkivconf-dev]}" | awk '{print $6}')" \
    '^\./usr/include/kivconf\.h$' '^\./usr/lib/[^/]+/libkivconf\.so$' '^\./usr/lib/[^/]+/libkivconf\.a$' \
    '^\./usr/lib/[^/]+/pkgconfig/kivconf\.pc$' '^\./usr/lib/[^/]+/cmake/kivconf/kivconfConfig\.cmake$'
  expect_files kivconf "$(dpkg-deb -c "${debs[kivconf]}" | awk '{print $6}')" \
    '^\./usr/bin/kivconf$' '^\./usr/share/man/man1/kivconf\.1\.gz$' \
    '^\./usr/share/bash-completion/completions/kivconf$'
  expect_files python3-kivconf "$(dpkg-deb -c "${debs[python3-kivconf]}" | awk '{print $6}')" \
    '^\./usr/lib/python3/dist-packages/kivconf/__init__\.py$'
  dpkg-deb -f "${debs[libkivconf-dev]}" Depends | grep -q "libkivconf1 (= $version)" ||
    fail "libkivconf-dev does not depend on libkivconf1 (= $version)"
  dpkg-deb -f "${debs[libkivconf-dev]}" Depends | grep -q zlib1g-dev ||
    fail "libkivconf-dev does not depend on zlib1g-dev"
  dpkg-deb -f "${debs[libkivconf1]}" Depends | grep -q zlib1g || fail "libkivconf1 does not depend on zlib1g"
  [ "$(dpkg-deb -f "${debs[python3-kivconf]}" Depends | grep -o 'libkivconf[^ ,]*' | sort -u)" = libkivconf1 ] ||
    fail "python3-kivconf must depend on libkivconf1 alone of the kivconf packages"

  # The commands run from the packages, installed or unpacked.
  local usr=/usr run=() pc=(pkg-config) cmake_prefix=()
  if [ "$install" = --install ]; then
    DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${debs[@]}" >/dev/null
    trap 'purge; cleanup' EXIT
  else
    for pkg in "${packages[@]}"; do dpkg-deb -x "${debs[$pkg]}" "$work/root"; done
    usr=$work/root/usr
    local libdir
    libdir=$(dirname "$(find "$usr/lib" -name libkivconf.so.1)")
    run=(env LD_LIBRARY_PATH="$libdir" PYTHONPATH="$usr/lib/python3/dist-packages"
         MANPATH="$usr/share/man")
    pc=(env PKG_CONFIG_SYSROOT_DIR="$work/root" PKG_CONFIG_PATH="$libdir/pkgconfig" pkg-config)
    cmake_prefix=(-DCMAKE_PREFIX_PATH="$usr")
  fi
  [ "$("${run[@]}" "$usr/bin/kivconf" --version)" = "kivconf $upstream" ] || fail "kivconf --version"
  "${run[@]}" "$usr/bin/kivconf" --local "$sample" servers | grep -q printsrv-north || fail "kivconf servers"
  "${run[@]}" man -w kivconf >/dev/null || fail "man -w kivconf"
  # Debian's interpreter, whatever python3 comes first on PATH.
  "${run[@]}" /usr/bin/python3 -c 'import kivconf' || fail "import kivconf"
  "${run[@]}" /usr/bin/python3 -c "import kivconf, sys
with kivconf.open(local=sys.argv[1]) as inst:
    assert inst.queues('PrintRoom') == ['PRODUCTION', 'PLOTTER'], inst.queues('PrintRoom')" "$sample" ||
    fail "python3-kivconf does not read the sample"

  # The README's recipes: pkg-config shared and static, and the CMake package.
  # shellcheck disable=SC2046
  cc "$example" $("${pc[@]}" --cflags --libs kivconf) -o "$work/shared" || fail "pkg-config shared build"
  check_list_queues "${run[@]}" "$work/shared"
  # shellcheck disable=SC2046
  cc -static "$example" $("${pc[@]}" --static --cflags --libs kivconf) -o "$work/static" 2>"$work/static.log" ||
    { cat "$work/static.log" >&2; fail "pkg-config static build"; }
  file "$work/static" | grep -q 'statically linked' || fail "the static build is not static: $(file "$work/static")"
  check_list_queues "$work/static"
  cmake -S "$root/tests/install/consumer" -B "$work/cmake" -G Ninja "${cmake_prefix[@]}" >/dev/null
  cmake --build "$work/cmake" >/dev/null
  check_list_queues "${run[@]}" "$work/cmake/consumer_shared"
  check_list_queues "$work/cmake/consumer_static"
  if [ "$install" = --install ]; then
    trap cleanup EXIT
    purge
  fi
}

purge() {
  DEBIAN_FRONTEND=noninteractive apt-get purge -y -qq "${packages[@]}" >/dev/null
  local left
  left=$(dpkg-query -W -f='${db:Status-Abbrev} ${Package}\n' "${packages[@]}" 2>/dev/null | grep -v '^un' || true)
  [ -z "$left" ] || fail "left after purge: $left"
}

check_zip() {
  local zip=$1 listing
  listing=$(cmake -E tar tf "$zip")
  expect_files "$zip" "$listing" '/bin/KIVCONF\.dll$' '/bin/kivconf\.exe$' '/lib/KIVCONF\.lib$' \
    '/lib/libKIVCONF\.dll\.a$' '/lib/libkivconf\.a$' '/include/kivconf\.h$' \
    '^[^/]+/README\.md$' '^[^/]+/LICENSE\.txt$' '^[^/]+/kivconf\.txt$'
  ! grep -q 'kivconf\.pc$' <<<"$listing" || fail "$zip holds a kivconf.pc"
  (cd "$work" && cmake -E tar xf "$zip")
  local top
  top=$(find "$work" -mindepth 1 -maxdepth 1 -type d)
  grep -q '^NAME' "$top/kivconf.txt" && ! grep -q $'[\b\e]' "$top/kivconf.txt" ||
    fail "kivconf.txt is not the manual as plain text"
  local mingw=x86_64-w64-mingw32-gcc-posix objdump=x86_64-w64-mingw32-objdump
  if ! command -v "$mingw" >/dev/null; then
    echo "check-package: no $mingw, the README's Windows recipes not built"
    return
  fi
  # The README's recipes: the DLL through libKIVCONF.dll.a, the static
  # library with what it needs.
  "$mingw" "$example" -I"$top/include" -L"$top/lib" -lKIVCONF -o "$work/dll.exe"
  "$objdump" -p "$work/dll.exe" | grep -q 'DLL Name: KIVCONF.dll' || fail "dll.exe does not import KIVCONF.dll"
  "$mingw" -static "$example" -I"$top/include" "$top/lib/libkivconf.a" -lz -lwsock32 -lstdc++ \
    -o "$work/static.exe"
  ! "$objdump" -p "$work/static.exe" | grep -q 'DLL Name: KIVCONF.dll' || fail "static.exe imports KIVCONF.dll"
}

case $target in
  *.zip) check_zip "$target" ;;
  *) [ -d "$target" ] || fail "not a directory of .deb files or a .zip: $target"
     check_debs "$target" ;;
esac
echo "check-package: $target ok"
