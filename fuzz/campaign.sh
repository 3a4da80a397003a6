#!/usr/bin/env bash
# A fuzzing campaign: libFuzzer in fork mode (one process a worker at a time,
# sharing the target's corpus folder), seeded from fuzz/corpus, for a set
# time, over the listing target, the library target or both at once.
# Each target's new inputs go to its own folder under the corpus folder, its
# findings (crash-*, timeout-*, oom-*, leak-*) to its own folder under the
# artifact folder, with the target's log; neither is the committed seed
# corpus. A finding does not end the campaign. Prints each target's totals at
# the end: executions, executions a second, findings.
#
#   fuzz/campaign.sh [-f listing|library|both] [-w workers] [-t seconds]
#                    [-c corpus-folder] [-a artifact-folder] [-b build-folder]
# Defaults: both targets, half the processors shared between them, 600 s, a
# fresh folder under /tmp, ./fuzz-artifacts, build/fuzz (the fuzz preset's
# build). -w is the workers of each target. TINDREL_THREADS=N in the
# environment lists each input on N threads as well (see fuzz_input.h).
set -euo pipefail
cd "$(dirname "$0")/.."
which=both
workers=""
seconds=600
corpus=""
artifacts="fuzz-artifacts"
build="build/fuzz"
while getopts "f:w:t:c:a:b:" option; do
  case "$option" in
    f) which="$OPTARG" ;;
    w) workers="$OPTARG" ;;
    t) seconds="$OPTARG" ;;
    c) corpus="$OPTARG" ;;
    a) artifacts="$OPTARG" ;;
    b) build="$OPTARG" ;;
    *) sed -n '2,14p' "$0" >&2; exit 1 ;;
  esac
done
case "$which" in
  listing | library) targets=("$which") ;;
  both) targets=(listing library) ;;
  *) echo "campaign: -f takes listing, library or both, not $which" >&2; exit 1 ;;
esac
if [[ -z "$workers" ]]; then
  workers=$(( $(nproc) / 2 / ${#targets[@]} ))
  (( workers > 0 )) || workers=1
fi
for target in "${targets[@]}"; do
  [[ -x "$build/fuzz/fuzz_$target" ]] || {
    echo "campaign: $build/fuzz/fuzz_$target is missing; cmake --preset fuzz && cmake --build --preset fuzz" >&2
    exit 1
  }
done
[[ -n "$corpus" ]] || corpus="$(mktemp -d /tmp/tindrel-corpus.XXXXXX)"
echo "campaign: ${targets[*]}, $workers workers each for $seconds s; corpus $corpus/, findings $artifacts/"

# One target's campaign. Inputs of a few kilobytes keep each run cheap;
# slower than 20 s is a finding.
run_target() {
  local target="$1"
  mkdir -p "$corpus/$target" "$artifacts/$target"
  "$build/fuzz/fuzz_$target" -fork="$workers" -ignore_crashes=1 -max_total_time="$seconds" \
    -max_len=4096 -timeout=20 -rss_limit_mb=4096 -artifact_prefix="$artifacts/$target/" \
    -print_final_stats=1 "$corpus/$target" fuzz/corpus >"$artifacts/$target/campaign.log" 2>&1 || true
}
started=$(date +%s)
for target in "${targets[@]}"; do run_target "$target" & done
wait
elapsed=$(($(date +%s) - started))

status=0
for target in "${targets[@]}"; do
  folder="$artifacts/$target"
  # The last line of totals: "#RUNS: cov: ... exec/s RATE ...".
  runs=$(grep -E "^#[0-9]+: " "$folder/campaign.log" | tail -n 1 | sed -E 's/^#([0-9]+):.*/\1/' || true)
  runs=${runs:-0}
  found=$(find "$folder" -maxdepth 1 -type f \
    \( -name 'crash-*' -o -name 'timeout-*' -o -name 'oom-*' -o -name 'leak-*' \) | wc -l)
  echo "campaign: $target: $runs executions in ${elapsed} s, $((runs / (elapsed > 0 ? elapsed : 1))) a second on $workers workers, $found findings in $folder/"
  ((found == 0)) || status=1
done
exit "$status"
