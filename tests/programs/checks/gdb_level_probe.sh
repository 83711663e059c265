#!/usr/bin/env bash
# gdb-multiarch reads ADC1's status and data registers while level-probe
# converts: the reads must not clear EOC (as reading DR does for the core).
# Then that gdb dies without a word; the board stays halted where it was
# for the next one, which lets it run on. The console is a plain run's.
set -uo pipefail
vboard=$1
images=$(cd "$2" 2>/dev/null && pwd || echo "$2")
work=$(mktemp -d)
trap 'kill $board_pid 2>/dev/null; rm -rf "$work"' EXIT
board_pid=
. "$(dirname "$0")/gdb_lib.sh"
need_gdb level-probe
elf=$images/level-probe.elf
args=(level-probe --emulated --for 3s --set analog.voltage=1.65)

"$vboard" run "${args[@]}" >"$work/plain.out" || { echo "FAIL: plain run"; exit 1; }

cat >"$work/first.gdb" <<'GDB'
set pagination off
set confirm off
target remote :@PORT@
break main.cpp:24
continue
continue
printf "isr=%#x\n", *(unsigned *)0x50000000
printf "dr=%u\n", *(unsigned *)0x50000040
printf "isr=%#x\n", *(unsigned *)0x50000000
x/2xw 0x50000000
printf "stopped=%#x\n", $pc
shell kill -9 $PPID
GDB
cat >"$work/second.gdb" <<'GDB'
set pagination off
set confirm off
target remote :@PORT@
printf "found=%#x\n", $pc
continue
GDB
start_board debug "${args[@]}"
(run_gdb "$elf" "$work/first.gdb" "$work/first.txt") 2>/dev/null  # it kills itself
run_gdb "$elf" "$work/second.gdb" "$work/second.txt"
wait $board_pid || bad "the debugged run failed: $(cat "$work/debug.err")"
board_pid=

mapfile -t isr < <(sed -n 's/^isr=//p' "$work/first.txt")
[ "${#isr[@]}" -eq 2 ] || bad "ADC1_ISR not read twice"
(( ${isr[0]:-0} & 0x4 )) || bad "EOC not set before the reads (ISR ${isr[0]:-?}): nothing to check"
[ "${isr[0]:-a}" = "${isr[1]:-b}" ] || bad "ADC1_ISR went from ${isr[0]:-?} to ${isr[1]:-?} when gdb read DR"
expect "$work/first.txt" "^dr=20[0-9][0-9]$"
stopped=$(sed -n 's/^stopped=//p' "$work/first.txt")
found=$(sed -n 's/^found=//p' "$work/second.txt")
[ -n "$stopped" ] && [ "$stopped" = "$found" ] || bad "the next gdb found the core at ${found:-?}, not where the first left it (${stopped:-?})"
expect "$work/debug.err" "gdb went away; the core stays halted for the next"
expect "$work/second.txt" "exited normally"
cmp -s "$work/plain.out" "$work/debug.out" || bad "the console of the debugged run differs"
[ $fail -eq 0 ] && echo "gdb on level-probe: register reads leave EOC set; a vanished gdb leaves the core halted for the next"
[ $fail -eq 0 ] || { echo "--- gdb"; cat "$work/first.txt" "$work/second.txt"; echo "--- vboard"; cat "$work/debug.err"; }
exit $fail
