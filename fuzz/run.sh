#!/usr/bin/env bash
# Runs every fuzz target of a build folder for a fixed time on its seed
# corpus, FUZZ_JOBS targets at once (default: one per core).  New inputs go to
# <build>/fuzz-corpus/<target>, findings to <build>/fuzz-artifacts/<target>-*;
# the seeds in fuzz/corpus stay as they are.
# Usage: fuzz/run.sh BUILD_DIR [SECONDS] [TARGET...]
# Exit status 1 when any target found a crash, a hang or a sanitizer report.
set -uo pipefail
cd "$(dirname "$0")/.."
build=${1:?build folder}
seconds=${2:-20}
shift $(( $# >= 2 ? 2 : 1 ))
targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
  for seeds in fuzz/corpus/*/; do targets+=("$(basename "$seeds")"); done
fi
lanes=${FUZZ_JOBS:-$(nproc)}
[ "$lanes" -ge 1 ] 2>/dev/null || lanes=1
mkdir -p "$build/fuzz-artifacts"
verdicts=$(mktemp -d)
trap 'rm -rf "$verdicts"' EXIT

# One target; its verdict goes to a file, since it runs in a subshell.
run_target() {
  local t=$1 exe="$build/fuzz/$1"
  if [ ! -x "$exe" ]; then
    echo "fuzz: $t not built" >&2
    echo "$t" > "$verdicts/$t.failed"
    return
  fi
  mkdir -p "$build/fuzz-corpus/$t"
  # Inputs as long as the longest seed (at least 8 KiB), so no seed is cut.
  local longest maxlen log="$build/fuzz-artifacts/$t.log"
  longest=$(find "fuzz/corpus/$t" -type f -printf '%s\n' | sort -n | tail -1)
  maxlen=$(( ${longest:-0} > 8192 ? longest : 8192 ))
  if ASAN_OPTIONS=detect_leaks=1:abort_on_error=0 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
      "$exe" "$build/fuzz-corpus/$t" "fuzz/corpus/$t" -max_total_time="$seconds" -timeout=10 \
        -rss_limit_mb=2048 -max_len="$maxlen" -artifact_prefix="$build/fuzz-artifacts/$t-" >"$log" 2>&1; then
    echo "fuzz: $t: $(grep -o 'Done [0-9]* runs' "$log" | tail -1)"
  else
    # One block per failed target, so parallel reports do not interleave.
    { echo "fuzz: $t FAILED; reproducer and log in $build/fuzz-artifacts/"; tail -40 "$log"; } > "$verdicts/$t.failed"
    cat "$verdicts/$t.failed" >&2
  fi
}

for t in "${targets[@]}"; do
  while [ "$(jobs -rp | wc -l)" -ge "$lanes" ]; do wait -n; done
  run_target "$t" &
done
wait
failed=()
for f in "$verdicts"/*.failed; do [ -e "$f" ] && failed+=("$(basename "$f" .failed)"); done
[ ${#failed[@]} -eq 0 ] || { echo "fuzz: failed: ${failed[*]}" >&2; exit 1; }
