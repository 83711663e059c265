#!/usr/bin/env bash
# Traces a run and decodes its USART2 TX line (PA2) with sigrok's UART
# decoder; the decoded bytes must be exactly the console's.
#   sigrok_uart.sh VBOARD PROGRAM DURATION [vboard run options...]
set -euo pipefail
vboard=$1 program=$2 duration=$3
shift 3
command -v sigrok-cli >/dev/null || { echo "sigrok-cli is not installed (scripts/setup installs it)"; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

"$vboard" run "$program" --for "$duration" --trace "$work/run.vcd" "$@" >"$work/console.bin"
[ -s "$work/console.bin" ] || { echo "the run printed nothing"; exit 1; }

# The trace's timescale is 1 ps; sample it at 10 MHz (86 samples a bit).
# sigrok-cli exits 0 on many errors, so its stderr must be empty too.
sigrok-cli -I vcd:downsample=100000 -i "$work/run.vcd" \
  -P uart:tx=PA2_terminal_tx:baudrate=115200 -B uart=tx >"$work/decoded.bin" 2>"$work/sigrok.err"
if [ -s "$work/sigrok.err" ]; then
  echo "sigrok-cli complained:"; cat "$work/sigrok.err"; exit 1
fi
if ! cmp -s "$work/console.bin" "$work/decoded.bin"; then
  echo "decoded TX differs from the console"
  echo "console: $(od -An -c "$work/console.bin" | head -5)"
  echo "decoded: $(od -An -c "$work/decoded.bin" | head -5)"
  exit 1
fi
echo "sigrok decoded $(wc -c <"$work/decoded.bin") bytes on PA2, identical to the console"
