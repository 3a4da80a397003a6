#!/usr/bin/env bash
# The hostile-input suite: writes every input of make_hostile, lists each one
# whole with the built tool in each code view (hex, asm, flow) under a time
# and memory limit, and prints a table of exit code, wall time, peak memory
# and output size. Fails when a run
# crashes, is killed, exits with a code other than 0 or 2, or passes a limit.
#
#   tests/hostile/run.sh [build-folder]      (build/release by default)
#
# TINDREL_THREADS=N in the environment lists on N threads; with N above 1,
# each input is also listed on one thread, and the two runs must agree byte
# for byte (standard output, standard error, exit code).
set -uo pipefail
build="${1:-build/release}"
tool="$build/tindrel"
generator="$build/tests/make_hostile"
seconds_limit=5
mib_limit=2048
for program in "$tool" "$generator"; do
  [[ -x "$program" ]] || { echo "hostile: $program is missing; build first" >&2; exit 1; }
done
[[ -x /usr/bin/time ]] || { echo "hostile: GNU time (/usr/bin/time) is needed" >&2; exit 1; }

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
"$generator" "$work" || exit 1

failed=0
printf '| input | view | exit | wall s | peak MiB | output bytes |\n|---|---|---|---|---|---|\n'
for linker in "$work"/*.o; do for view in hex asm flow; do
  name="$(basename "$linker" .o)"
  bin="$work/$name.bin"
  name="$name.$view"
  # The address space is capped well above the limit, so that a runaway run
  # fails instead of taking the machine; the peak is checked against the limit.
  (
    ulimit -v $((4 * 1024 * 1024))
    exec /usr/bin/time -q -f '%e %M' -o "$work/$name.time" \
      timeout -s KILL $((seconds_limit * 4)) "$tool" --code="$view" "$linker" 5 "$bin" 0 FFFFFFFF \
      >"$work/$name.out" 2>"$work/$name.err"
  )
  code=$?
  read -r wall peak_kib < <(tail -n 1 "$work/$name.time" 2>/dev/null || echo "? 0")
  peak_mib=$(( ${peak_kib:-0} / 1024 ))
  size=$(stat -c %s "$work/$name.out")
  verdict=""
  if [[ $code -ne 0 && $code -ne 2 ]]; then verdict="exit code"; fi
  if awk -v w="$wall" -v l="$seconds_limit" 'BEGIN { exit !(w == "?" || w > l) }'; then
    verdict="${verdict:+$verdict, }time"
  fi
  if (( peak_mib > mib_limit )); then verdict="${verdict:+$verdict, }memory"; fi
  if [[ "${TINDREL_THREADS:-1}" != 1 ]]; then
    (
      ulimit -v $((4 * 1024 * 1024))
      TINDREL_THREADS=1 exec timeout -s KILL $((seconds_limit * 4)) "$tool" --code="$view" \
        "$linker" 5 "$bin" 0 FFFFFFFF >"$work/$name.one.out" 2>"$work/$name.one.err"
    )
    one_code=$?
    if [[ $one_code -ne $code ]] || ! cmp -s "$work/$name.out" "$work/$name.one.out" ||
      ! cmp -s "$work/$name.err" "$work/$name.one.err"; then
      verdict="${verdict:+$verdict, }differs from one thread"
    fi
    rm -f "$work/$name.one.out"
  fi
  printf '| %s | %s | %s | %s | %s | %s |%s\n' "${name%.*}" "$view" "$code" "$wall" "$peak_mib" \
    "$size" "${verdict:+ FAILED: $verdict}"
  [[ -z "$verdict" ]] || failed=1
  rm -f "$work/$name.out"
done; done
if (( failed )); then
  echo "hostile: some inputs passed a limit" >&2
  exit 1
fi
