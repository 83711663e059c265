#!/usr/bin/env bash
# What is piped into `vboard run` reaches the board's receive line: Printf
# answers a piped "y" with its test line and drives the LEDs high (--leds
# tells each change on stderr); the end of input does not end the run.
#   console_stdin.sh VBOARD
set -uo pipefail
vboard=$1
failures=0
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
line=$'\r\nThis is a test for UART!\r\n'
for frontend in native emulated; do
  printf 'y' | "$vboard" run Printf --for 1s --$frontend --leds >"$work/out" 2>"$work/err"
  if [ "$(cat "$work/out"; echo .)" != "$line$line." ]; then
    echo "$frontend: wanted the test line twice, got:"; od -c "$work/out" | head; failures=$((failures + 1))
  fi
  for led in 'led1 PA5' 'led2 PC9' 'led3 PC8' 'led4 PC5'; do
    if [ "$(grep -F "$led" "$work/err" | tail -1 | sed 's/.* //')" != on ]; then
      echo "$frontend: $led does not end on:"; cat "$work/err"; failures=$((failures + 1))
    fi
  done
  # input ends at once; the click comes 330 ms later all the same
  printf '' | "$vboard" run key-probe --for 1s --$frontend --set button.gesture=click >"$work/out" 2>"$work/err"
  if [ "$(cat "$work/out"; echo .)" != $'\r\nKey:click\r\n.' ]; then
    echo "$frontend: the run ended with its input:"; od -c "$work/out" | head; cat "$work/err"; failures=$((failures + 1))
  fi
done
exit $((failures != 0))
