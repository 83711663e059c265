#!/usr/bin/env bash
# gdb-multiarch on knob-probe's image: a breakpoint in the task reached
# twice, the count read from RAM against the console, a watchpoint on it hit
# from the task, a step, the core registers, a second client refused, detach.
# Halts do not move virtual time: the console and the trace of the debugged
# run are those of a plain run, byte for byte.
set -uo pipefail
vboard=$1
images=$(cd "$2" 2>/dev/null && pwd || echo "$2")
work=$(mktemp -d)
trap 'kill $board_pid 2>/dev/null; rm -rf "$work"' EXIT
board_pid=
. "$(dirname "$0")/gdb_lib.sh"
need_gdb knob-probe
elf=$images/knob-probe.elf
args=(knob-probe --emulated --for 2s --set encoder.turn=+10)

"$vboard" run "${args[@]}" --trace "$work/plain.vcd" >"$work/plain.out" || { echo "FAIL: plain run"; exit 1; }

cat >"$work/session.gdb" <<'GDB'
set pagination off
set confirm off
target remote :@PORT@
info registers pc sp xpsr msp psp primask basepri faultmask control
break main.cpp:49
continue
printf "count=%d\n", *(unsigned char *)&'rotary_task()::s_chRotCnt'
continue
printf "count=%d\n", *(unsigned char *)&'rotary_task()::s_chRotCnt'
shell bash -c 'exec 3<>/dev/tcp/127.0.0.1/@PORT@ && timeout 2 cat <&3' >second-client.txt 2>&1
delete
watch *(unsigned char *)&'rotary_task()::s_chRotCnt'
continue
bt
delete
printf "before=%#x\n", $pc
stepi
printf "after=%#x\n", $pc
monitor time
detach
GDB
start_board debug "${args[@]}" --trace "$work/debug.vcd"
(cd "$work" && run_gdb "$elf" "$work/session.gdb" "$work/gdb.txt")
wait $board_pid || bad "the debugged run failed: $(cat "$work/debug.err")"
board_pid=

g=$work/gdb.txt
expect "$g" "^pc +0x[0-9a-f]+ +0x[0-9a-f]+ <Reset_Handler"
for r in xpsr msp psp primask basepri faultmask control; do expect "$g" "^$r +0x"; done
[ "$(grep -c '^Breakpoint 1, rotary_task ()' "$g")" -eq 2 ] || bad "the breakpoint was not hit twice"
mapfile -t counts < <(sed -n 's/^count=//p' "$g")
mapfile -t rots < <(tr -d '\r' <"$work/debug.out" | sed -n 's/^Rot:\([0-9]*\) .*/\1/p')
[ "${#counts[@]}" -eq 2 ] || bad "two counts read, not ${#counts[@]}"
for i in 0 1; do
  [ "${counts[$i]:-x}" = "${rots[$i]:-y}" ] || bad "count $i read as ${counts[$i]:-?}, printed as Rot:${rots[$i]:-?}"
done
expect "$g" "^Hardware watchpoint 2: "
expect "$g" "^Old value = ${counts[1]:-x} "
expect "$g" "^New value = $(( ${counts[1]:-0} + 1 )) "
# the halt comes at the end of the block that stored it: still the task's
# code, inlined in main's loop, and not the TIM6 handler
expect "$g" "^#0 +(0x[0-9a-f]+ in )?(main|rotary_task|rotary_sw_[a-z]+) \(\) at "
expect "$g" "^#[0-9]+ +(0x[0-9a-f]+ in )?main \(\) at .*knob-probe/SRC/main.cpp"
if grep -q "TIM6_DAC_IRQHandler\|<signal handler called>" "$g"; then bad "the watchpoint was reported from the interrupt handler"; fi
before=$(sed -n 's/^before=//p' "$g"); after=$(sed -n 's/^after=//p' "$g")
[ -n "$before" ] && [ -n "$after" ] && [ "$before" != "$after" ] || bad "stepi did not move the pc ($before to $after)"
expect "$g" "^virtual time [0-9.]+(ms|s)"
expect "$g" "Inferior 1 \(Remote target\) detached"
expect "$work/second-client.txt" "another debugger is attached"
expect "$work/debug.err" "refused a second debugger"

cmp -s "$work/plain.out" "$work/debug.out" || bad "the console of the debugged run differs"
cmp -s "$work/plain.vcd" "$work/debug.vcd" || bad "the trace of the debugged run differs (times moved)"
# gdb's kill ends the run with one line
printf 'target remote :@PORT@\nkill\n' >"$work/kill.gdb"
start_board kill knob-probe --emulated --for 2s
run_gdb "$elf" "$work/kill.gdb" "$work/kill.txt"
wait $board_pid; status=$?; board_pid=
[ $status -eq 1 ] || bad "a killed run ends with status $status, not 1"
expect "$work/kill.err" "^vboard: the debugger ended the run$"

# vboard test --gdb: the scenario's emulated run waits for gdb, then passes as ever
printf 'target remote :@PORT@\nbreak main.cpp:49\ncontinue\ndelete\ncontinue\n' >"$work/test.gdb"
"$vboard" test --frontend emulated --gdb 0 "$(dirname "$0")/../knob-probe/click.yaml" >"$work/test.out" 2>"$work/test.err" &
board_pid=$!
for _ in $(seq 100); do port=$(grep -o '127\.0\.0\.1:[0-9]*' "$work/test.err" | head -1 | cut -d: -f2); [ -n "$port" ] && break; sleep 0.05; done
run_gdb "$elf" "$work/test.gdb" "$work/test.txt"
wait $board_pid || bad "vboard test --gdb failed: $(cat "$work/test.out")"
board_pid=
expect "$work/test.txt" "^Breakpoint 1, rotary_task \(\)"
expect "$work/test.out" "PASS .*click.yaml \[emulated\]"

[ $fail -eq 0 ] && echo "gdb on knob-probe: breakpoints, count, watchpoint, step, registers, detach; output unchanged; kill; vboard test --gdb"
[ $fail -eq 0 ] || { echo "--- gdb"; cat "$g"; echo "--- vboard"; cat "$work/debug.err"; }
exit $fail
