#!/usr/bin/env bash
# scripts/flash without hardware: the exact command per board and tool in a
# dry run, and one clear line with a non-zero status when no tool is
# installed, when no probe answers, or for a board it does not know.
set -uo pipefail
flash=$1
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
touch "$dir/p.elf" "$dir/p.bin"
fail=0
bad() { echo "FAIL: $*"; fail=1; }

# board, tool, the command
while IFS='|' read -r board tool expected; do
  got=$(VB_FLASH_DRY_RUN=1 VB_FLASH_TOOL=$tool "$flash" "$dir/p.elf" "$board" 2>&1) || bad "$board/$tool: dry run failed: $got"
  [ "$got" = "$expected" ] || bad "$board/$tool: got '$got', expected '$expected'"
done <<TABLE
stm32f302r8|openocd|openocd -f board/st_nucleo_f3.cfg -c 'program $dir/p.elf verify reset exit'
stm32f030r8|openocd|openocd -f board/st_nucleo_f0.cfg -c 'program $dir/p.elf verify reset exit'
stm32f401re|openocd|openocd -f board/st_nucleo_f4.cfg -c 'program $dir/p.elf verify reset exit'
stm32f302r8|st-flash|st-flash --reset write $dir/p.bin 0x08000000
stm32f401re|st-flash|st-flash --reset write $dir/p.bin 0x08000000
TABLE

# one line on stderr and status 1: expected message, then the command's environment
expect_refusal() {
  local what=$1 pattern=$2; shift 2
  local out rc
  out=$("$@" 2>&1); rc=$?
  [ $rc -ne 0 ] || bad "$what: status 0"
  [ "$(printf '%s\n' "$out" | wc -l)" -eq 1 ] || bad "$what: more than one line: $out"
  [[ $out =~ $pattern ]] || bad "$what: '$out' does not say '$pattern'"
}
expect_refusal "no tool" "neither openocd nor st-flash is installed" env PATH=/nonexistent /bin/bash "$flash" "$dir/p.elf" stm32f302r8
expect_refusal "unknown board" "no flash configuration for board 'stm32f103rb'" "$flash" "$dir/p.elf" stm32f103rb
expect_refusal "no image" "no image" "$flash" "$dir/missing.elf" stm32f302r8
for tool in openocd st-flash; do
  if command -v $tool >/dev/null; then
    expect_refusal "$tool without a probe" "no ST-LINK probe answers \\($tool\\)" env VB_FLASH_TOOL=$tool "$flash" "$dir/p.elf" stm32f302r8
  else
    echo "($tool not installed: its no-probe message not checked)"
  fi
done
[ $fail -eq 0 ] && echo "flash commands and refusals as expected"
exit $fail
