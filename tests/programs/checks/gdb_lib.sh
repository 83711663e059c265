# Helpers for the checks that drive gdb-multiarch against vboard run --gdb.
# Sourced; the caller sets vboard, images and work.

need_gdb() {
  command -v gdb-multiarch >/dev/null || { echo "gdb-multiarch not installed: skipped"; exit 77; }
  [ -f "$images/$1.elf" ] || { echo "no ARM image $1.elf in $images: skipped"; exit 77; }
}

# start_board NAME ARGS...: vboard in the background on a free port; sets board_pid and port
start_board() {
  local name=$1; shift
  "$vboard" run "$@" --gdb 0 >"$work/$name.out" 2>"$work/$name.err" &
  board_pid=$!
  port=
  for _ in $(seq 100); do
    port=$(grep -o '127\.0\.0\.1:[0-9]*' "$work/$name.err" 2>/dev/null | head -1 | cut -d: -f2)
    [ -n "$port" ] && return 0
    sleep 0.05
  done
  echo "FAIL: vboard did not say where gdb should connect"; cat "$work/$name.err"; exit 1
}

# run_gdb ELF SCRIPT OUT: the script with @PORT@ replaced
run_gdb() {
  sed "s/@PORT@/$port/g" "$2" >"$work/script.gdb"
  timeout 120 gdb-multiarch -nx -batch -x "$work/script.gdb" "$1" >"$3" 2>&1
}

fail=0
bad() { echo "FAIL: $*"; fail=1; }
expect() { grep -qE -- "$2" "$1" || bad "$(basename "$1") does not show '$2'"; }
