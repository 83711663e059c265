#!/usr/bin/env bash
# Traces climate-probe's PB3 and decodes it with sigrok's am230x decoder in
# DHT11 mode: every frame the sensor sends whole must decode to the reading
# that was set, with "Checksum: OK", and the console prints one line per
# such frame. A frame with its last bit flipped must decode as "not OK" and
# print nothing.
#   sigrok_dht11.sh VBOARD [vboard run options...]
set -euo pipefail
vboard=$1
shift
command -v sigrok-cli >/dev/null || { echo "sigrok-cli is not installed (scripts/setup installs it)"; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# decode NAME TEMPERATURE HUMIDITY EXPECTED-CHECKSUMS [--set ...]
#   EXPECTED-CHECKSUMS: the checksum verdicts in order, e.g. "not OK,OK,OK"
decode() {
  local name=$1 t=$2 h=$3 verdicts=$4
  shift 4
  "$vboard" run climate-probe --for 1700ms --trace "$work/$name.vcd" \
    --set dht11.temperature="$t" --set dht11.humidity="$h" "$@" "${extra[@]}" >"$work/$name.console"
  # 1 us samples: the shortest phase the decoder times is a 26 us high.
  # sigrok-cli exits 0 on many errors, so its stderr must be empty too.
  sigrok-cli -I vcd:downsample=1000000 -i "$work/$name.vcd" -P am230x:sda=PB3_dht11_data:device=dht11 \
    -A am230x=humidity:temperature:checksum >"$work/$name.decoded" 2>"$work/$name.err"
  if [ -s "$work/$name.err" ]; then
    echo "$name: sigrok-cli complained:"; cat "$work/$name.err"; exit 1
  fi
  local expected="" v
  IFS=, read -ra list <<<"$verdicts"
  for v in "${list[@]}"; do
    expected+="am230x-1: Humidity: $h.0 %"$'\n'"am230x-1: Temperature: $t.0 °C"$'\n'"am230x-1: Checksum: $v"$'\n'
  done
  if [ "$(cat "$work/$name.decoded")"$'\n' != "$expected" ]; then
    echo "$name: sigrok decoded"; cat "$work/$name.decoded"; echo "expected"; printf '%s' "$expected"; exit 1
  fi
  : >"$work/$name.expected"
  for v in "${list[@]}"; do
    [ "$v" = OK ] && printf '\r\nT:%s C      H:%s\r\n' "$t" "$h" >>"$work/$name.expected"
  done
  if ! cmp -s "$work/$name.console" "$work/$name.expected"; then
    echo "$name: the console is not one line per frame that decodes OK:"; od -c "$work/$name.console" | head -8
    exit 1
  fi
  echo "$name: sigrok decoded ${#list[@]} frames on PB3 ($verdicts), the console one line per OK"
}

extra=("$@")
# The frame dht11_init leaves unread is held down by the next start signal:
# sigrok sees the passes at about 0.56, 1.09 and 1.62 s.
decode typical 21 40 "OK,OK,OK"
decode jitter 27 63 "OK,OK,OK" --set dht11.jitter=on --set dht11.seed=11
# set before the start, the flip waits for the first frame the host gets whole
decode corrupt 21 40 "not OK,OK,OK" --set dht11.corrupt=39
