#!/usr/bin/env bash
# Cross-builds KIVCONF.dll and the whole test suite with MinGW-w64 and runs the
# suite under wine64: headless, in a throw-away prefix, with Wine's debugger
# off so that a crash fails its test, and with one persistent wineserver.
#
# Usage: scripts/windows-test.sh [BUILD_DIR [HOST_BIN_DIR]]
#   BUILD_DIR     the cross build (default: build-windows)
#   HOST_BIN_DIR  bin/ of a native build of this tree (default: build/bin, or
#                 $KIVCONF_HOST_TOOLS_DIR): the Linux tambrix-server, ppd-server,
#                 kiv-hostrun and kiv-child-probe that the tests under Wine start;
#                 built there first when they are missing
# KIVCONF_BUILD_TYPE (Release) is the cross build's type; warnings are errors.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
bdir=$(realpath -m "${1:-$root/build-windows}")
hostbin=$(realpath -m "${2:-${KIVCONF_HOST_TOOLS_DIR:-$root/build/bin}}")
wine=${WINE64:-/usr/lib/wine/wine64}
wineserver=${WINESERVER64:-/usr/lib/wine/wineserver64}
jobs=${KIVCONF_JOBS:-$(nproc)}

host_tools="tambrix-server ppd-server kiv-hostrun kiv-child-probe"
for tool in $host_tools; do
  if [ ! -x "$hostbin/$tool" ]; then
    native=$(dirname "$hostbin")
    cmake -S "$root" -B "$native" -G Ninja >/dev/null
    # shellcheck disable=SC2086
    cmake --build "$native" -j "$jobs" --target $host_tools
    break
  fi
done
cmake -S "$root" -B "$bdir" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64.cmake" \
      -DCMAKE_BUILD_TYPE="${KIVCONF_BUILD_TYPE:-Release}" -DKIVCONF_WERROR=ON \
      -DKIVCONF_HOST_TOOLS_DIR="$hostbin" >/dev/null
cmake --build "$bdir" -j "$jobs"

WINEPREFIX=$(mktemp -d "${TMPDIR:-/tmp}/kivconf-wine.XXXXXX")
export WINEPREFIX WINEARCH=win64 WINEDEBUG=-all
# No Mono/Gecko installer dialogs; no debugger, so a crash exits non-zero.
export WINEDLLOVERRIDES="mscoree,mshtml=;winedbg.exe=d"
unset DISPLAY WAYLAND_DISPLAY
cleanup() {
  "$wineserver" -k 2>/dev/null || true
  rm -rf "$WINEPREFIX"
}
trap cleanup EXIT

"$wine" wineboot --init >/dev/null 2>&1
"$wineserver" -w
# Without a persistent server every test pays for Wine's start-up.
"$wineserver" -p
"$wine" wineboot >/dev/null 2>&1

# Now and then a program under Wine fails at start-up, before any output of
# its own; a test that fails again when run alone is a real failure.
if ! ctest --test-dir "$bdir" -j "$jobs" --output-on-failure --no-tests=error; then
  echo "windows-test: running the failed tests once more, one at a time"
  ctest --test-dir "$bdir" --rerun-failed --output-on-failure
fi
