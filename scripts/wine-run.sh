#!/usr/bin/env bash
# Runs one Windows test program under wine64 (the cross build's emulator).
# Wine reports the program's debugger output (OutputDebugStringA) on standard
# error; that report goes to a file of its own, named to the program in
# KIV_WINE_DEBUGSTR, so that tests can read the messages the library wrote.
# The rest of standard error is passed on when the program has ended.
# Usage: wine-run.sh WINE64 PROGRAM [ARGUMENTS...]
set -u
wine=$1
shift
report=$(mktemp "${TMPDIR:-/tmp}/kiv-debugstr.XXXXXX")
trap 'rm -f "$report"' EXIT
export KIV_WINE_DEBUGSTR=$report
export WINEDEBUG=-all,+debugstr,+pid
"$wine" "$@" 2>"$report"
rc=$?
grep -v -a ':warn:debugstr:OutputDebugStringA ' "$report" >&2
exit $rc
