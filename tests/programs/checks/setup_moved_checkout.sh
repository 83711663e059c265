#!/usr/bin/env bash
# A checkout copied elsewhere with its build trees: CMake's cache there names
# the old folder, which CMake refuses; scripts/setup configures it afresh and
# builds. A second run with nothing to do prints nothing at all.
#   setup_moved_checkout.sh SOURCE_DIR
set -uo pipefail
src=$1
fail() { echo "$*"; exit 1; }
[ -f "$src/build/arm/CMakeCache.txt" ] || { echo "no ARM tree to copy (build the arm preset)"; exit 77; }
work=$(mktemp -d)
trap '[ -n "${KEEP:-}" ] || rm -rf "$work"' EXIT
copy=$work/moved
mkdir -p "$copy/build/arm"
(cd "$src" && git ls-files -z | xargs -0 tar -cf - 2>/dev/null) | tar -xf - -C "$copy" ||
  fail "cannot copy the checkout"
cp "$src/build/arm/CMakeCache.txt" "$copy/build/arm/"
[ -d "$src/build/unicorn" ] && ln -s "$src/build/unicorn" "$copy/build/unicorn"

JOBS=8 "$copy/scripts/setup" arm >"$work/first.out" 2>&1 || fail "setup in the copy failed: $(tail -n 5 "$work/first.out")"
grep -q "build/arm was configured in another folder; configuring it afresh" "$work/first.out" ||
  fail "setup did not say it configured afresh: $(head -n 3 "$work/first.out")"
[ -f "$copy/build/arm/images/level-probe.elf" ] || fail "the copy built no level-probe.elf"
JOBS=8 "$copy/scripts/setup" arm >"$work/second.out" 2>&1 || fail "the second setup failed"
[ ! -s "$work/second.out" ] || fail "a second setup with nothing to do printed: $(head -n 3 "$work/second.out")"
echo "the copied checkout was configured afresh and built; the second run was quiet"
