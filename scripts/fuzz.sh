#!/usr/bin/env bash
# Fuzzing with libFuzzer under AddressSanitizer and UndefinedBehaviorSanitizer.
#
#   scripts/fuzz.sh SECONDS [target...]   build, then run each target SECONDS
#                                        seconds from its seed corpus
#   scripts/fuzz.sh --replay [target...]  build, then run every seed once
#
# Targets are named without their fuzz_ prefix (fuzz_ptel_answers:
# ptel_answers); without names, all of them, after the whole build. Settings: FUZZ_BUILD_DIR (build-fuzz),
# FUZZ_JOBS (targets at a time, 2), FUZZ_SEED (1), FUZZ_BUILD_JOBS (ninja -j).
# New inputs a run finds go to FUZZ_BUILD_DIR/fuzz-work/TARGET, findings to
# FUZZ_BUILD_DIR/fuzz-findings/TARGET; the seed corpora are never written.
set -euo pipefail

usage() { echo "usage: $0 SECONDS|--replay [target...]" >&2; exit 2; }
[ $# -ge 1 ] || usage
mode=$1
shift
case $mode in
  --replay) ;;
  ''|*[!0-9]*) usage ;;
esac

root=$(cd "$(dirname "$0")/.." && pwd)
build=${FUZZ_BUILD_DIR:-$root/build-fuzz}
jobs=${FUZZ_JOBS:-2}
seed=${FUZZ_SEED:-1}

# KIVCONF_FUZZ alone, with its default options: the build users get.
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKIVCONF_WERROR=ON \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DKIVCONF_FUZZ=ON >/dev/null
if [ $# -gt 0 ]; then
  targets=("$@")
  cmake --build "$build" ${FUZZ_BUILD_JOBS:+-j "$FUZZ_BUILD_JOBS"} --target "${targets[@]/#/fuzz_}"
else
  # Every kiv_fuzz() of the configuration, built with everything else in it.
  cmake --build "$build" ${FUZZ_BUILD_JOBS:+-j "$FUZZ_BUILD_JOBS"}
  mapfile -t targets <"$build/fuzz-targets.txt"
fi

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}

# Runs one target; its output goes to a log that is shown when it fails.
run_one() {
  local name=$1 bin=$build/bin/fuzz_$1 corpus=$root/fuzz/corpus/$1
  local log=$build/fuzz-logs/$1.log
  mkdir -p "$build/fuzz-logs"
  local dict=()
  [ -f "$root/fuzz/dict/$name.dict" ] && dict=(-dict="$root/fuzz/dict/$name.dict")
  if [ "$mode" = --replay ]; then
    local seeds=()
    [ -d "$corpus" ] && mapfile -t seeds < <(find "$corpus" -type f | sort)
    if [ ${#seeds[@]} -eq 0 ]; then
      echo "no seed corpus in fuzz/corpus/$name" >"$log"
      return 1
    fi
    "$bin" -close_fd_mask=1 "${seeds[@]}" >"$log" 2>&1
  else
    local work=$build/fuzz-work/$name findings=$build/fuzz-findings/$name/
    mkdir -p "$work" "$findings"
    "$bin" -max_total_time="$mode" -seed="$seed" -timeout=10 -rss_limit_mb=2048 \
      -close_fd_mask=1 -print_final_stats=1 -artifact_prefix="$findings" "${dict[@]}" \
      "$work" "$corpus" >"$log" 2>&1
  fi
}

failed=()
running=0
declare -A pids=()
# Waits for the next target to end and reports it.
reap() {
  local done_pid status=0
  wait -n -p done_pid "${!pids[@]}" || status=$?
  local name=${pids[$done_pid]}
  if [ "$status" -eq 0 ]; then
    if [ "$mode" = --replay ]; then
      echo "fuzz_$name: ok ($(grep -c '^Executed' "$build/fuzz-logs/$name.log") seeds)"
    else
      echo "fuzz_$name: ok ($(grep -Eo 'Done [0-9]+ runs in [0-9]+ second' "$build/fuzz-logs/$name.log"))"
    fi
  else
    echo "fuzz_$name: FAILED; log $build/fuzz-logs/$name.log:" >&2
    tail -n 40 "$build/fuzz-logs/$name.log" >&2
    failed+=("$name")
  fi
  unset "pids[$done_pid]"
  running=$((running - 1))
}

for name in "${targets[@]}"; do
  [ "$running" -lt "$jobs" ] || reap
  run_one "$name" &
  pids[$!]=$name
  running=$((running + 1))
done
while [ "$running" -gt 0 ]; do reap; done

if [ ${#failed[@]} -gt 0 ]; then
  echo "failed: ${failed[*]}" >&2
  exit 1
fi
