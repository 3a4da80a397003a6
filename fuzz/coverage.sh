#!/usr/bin/env bash
# Line coverage of src/ reached by replaying fuzz inputs (a campaign's corpus
# folders, the seeds, the regressions) through both fuzz targets' entry points.
#
#   fuzz/coverage.sh [folder-or-file ...]     default: fuzz/corpus fuzz/regressions
# Prints the per-file summary; the full line report goes to build/coverage/lines.txt.
set -euo pipefail
cd "$(dirname "$0")/.."
(($#)) || set -- fuzz/corpus fuzz/regressions
profdata() { command -v llvm-profdata-14 || command -v llvm-profdata; }
llvmcov() { command -v llvm-cov-14 || command -v llvm-cov; }
cmake --preset coverage >/dev/null
cmake --build --preset coverage >/dev/null
out=build/coverage
rm -f "$out"/replay-*.profraw
# One process an input, so that an input that fails its checks (and aborts,
# writing no profile) costs only its own coverage.
mapfile -t inputs < <(find "$@" -type f | sort)
failed=0
for target in listing library; do
  for input in "${inputs[@]}"; do
    LLVM_PROFILE_FILE="$out/replay-$target-%p.profraw" "$out/tests/fuzz_replay_$target" "$input" \
      >/dev/null 2>&1 || { echo "fails the $target target's checks: $input"; failed=$((failed + 1)); }
  done
done
echo "replayed ${#inputs[@]} inputs through both targets; $failed failed their checks"
"$(profdata)" merge -sparse "$out"/replay-*.profraw -o "$out/replay.profdata"
binaries=("$out/tests/fuzz_replay_listing" -object "$out/tests/fuzz_replay_library")
"$(llvmcov)" report "${binaries[@]}" -instr-profile="$out/replay.profdata" src/
"$(llvmcov)" show "${binaries[@]}" -instr-profile="$out/replay.profdata" \
  -show-line-counts-or-regions src/ >"$out/lines.txt"
echo "line report: $out/lines.txt"
