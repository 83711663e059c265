#!/usr/bin/env bash
# `vboard run` with wrong arguments: one line on stderr naming the mistake,
# nothing on stdout, status 2, and no run.
#   run_arguments.sh VBOARD
set -uo pipefail
vboard=$1
failures=0
errfile=$(mktemp)
trap 'rm -f "$errfile"' EXIT
while IFS='|' read -r args expect; do
  [ -z "$args" ] && continue
  out=$(eval "\"$vboard\" run $args" 2>"$errfile"); status=$?
  err=$(cat "$errfile")
  lines=$(printf '%s\n' "$err" | grep -c .)
  if [ "$status" -ne 2 ] || [ -n "$out" ] || [ "$lines" -ne 1 ] || ! grep -qF -- "$expect" <<<"$err"; then
    echo "vboard run $args: status $status, stdout '${out:0:40}', stderr: $err (wanted one line with '$expect')"
    failures=$((failures + 1))
  fi
done <<'CASES'
nope --for 1s|unknown program 'nope'
level-probe --for 3x|unknown unit 'x'
level-probe --for 10|needs a unit
level-probe --for 1s --set analog.voltage=5|outside 0 to 3.3
level-probe --for 1s --set analog.voltage=abc|analog
level-probe --for 1s --set analog.digital=maybe|not a level
level-probe --for 1s --set analog.colour=red|colour
level-probe --for 1s --set dht11.temperature=20|no part 'dht11'
level-probe --for 1s --set analog|not PART.CONTROL=VALUE
level-probe --for 1s --hse sometimes|--hse takes 'present' or 'absent'
level-probe --for 1s --native --elf x.elf|does not go with
knob-probe --for 1s --set encoder.turn=lots|not a turn
climate-probe --for 1s --set dht11.humidity=300|from 0 to 255
level-probe --for 1s --bogus|--bogus
level-probe --for 1s --gdb 70000|--gdb takes a TCP port
level-probe --for 1s --gdb port|--gdb
level-probe --for 1s --native --gdb 0|attaches to the ARM image on the emulated core
CASES
[ "$failures" -eq 0 ] || exit 1
echo "every wrong argument was refused with one line and status 2"
