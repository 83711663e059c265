#!/usr/bin/env bash
# Every way a command ends, with the real binary: a signal mid-run finishes
# the trace (it reads back, and sigrok decodes the report lines from it) and
# exits 128 + the signal; an output that cannot be written ends the command
# with one line on stderr and status 1. The runs that take a signal are on a
# pty (no client), so they are paced to real time and the trace stays short.
#   exit_paths.sh VBOARD SCENARIO
set -uo pipefail
vboard=$1 scenario=$2
command -v sigrok-cli >/dev/null || { echo "sigrok-cli is not installed (scripts/setup installs it)"; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
fail() { echo "$*"; failures=$((failures + 1)); }

# signal | run options
while IFS='|' read -r sig opts; do
  [ -z "$sig" ] && continue
  rm -f "$work/run.vcd"
  # shellcheck disable=SC2086
  "$vboard" run level-probe --pty $opts --trace "$work/run.vcd" 2>"$work/stderr" &
  pid=$!
  sleep 1.5
  kill -s "$sig" "$pid"
  wait "$pid"; status=$?
  want=$((128 + $(kill -l "$sig")))
  what="SIG$sig during 'run level-probe $opts'"
  [ "$status" -eq "$want" ] || fail "$what: status $status, wanted $want ($(cat "$work/stderr"))"
  "$vboard" trace "$work/run.vcd" --svg "$work/run.svg" 2>"$work/trace.err" ||
    fail "$what: vboard trace refused the VCD: $(cat "$work/trace.err")"
  [ "$(tail -c 1 "$work/run.vcd" | od -An -c | tr -d ' ')" = '\n' ] || fail "$what: the VCD does not end with a newline"
  sigrok-cli -I vcd:downsample=100000 -i "$work/run.vcd" -P uart:tx=PA2_terminal_tx:baudrate=115200 -B uart=tx \
    >"$work/decoded.bin" 2>"$work/sigrok.err"
  [ ! -s "$work/sigrok.err" ] || fail "$what: sigrok-cli: $(head -3 "$work/sigrok.err")"
  grep -q 'D:' "$work/decoded.bin" || fail "$what: sigrok decoded no report line from the trace"
done <<'CASES'
INT|--for 90000s
TERM|--for 90000s
HUP|--for 90000s
PIPE|--for 90000s
INT|
TERM|
CASES

# command, stdout where it says ~ what stderr names
while IFS='~' read -r cmd expect; do
  [ -z "$cmd" ] && continue
  err=$(eval "$cmd" 2>&1 >/dev/null); status=$?
  err=$(grep -v '^==[0-9]*==WARNING: ASan' <<<"$err")  # a sanitizer build's note on the native coroutine
  lines=$(printf '%s\n' "$err" | grep -c .)
  if [ "$status" -ne 1 ] || [ "$lines" -ne 1 ] || ! grep -qF -- "$expect" <<<"$err"; then
    fail "$cmd: status $status, stderr: $err (wanted status 1 and one line with '$expect')"
  fi
done <<CASES
"$vboard" run level-probe --for 2s >/dev/full~cannot write the console: No space left on device
"$vboard" run level-probe --for 30s | head -c 10~cannot write the console: Broken pipe
"$vboard" run level-probe --for 2s --trace /dev/full~cannot write the trace /dev/full
"$vboard" run level-probe --trace /dev/full~cannot write the trace /dev/full
"$vboard" list >/dev/full~cannot write the list: No space left on device
"$vboard" list | true~cannot write the list: Broken pipe
"$vboard" test --frontend native "$scenario" >/dev/full~cannot write the results
"$vboard" test --frontend native --junit /dev/full "$scenario"~cannot write the JUnit report /dev/full
CASES

# vboard test's run, in a child of its own: it dies with the suite, and by
# its own watchdog when the suite is stopped past the wall limit.
printf 'program: level-probe\nfrontend: native\nsteps:\n  - delay: 90000s\n' >"$work/long.yaml"
child_of() {
  local c=""
  for _ in $(seq 50); do c=$(pgrep -P "$1" | head -1); [ -n "$c" ] && break; sleep 0.1; done
  echo "$c"
}
gone() {  # no such process, or a zombie nobody has reaped
  [ ! -e "/proc/$1" ] || [ "$(awk '{print $3}' "/proc/$1/stat" 2>/dev/null)" = Z ]
}
"$vboard" test --wall-limit 1s "$work/long.yaml" >"$work/suite.out" 2>&1 &
suite=$!
child=$(child_of "$suite")
kill -STOP "$suite"
sleep 3
if [ -z "$child" ] || ! gone "$child"; then fail "the run outlived its wall limit while vboard test was stopped"; fi
kill -CONT "$suite"
wait "$suite"; status=$?
{ [ "$status" -eq 1 ] && grep -q 'still running after 1' "$work/suite.out"; } ||
  fail "vboard test past its wall limit: status $status, $(cat "$work/suite.out")"

"$vboard" test "$work/long.yaml" >/dev/null 2>&1 &
suite=$!
child=$(child_of "$suite")
kill -KILL "$suite"
wait "$suite" 2>/dev/null
sleep 0.5
if [ -z "$child" ] || ! gone "$child"; then fail "the run outlived vboard test killed"; kill -KILL "$child" 2>/dev/null; fi

[ "$failures" -eq 0 ] || exit 1
echo "every signal left a finished trace and its status; every write error one line and status 1; no run outlived its suite"
