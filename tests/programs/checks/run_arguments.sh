#!/usr/bin/env bash
# vboard as a user meets it. Wrong arguments or malformed inputs: one line on
# stderr naming the mistake (and the names it may have meant), nothing on
# stdout, status 2, and no run. Then what is accepted: the status and the
# words the output must hold (and, optionally, must not).
#   run_arguments.sh VBOARD SCENARIO
set -uo pipefail
vboard=$1 scenario=$2
failures=0
errfile=$(mktemp)
work=$(mktemp -d)
trap 'rm -f "$errfile"; rm -rf "$work"' EXIT
printf '$timescale 1ps $end\n$var wire 1 ! PA2 $end\n$enddefinitions $end\n#0\n1!\n#5\n1?\n' >"$work/bad.vcd"
printf '$timescale 1ps $end\n$var wire 1 ! PA2 $end\n$enddefinitions $end\n#0\n1!\n#5\n' >"$work/good.vcd"
mkdir "$work/folder.vcd"
while IFS='|' read -r args expect; do
  [ -z "$args" ] && continue
  out=$(eval "\"$vboard\" $args" 2>"$errfile"); status=$?
  err=$(cat "$errfile")
  lines=$(printf '%s\n' "$err" | grep -c .)
  if [ "$status" -ne 2 ] || [ -n "$out" ] || [ "$lines" -ne 1 ] || ! grep -qF -- "$expect" <<<"$err"; then
    echo "vboard $args: status $status, stdout '${out:0:40}', stderr: $err (wanted one line with '$expect')"
    failures=$((failures + 1))
  fi
done <<CASES
run nope --for 1s|unknown program 'nope'
run levl-probe --for 1s|unknown program 'levl-probe' (did you mean 'level-probe'? programs: level-probe,
run level-probe --for 3x|unknown unit 'x'
run level-probe --for 10|needs a unit
run level-probe --for 1s --set analog.voltage=5|analog.voltage: '5' is outside the range (takes 0 to 3.3 V)
run level-probe --for 1s --set analog.voltage=abc|analog
run level-probe --for 1s --set analog.digital=maybe|not a level
run level-probe --for 1s --set analog.colour=red|colour
run level-probe --for 1s --set analog.voltag=1|analog has no control 'voltag' (did you mean 'voltage'? controls: voltage, digital)
run level-probe --for 1s --set dht11.temperature=20|no part 'dht11'
run level-probe --for 1s --set anlog.voltage=1|no part 'anlog' on this board (did you mean 'analog'?
run level-probe --for 1s --set analog|not PART.CONTROL=VALUE
run level-probe --for 1s --set voltage=1.2|'voltage' is not PART.CONTROL (did you mean 'analog.voltage'?)
run level-probe --for 1s --hse sometimes|--hse takes 'present' or 'absent'
run level-probe --for 1s --native --elf x.elf|does not go with
run level-probe --for 1s --unmodelled maybe|--unmodelled takes 'stop' or 'warn'
run --elf x.elf --board stm32f320r8|unknown board 'stm32f320r8' (did you mean 'stm32f302r8'? boards: stm32f302r8,
run level-probe --for 1s --elf "$work/none.elf"|none.elf: no such image
run level-probe --for 1s --elf "$work/folder.vcd"|folder.vcd: is a directory
run level-probe --for 1s --elf /dev/null|/dev/null: not a regular file
run knob-probe --for 1s --set encoder.turn=lots|not a turn
run climate-probe --for 1s --set dht11.humidity=300|takes 0 to 255
run knob-probe --for 1s --set encoder.bounce=1ps --set encoder.turn=3|encoder.bounce: '1ps' is shorter than 10us
run knob-probe --for 1s --set encoder.switch_bounce=1ps --set encoder.switch=click|encoder.switch_bounce: '1ps' is shorter
run knob-probe --for 1s --set 'encoder.switch=hold 1ps'|is shorter than 1ms
run level-probe --for 1s --part dht11|give the pins of the dht11: dht11:data=PIN
run level-probe --for 1s --part dht11:data=PB99|'PB99' is not a pin
run level-probe --for 1s --part thermistor:out=PA0|unknown part 'thermistor'
run level-probe --for 1s --part dht1:data=PB3|unknown part 'dht1' (did you mean 'dht11'?
run level-probe --for 1s --part dht11:data=PB7 --part dht11:data=PB8|two dht11 parts
run level-probe --for 1s --part analog:analog=PA4|analog needs digital=PIN
run --elf x.elf --board stm32f302r8 --part dht11:clock=PB7|dht11 has no signal 'clock'
run level-probe --for 1s --bogus|--bogus
run level-probe --for 1s --gdb 70000|--gdb takes a TCP port
run level-probe --for 1s --gdb port|--gdb
run level-probe --for 1s --native --gdb 0|attaches to the ARM image on the emulated core
run level-probe --for ''|--for: duration '' has no number
run level-probe --for 0s|--for needs a duration above 0
run level-probe --for 1s --trace ''|--trace needs a file name
run level-probe --for 1s --images "$work/none"|no such folder
run level-probe --for 1s --images "$work/bad.vcd"|not a folder
test --wall-limit 10 "$scenario"|--wall-limit: duration '10' needs a unit
test --wall-limit 0 "$scenario"|--wall-limit takes a duration above 0
test --wall-limit -5 "$scenario"|--wall-limit
test --wall-limit nan "$scenario"|--wall-limit
test --wall-limit inf "$scenario"|--wall-limit
test --wall-limit 1e300 "$scenario"|--wall-limit
test --images "$work/none" "$scenario"|no such folder
test "$work/folder.vcd"|folder.vcd:1: is a directory, not a scenario file
test "$work/none.yaml"|none.yaml:1: cannot read the file: no such file
test|name the scenario files to run
trace "$work/bad.vcd" --svg "$work/x.svg"|bad.vcd:7: value for an undeclared code '?'
trace "$work/folder.vcd" --svg "$work/x.svg"|folder.vcd is a directory
trace "$work/none.vcd" --svg "$work/x.svg"|cannot read the trace
trace "$work/good.vcd" --svg "$work/x.svg" --width 0|--width takes 100 to 100000 pixels
trace "$work/good.vcd" --svg "$work/x.svg" --width 2000000000|--width takes 100 to 100000 pixels
trace "$work/good.vcd" --svg "$work/x.svg" --uart PA2:0|the baud rate is outside 300 to 4000000
trace "$work/good.vcd" --svg "$work/x.svg" --pins PA3|the trace has no signal PA3 (did you mean 'PA2'? signals: PA2)
list levl-probe|unknown program 'levl-probe' (did you mean 'level-probe'?
list --board stm32f3O2r8|unknown board 'stm32f3O2r8' (did you mean 'stm32f302r8'? boards: stm32f302r8, stm32f030r8, stm32f401re)
help rnu|no subcommand 'rnu' (did you mean 'run'?
CASES

# Accepted: the status, words that must be in the output, and words that
# must not (optional).
while IFS='~' read -r args want expect absent; do
  [ -z "$want" ] && continue
  all=$(eval "\"$vboard\" $args" 2>&1); status=$?
  if [ "$status" -ne "$want" ] || ! grep -qF -- "$expect" <<<"$all" ||
     { [ -n "$absent" ] && grep -qF -- "$absent" <<<"$all"; }; then
    echo "vboard $args: status $status, output: ${all:0:300} (wanted status $want, '$expect'${absent:+, no '$absent'})"
    failures=$((failures + 1))
  fi
done <<CASES
run climate-probe --for 10ms --set dht11.humidity=200 --set dht11.temperature=100~0~add up to 300; the checksum byte carries 44
list~0~with humidity it must add up to 255 or less
run level-probe --for 10ms --elf "\$(dirname "\$vboard")/../../arm/images/knob-probe.elf"~0~knob-probe.elf is not level-probe.elf
~0~Usage: vboard [OPTIONS] SUBCOMMAND
help~0~vboard SUBCOMMAND --help shows
help run~0~Examples:
run --help~0~(default: run until Ctrl-C)
test --help~0~(default: 600s)
trace --help~0~(default: 1000)
test --help-steps~0~expect-voltage: {pin: PA4, value: 1.65, tolerance: 0.01}
list knob-probe~0~--part encoder:a=PB4,b=PB5,switch=PB10~level-probe
list --board stm32f302r8~0~USART2   0x40004400-0x400047FF  stm32_usart_v2     IRQ 38  USART2EN  PA2=TX PA3=RX
run climate-probe --native --for 2s~0~times: contention on PB3: the chip drives high while dht11 pulls low (the firmware's own~ms: contention
run climate-probe --native --for 1s -v~0~ms: contention on PB3~times: contention
test --frontend native "$(dirname "$scenario")/../climate-probe/report.yaml"~0~times: contention on PB3: the chip drives high while dht11 pulls low (the firmware's own, see the README; each is in the JUnit report)~ms: contention
run level-probe --native --for 200ms --realtime~0~D:2048
test --wall-limit 30s "$scenario"~0~1 passed, 0 failed
test --wall-limit 1ms "$scenario"~1~digital.yaml [emulated] (0ps virtual)
CASES
[ "$failures" -eq 0 ] || exit 1
echo "every wrong argument was refused with one line and status 2, every right one did what it says"
