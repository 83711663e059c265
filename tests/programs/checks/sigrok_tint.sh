#!/usr/bin/env bash
# Traces tint-probe's PA1 while the driver steps the filters (red until about
# 1 s, green until about 2 s, blue until about 3 s) and measures each filter's
# period with sigrok's timing decoder: it must agree with what the TCS3200
# part says it produces, (dark + white x level) x scaling, or the per-filter
# frequencies given.
#   sigrok_tint.sh VBOARD [vboard run options...]
set -euo pipefail
vboard=$1
shift
command -v sigrok-cli >/dev/null || { echo "sigrok-cli is not installed (scripts/setup installs it)"; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# check NAME "RED GREEN BLUE" (expected Hz) [--set ...]
check() {
  local name=$1 expected=$2
  shift 2
  "$vboard" run tint-probe --for 3100ms --trace "$work/$name.vcd" "$@" "${extra[@]}" >/dev/null
  # 100 ns samples; sigrok-cli exits 0 on many errors, so its stderr must be empty too
  sigrok-cli -I vcd:downsample=100000 -i "$work/$name.vcd" -P timing:data=PA1_tcs3200_out:edge=rising -A timing=time \
    --protocol-decoder-samplenum >"$work/$name.decoded" 2>"$work/$name.err"
  if [ -s "$work/$name.err" ]; then
    echo "$name: sigrok-cli complained:"; cat "$work/$name.err"; exit 1
  fi
  # Mean period of the edges well inside each filter's second, against the
  # expected one; 0.2 % covers the 100 ns sampling of the shortest period here.
  awk -v name="$name" -v expected="$expected" '
    BEGIN { split(expected, hz, " "); split("red green blue", filter, " ") }
    {
      split($1, span, "-"); t = span[2] / 1e7       # seconds
      us = $3; if ($4 == "ms") us *= 1000; if ($4 == "s") us *= 1e6
      for (i = 1; i <= 3; i++)
        if (t > i - 0.9 && t < i - 0.05) { sum[i] += us; n[i]++ }
    }
    END {
      bad = 0
      for (i = 1; i <= 3; i++) {
        if (n[i] == 0) { printf "%s: no %s periods decoded\n", name, filter[i]; bad = 1; continue }
        mean = sum[i] / n[i]; want = 1e6 / hz[i]
        ok = (mean > want * 0.998 && mean < want * 1.002)
        printf "%s: %s %d periods, mean %.3f us, the part says %.3f us (%s Hz) %s\n", name, filter[i], n[i], mean, want, hz[i], ok ? "ok" : "MISMATCH"
        if (!ok) bad = 1
      }
      exit bad
    }' "$work/$name.decoded"
}

extra=("$@")
check light "10002 5002 2502" --set tcs3200.light=1,0.5,0.25
check scaled "2000.4 2000.4 2000.4" --set tcs3200.scaling=20%
check frequencies "40000 20000 5000" --set tcs3200.frequencies=40000,20000,5000
