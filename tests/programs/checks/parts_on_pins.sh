#!/usr/bin/env bash
# Parts put on pins from the command line: climate-probe's own image with a
# DHT11 attached by --part reads it on PB3, the pin the firmware uses, and
# reads nothing with the sensor on PB7; the trace shows the pin the part is
# on. --strict ends a run at its first warning with status 1. vboard list
# --parts shows every kind.
#   parts_on_pins.sh VBOARD ARM_IMAGE_DIR
set -uo pipefail
vboard=$1 images=$2
elf=$images/climate-probe.elf
fail() { echo "$*"; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

"$vboard" run climate-probe --for 2s >"$work/program.out" 2>/dev/null || fail "climate-probe did not run"
grep -q "T:25 C      H:55" "$work/program.out" || fail "climate-probe printed no reading"

"$vboard" run --elf "$elf" --board stm32f302r8 --part dht11:data=PB3 --for 2s >"$work/pb3.out" 2>/dev/null ||
  fail "the image with --part dht11:data=PB3 did not run"
cmp -s "$work/program.out" "$work/pb3.out" || fail "the image with the part on PB3 printed other bytes than climate-probe"

"$vboard" run --elf "$elf" --board stm32f302r8 --part dht11:data=PB7 --for 2s --trace "$work/pb7.vcd" \
  >"$work/pb7.out" 2>"$work/pb7.err" || fail "the image with --part dht11:data=PB7 did not run"
[ ! -s "$work/pb7.out" ] || fail "with the sensor on PB7 the image still printed: $(head -c 80 "$work/pb7.out")"
[ ! -s "$work/pb7.err" ] || fail "with the sensor on PB7 something was told: $(head -n 1 "$work/pb7.err")"
grep -q '\$var wire 1 .* PB7_dht11_data \$end' "$work/pb7.vcd" || fail "the trace has no PB7"

# a part of a kind the program has moves it: the firmware's pin is left bare
"$vboard" run climate-probe --native --part dht11:data=PB7 --for 2s >"$work/moved.out" 2>/dev/null ||
  fail "climate-probe with its sensor moved did not run"
[ ! -s "$work/moved.out" ] || fail "climate-probe with its sensor moved to PB7 still printed"

"$vboard" run climate-probe --strict --for 2s >"$work/strict.out" 2>"$work/strict.err"; status=$?
[ "$status" -eq 1 ] || fail "--strict with contention: status $status, not 1"
[ "$(grep -c . "$work/strict.err")" -eq 1 ] && grep -q "contention on PB3" "$work/strict.err" ||
  fail "--strict: wanted one line naming the contention, got: $(cat "$work/strict.err")"
"$vboard" run level-probe --strict --for 2s >/dev/null 2>&1 || fail "--strict failed a run without warnings"

# every kind of part, with the words that attach it and its controls with their ranges
"$vboard" list --parts >"$work/kinds" || fail "vboard list --parts failed"
for want in "--part analog:analog=PIN,digital=PIN" "--part dht11:data=PIN" "--part encoder:a=PIN,b=PIN,switch=PIN" \
  "--part terminal:tx=PIN,rx=PIN" "--set dht11.humidity=55  (percent: 0 to 255" \
  "--set encoder.bounce=0  (duration: 0 or off, or 10us to 100ms)"; do
  grep -qF -- "$want" "$work/kinds" || fail "vboard list --parts has no '$want'"
done
echo "the part was read on the firmware's pin only, and --strict stopped at the first warning"
