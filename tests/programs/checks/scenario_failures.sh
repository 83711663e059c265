#!/usr/bin/env bash
# Scenarios with a mistake in them fail as a user should see it: a malformed
# file with FILE:LINE and status 2 before anything runs; a failing step with
# FILE:LINE, the summary line and status 1; so does a warning the scenario
# does not allow.
#   scenario_failures.sh VBOARD DATA_DIR
set -uo pipefail
vboard=$1 data=$2
fail() { echo "$*"; echo "--- output:"; cat "$out"; exit 1; }
out=$(mktemp)
trap 'rm -f "$out"' EXIT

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
echo "the scenarios failed with their file and line"
