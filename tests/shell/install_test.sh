#!/usr/bin/env bash
# What `cmake --install` puts in place: the program, its desktop entry and its icons.
#
# usage: install_test.sh <cmake> <build folder>
set -uo pipefail

cmake=$1
build=$2
prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT

failed=0
ok() { echo "ok: $1"; }
bad() { echo "FAIL: $1"; failed=1; }
expect_eq() {  # name actual expected
  if [[ "$2" == "$3" ]]; then ok "$1"; else bad "$1: got '$2', expected '$3'"; fi
}

if ! "$cmake" --install "$build" --prefix "$prefix" >"$prefix.log" 2>&1; then
  cat "$prefix.log"
  rm -f "$prefix.log"
  bad "cmake --install succeeds"
  exit 1
fi
rm -f "$prefix.log"

id=com.corvandel.vorn.admin
if [[ -x $prefix/bin/corvandel-vorn-admin ]]; then
  ok "the program is installed as bin/corvandel-vorn-admin"
else
  bad "the program is installed as bin/corvandel-vorn-admin"
fi

entry=$prefix/share/applications/$id.desktop
if [[ -f $entry ]]; then
  value() { sed -n "s/^$1=//p" "$entry"; }
  expect_eq "the desktop entry is an application" "$(value Type)" "Application"
  expect_eq "the desktop entry is named after the product" "$(value Name)" "Corvandel Vorn Admin"
  expect_eq "the desktop entry starts the program" "$(value Exec)" "corvandel-vorn-admin"
  expect_eq "the desktop entry's icon is the identifier" "$(value Icon)" "$id"
  expect_eq "StartupWMClass is the identifier" "$(value StartupWMClass)" "$id"
else
  bad "the desktop entry is installed as share/applications/$id.desktop"
fi

for size in 32 128 256; do
  icon=$prefix/share/icons/hicolor/${size}x${size}/apps/$id.png
  if [[ -f $icon ]]; then
    expect_eq "the ${size}x${size} icon is a ${size}x${size} PNG" \
      "$(identify -format '%m %wx%h' "$icon" 2>&1)" "PNG ${size}x${size}"
  else
    bad "the ${size}x${size} icon is installed"
  fi
done

exit $failed
