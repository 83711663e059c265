#!/usr/bin/env bash
# A real client on --pty: socat reads the console lines from the pseudo-
# terminal, and a byte it types reaches the board's RX line (PA3), where
# sigrok's UART decoder finds it in the trace. Then as a line behaves with
# nobody on it: output with no client is dropped, a client that comes late
# starts at a line start, and a flood of typing is cut to the terminal's
# queue with a warning.
#   pty_socat.sh VBOARD
set -euo pipefail
vboard=$1
command -v socat >/dev/null || { echo "socat is not installed (scripts/setup installs it)"; exit 1; }
work=$(mktemp -d)
pid=""
cleanup() { [ -n "$pid" ] && kill "$pid" 2>/dev/null; rm -rf "$work"; }
trap cleanup EXIT

pty_path() {
  local p=""
  for _ in $(seq 100); do
    p=$(sed -n 's/^vboard: console on //p' "$work/stderr")
    [ -n "$p" ] && break
    sleep 0.05
  done
  [ -n "$p" ] || { echo "no pty path on stderr:" >&2; cat "$work/stderr" >&2; exit 1; }
  echo "$p"
}

"$vboard" run level-probe --pty --for 3s --trace "$work/run.vcd" 2>"$work/stderr" &
pid=$!
path=$(pty_path)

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

# 4 s: a flood typed at once, then a reader from 1.6 s on (reports at 0, 1,
# 2 and 3 s; only the last two can reach it)
"$vboard" run level-probe --pty --for 4s 2>"$work/stderr" &
pid=$!
path=$(pty_path)
head -c 100000 /dev/zero | timeout 5 socat -u - "OPEN:$path,rawer"
sleep 1.3
timeout 10 socat -u "OPEN:$path,rawer" "CREATE:$work/late.bin" &
reader=$!
wait "$pid"
pid=""
kill "$reader" 2>/dev/null || true
wait "$reader" 2>/dev/null || true
late=$(tr -d '\r' <"$work/late.bin" | grep -c .)
torn=$(tr -d '\r' <"$work/late.bin" | grep . | grep -vcx 'D:2048      A:1.650   S: OFF' || true)
if [ "$torn" -ne 0 ] || [ "$late" -lt 1 ] || [ "$late" -gt 3 ]; then
  echo "a late client got $late lines, $torn of them torn (wanted 1 to 3 whole ones):"; od -c "$work/late.bin" | head; exit 1
fi
grep -q 'terminal: input queue full (4096 bytes): typed bytes dropped' "$work/stderr" &&
  grep -q 'typed bytes dropped in all' "$work/stderr" ||
  { echo "no warning of the dropped flood:"; cat "$work/stderr"; exit 1; }
echo "socat read $lines lines from $path; the typed 'y' reached PA3; a late client got $late whole lines; the flood was cut"
