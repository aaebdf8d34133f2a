#!/usr/bin/env bash
# The self-update flow end to end, in real windows on a virtual X display of its own: a copy of
# an older build is offered a newer signed build on a loopback HTTPS feed, installs it and
# restarts into it; a tampered build is refused with the copy unchanged; an older signed build
# labelled newer is refused (no rollback, no restart loop) and a temporary file that an ended
# download left is removed at start; a key the updater cannot read stops start-up.
#
# usage: update_desktop_test.sh <older build> <newer build> <vorn_update_feed> <minisign>
#
# The builds are the shell with a test page that runs check, download_and_install and restart
# and reports each step ("REPORT {json}" lines); they take the feed, key and CA file from the
# environment. The minisign key is made here and lives only in this run's folder; builds are
# signed as releases are, with the version and file named in the trusted comment.
#
# Every wait polls with a time limit. Each program runs in a process group of its own (the one
# `timeout` makes), and every group is ended when the script ends, however it ends.
set -uo pipefail

old=$1
new=$2
feed_tool=$3
minisign=$4

suite="update desktop"
# shellcheck source=desktop_lib.sh
source "$(dirname "$0")/desktop_lib.sh"
expect_has() {  # name text fragment
  if [[ "$2" == *"$3"* ]]; then ok "$1"; else bad "$1: no '$3' in '$2'"; fi
}
for tool in Xvfb timeout cmp base64 "$minisign"; do
  command -v "$tool" >/dev/null || abort "'$tool' is not installed (see scripts/deps --test)"
done

start_display

# --- the feed -------------------------------------------------------------------------------
mkdir -p "$work/feed"
"$minisign" -G -W -p "$work/key.pub" -s "$work/key.sec" >/dev/null 2>&1 || abort "minisign makes a key"
sign() {  # BUILD VERSION: the Base64 of BUILD's signature file, signed as VERSION
  "$minisign" -S -s "$work/key.sec" -m "$work/feed/$1" -x "$work/$1.minisig" \
    -t "version:$2 file:corvandel-vorn-admin" >/dev/null 2>&1 || return 1
  base64 -w0 "$work/$1.minisig"
}
cp "$new" "$work/feed/new-build"
signature=$(sign new-build 0.10.0-1.10) || abort "minisign signs the new build"
# The same signature over a build changed by one byte.
{ cat "$new"; printf 'x'; } >"$work/feed/tampered-build"
# The older build, genuinely signed as what it is.
cp "$old" "$work/feed/old-build"
old_signature=$(sign old-build 0.10.0-1.8) || abort "minisign signs the old build"

timeout 600 "$feed_tool" "$work/feed" >"$work/feed.out" 2>"$work/feed.err" &
groups+=("$!")
feed_port() { sed -n 's/^PORT \([0-9]*\)$/\1/p' "$work/feed.out" | grep -q .; }
until_true 30 feed_port || { cat "$work/feed.err"; abort "the loopback feed starts"; }
port=$(sed -n 's/^PORT \([0-9]*\)$/\1/p' "$work/feed.out")
base=https://127.0.0.1:$port
manifest() {  # FILE BUILD SIGNATURE VERSION
  cat >"$work/feed/$1" <<EOF
{"version":"$4","notes":"Test build.","pub_date":"2025-03-01T12:00:00Z",
 "platforms":{"linux-x86_64":{"url":"$base/$2","signature":"$3"},
              "linux-aarch64":{"url":"$base/$2","signature":"$3"}}}
EOF
}
manifest latest.json new-build "$signature" 0.10.0-1.10
manifest tampered.json tampered-build "$signature" 0.10.0-1.10
largest=18446744073709551615.0.0
manifest rollback.json old-build "$old_signature" "$largest"

export VORN_TEST_UPDATE_PUBKEY
VORN_TEST_UPDATE_PUBKEY=$(base64 -w0 "$work/key.pub")
export VORN_TEST_UPDATE_CA_FILE=$work/feed/ca.pem

# --- helpers --------------------------------------------------------------------------------
# launch NAME BINARY ENDPOINT: runs BINARY with a profile of its own and ENDPOINT as its feed.
launch() { VORN_TEST_UPDATE_ENDPOINT=$3 start "$1" "$2" "$work/home-$1" 240; }
# report NAME STAGE [NTH]: the NTH (default 1st) report of STAGE by the program NAME.
report_line() {
  local line
  line=$(grep -F "\"stage\":\"$2\"" "$work/$1.out" 2>/dev/null | sed -n "${3:-1}p")
  [[ -n $line ]] && echo "$line"
}
# A web view can take a minute to start on a machine busy with parallel builds.
wait_report() { until_true 150 report_line "$@"; }
folder_names() { (cd "$1" && ls -A | tr '\n' ' '); }

# --- 1. a newer signed build is offered, verified, installed and started ------------------------
mkdir -p "$work/app"
cp "$old" "$work/app/corvandel-vorn-admin"
chmod 0755 "$work/app/corvandel-vorn-admin"
launch good "$work/app/corvandel-vorn-admin" "$base/latest.json"
if line=$(wait_report good started); then
  expect_has "the installed copy runs the older version" "$line" '"version":"0.10.0-1.8"'
  if line=$(wait_report good offer); then
    expect_has "the feed's newer version is offered" "$line" '"available":true'
    expect_has "the offer carries its version" "$line" '"version":"0.10.0-1.10"'
  else
    bad "the feed's newer version is offered"
  fi
  if wait_report good installed >/dev/null; then
    ok "download_and_install answers once the build is verified and installed"
    finish
    expect_eq "the restart ends the older process with 0" "$code" "0"
    # The new process writes to the same output.
    if line=$(wait_report good started 2); then
      expect_has "the restarted program is the new version" "$line" '"version":"0.10.0-1.10"'
      if wait_report good none >/dev/null; then
        ok "the new version is offered nothing"
      else
        bad "the new version is offered nothing"
        show good
      fi
    else
      bad "the program starts again after installing"
      show good
    fi
    if cmp -s "$work/app/corvandel-vorn-admin" "$new"; then
      ok "the program's file is the signed build, byte for byte"
    else
      bad "the program's file is the signed build, byte for byte"
    fi
    expect_eq "its mode is kept" "$(stat -c %a "$work/app/corvandel-vorn-admin")" "755"
    expect_eq "nothing else is left in its folder" "$(folder_names "$work/app")" "corvandel-vorn-admin "
  else
    bad "download_and_install answers once the build is verified and installed"
    show good
  fi
else
  bad "the older build starts and reports"
  show good
fi
stop

# --- 2. a tampered build is refused and nothing changes ------------------------------------------
mkdir -p "$work/app2"
cp "$old" "$work/app2/corvandel-vorn-admin"
chmod 0755 "$work/app2/corvandel-vorn-admin"
launch tampered "$work/app2/corvandel-vorn-admin" "$base/tampered.json"
if line=$(wait_report tampered install-failed); then
  expect_has "a tampered build fails its signature check" "$line" \
    '"error":"the downloaded file failed its signature check: the signature does not match the file"'
  finish
  expect_eq "the program goes on and then ends with 0" "$code" "0"
  if cmp -s "$work/app2/corvandel-vorn-admin" "$old"; then
    ok "the program's file is unchanged, byte for byte"
  else
    bad "the program's file is unchanged, byte for byte"
  fi
  expect_eq "no temporary file is left" "$(folder_names "$work/app2")" "corvandel-vorn-admin "
  expect_eq "no restart happened" "$(grep -cF '"stage":"started"' "$work/tampered.out")" "1"
else
  bad "a tampered build fails its signature check"
  show tampered
fi
stop

# --- 3. an older signed build labelled newer is refused; a left temporary file is removed ---------
mkdir -p "$work/app3"
cp "$new" "$work/app3/corvandel-vorn-admin"
chmod 0755 "$work/app3/corvandel-vorn-admin"
# What a download leaves when its window is closed.
printf 'part of a download' >"$work/app3/.corvandel-vorn-admin.update-00112233445566ff"
chmod 0600 "$work/app3/.corvandel-vorn-admin.update-00112233445566ff"
launch rollback "$work/app3/corvandel-vorn-admin" "$base/rollback.json"
if line=$(wait_report rollback install-failed); then
  expect_has "the newer copy runs" "$(report_line rollback started)" '"version":"0.10.0-1.10"'
  expect_has "the label is offered" "$(report_line rollback offer)" "\"version\":\"$largest\""
  expect_has "the older build is refused for the version its signature names" "$line" \
    "\"error\":\"the update's signature is refused: it is for version 0.10.0-1.8, not for the offered version $largest\""
  finish
  expect_eq "the program goes on and then ends with 0" "$code" "0"
  if cmp -s "$work/app3/corvandel-vorn-admin" "$new"; then
    ok "the newer program's file is unchanged, byte for byte"
  else
    bad "the newer program's file is unchanged, byte for byte"
  fi
  expect_eq "the left temporary file is gone, and nothing else" "$(folder_names "$work/app3")" \
    "corvandel-vorn-admin "
  expect_eq "no restart happened" "$(grep -cF '"stage":"started"' "$work/rollback.out")" "1"
else
  bad "an older signed build labelled newer is refused"
  show rollback
fi
stop

# --- 4. an updater section the service rejects stops start-up -----------------------------------
out=$(HOME=$work/home-badkey VORN_TEST_UPDATE_ENDPOINT=$base/latest.json \
  VORN_TEST_UPDATE_PUBKEY=bm90IGEga2V5Cg== timeout 60 "$old" 2>&1 >/dev/null)
code=$?
expect_eq "a key the updater cannot read ends start-up with 101" "$code" "101"
expect_eq "and says why on standard error" "$out" \
  "the application failed to run: plugin \`updater\` failed to initialise: the \`updater\` settings' \`pubkey\` is unusable: the public key's first line is not an untrusted comment"

summary
[[ $failed -eq 0 ]]
