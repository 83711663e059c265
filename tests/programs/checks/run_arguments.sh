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
level-probe --for 1s --set analog.voltage=5|analog.voltage: '5' is outside the range (takes 0 to 3.3 V)
level-probe --for 1s --set analog.voltage=abc|analog
level-probe --for 1s --set analog.digital=maybe|not a level
level-probe --for 1s --set analog.colour=red|colour
level-probe --for 1s --set dht11.temperature=20|no part 'dht11'
level-probe --for 1s --set analog|not PART.CONTROL=VALUE
level-probe --for 1s --hse sometimes|--hse takes 'present' or 'absent'
level-probe --for 1s --native --elf x.elf|does not go with
knob-probe --for 1s --set encoder.turn=lots|not a turn
climate-probe --for 1s --set dht11.humidity=300|takes 0 to 255
knob-probe --for 1s --set encoder.bounce=1ps --set encoder.turn=3|encoder.bounce: '1ps' is shorter than 10us
knob-probe --for 1s --set encoder.switch_bounce=1ps --set encoder.switch=click|encoder.switch_bounce: '1ps' is shorter
knob-probe --for 1s --set 'encoder.switch=hold 1ps'|is shorter than 1ms
level-probe --for 1s --part dht11|give the pins of the dht11: dht11:data=PIN
level-probe --for 1s --part dht11:data=PB99|'PB99' is not a pin
level-probe --for 1s --part thermistor:out=PA0|unknown part 'thermistor'
level-probe --for 1s --part dht11:data=PB7 --part dht11:data=PB8|two dht11 parts
level-probe --for 1s --part analog:analog=PA4|analog needs digital=PIN
--elf x.elf --board stm32f302r8 --part dht11:clock=PB7|dht11 has no signal 'clock'
level-probe --for 1s --bogus|--bogus
CASES
[ "$failures" -eq 0 ] || exit 1
echo "every wrong argument was refused with one line and status 2"
