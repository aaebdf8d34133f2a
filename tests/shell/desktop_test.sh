#!/usr/bin/env bash
# Desktop tests of the shell: real windows on a virtual X display of their own.
#
# usage: desktop_test.sh <console binary> <test-page binary> <vorn_x_close> <artifact folder>
#                        [<fake-vorn binary> <vorn_x_watch>]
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
xwatch=${6:-}
pixels=$(dirname "$0")/pixels.py
mkdir -p "$artifacts"

suite=desktop
# shellcheck source=desktop_lib.sh
source "$(dirname "$0")/desktop_lib.sh"
expect_has() {  # name file fragment
  if grep -qF -- "$3" "$2"; then ok "$1"; else bad "$1: no '$3' in $(head -c 2000 "$2")"; fi
}

title='Corvandel Vorn — Admin'

for tool in Xvfb xdotool xwininfo xprop import convert python3 timeout curl; do
  command -v "$tool" >/dev/null || abort "'$tool' is not installed (see scripts/deps --test)"
done

start_display

# --- helpers --------------------------------------------------------------------------------
# x COMMAND...: an X tool that may wait for the server, never for ever.
x() { timeout 10 "$@"; }

# window_ids: the visible windows titled like the console's.
window_ids() { x xdotool search --onlyvisible --name "^${title}\$" 2>/dev/null; }
first_window() {
  local id
  id=$(window_ids | head -1)
  [[ -n $id ]] && echo "$id"
}
wait_window() { until_true 60 first_window; }

# wait_report NAME STAGE [SECONDS]: waits for the page's report of STAGE (30 s by default);
# prints the line.
report_line() {
  local line
  line=$(grep -F "\"stage\":\"$2\"" "$work/$1.out" 2>/dev/null | head -1)
  [[ -n $line ]] && echo "$line"
}
wait_report() { until_true "${3:-30}" report_line "$1" "$2"; }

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

# The page's boxes are the shell's own dialogs: windows titled like the console's window.
# box_of ID: such a window other than ID; box_gone BOX: it is no longer shown.
box_of() {
  local box
  box=$(window_ids | grep -vx "$1" | head -1)
  [[ -n $box ]] && echo "$box"
}
box_gone() { ! window_ids | grep -qx "$1"; }
# drawn_over BOX SCREEN: the box has been painted: it shows something else than what the screen
# showed where it is (SCREEN: a screenshot of the root window from before it opened), in more
# than a tenth of its pixels. Until it paints itself, a window shows what was there before.
drawn_over() {
  local geo size
  geo=$(geometry "$1")
  size=${geo%%+*}
  x convert "$2" -crop "$geo" +repage "$work/under-box.png" &&
    x import -window "$1" "$work/box-now.png" &&
    less_than $((${size%x*} * ${size#*x} / 10)) "$(pixels_apart "$work/box-now.png" "$work/under-box.png")"
}
# transient_for BOX: the window that BOX is modal to, as a decimal id.
transient_for() { echo $(($(x xprop -id "$1" WM_TRANSIENT_FOR | awk '{print $NF}'))); }
# mean_grey IMAGE: the image's mean brightness, 0 (black) to 1 (white).
mean_grey() { convert "$1" -colorspace Gray -format '%[fx:mean]' info:; }
less_than() { awk -v a="$1" -v b="$2" 'BEGIN { exit !(a < b) }'; }
# click ID X Y: a click at X,Y inside window ID. Without both numbers (a look-up that found
# nothing) it clicks nothing and fails.
click() {
  if [[ ! ${2:-} =~ ^[0-9]+$ || ! ${3:-} =~ ^[0-9]+$ ]]; then
    echo "click: no place to click in window ${1:-?} ('${2:-}' '${3:-}')"
    return 1
  fi
  x xdotool mousemove --sync --window "$1" "$2" "$3"
  x xdotool click 1
}
non_empty() { [[ -s $1 ]]; }

# --- waiting for what a window shows -----------------------------------------------------------
# shows ID FILE TEST [ARGS...]: a screenshot of window ID in FILE, and whether TEST FILE ARGS...
# holds of it. shot_until SECONDS ID FILE TEST [ARGS...]: such screenshots until one does (FILE
# keeps the last one); fails once SECONDS have passed.
shows() {
  local id=$1 file=$2 test=$3
  shift 3
  x import -window "$id" "$file" 2>/dev/null && "$test" "$file" "$@"
}
shot_until() {
  local limit=$1
  shift
  until_true "$limit" shows "$@"
}
# pixels_apart A B: how many pixels differ between two images of one size.
pixels_apart() { x compare -metric AE "$1" "$2" null: 2>&1; }
same_picture() { [[ $(pixels_apart "$1" "$2") == 0 ]]; }
# colour_at IMAGE X Y: the pixel's colour, RRGGBB.
colour_at() { x convert "$1" -format "%[hex:p{$2,$3}]" info:; }
# brightest IMAGE X Y W H: the region's brightest pixel, 0 (black) to 1 (white).
brightest() { x convert "$1" -crop "${4}x${5}+${2}+${3}" +repage -colorspace Gray -format '%[fx:maxima]' info:; }

# A dialog's overlay darkens the whole page, also the window's margin at 4,400 (where a click
# closes the dialog). overlay_shown IMAGE COLOUR: that pixel is no longer COLOUR, its colour
# without a dialog; overlay_gone IMAGE COLOUR: it is again.
overlay_shown() { [[ $(colour_at "$1" 4 400) != "$2" ]]; }
overlay_gone() { [[ $(colour_at "$1" 4 400) == "$2" ]]; }
# focus_shown IMAGE: a control in the window's body is drawn in the focus colour (a focused
# field or select, or a button focused by the keyboard).
focus_shown() { [[ -n $(python3 "$pixels" focused "$1" 0 80 1180 760) ]]; }

# laid_out_anew IMAGE CUT: the window shows a layout of its new size: its picture is not CUT
# (what it showed before, cut to the new size), by more than a blinking caret, and it is what the
# screenshot before this one showed (the new layout is painted whole).
laid_out_anew() {
  local apart fresh=1
  apart=$(pixels_apart "$1" "$2")
  if [[ -f $work/previous.png ]] && [[ -n $apart ]] && less_than 1000 "$apart" &&
    same_picture "$1" "$work/previous.png"; then
    fresh=0
  fi
  cp "$1" "$work/previous.png"
  return "$fresh"
}

# nearly_as IMAGE BEFORE: the window shows what it showed in BEFORE but for a twentieth of the
# pixels at most: the same layout, though what is under the pointer may be drawn as hovered no
# longer (a size change has the page look at the pointer again) and a caret may blink.
nearly_as() {
  local apart
  apart=$(pixels_apart "$1" "$2")
  [[ $apart =~ ^[0-9]+$ ]] && ((apart * 20 <= 1180 * 800))
}

# shot_small ID FILE: a screenshot of window ID at the sign-in size, 520x340 (an administrator
# may shrink the signed-in window that far), then the window back at 1180x800, laid out as
# before.
shot_small() {
  local before=$work/before-small.png
  x import -window "$1" "$before"
  x convert "$before" -crop 520x340+0+0 +repage "$work/cut-small.png"
  x xdotool windowsize --sync "$1" 520 340 2>/dev/null
  settled_geometry "$1" '520x340+*' >/dev/null
  rm -f "$work/previous.png"
  shot_until 30 "$1" "$2" laid_out_anew "$work/cut-small.png" ||
    echo "info: at 520x340 the window's layout did not settle in 30 s ($2)"
  x xdotool windowsize --sync "$1" 1180 800 2>/dev/null
  settled_geometry "$1" '1180x800+*' >/dev/null
  shot_until 30 "$1" "$work/back.png" nearly_as "$before" ||
    echo "info: at 1180x800 again the window did not show its layout of before in 30 s"
}

# whole_rows NAME IMAGE RECORDS FIELDS BUTTONS X0 Y0 X1 Y1 [header]: the rows of the table in
# that region of the screenshot, as its pixels show them (pixels.py rows), against RECORDS (a
# JSON file: the list the table shows, in its order). FIELDS names the record's texts in the
# order of the row's text cells; every one of up to 24 characters must be shown whole, not cut.
# Every row must show BUTTONS whole buttons.
whole_rows() {
  local name=$1 image=$2 records=$3 fields=$4 buttons=$5 seen problems
  shift 5
  seen=$(python3 "$pixels" rows "$image" "$@")
  problems=$(python3 - "$seen" "$records" "$fields" "$buttons" <<'PY'
import json
import sys

seen, records, fields, buttons = sys.argv[1], json.load(open(sys.argv[2])), sys.argv[3].split(","), int(sys.argv[4])
rows = [line.split() for line in seen.splitlines() if "texts=" in line]
problems = [] if len(rows) == len(records) else [f"{len(rows)} rows drawn for {len(records)} records"]
for i, (row, record) in enumerate(zip(rows, records)):
    texts = row[2].removeprefix("texts=").split(",")
    boxes = [b for b in row[3].removeprefix("buttons=").split(",") if b]
    for field, text in zip(fields, texts + ["-"] * len(fields)):
        value = str(record.get(field) or "")
        if value and len(value) <= 24 and (text == "-" or text.endswith(":cut")):
            problems.append(f"row {i + 1}: {field} {value!r} is {'cut' if text != '-' else 'not shown'}")
    if len(boxes) != buttons or any(b.endswith(":clipped") for b in boxes):
        problems.append(f"row {i + 1}: buttons {boxes}")
print("; ".join(problems))
PY
)
  if [[ -z $problems ]]; then ok "$name"; else bad "$name: $problems (pixels: $(tr '\n' '|' <<<"$seen"))"; fi
}

# --- 1. the console as shipped --------------------------------------------------------------
home1=$work/home-console
start console "$app" "$home1"
if id=$(wait_window); then
  ok "the console opens a window titled '$title'"
  # 520x340 in the middle of a 1600x1000 screen.
  expect_eq "the window is 520x340 and centred" "$(settled_geometry "$id" '520x340+540+330')" \
    "520x340+540+330"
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

# home_glyphs IMAGE: the Home tab's Account Management card (the right-hand card at 1180x800)
# begins its three "Create new" links with a drawn plus (U+FF0B, from the fallback font that
# scripts/deps installs), and no line of it with the empty box of a missing glyph. The card's
# crop is left beside the screenshots.
home_glyphs() {
  local seen
  x convert "$1" -crop 376x160+792+88 +repage "$artifacts/console-home-links.png"
  seen=$(python3 "$pixels" glyphs "$1" 792 88 1168 248)
  if [[ $(grep -c ' plus ' <<<"$seen") == 3 && $seen != *' box '* ]]; then
    ok "the Home tab's Create links begin with a drawn plus, not a missing glyph's box"
  else
    bad "the Home tab's Create links begin with a drawn plus: $(tr '\n' '|' <<<"$seen")"
  fi
}

# --- 1b. the console signs in to a fake server, typed as a person would -----------------------
# Server, user and password typed into the sign-in panel; Enter signs in. The window grows to
# 1180x800 only after a successful sign-in, with the certificate pinned on first use. Then
# every tab and dialog is shown once and left as a screenshot, and a few things are read from
# the pixels, where nothing else can tell: colour icons, readable selects, no white frame.
tab_keys=(home server usersgroups permissions depots access tokens triggers audit)
# The tabs that load their list each time their button is pressed.
loads_on_press=" tokens triggers audit "

# reloaded IMAGE: the page is no longer busy signing in: the tool bar's Refresh button (its
# second-last label) is not dimmed. Its text's brightest pixel is 0.72 while enabled, 0.41 at the
# opacity of a disabled button.
reloaded() {
  local runs refresh
  read -ra runs <<<"$(python3 "$pixels" labels "$1" 40 60)"
  ((${#runs[@]} >= 2)) || return 1
  refresh=${runs[-2]}
  less_than 0.55 "$(brightest "$1" "${refresh%-*}" 40 $((${refresh#*-} - ${refresh%-*} + 1)) 21)"
}
# tab_shown IMAGE KEY RUN: the tab KEY, whose label is the run X0-X1 of the tool bar, is the one
# shown: its button is underlined in the focus colour, and a tab that loads its list when its
# button is pressed shows the list's rows (a row of two or more texts, not the placeholder).
tab_shown() {
  local share
  share=$(python3 "$pixels" share "$1" 3b82f6 "${3%-*}" 60 $((${3#*-} - ${3%-*} + 1)) 16)
  less_than 0.05 "${share#*=}" || return 1
  [[ $loads_on_press != *" $2 "* ]] || grep -q 'texts=[^ ,]*,' <<<"$(python3 "$pixels" rows "$1" 0 80 1180 760)"
}
# rows_drawn IMAGE COUNT: the table in the window's body has COUNT rows (the page's own rows
# are not counted under a dialog's overlay, which darkens their lines).
rows_drawn() { [[ $(python3 "$pixels" rows "$1" 0 80 1180 760 | grep -c 'texts=') == "$2" ]]; }
count_of() { python3 -c 'import json, sys; print(len(json.load(open(sys.argv[1]))))' "$1" 2>/dev/null; }
if [[ -n $fake_vorn && -n $xwatch ]]; then
  "$fake_vorn" --port 0 >"$work/fake.out" 2>"$work/fake.err" &
  fake_pid=$!
  groups+=("$fake_pid")
  fake_url() { head -1 "$work/fake.out" 2>/dev/null | grep -q '^https://'; }
  if until_true 20 fake_url; then
    url=$(head -1 "$work/fake.out")
    start signin "$app" "$work/home-signin" 400
    # The sign-in panel is painted once the title bar's colour shows.
    if id=$(wait_window) && [[ $(settled_geometry "$id" '520x340+540+330') == 520x340+540+330 ]] &&
      timeout 40 "$xwatch" "$id" 30000 --until 1c1c1c >/dev/null; then
      x import -window "$id" "$artifacts/console-sign-in.png"
      x xdotool windowfocus --sync "$id" 2>/dev/null
      # The Server field is the page's first field.
      x xdotool key Tab
      x xdotool type --delay 20 "$url"
      x xdotool key Tab
      x xdotool type --delay 20 "admin@example.com"
      x xdotool key Tab
      x xdotool type --delay 20 "secret"
      # Enter, and every frame read while the window grows.
      watched=$(timeout 20 "$xwatch" "$id" 5000 --key Return)
      geo=$(settled_geometry "$id" '1180x800+420+200')
      if [[ ${geo%%+*} == 1180x800 ]]; then
        ok "the console signs in to fake-vorn and grows to 1180x800"
        # Centred, it would reach 120 px past the right edge and 130 px below the bottom.
        expect_eq "after growing, the window is moved just inside the screen" "$geo" "1180x800+420+200"
        white=$(sed -n 's/.*white_max=\([0-9.]*\).*/\1/p' <<<"$watched")
        if [[ -n $white ]] && less_than "$white" 0.02; then
          ok "no white frame while the window grows ($watched)"
        else
          bad "no white frame while the window grows: $watched"
        fi
        # The reload of every list that follows the sign-in.
        shot_until 60 "$id" "$work/reloaded.png" reloaded ||
          bad "the lists are loaded after sign-in (the Refresh button stays dimmed)"
        shots=$artifacts/console
        # What the tables should show: fake-vorn's users, and the members of its first group
        # (the one whose Members dialog is opened below).
        fake_token=$(curl -sk -H 'Content-Type: application/json' \
          -d '{"email":"admin@example.com","password":"secret"}' "$url/auth/login" |
          python3 -c 'import json, sys; print(json.load(sys.stdin)["token"])')
        fake_get() { curl -skf -H "Authorization: Bearer $fake_token" "$url$1"; }
        fake_get /admin/users >"$work/users.json"
        first_group=$(fake_get /admin/groups | python3 -c 'import json, sys; print(json.load(sys.stdin)[0]["id"])')
        fake_get "/admin/groups/$first_group/members" >"$work/members.json"
        x import -window "$id" "$shots-tab-home.png"
        home_glyphs "$shots-tab-home.png"
        # The tab buttons' labels, left to right, in the tool bar's band.
        read -ra labels <<<"$(python3 "$pixels" labels "$shots-tab-home.png" 40 60)"
        # show_tab KEY FILE: a press of the tab's button, and the tab shown; its screenshot in FILE.
        show_tab() {
          local i
          for i in "${!tab_keys[@]}"; do
            if [[ ${tab_keys[$i]} == "$1" ]]; then
              click "$id" $(((${labels[$i]%-*} + ${labels[$i]#*-}) / 2)) 50 &&
                shot_until 30 "$id" "$2" tab_shown "$1" "${labels[$i]}"
              return
            fi
          done
          return 1
        }
        # open_dialog NAME AT PAGE FILE [MEMBERS]: a click at AT (a button's middle, "X Y"), and the
        # dialog's overlay over the page (PAGE: its screenshot before the click); the dialog's
        # screenshot in FILE. With MEMBERS (a JSON list), also that many member rows: the Members
        # dialog loads them once it is open. Fails, as a failed check, when no dialog opens.
        open_dialog() {
          page_colour=$(colour_at "$3" 4 400)
          click "$id" $2
          if ! shot_until 30 "$id" "$4" overlay_shown "$page_colour"; then
            bad "a click on the $1 dialog's button opens it"
            return 1
          fi
          [[ -z ${5:-} ]] || shot_until 30 "$id" "$4" rows_drawn "$(count_of "$5")" || true
        }
        # close_dialog NAME: a click on the overlay beside the dialog, and the page shown again.
        close_dialog() {
          click "$id" 4 400
          shot_until 30 "$id" "$work/closed.png" overlay_gone "$page_colour" ||
            bad "a click beside the $1 dialog closes it"
        }
        if ((${#labels[@]} >= 9)); then
          ok "the tool bar shows nine tab labels"
          first=${labels[0]%-*}
          colour=$(python3 "$pixels" colourful "$shots-tab-home.png" "$first" 40 18 20)
          if less_than 0.05 "${colour#*=}"; then
            ok "a tab's icon is drawn in colour ($colour)"
          else
            bad "a tab's icon is drawn in colour: $colour of its pixels are coloured"
          fi
          for i in "${!tab_keys[@]}"; do
            tab=${tab_keys[$i]}
            if ! show_tab "$tab" "$shots-tab-$tab.png"; then
              bad "the $tab tab is shown when its button is pressed"
              continue
            fi
            shot_small "$id" "$shots-520-tab-$tab.png"
            case $tab in
              usersgroups)
                # The users pane: every name and address of up to 24 characters whole, and the
                # five buttons of every row inside the pane.
                whole_rows "at 1180x800 the users pane shows every name and address whole, and each row's five buttons" \
                  "$shots-tab-usersgroups.png" "$work/users.json" display_name,email 5 13 128 583 745 header
                # New User and New Group (the blue buttons of each pane), Edit and Members (the
                # first row button of each), each closed by a click on the overlay.
                for dialog in "new-user 2563eb 0 590" "new-group 2563eb 590 1180" \
                  "edit-user 3a3a3a 0 590" "members 3a3a3a 590 1180"; do
                  read -r name colour x0 x1 <<<"$dialog"
                  x import -window "$id" "$work/tab.png"
                  if at=$(python3 "$pixels" find "$work/tab.png" "$colour" "$x0" 80 "$x1" 760) && [[ -n $at ]]; then
                    members=
                    [[ $name == members ]] && members=$work/members.json
                    if open_dialog "$name" "$at" "$work/tab.png" "$shots-dialog-$name.png" ${members:+"$members"}; then
                      if [[ $name == members ]]; then
                        whole_rows "the Members dialog shows every member's address whole, and its Remove button" \
                          "$shots-dialog-members.png" "$work/members.json" email 1 0 80 1180 760
                      fi
                      shot_small "$id" "$shots-520-dialog-$name.png"
                      close_dialog "$name"
                    fi
                  else
                    bad "the $name dialog's button is found"
                  fi
                done
                # A row's Block asks first (the page's confirm()): the shell's own box, titled
                # like the window and modal to it; Return answers Cancel.
                x import -window "$id" "$work/tab.png"
                if at=$(python3 "$pixels" find "$work/tab.png" 7f1d1d 0 80 590 760) && [[ -n $at ]]; then
                  x import -window root "$work/screen.png"
                  click "$id" $at
                  if box=$(until_true 10 box_of "$id"); then
                    until_true 20 drawn_over "$box" "$work/screen.png" || bad "the console's confirmation is painted"
                    x import -window root "$shots-dialog-confirmation.png"
                    expect_eq "the console's confirmation is titled like the window" \
                      "$(x xdotool getwindowname "$box")" "$title"
                    expect_eq "the console's confirmation is modal to the window" "$(transient_for "$box")" "$id"
                    x xdotool windowfocus --sync "$box" 2>/dev/null
                    x xdotool key Return
                    if until_true 10 box_gone "$box"; then
                      ok "Return closes the console's confirmation"
                    else
                      bad "Return closes the console's confirmation"
                    fi
                  else
                    bad "a row's Block opens the shell's confirmation box"
                  fi
                else
                  bad "a row's Block button is found"
                fi
                ;;
              permissions | depots)
                name=grant
                [[ $tab == depots ]] && name=new-depot
                if at=$(python3 "$pixels" find "$shots-tab-$tab.png" 2563eb 0 80 1180 760) && [[ -n $at ]]; then
                  if open_dialog "$name" "$at" "$shots-tab-$tab.png" "$shots-dialog-$name.png"; then
                    shot_small "$id" "$shots-520-dialog-$name.png"
                    if [[ $name == grant ]]; then
                      # The grant dialog's first select: its text against its background.
                      contrast=$(python3 "$pixels" contrast "$shots-dialog-grant.png")
                      ratio=$(sed -n 's/.*ratio=\([0-9.]*\).*/\1/p' <<<"$contrast")
                      if [[ -n $ratio ]] && less_than 4.5 "$ratio"; then
                        ok "a select's text stands out from its background ($contrast)"
                      else
                        bad "a select's text stands out from its background by 4.5:1: $contrast"
                      fi
                    fi
                    close_dialog "$name"
                  fi
                else
                  bad "the $name dialog's button is found"
                fi
                ;;
            esac
          done

          # --- Keys right after a dialog opens; the secrets shown once; whole texts -------------
          # The Members dialog's first focus is not its sync scope: keys pressed at once change
          # no group on the server. One click in the new user's temporary password, or in a new
          # service token, selects it whole, in the selection's blue, and Ctrl+C copies it
          # whole. The grant and members dialogs show chosen texts of 32 characters whole.
          clipboard=$(dirname "$xclose")/vorn_x_clipboard
          long_email=alexandra.worthington@example.mw
          temp_password=Tq7mNp3xRt9wZk
          open_tab() { show_tab "$1" "$work/tab.png" || bad "the $1 tab is shown when its button is pressed"; }
          # field_box IMAGE LINE: "LEFT RIGHT TOP BOTTOM" of a text field or select in the window's
          # body (LINE: its place top to bottom, as sed counts: 1, 2, …, or $ for the last).
          field_box() { python3 "$pixels" fields "$1" 0 80 1180 760 | sed -n "$2p" | box_words; }
          box_words() { sed -n 's/^\([0-9]*\)-\([0-9]*\),\([0-9]*\)-\([0-9]*\) .*/\1 \2 \3 \4/p'; }
          middle_of() { read -r l r t b <<<"$1" && [[ -n $b ]] && echo "$(((l + r) / 2)) $(((t + b) / 2))"; }
          # fields_more IMAGE COUNT: more than COUNT fields and selects in the window's body (a box
          # with a secret has been added).
          fields_more() { (($(python3 "$pixels" fields "$1" 0 80 1180 760 | grep -c text=) > $2)); }
          # control IMAGE LINE: the LINE-th field or select of the window's body (as field_box
          # counts), as pixels.py prints it: "X0-X1,Y0-Y1 KIND text=…".
          control() { python3 "$pixels" fields "$1" 0 80 1180 760 | sed -n "$2p"; }
          # chosen IMAGE CONTROL: the control (as `control` printed it) has the focus, and shows
          # another text than it did then.
          chosen() {
            local now
            now=$(python3 "$pixels" focused "$1" 0 80 1180 760 | grep -F "${2%% *} ")
            [[ -n $now && ${now##* } != "${2##* }" ]]
          }
          # focus_past IMAGE BOX...: a control has the focus, and it is none of those at the BOXes
          # ("X0-X1,Y0-Y1").
          focus_past() {
            local now box
            now=$(python3 "$pixels" focused "$1" 0 80 1180 760)
            [[ -n $now ]] || return 1
            shift
            for box in "$@"; do
              [[ $now != *"$box "* ]] || return 1
            done
          }
          # selected IMAGE BOX: the box ("LEFT RIGHT TOP BOTTOM") is drawn as selected: its inside is
          # in the selection's blue (its text and background are grey). The share of coloured
          # pixels is left in $selection.
          selected() {
            local l r t b
            read -r l r t b <<<"$2"
            selection=$(python3 "$pixels" colourful "$1" $((l + 2)) $((t + 2)) $((r - l - 4)) $((b - t - 4)))
            less_than 0.02 "${selection#*=}"
          }
          # copied: what Ctrl+C puts on the clipboard, which differs from what it held before; what
          # it holds after 5 s if nothing else comes.
          clipboard_text() { timeout 5 "$clipboard" 2>/dev/null; }
          clipboard_is_not() { [[ $(clipboard_text) != "$1" ]]; }
          copied() {
            local before
            before=$(clipboard_text)
            x xdotool key ctrl+c
            until_true 5 clipboard_is_not "$before"
            clipboard_text
          }
          # whole_fields NAME IMAGE MIN: at least MIN fields and selects, none of them cut.
          whole_fields() {
            local seen
            seen=$(python3 "$pixels" fields "$2" 0 80 1180 760)
            if (($(grep -c text= <<<"$seen") >= $3)) && ! grep -q ':cut' <<<"$seen"; then
              ok "$1"
            else
              bad "$1: $(tr '\n' '|' <<<"$seen")"
            fi
          }
          # copy_check NAME SHOT EXPECTED-PATTERN: one click in the last field box of the window
          # (the secret's box), its selection drawn in blue (the box's text and background are
          # grey), and what Ctrl+C copies.
          copy_check() {
            local box text
            x import -window "$id" "$work/secret.png"
            if box=$(field_box "$work/secret.png" '$') && [[ -n $box ]]; then
              click "$id" $(middle_of "$box")
              if shot_until 10 "$id" "$2" selected "$box"; then
                ok "$1: one click selects it, in a clear colour ($selection)"
              else
                bad "$1: one click selects it, in a clear colour: $selection of the box (box $box)"
              fi
              text=$(copied)
              if [[ $text =~ $3 ]]; then ok "$1: Ctrl+C copies it whole"; else bad "$1: Ctrl+C copied '$text'"; fi
            else
              bad "$1: its box is found"
            fi
          }
          x xdotool windowfocus --sync "$id" 2>/dev/null

          # A user with a temporary password (and an address of 32 characters for the selects).
          # The dialog opens with its first field focused. The page may take typed keys later than
          # a click that follows them, so a Tab after the password, whose focus shows past the
          # fields, tells that every key before it has been taken before Save is clicked.
          open_tab usersgroups
          if at=$(python3 "$pixels" find "$work/tab.png" 2563eb 0 80 590 760) && [[ -n $at ]]; then
            if open_dialog "New User" "$at" "$work/tab.png" "$work/dialog.png" &&
              { shot_until 30 "$id" "$work/dialog.png" focus_shown || bad "the New User dialog's first field has the focus"; }; then
              # Its fields: the address, the name and the password, and the count of them all.
              seen=$(python3 "$pixels" fields "$work/dialog.png" 0 80 1180 760)
              read -ra typed_into <<<"$(sed -n '1,3s/ .*//p' <<<"$seen" | tr '\n' ' ')"
              fields_then=$(grep -c text= <<<"$seen")
              x xdotool type --delay 20 "$long_email"
              x xdotool key Tab Tab
              x xdotool type --delay 20 "$temp_password"
              x xdotool key Tab
              shot_until 30 "$id" "$work/dialog.png" focus_past "${typed_into[@]}" ||
                bad "Tab after the password takes the focus past the New User dialog's fields"
              if save=$(python3 "$pixels" find "$work/dialog.png" 2563eb 0 80 1180 760) && [[ -n $save ]]; then
                click "$id" $save
                shot_until 30 "$id" "$work/secret.png" fields_more "$fields_then" ||
                  bad "the New User dialog shows the temporary password's box"
                copy_check "the new user's temporary password" "$shots-copy-temp-password.png" "^${temp_password}\$"
              else
                bad "the New User dialog's Save button is found"
              fi
              close_dialog "New User"
            fi
          else
            bad "the New User button is found"
          fi

          # The Members dialog of the first group: arrows, Home, End and a letter at once. They
          # have been handled once the focus shows (a key makes it visible); a change would then
          # reach the server within moments, so the groups are watched for a while.
          groups_before=$(fake_get /admin/groups)
          groups_changed() { [[ $(fake_get /admin/groups) != "$groups_before" ]]; }
          second_group=$(python3 -c 'import json, sys; print(json.loads(sys.argv[1])[1]["id"])' "$groups_before" 2>/dev/null)
          fake_get "/admin/groups/$second_group/members" >"$work/members2.json"
          x import -window "$id" "$work/tab.png"
          if at=$(python3 "$pixels" find "$work/tab.png" 3a3a3a 590 80 1180 760) && [[ -n $at ]]; then
            if open_dialog "first group's Members" "$at" "$work/tab.png" "$work/dialog.png" "$work/members.json"; then
              x xdotool key Down Up Home End Down s
              shot_until 30 "$id" "$shots-dialog-members-after-keys.png" focus_shown ||
                bad "keys pressed in the Members dialog show its focus"
              until_true 2 groups_changed
              expect_eq "keys pressed as the Members dialog opens change no group on the server" \
                "$(fake_get /admin/groups)" "$groups_before"
              close_dialog "first group's Members"
            fi
            # The next group's (its scope is the longest text), with the last user to add chosen.
            read -r _ y <<<"$at"
            if next=$(python3 "$pixels" find "$work/tab.png" 3a3a3a 590 $((y + 12)) 1180 760) && [[ -n $next ]]; then
              if open_dialog "second group's Members" "$next" "$work/tab.png" "$work/dialog.png" "$work/members2.json"; then
                # Its first focus is Done; Shift+Tab goes to the user to add, the second select.
                user_select=$(control "$work/dialog.png" 2)
                x xdotool key shift+Tab End
                shot_until 30 "$id" "$shots-dialog-members-chosen.png" chosen "$user_select" ||
                  bad "Shift+Tab and End choose a user to add in the Members dialog"
                whole_fields "at 1180x800 the Members dialog shows its sync scope and the chosen user whole" \
                  "$shots-dialog-members-chosen.png" 2
                close_dialog "second group's Members"
              fi
            else
              bad "the second group's Members button is found"
            fi
          else
            bad "the first group's Members button is found"
          fi

          # The grant dialog with the last user chosen.
          open_tab permissions
          if at=$(python3 "$pixels" find "$work/tab.png" 2563eb 0 80 1180 760) && [[ -n $at ]]; then
            if open_dialog "Grant" "$at" "$work/tab.png" "$work/dialog.png"; then
              # Its first focus is the path; three controls back is the user, the second select.
              user_select=$(control "$work/dialog.png" 2)
              x xdotool key shift+Tab shift+Tab shift+Tab End
              shot_until 30 "$id" "$shots-dialog-grant-chosen.png" chosen "$user_select" ||
                bad "Shift+Tab and End choose a user in the Grant dialog"
              whole_fields "at 1180x800 the Grant dialog shows the chosen user, the depot, the level and the path's hint whole" \
                "$shots-dialog-grant-chosen.png" 5
              close_dialog "Grant"
            fi
          else
            bad "the Grant button is found"
          fi

          # A service token.
          open_tab tokens
          seen=$(python3 "$pixels" fields "$work/tab.png" 0 80 1180 760)
          if name_box=$(head -1 <<<"$seen" | box_words) && [[ -n $name_box ]]; then
            fields_then=$(grep -c text= <<<"$seen")
            click "$id" $(middle_of "$name_box")
            x xdotool type --delay 20 "desktop-copy"
            x xdotool key Return
            shot_until 30 "$id" "$work/secret.png" fields_more "$fields_then" ||
              bad "a new service token's box is shown"
            copy_check "a new service token" "$shots-copy-token.png" '^vst_[0-9a-f]{48}$'
            # By the keyboard: another text copied first, then Tab from the name field past
            # "Issue token" into the box, which selects it.
            token_box=$(field_box "$shots-copy-token.png" '$')
            click "$id" $(middle_of "$name_box")
            x xdotool type --delay 20 "x"
            x xdotool key ctrl+a
            expect_eq "a field's text is copied" "$(copied)" "x"
            x xdotool key Tab Tab
            [[ -n $token_box ]] && shot_until 10 "$id" "$shots-copy-token-tab.png" selected "$token_box"
            if [[ $(copied) =~ ^vst_[0-9a-f]{48}$ ]]; then
              ok "Tab into the token's box and Ctrl+C copy it whole"
            else
              bad "Tab into the token's box and Ctrl+C copy it whole"
            fi
          else
            bad "the token name's field is found"
          fi
        else
          bad "the tool bar shows nine tab labels: found '${labels[*]}'"
        fi
      else
        bad "the console signs in to fake-vorn and grows to 1180x800 (now $geo)"
        x import -window root "$artifacts/console-sign-in-failed.png"
        show signin
      fi
      "$xclose" "$id"
      finish
      expect_eq "closing the signed-in console ends it with 0" "$code" "0"
    else
      bad "the console opens and paints its sign-in window"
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

# The first report follows two round trips of 8 MiB, which take a while in a debug build.
start page1 "$testapp" "$home2" 400
if id=$(wait_window) && loaded=$(wait_report page1 loaded 180); then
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
  expect_has "a reply of 8 MiB is a string, one byte more comes through a URL" "$work/loaded.json" \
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
    expect_eq "set_size makes the window 1180x800, moved just inside the screen" \
      "$(settled_geometry "$id" '1180x800+420+200')" "1180x800+420+200"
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

    # A window placed near the right and bottom edges: a size that still fits leaves it where
    # it is; one that does not moves it just inside the screen.
    x xdotool windowmove --sync "$id" 900 500 2>/dev/null
    x xdotool windowfocus --sync "$id" 2>/dev/null
    x xdotool key --window "$id" 1
    expect_eq "a size that fits keeps the window's place" \
      "$(settled_geometry "$id" '600x400+900+500')" "600x400+900+500"
    x xdotool windowmove --sync "$id" 1300 800 2>/dev/null
    x xdotool key --window "$id" 2
    expect_eq "a size that does not fit moves the window just inside the screen" \
      "$(settled_geometry "$id" '1180x800+420+200')" "1180x800+420+200"

    # The page's boxes, answered by keyboard: Return, Escape, the OK button's mnemonic, then a
    # prompt by Return and by Escape, and an alert by Return.
    x xdotool windowfocus --sync "$id" 2>/dev/null
    # The screen without a box, to tell when each box has been painted over it.
    x import -window root "$work/screen.png"
    x xdotool key --window "$id" b
    box_keys=(Return Escape alt+o Return Escape Return)
    box_names=(confirm-return confirm-escape confirm-ok prompt-return prompt-escape alert)
    for i in "${!box_keys[@]}"; do
      if ! box=$(until_true 15 box_of "$id"); then
        bad "the page's ${box_names[$i]} box opens"
        break
      fi
      until_true 20 drawn_over "$box" "$work/screen.png" || bad "the page's ${box_names[$i]} box is painted"
      x import -window root "$artifacts/test-page-box-${box_names[$i]}.png"
      if ((i == 0)); then
        expect_eq "a box is titled like the window" "$(x xdotool getwindowname "$box")" "$title"
        expect_eq "a box is modal to the window" "$(transient_for "$box")" "$id"
        x import -window "$box" "$work/box.png"
        grey=$(mean_grey "$work/box.png")
        if less_than "$grey" 0.35; then
          ok "a box is drawn in the dark theme (mean brightness $grey)"
        else
          bad "a box is drawn in the dark theme: mean brightness $grey"
        fi
      fi
      x xdotool windowfocus --sync "$box" 2>/dev/null
      x xdotool key "${box_keys[$i]}"
      until_true 10 box_gone "$box" || bad "the page's ${box_names[$i]} box closes"
    done
    if boxes=$(wait_report page1 boxes); then
      echo "$boxes" >"$work/boxes.json"
      expect_has "a confirm() answered by Return or Escape is false, by OK true; a prompt keeps its text and is null on Escape" \
        "$work/boxes.json" \
        '"answers":{"alert":"closed","confirm_escape":false,"confirm_ok":true,"confirm_return":false,"prompt_escape":null,"prompt_return":"3600"}'
    else
      bad "the page reports its boxes' answers"
    fi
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
start page2 "$testapp" "$home2" 400
if id=$(wait_window) && loaded=$(wait_report page2 loaded 180); then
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
