#!/usr/bin/env bash
# gdb-multiarch on the STM32F030R8's Printf image, a Cortex-M0: its target
# description has no FPU and none of the v7-M masks, a breakpoint on the
# console output is reached from main, USART2's status reads through its
# model, a step, and the run afterwards prints and toggles what a plain run
# does, at its times.
set -uo pipefail
vboard=$1
images=$(cd "$2" 2>/dev/null && pwd || echo "$2")
work=$(mktemp -d)
trap 'kill $board_pid 2>/dev/null; rm -rf "$work"' EXIT
board_pid=
. "$(dirname "$0")/gdb_lib.sh"
need_gdb Printf
elf=$images/Printf.elf
args=(Printf --emulated --for 200ms)

"$vboard" run "${args[@]}" --trace "$work/plain.vcd" >"$work/plain.out" || { echo "FAIL: plain run"; exit 1; }

cat >"$work/session.gdb" <<'GDB'
set pagination off
set confirm off
target remote :@PORT@
info all-registers
break usart_put
continue
bt
printf "isr=%#x\n", *(unsigned *)0x4000441c
printf "before=%#x\n", $pc
stepi
printf "after=%#x\n", $pc
delete
detach
GDB
start_board debug "${args[@]}" --trace "$work/debug.vcd"
run_gdb "$elf" "$work/session.gdb" "$work/gdb.txt"
wait $board_pid || bad "the debugged run failed: $(cat "$work/debug.err")"
board_pid=

g=$work/gdb.txt
for r in r0 sp lr pc xpsr msp psp primask control; do expect "$g" "^$r +0x"; done
for r in basepri faultmask fpscr d0 s0; do grep -q "^$r " "$g" && bad "a Cortex-M0 shows $r"; done
expect "$g" "^Breakpoint 1, "
expect "$g" "^#[0-9]+ +(0x[0-9a-f]+ in )?main \(\) at .*Printf/SRC/main.cpp"
expect "$g" "^isr=0x[0-9a-f]*[0-9a-f]$"
isr=$(sed -n 's/^isr=//p' "$g")
(( ${isr:-0} & 0x80 )) || bad "USART2_ISR $isr: TXE not set before the first byte"
before=$(sed -n 's/^before=//p' "$g"); after=$(sed -n 's/^after=//p' "$g")
[ -n "$before" ] && [ -n "$after" ] && [ "$before" != "$after" ] || bad "stepi did not move the pc ($before to $after)"
expect "$g" "Inferior 1 \(Remote target\) detached"
cmp -s "$work/plain.out" "$work/debug.out" || bad "the console of the debugged run differs"
cmp -s "$work/plain.vcd" "$work/debug.vcd" || bad "the trace of the debugged run differs (times moved)"
[ $fail -eq 0 ] && echo "gdb on the Cortex-M0 Printf image: registers, breakpoint, USART2, step, detach; output unchanged"
[ $fail -eq 0 ] || { echo "--- gdb"; cat "$g"; echo "--- vboard"; cat "$work/debug.err"; }
exit $fail
