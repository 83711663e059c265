#!/usr/bin/env bash
# Scenarios with a mistake in them fail as a user should see it: a malformed
# file with FILE:LINE and status 2 before anything runs; a failing step with
# FILE:LINE, the summary line and status 1; so does a warning the scenario
# does not allow. A scenario's trace lands beside it, one file per front-end,
# and never replaces a file unless told to.
#   scenario_failures.sh VBOARD DATA_DIR
set -uo pipefail
vboard=$1 data=$2
fail() { echo "$*"; echo "--- output:"; cat "$out"; exit 1; }
out=$(mktemp)
work=$(mktemp -d)
trap 'rm -f "$out"; rm -rf "$work"' EXIT

"$vboard" test "$data/unknown-control.yaml" >"$out" 2>&1; status=$?
[ "$status" -eq 2 ] || fail "malformed scenario: status $status, not 2"
grep -q "^$data/unknown-control.yaml:6: " "$out" || fail "malformed scenario: no FILE:LINE for line 6"

"$vboard" test "$data/wrong-expectation.yaml" >"$out" 2>&1; status=$?
[ "$status" -eq 1 ] || fail "failing scenario: status $status, not 1"
grep -q "^$data/wrong-expectation.yaml:5: wait-serial \"S: ON\": not seen within 1.5s" "$out" ||
  fail "failing scenario: no FILE:LINE: why for the wait on line 5"
grep -qx "0 passed, 1 failed" "$out" || fail "failing scenario: no summary line"
"$vboard" test "$data/unallowed-warning.yaml" >"$out" 2>&1; status=$?
[ "$status" -eq 1 ] || fail "scenario with a warning it does not allow: status $status, not 1"
grep -q "^$data/unallowed-warning.yaml:5: wait-serial \"T:25 C\": warning at .*contention on PB3.*(allow-warnings: \[contention\] lets it pass)" "$out" ||
  fail "scenario with a warning it does not allow: no FILE:LINE naming the warning and its kind"
mkdir "$work/sc" "$work/elsewhere"
scenario() {  # the trace: value
  printf 'program: level-probe\nfrontend: both\ntrace: %s\nsteps:\n  - wait-serial: "S: OFF"\n' "$1" >"$work/sc/t.yaml"
}
# trace: value | vboard test options | status | output line wanted
while IFS='~' read -r trace opts want_status want; do
  [ -z "$trace" ] && continue
  scenario "$trace"
  # shellcheck disable=SC2086
  (cd "$work/elsewhere" && "$vboard" test $opts "$work/sc/t.yaml") >"$out" 2>&1; status=$?
  [ "$status" -eq "$want_status" ] || fail "trace: $trace, test $opts: status $status, not $want_status"
  grep -qF -- "$want" "$out" || fail "trace: $trace, test $opts: no line with '$want'"
  [ -z "$(ls -A "$work/elsewhere")" ] || fail "trace: $trace: written beside the caller, not the scenario"
done <<CASES
run.vcd~~0~2 passed, 0 failed
run.vcd~~1~$work/sc/t.yaml:3: [native] the trace $work/sc/run.native.vcd exists already
run.vcd~--force~0~2 passed, 0 failed
{file: run.vcd, overwrite: true}~~0~2 passed, 0 failed
{file: run.vcd, overwrite: maybe}~~2~$work/sc/t.yaml:3: overwrite is true or false
CASES
for f in native emulated; do
  "$vboard" trace "$work/sc/run.$f.vcd" --svg "$work/sc/run.svg" || fail "the $f trace does not read back"
done
echo "both scenarios failed with their file and line; traces went beside the scenario, one per front-end"
