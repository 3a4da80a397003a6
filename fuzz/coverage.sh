#!/usr/bin/env bash
# Line coverage of src/ reached by replaying fuzz inputs (a campaign's corpus
# folder, the seeds, the regressions) through the fuzz entry point.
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
LLVM_PROFILE_FILE="$out/replay-%p.profraw" "$out/tests/fuzz_replay" "$@"
"$(profdata)" merge -sparse "$out"/replay-*.profraw -o "$out/replay.profdata"
"$(llvmcov)" report "$out/tests/fuzz_replay" -instr-profile="$out/replay.profdata" src/
"$(llvmcov)" show "$out/tests/fuzz_replay" -instr-profile="$out/replay.profdata" \
  -show-line-counts-or-regions src/ >"$out/lines.txt"
echo "line report: $out/lines.txt"
