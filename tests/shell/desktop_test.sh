#!/usr/bin/env bash
# Desktop tests of the shell: real windows on a virtual X display of their own.
#
# usage: desktop_test.sh <console binary> <test-page binary> <vorn_x_close> <artifact folder>
#                        [<fake-vorn binary>]
#
# The console binary is the program as shipped. The test-page binary is the same shell with
# the test page of tests/shell/page embedded in place of the console's front end and a test
# invoke handler (echo, echo_later, report, users, stall) in place of the console's commands; the page
# reports what it saw with the `report` command, which prints one "REPORT {json}" line.
#
# Every wait polls with a time limit. Each program runs in a process group of its own (the one
# `timeout` makes), and every group is ended when the script ends, however it ends.
set -uo pipefail

app=$1
testapp=$2
xclose=$3
artifacts=$4
fake_vorn=${5:-}
mkdir -p "$artifacts"

suite=desktop
# shellcheck source=desktop_lib.sh
source "$(dirname "$0")/desktop_lib.sh"
expect_has() {  # name file fragment
  if grep -qF -- "$3" "$2"; then ok "$1"; else bad "$1: no '$3' in $(head -c 2000 "$2")"; fi
}

title='Corvandel Vorn — Admin'

for tool in Xvfb xdotool xwininfo xprop import timeout; do
  command -v "$tool" >/dev/null || abort "'$tool' is not installed (see scripts/deps --test)"
done

start_display

# --- helpers --------------------------------------------------------------------------------
# start NAME BINARY HOME: runs BINARY with a profile under HOME, output in $work/NAME.{out,err}.
start() {
  local name=$1 bin=$2 home=$3
  mkdir -p "$home"
  HOME=$home XDG_DATA_HOME=$home/data XDG_CACHE_HOME=$home/cache XDG_CONFIG_HOME=$home/config \
    timeout 120 "$bin" >"$work/$name.out" 2>"$work/$name.err" &
  run_pid=$!
  groups+=("$run_pid")
}

# finish: waits for the running program; its exit code in $code (124: still running at 120 s).
finish() {
  code=
  [[ -n $run_pid ]] || return 0
  wait "$run_pid"
  code=$?
  run_pid=
}

# show NAME: what the program NAME wrote, to tell why it failed.
show() {
  echo "--- $1: standard output"
  tail -c 4000 "$work/$1.out" 2>/dev/null
  echo "--- $1: standard error"
  tail -c 4000 "$work/$1.err" 2>/dev/null
}

# stop: ends the running program and everything it started.
stop() {
  [[ -n $run_pid ]] && kill -- "-$run_pid" 2>/dev/null
  finish
}

# x COMMAND...: an X tool that may wait for the server, never for ever.
x() { timeout 10 "$@"; }

# window_ids: the visible windows titled like the console's.
window_ids() { x xdotool search --onlyvisible --name "^${title}\$" 2>/dev/null; }
first_window() {
  local id
  id=$(window_ids | head -1)
  [[ -n $id ]] && echo "$id"
}
wait_window() { until_true 30 first_window; }

# wait_report NAME STAGE: waits for the page's report of STAGE; prints the line.
report_line() {
  local line
  line=$(grep -F "\"stage\":\"$2\"" "$work/$1.out" 2>/dev/null | head -1)
  [[ -n $line ]] && echo "$line"
}
wait_report() { until_true 30 report_line "$@"; }

geometry() {  # id -> "WIDTHxHEIGHT+X+Y"
  x xwininfo -id "$1" | awk '
    /Absolute upper-left X/ {x=$NF} /Absolute upper-left Y/ {y=$NF}
    /^ *Width:/ {w=$NF} /^ *Height:/ {h=$NF}
    END {printf "%sx%s+%s+%s", w, h, x, y}'
}
# settled_geometry ID PATTERN: the window's geometry once it matches PATTERN (a glob), or as it
# is after 10 s.
geometry_is() { [[ $(geometry "$1") == $2 ]]; }
settled_geometry() {
  until_true 10 geometry_is "$1" "$2"
  geometry "$1"
}

gone() { [[ ! -d /proc/$1 ]]; }
non_empty() { [[ -s $1 ]]; }

# --- 1. the console as shipped --------------------------------------------------------------
home1=$work/home-console
start console "$app" "$home1"
if id=$(wait_window); then
  ok "the console opens a window titled '$title'"
  # 520x340 in the middle of a 1280x1024 screen.
  expect_eq "the window is 520x340 and centred" "$(settled_geometry "$id" '520x340+380+342')" \
    "520x340+380+342"
  expect_eq "exactly one window" "$(window_ids | wc -l)" "1"
  expect_eq "WM_CLASS is the identifier" \
    "$(x xprop -id "$id" WM_CLASS)" 'WM_CLASS(STRING) = "com.corvandel.vorn.admin", "com.corvandel.vorn.admin"'
  if x xprop -id "$id" _NET_WM_ICON | grep -qF 'Icon (32 x 32)'; then
    ok "the window carries the 32x32 icon"
  else
    bad "the window carries the 32x32 icon"
  fi
  x import -window root "$artifacts/console-window.png"
  "$xclose" "$id"
  finish
  expect_eq "closing the console's window ends it with 0" "$code" "0"
else
  bad "the console opens a window titled '$title'"
  stop
  show console
fi

# --- 1b. the console signs in to a fake server, typed as a person would -----------------------
# Server, user and password typed into the sign-in panel; Enter signs in. The window grows to
# 1180x800 only after a successful sign-in, with the certificate pinned on first use.
if [[ -n $fake_vorn ]]; then
  "$fake_vorn" --port 0 >"$work/fake.out" 2>"$work/fake.err" &
  fake_pid=$!
  groups+=("$fake_pid")
  fake_url() { head -1 "$work/fake.out" 2>/dev/null | grep -q '^https://'; }
  if until_true 20 fake_url; then
    url=$(head -1 "$work/fake.out")
    start signin "$app" "$work/home-signin"
    if id=$(wait_window) && [[ $(settled_geometry "$id" '520x340+380+342') == 520x340+380+342 ]]; then
      sleep 1  # the page's first render
      x xdotool windowfocus --sync "$id" 2>/dev/null
      # The Server field: the first field of the sign-in panel. The first click may only
      # give the window the focus.
      x xdotool mousemove --sync 687 417 click 1
      sleep 0.3
      x xdotool click 1
      sleep 0.3
      x xdotool type --delay 20 "$url"
      x xdotool key Tab
      x xdotool type --delay 20 "admin@example.com"
      x xdotool key Tab
      x xdotool type --delay 20 "secret"
      x xdotool key Return
      if [[ $(settled_geometry "$id" '1180x800+*' | cut -d+ -f1) == 1180x800 ]]; then
        ok "the console signs in to fake-vorn and grows to 1180x800"
        sleep 3  # the first reload of the lists
        x import -window root "$artifacts/console-signed-in.png"
      else
        bad "the console signs in to fake-vorn and grows to 1180x800"
        x import -window root "$artifacts/console-sign-in-failed.png"
        show signin
      fi
      "$xclose" "$id"
      finish
      expect_eq "closing the signed-in console ends it with 0" "$code" "0"
    else
      bad "the console opens its sign-in window"
      stop
      show signin
    fi
  else
    bad "fake-vorn starts"
    cat "$work/fake.err"
  fi
  kill "$fake_pid" 2>/dev/null
fi

# --- 2. the test page, first run -------------------------------------------------------------
home2=$work/home-page
mkdir -p "$home2/data/applications" "$home2/config"
# A stand-in for the desktop's web browser, so that open_url has a default handler to reach.
cat >"$home2/record-url" <<EOF
#!/bin/sh
printf '%s\n' "\$1" >> "$home2/opened-urls"
EOF
chmod +x "$home2/record-url"
cat >"$home2/data/applications/vorn-test-browser.desktop" <<EOF
[Desktop Entry]
Type=Application
Name=Test browser
Exec=$home2/record-url %u
MimeType=x-scheme-handler/https;
NoDisplay=true
EOF
cat >"$home2/config/mimeapps.list" <<EOF
[Default Applications]
x-scheme-handler/https=vorn-test-browser.desktop
EOF

start page1 "$testapp" "$home2"
if id=$(wait_window) && loaded=$(wait_report page1 loaded); then
  ok "the test page loads and reports"
  echo "$loaded" >"$work/loaded.json"
  expect_has "plugin:app|version answers the version" "$work/loaded.json" \
    '"version":{"form":"string","ok":true,"value":"0.10.0-1.8"}'
  expect_has "a reply reaches the page as one string of its JSON text" "$work/loaded.json" \
    '"raw_version":"\"0.10.0-1.8\""'
  expect_has "an application command reaches the invoke handler" "$work/loaded.json" \
    '"echo":{"form":"string","ok":true,"value":{"n":3,"nested":{"list":[1,"two",null]},"word":"ping"}}'
  expect_has "a reply settled on another thread reaches the page" "$work/loaded.json" \
    '"echo_later":{"form":"string","ok":true,"value":{"word":"from a worker thread"}}'
  expect_has "a reply of 256 KiB is a string, one byte more comes through a URL" "$work/loaded.json" \
    '"reply_forms":{"at_limit":"string","intact":true,"over_limit":"url"}'
  expect_has "a refused plugin command fails with the ACL text" "$work/loaded.json" \
    '"refused":{"error":"Command plugin:window|set_position not allowed by ACL","kind":"Error","ok":false}'
  expect_has "an unknown application command is not found" "$work/loaded.json" \
    '"unknown":{"error":"Command no_such_command not found","kind":"Error","ok":false}'
  expect_has "a JSON file is served and parsed" "$work/loaded.json" \
    '"info":{"ok":true,"value":{"files":12,"name":"shell test page"}}'
  expect_has "the first run finds no stored value" "$work/loaded.json" '"previous_runs":null'
  if text_message=$(wait_report page1 text-message); then
    echo "$text_message" >"$work/text-message.json"
    expect_has "a message posted as JSON text keeps an integer beyond 2^53" "$work/text-message.json" \
      '"limit":18446744073709551615'
  else
    bad "a message posted as its JSON text reaches the commands"
  fi

  if large=$(wait_report page1 large); then
    echo "$large" >"$work/large.json"
    expect_has "a 100 000-user reply comes whole through its URL" "$work/large.json" \
      '"large":{"count":100000,"form":"url","last":"user99999@example.com",'
    expect_has "a reply's URL serves once" "$work/large.json" '"ok":true,"refetch":"refused",'
    expect_has "an unknown reply URL serves nothing" "$work/large.json" '"unknown":"refused"}'
    # A figure to read, not a test: the longest the main loop went without running a 5 ms
    # timer while the 100 000-user reply (about 14 MB) was handed over.
    large_ms=$(sed -n 's/.*"ms":\([0-9.]*\).*/\1/p' "$work/large.json")
    stall_ms=$(sed -n 's/.*"stall_ms":\([0-9.]*\).*/\1/p' "$work/large.json")
    echo "info: 100 000-user reply: ${large_ms:-?} ms in the page; longest main-loop gap ${stall_ms:-?} ms"
  else
    bad "the page reports the large reply"
  fi

  if resized=$(wait_report page1 resized); then
    echo "$resized" >"$work/resized.json"
    expect_has "set_size answers null" "$work/resized.json" '"resize":{"form":"string","ok":true,"value":null}'
    expect_has "set_size refuses a size the display cannot show" "$work/resized.json" \
      '"huge":{"error":"invalid args `value` for command `set_size`: the size is larger than the display can show (at most 32767 physical pixels on a side)","kind":"Error","ok":false}'
    expect_eq "set_size makes the window 1180x800" \
      "$(settled_geometry "$id" '1180x800+*' | cut -d+ -f1)" "1180x800"
    expect_has "the page sees 1180 CSS pixels" "$work/resized.json" '"innerWidth":1180'
  else
    bad "the page reports the resize"
  fi

  if keys=$(wait_report page1 ready-for-keys); then
    x xdotool windowfocus --sync "$id" 2>/dev/null
    x xdotool key --window "$id" ctrl+plus ctrl+equal ctrl+minus
    if zoom=$(wait_report page1 zoom); then
      echo "$zoom" >"$work/zoom.json"
      expect_has "Ctrl with plus or minus does not zoom" "$work/zoom.json" '"innerWidth":1180'
    else
      bad "the page saw the zoom keys"
    fi
    # A Ctrl-click on an https link goes to the desktop's default handler, not to the view.
    lx=$(sed -n 's/.*"link":{"x":\([0-9]*\),"y":\([0-9]*\)}.*/\1/p' <<<"$keys")
    ly=$(sed -n 's/.*"link":{"x":\([0-9]*\),"y":\([0-9]*\)}.*/\2/p' <<<"$keys")
    read -r wx wy < <(geometry "$id" | sed 's/^[0-9]*x[0-9]*+\([0-9]*\)+\([0-9]*\)$/\1 \2/')
    x xdotool mousemove --sync "$((wx + lx))" "$((wy + ly))"
    x xdotool keydown ctrl click 1 keyup ctrl
    until_true 10 non_empty "$home2/opened-urls"
    expect_eq "a Ctrl-click on an https link opens it with the default handler" \
      "$(cat "$home2/opened-urls" 2>/dev/null)" "https://example.org/opened-by-link"
  else
    bad "the page is ready for keys"
  fi

  x import -window root "$artifacts/test-page.png"
  # The frame was added before the page's first report; everything since has given it time.
  if grep -qF '"stage":"foreign-frame"' "$work/page1.out"; then
    bad "a frame of another origin cannot reach the bridge"
  else
    ok "a frame of another origin cannot reach the bridge"
  fi
  "$xclose" "$id"
  finish
  expect_eq "closing the test page's window ends it with 0" "$code" "0"
else
  bad "the test page loads and reports"
  stop
  show page1
fi

# --- 3. the test page again: local storage survived; then a restart ----------------------------
start page2 "$testapp" "$home2"
if id=$(wait_window) && loaded=$(wait_report page2 loaded); then
  echo "$loaded" >"$work/loaded2.json"
  expect_has "local storage written in one run is there in the next" "$work/loaded2.json" \
    '"previous_runs":"1"'
  if kept=$(wait_report page2 kept-after-download); then
    echo "$kept" >"$work/kept.json"
    expect_has "a navigation that never commits leaves the page its bridge" "$work/kept.json" \
      '"answered":10,"page":"/index.html"'
  else
    bad "a navigation that never commits leaves the page its bridge"
  fi
  if wait_report page2 restarting >/dev/null; then
    finish
    expect_eq "plugin:process|restart ends the old process with 0" "$code" "0"
    # The new process writes to the same output; its page has seen two runs.
    new_id=
    new_pid=
    restarted() {
      grep -qF '"previous_runs":"2"' "$work/page2.out" || return 1
      new_id=$(first_window) || return 1
      new_pid=$(x xdotool getwindowpid "$new_id" 2>/dev/null)
      [[ -n $new_pid ]]
    }
    if until_true 30 restarted; then
      ok "the program starts again from its executable and keeps its local storage"
      expect_eq "the restarted program is the same executable" \
        "$(readlink "/proc/$new_pid/exe")" "$(readlink -f "$testapp")"
      "$xclose" "$new_id"
      if until_true 20 gone "$new_pid"; then
        ok "closing the restarted program's window ends it"
      else
        bad "closing the restarted program's window ends it"
      fi
    else
      bad "the program starts again from its executable and keeps its local storage"
      show page2
    fi
  else
    bad "the second run asks for a restart"
    stop
    show page2
  fi
else
  bad "the test page starts a second time"
  stop
  show page2
fi

# --- 4. no display: a fatal start-up failure ---------------------------------------------------
out=$(env -u DISPLAY -u WAYLAND_DISPLAY HOME="$work/home-nodisplay" timeout 60 "$app" 2>&1 >/dev/null)
code=$?
expect_eq "without a display the console exits with 101" "$code" "101"
expect_eq "and says why on standard error" "$out" "the application failed to run: cannot open the display"

summary
[[ $failed -eq 0 ]]
