#!/usr/bin/env bash
# Runs what the README tells a user to type, so that it stays true.
#   readme_commands.sh SOURCE_DIR VBOARD ARM_IMAGES
#
# Every ```sh block of README.md runs line by line with bash (a trailing
# "# comment" is only a comment), from a scratch folder laid out like the
# checkout: build/host/bin/vboard, build/arm/images, tests/ and docs/. Each
# line must exit 0. Every ```yaml block that names a program is a scenario
# and must pass under `vboard test`. A file a command writes under the name
# of a file in docs/ must come out equal to it (the README's own pictures).
#
# Markers, on the line right before a block's opening fence:
#   <!-- readme-test: skip REASON -->  not run here: needs a terminal, a board
#                                      or a viewer, runs forever, or builds
#                                      the tree this test runs in
#   <!-- readme-test: status N -->     every line of this ```sh block must
#                                      exit with status N (an error shown)
#   <!-- readme-test: output -->       on a plain ``` block right after a
#                                      ```sh block: each of its lines must be
#                                      a line of that block's stdout
#   <!-- walk-through: ... -->         run by the new-program walk-through
#                                      test (tests/programs/checks) instead
set -uo pipefail
src=$1 vboard=$2 images=$3
readme=$src/README.md
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/build/host/bin" "$work/build/arm"
ln -s "$vboard" "$work/build/host/bin/vboard"
ln -s "$images" "$work/build/arm/images"
ln -s "$src/tests" "$work/tests"
ln -s "$src/docs" "$work/docs"

# Blocks as files: NNN.sh, NNN.yaml, NNN.out (the output expected of NNN-1.sh)
awk -v dir="$work/blocks" '
  BEGIN { system("mkdir -p " dir) }
  /^```/ && !inside {
    inside = 1; n++; lang = substr($0, 4); file = ""
    if (marker ~ /readme-test: skip/ || marker ~ /walk-through:/) kind = "";
    else if (marker ~ /readme-test: output/) kind = "out";
    else if (lang == "sh" || lang == "yaml") kind = lang;
    else kind = "";
    if (kind != "") { file = sprintf("%s/%03d.%s", dir, n, kind); printf "" > file }
    if (kind == "sh" && match(marker, /readme-test: status [0-9]+/)) {
      st = substr(marker, RSTART + 20, RLENGTH - 20); printf "%s", st > (file ".status"); close(file ".status")
    }
    next
  }
  /^```/ && inside { inside = 0; if (file != "") close(file); marker = ""; next }
  inside && file != "" { print > file; next }
  !inside { if ($0 != "") marker = $0 }
' "$readme"

failures=0
fail() { echo "README: $*"; failures=$((failures + 1)); }
cd "$work" || exit 1
for block in blocks/*; do
  n=$(basename "$block"); n=${n%%.*}
  case $block in
    *.status | *.stdout | *.stderr | *.result) ;;
    *.sh)
      : >"$block.stdout"
      want=0
      [ -f "$block.status" ] && want=$(cat "$block.status")
      while IFS= read -r line; do
        [ -z "${line// }" ] && continue
        timeout 300 bash -c "$line" >>"$block.stdout" 2>"$block.stderr" </dev/null; status=$?
        [ "$status" -eq "$want" ] ||
          fail "block $n: '$line' exited $status, not $want: $(head -c 300 "$block.stderr")"
      done <"$block"
      ;;
    *.yaml)
      grep -q '^program:' "$block" || continue
      cp "$block" "scenario-$n.yaml"
      build/host/bin/vboard test "scenario-$n.yaml" >"$block.result" 2>&1 ||
        fail "block $n, the scenario, did not pass: $(tail -n 3 "$block.result")"
      ;;
    *.out)
      prev=$(printf '%03d' $((10#$n - 1)))
      if [ ! -f "blocks/$prev.sh.stdout" ]; then
        fail "block $n: an output block that follows no shell block"
        continue
      fi
      while IFS= read -r want; do
        [ -z "$want" ] && continue
        # grep reads to the end: with -q it would leave tr a closed pipe under pipefail
        tr -d '\r' <"blocks/$prev.sh.stdout" | grep -xF -- "$want" >/dev/null ||
          fail "block $n: '$want' is not a line of what block $prev printed"
      done <"$block"
      ;;
  esac
done
for f in "$src"/docs/*; do
  made=$work/$(basename "$f")
  [ -f "$made" ] || continue
  cmp -s "$made" "$f" || fail "$(basename "$f"): the command the README shows makes a different file than docs/ has"
done
[ "$failures" -eq 0 ] || exit 1
echo "every README command that can run here did what it says"
