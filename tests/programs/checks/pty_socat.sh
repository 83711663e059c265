#!/usr/bin/env bash
# A real client on --pty: socat reads the console lines from the pseudo-
# terminal, and a byte it types reaches the board's RX line (PA3), where
# sigrok's UART decoder finds it in the trace.
#   pty_socat.sh VBOARD
set -euo pipefail
vboard=$1
command -v socat >/dev/null || { echo "socat is not installed (scripts/setup installs it)"; exit 1; }
work=$(mktemp -d)
pid=""
cleanup() { [ -n "$pid" ] && kill "$pid" 2>/dev/null; rm -rf "$work"; }
trap cleanup EXIT

"$vboard" run level-probe --pty --for 3s --trace "$work/run.vcd" 2>"$work/stderr" &
pid=$!
path=""
for _ in $(seq 100); do
  path=$(sed -n 's/^vboard: console on //p' "$work/stderr")
  [ -n "$path" ] && break
  sleep 0.05
done
[ -n "$path" ] || { echo "no pty path on stderr:"; cat "$work/stderr"; exit 1; }

# reader: until vboard closes the terminal at the end of its 3 s
timeout 10 socat -u "OPEN:$path,rawer" "CREATE:$work/console.bin" &
reader=$!
sleep 0.5
printf 'y' | timeout 5 socat -u - "OPEN:$path,rawer"
wait "$pid"
pid=""
kill "$reader" 2>/dev/null || true
wait "$reader" 2>/dev/null || true

lines=$(grep -c 'D:2048      A:1.650   S: OFF' "$work/console.bin" || true)
if [ "$lines" -lt 2 ]; then
  echo "expected at least 2 report lines through the pty, got $lines:"; od -c "$work/console.bin" | head; exit 1
fi
if command -v sigrok-cli >/dev/null; then
  sigrok-cli -I vcd:downsample=100000 -i "$work/run.vcd" -P uart:rx=PA3_terminal_rx:baudrate=115200 -B uart=rx \
    >"$work/typed.bin" 2>"$work/sigrok.err"
  [ ! -s "$work/sigrok.err" ] || { cat "$work/sigrok.err"; exit 1; }
  [ "$(cat "$work/typed.bin")" = "y" ] || { echo "PA3 carried: $(od -An -c "$work/typed.bin")"; exit 1; }
fi
echo "socat read $lines lines from $path; the typed 'y' reached PA3"
