#!/usr/bin/env bash
# End-to-end runs of the built tool where the operating system is part of the
# case: a listing that cannot be written, inputs read from pipes, and a run
# out of memory under an address-space limit.
#
#   streams_test.sh TOOL EXAMPLES-FOLDER [memory]
set -uo pipefail
tool="$1"
examples="$2"
failures=0
fail() { echo "FAILED: $*"; failures=$((failures + 1)); }

# Runs the tool with stdout going where the first argument says; keeps the
# exit code in $code and standard error in $err.
run_to() {
  local target="$1"
  shift
  local err_file
  err_file="$(mktemp)"
  case "$target" in
    closed) "$tool" "$@" >&- 2>"$err_file" ;;
    *) "$tool" "$@" >"$target" 2>"$err_file" ;;
  esac
  code=$?
  err="$(cat "$err_file")"
  rm -f "$err_file"
}

demo=("$examples/demo.o" 3 "$examples/demo.bin" 0)

if [[ -w /dev/full ]]; then
  run_to /dev/full "${demo[@]}"
  [[ $code -eq 2 ]] || fail "full disk: exit $code"
  [[ "$err" == "tindrel: cannot write the listing: No space left on device" ]] ||
    fail "full disk: said [$err]"
  run_to /dev/full
  [[ $code -eq 2 ]] || fail "full disk, usage text: exit $code"
  [[ "$err" == "tindrel: cannot write the usage text: No space left on device" ]] ||
    fail "full disk, usage text: said [$err]"
fi

run_to closed "${demo[@]}"
[[ $code -eq 2 ]] || fail "closed output: exit $code"
[[ "$err" == "tindrel: cannot write the listing: "* ]] || fail "closed output: said [$err]"

expected="$("$tool" "${demo[@]}")"
piped="$("$tool" <(cat "$examples/demo.o") 3 <(cat "$examples/demo.bin") 0 2>&1)"
[[ "$piped" == "$expected" ]] || fail "inputs from pipes list differently"
ranged="$("$tool" "$examples/demo.o" 5 <(cat "$examples/demo.bin") 0 FFFFFFFF)"
[[ "$ranged" == "$("$tool" "$examples/demo.o" 5 "$examples/demo.bin" 0 FFFFFFFF)" ]] ||
  fail "a piped object file lists differently over the whole range"

run_to /dev/null "${demo[@]}"
[[ $code -eq 0 && -z "$err" ]] || fail "a listed run wrote [$err] on standard error"

# Diagnostics are one line each, whatever bytes the arguments and the file
# names hold; standard output keeps them as typed.
odd_dir="$(mktemp -d)"
odd_bin="$odd_dir/demo"$'\n\e[31m'".bin"
cp "$examples/demo.bin" "$odd_bin"
run_to "$odd_dir/out" "$examples/demo.o" 3 "$odd_bin" $'\n2\n'
[[ $code -eq 0 ]] || fail "a start address with line feeds: exit $code"
[[ "$err" == 'tindrel: warning: the start address "\n2\n" is not entirely a hexadecimal number; it was read as 2' ]] ||
  fail "a start address with line feeds: said [$err]"
run_to "$odd_dir/out" "$examples/demo.o" 3 "$odd_bin" 500
[[ $code -eq 2 ]] || fail "an odd file name: exit $code"
[[ "$err" == "tindrel: start address 500 is past the end of $odd_dir/demo\\n\\x1B[31m.bin (410 nibbles)" ]] ||
  fail "an odd file name: said [$err]"
[[ "$(cat "$odd_dir/out")" == "Object file $odd_bin is invalid or not found" ]] ||
  fail "an odd file name: printed [$(cat "$odd_dir/out")]"
run_to "$odd_dir/out" "$odd_bin" 3 "$examples/demo.bin" 0
[[ "$err" == "tindrel: linker file $odd_dir/demo\\n\\x1B[31m.bin does not begin with \"Saturn3\"" ]] ||
  fail "an odd linker file name: said [$err]"
rm -rf "$odd_dir"

if [[ "${3:-}" == memory ]]; then
  # 64 Mi nibbles need more than the 96 MiB of address space allowed here.
  big="$(mktemp)"
  truncate -s 64M "$big"
  out="$(ulimit -v 98304; "$tool" "$examples/demo.o" 3 "$big" 0 2>"$big.err")"
  code=$?
  [[ $code -eq 2 ]] || fail "out of memory: exit $code"
  [[ "$out" == "Not enough memory to build the listing" ]] || fail "out of memory: printed [$out]"
  [[ "$(cat "$big.err")" == "tindrel: out of memory while loading the files" ]] ||
    fail "out of memory: said [$(cat "$big.err")]"
  rm -f "$big" "$big.err"
fi

if ((failures)); then exit 1; fi
echo "all stream cases passed"
