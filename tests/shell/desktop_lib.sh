# Shared by the desktop tests (sourced, not run): a work folder, the tally and its closing line,
# process groups that are always ended, polling with a time limit, a display of its own, and the
# program under test run with a profile of its own.
#
# Set `suite` (the word of the closing line) before sourcing; then call start_display.

work=$(mktemp -d)
passed=0
failed=0
xvfb_pid=
run_pid=
groups=()

cleanup() {
  local g
  for g in "${groups[@]}"; do kill -- "-$g" 2>/dev/null; done
  if [[ -n $xvfb_pid ]]; then
    kill "$xvfb_pid" 2>/dev/null
    wait "$xvfb_pid" 2>/dev/null
  fi
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 1' INT TERM HUP

ok() { echo "ok: $1"; passed=$((passed + 1)); }
bad() { echo "FAIL: $1"; failed=$((failed + 1)); }
summary() {
  echo
  echo "$suite: $passed passed, $failed failed"
}
# abort TEXT: a failure that leaves nothing else to test.
abort() {
  bad "$1"
  summary
  exit 1
}
expect_eq() {  # name actual expected
  if [[ "$2" == "$3" ]]; then ok "$1"; else bad "$1: got '$2', expected '$3'"; fi
}

# until_true SECONDS COMMAND...: runs COMMAND every 0.1 s until it succeeds; fails once SECONDS
# have passed.
until_true() {
  local end=$((SECONDS + $1))
  shift
  until "$@"; do
    ((SECONDS < end)) || return 1
    sleep 0.1
  done
}

# start_display: an Xvfb of its own, 1600x1000 (-displayfd: the server picks a free display
# number and writes it to fd 3), exported as DISPLAY for X11, with a UTF-8 locale.
start_display() {
  # A black root (-br): nothing white shows around or behind a window unless it draws it.
  Xvfb -displayfd 3 -screen 0 1600x1000x24 -br -nolisten tcp 3>"$work/display" 2>"$work/xvfb.log" &
  xvfb_pid=$!
  display_ready() {  # true once the number is there, or once Xvfb has died without it
    [[ -s $work/display ]] || ! kill -0 "$xvfb_pid" 2>/dev/null
  }
  if ! until_true 20 display_ready || [[ ! -s $work/display ]]; then
    cat "$work/xvfb.log"
    abort "Xvfb starts"
  fi
  export DISPLAY=":$(head -1 "$work/display")"
  export GDK_BACKEND=x11
  unset WAYLAND_DISPLAY
  # A UTF-8 locale for everything the suite starts, whatever the caller's: in the C locale GTK
  # cannot write the title's em dash into WM_NAME, which xdotool's --name reads. C.UTF-8 is
  # always there.
  export LANG=C.UTF-8 LC_ALL=C.UTF-8
}

# start NAME BINARY HOME [SECONDS]: runs BINARY with a profile under HOME (and the caller's
# environment), output in $work/NAME.{out,err}, for at most SECONDS (120 by default).
start() {
  local name=$1 bin=$2 home=$3 limit=${4:-120}
  mkdir -p "$home"
  HOME=$home XDG_DATA_HOME=$home/data XDG_CACHE_HOME=$home/cache XDG_CONFIG_HOME=$home/config \
    timeout "$limit" "$bin" >"$work/$name.out" 2>"$work/$name.err" &
  run_pid=$!
  groups+=("$run_pid")
}

# finish: waits for the running program; its exit code in $code (124: still running at its
# time limit).
finish() {
  code=
  [[ -n $run_pid ]] || return 0
  wait "$run_pid"
  code=$?
  run_pid=
}

# stop: ends the running program and everything it started.
stop() {
  [[ -n $run_pid ]] && kill -- "-$run_pid" 2>/dev/null
  finish
}

# show NAME: what the program NAME wrote, to tell why it failed.
show() {
  echo "--- $1: standard output"
  tail -c 4000 "$work/$1.out" 2>/dev/null
  echo "--- $1: standard error"
  tail -c 4000 "$work/$1.err" 2>/dev/null
}
