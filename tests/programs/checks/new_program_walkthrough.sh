#!/usr/bin/env bash
# Does what the README's new-program walk-through says, on a scratch copy of
# the source tree: every step marked <!-- walk-through: ... --> before its
# code block, in order.
#   shell    run the block in the copy
#   FILE     a C++ block for FILE: each definition or declaration in it takes
#            the place of the one of the same name in FILE; a new one goes
#            after FILE's last #include (before its #endif in a header)
#   run      run the block with the virtual board already built here
#   output   the lines the run prints (blank lines aside)
# Usage: new_program_walkthrough.sh SOURCE_DIR VBOARD
# Exit 77 (skipped) when the virtual board cannot run the program's board yet.
set -euo pipefail
source_dir=$1
vboard=$2

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
tar -C "$source_dir" --exclude=./build --exclude=./.git -cf - . | tar -C "$scratch/" -xf -
steps=$scratch/.walk-through
mkdir -p "$steps"

# The marked blocks, numbered in order: NNN.kind holds the block, NNN.arg the
# marker's argument
awk -v dir="$steps" '
  /^<!-- walk-through: .* -->$/ { arg = $0; sub(/^<!-- walk-through: /, "", arg); sub(/ -->$/, "", arg); want = 1; next }
  want && /^```/ { n++; file = sprintf("%s/%03d", dir, n); print arg > (file ".arg"); close(file ".arg");
                   printf "" > (file ".block"); inside = 1; want = 0; next }
  inside && /^```/ { inside = 0; close(file ".block"); next }
  inside { print >> (file ".block") }
' "$source_dir/README.md"
ls "$steps"/*.block >/dev/null 2>&1 || { echo "walk-through: no marked steps in README.md" >&2; exit 1; }

# FILE with the items of BLOCK in place of those of the same name
apply_items() {
  awk '
    function name_of(line,   s) {
      s = line
      if (index(s, "(") > 0) s = substr(s, 1, index(s, "(") - 1)
      else { sub(/[ \t]*=.*$/, "", s); sub(/;[ \t]*$/, "", s) }
      sub(/[ \t]+$/, "", s); sub(/^.*[ \t*&]/, "", s)
      return s
    }
    FNR == NR { blk[++nb] = $0; next }
    { tgt[++nt] = $0 }
    END {
      # items of the block: blank-line separated, a body runs to "}" in column 0
      ni = 0; open_item = 0; body = 0
      for (i = 1; i <= nb; i++) {
        line = blk[i]
        if (!body && line ~ /^[ \t]*$/) { open_item = 0; continue }
        if (!open_item) { ni++; open_item = 1; nlines[ni] = 0; key[ni] = "" }
        item[ni, ++nlines[ni]] = line
        if (key[ni] == "" && line !~ /^\/\//) {
          key[ni] = line; decl[ni] = (line ~ /;[ \t]*$/)
          if (!decl[ni]) body = 1
        } else if (body && line == "}") body = 0
      }
      for (it = 1; it <= ni; it++) {
        nm = name_of(key[it]); found = 0
        for (k = 1; k <= nt; k++) {
          if (tgt[k] ~ /^[ \t\/#]/ || tgt[k] ~ /^$/) continue
          if ((tgt[k] ~ /;[ \t]*$/) != decl[it] || name_of(tgt[k]) != nm) continue
          found = 1; s = k; e = k
          while (s > 1 && tgt[s - 1] ~ /^\/\//) s--
          if (!decl[it]) while (e < nt && tgt[e] != "}") e++
          break
        }
        if (!found) {
          at = 0
          for (k = 1; k <= nt; k++) if (tgt[k] ~ /^#include/) at = k
          if (at) { s = at + 1; e = at; pre = 1; post = 0 }
          else { for (k = 1; k <= nt; k++) if (tgt[k] ~ /^#endif/) at = k; s = at; e = at - 1; pre = 0; post = 1 }
        } else { pre = 0; post = 0 }
        # rebuild: tgt[1..s-1], [blank], item, [blank], tgt[e+1..]
        m = 0
        for (k = 1; k < s; k++) out[++m] = tgt[k]
        if (pre) out[++m] = ""
        for (j = 1; j <= nlines[it]; j++) out[++m] = item[it, j]
        if (post) out[++m] = ""
        for (k = e + 1; k <= nt; k++) out[++m] = tgt[k]
        nt = m
        for (k = 1; k <= nt; k++) tgt[k] = out[k]
      }
      for (k = 1; k <= nt; k++) print tgt[k]
    }
  ' "$2" "$1" >"$1.new"
  mv "$1.new" "$1"
}

expected=
run_block=
for block in "$steps"/*.block; do
  arg=$(cat "${block%.block}.arg")
  case $arg in
  shell)
    echo "walk-through: \$ $(tr '\n' ';' <"$block")"
    (cd "$scratch" && bash -euo pipefail "$block")
    ;;
  run) run_block=$block ;;
  output) expected=$(grep -v '^[[:space:]]*$' "$block") ;;
  *)
    [ -f "$scratch/$arg" ] || { echo "walk-through: $arg does not exist at this step" >&2; exit 1; }
    apply_items "$scratch/$arg" "$block"
    ;;
  esac
done

# What the build steps promise
program=$(sed -n 's/^scripts\/new-program \([a-z0-9-]*\).*/\1/p' "$steps"/*.block | head -1)
for f in arm/images/$program.elf arm/images/$program.bin arm/images/$program.hex arm/images/$program.map \
  host/images/$program.so; do
  [ -s "$scratch/build/$f" ] || { echo "walk-through: build/$f was not built" >&2; exit 1; }
done
echo "walk-through: $program built for the board and for the host"

[ -n "$run_block" ] && [ -n "$expected" ] || { echo "walk-through: no run step or no output" >&2; exit 1; }
mkdir -p "$scratch/build/host/bin"
ln -sf "$vboard" "$scratch/build/host/bin/vboard"
set +e
(cd "$scratch" && bash -eu "$run_block") >"$scratch/out" 2>"$scratch/err"
status=$?
set -e
if [ $status -ne 0 ] && grep -q "no models for" "$scratch/err"; then
  echo "walk-through: skipped the run: $(cat "$scratch/err")"
  exit 77
fi
[ $status -eq 0 ] || { echo "walk-through: the run failed ($status): $(cat "$scratch/err")" >&2; exit 1; }
got=$(tr -d '\r' <"$scratch/out" | grep -v '^[[:space:]]*$' || true)
if [ "$got" != "$expected" ]; then
  echo "walk-through: the run printed" >&2
  printf '%s\n' "$got" >&2
  echo "walk-through: the README says" >&2
  printf '%s\n' "$expected" >&2
  exit 1
fi
echo "walk-through: the run printed what the README says"
