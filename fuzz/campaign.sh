#!/usr/bin/env bash
# A fuzzing campaign: libFuzzer in fork mode over the whole run, seeded from
# fuzz/corpus, for a set time. New inputs go to the corpus folder, findings
# (crash-*, timeout-*, oom-*, leak-*) to the artifact folder; neither is the
# committed seed corpus. Prints libFuzzer's totals at the end: executions,
# executions a second, coverage.
#
#   fuzz/campaign.sh [-w workers] [-t seconds] [-c corpus-folder] [-a artifact-folder]
#                    [-b build-folder]
# Defaults: half the processors, 600 s, a fresh folder under /tmp, ./fuzz-artifacts,
# build/fuzz (the fuzz preset's build).
set -euo pipefail
cd "$(dirname "$0")/.."
workers=$(( $(nproc) / 2 > 0 ? $(nproc) / 2 : 1 ))
seconds=600
corpus=""
artifacts="fuzz-artifacts"
build="build/fuzz"
while getopts "w:t:c:a:b:" option; do
  case "$option" in
    w) workers="$OPTARG" ;;
    t) seconds="$OPTARG" ;;
    c) corpus="$OPTARG" ;;
    a) artifacts="$OPTARG" ;;
    b) build="$OPTARG" ;;
    *) sed -n '2,12p' "$0" >&2; exit 1 ;;
  esac
done
target="$build/fuzz/fuzz_run"
[[ -x "$target" ]] || { echo "campaign: $target is missing; cmake --preset fuzz && cmake --build --preset fuzz" >&2; exit 1; }
[[ -n "$corpus" ]] || corpus="$(mktemp -d /tmp/tindrel-corpus.XXXXXX)"
mkdir -p "$corpus" "$artifacts"
echo "campaign: $workers workers for $seconds s; corpus $corpus, findings $artifacts/"
# Inputs of a few kilobytes keep each run cheap; slower than 20 s is a finding.
"$target" -fork="$workers" -ignore_crashes=1 -max_total_time="$seconds" -max_len=4096 \
  -timeout=20 -rss_limit_mb=4096 -artifact_prefix="$artifacts/" -print_final_stats=1 \
  "$corpus" fuzz/corpus 2>&1 | tee "$artifacts/campaign.log" | grep -E "^#[0-9]+: |INFO: fuzzed|DONE|crash|Timeout|ERROR" || true
found=$(find "$artifacts" -maxdepth 1 -type f \( -name 'crash-*' -o -name 'timeout-*' -o -name 'oom-*' -o -name 'leak-*' \) | wc -l)
echo "campaign: $found findings in $artifacts/"
[[ "$found" -eq 0 ]]
