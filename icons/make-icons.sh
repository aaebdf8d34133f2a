#!/usr/bin/env bash
# Renders icon.svg into the application's icon files. Run by hand after changing the artwork;
# the results are committed. Needs gdk-pixbuf's SVG loader (librsvg2-common) and ImageMagick.
set -euo pipefail
cd "$(dirname "$0")"

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

for size in 16 24 32 48 64 128 256; do
  gdk-pixbuf-thumbnailer -s "$size" icon.svg "$tmp/$size.png"
  # Straight 8-bit RGBA, no metadata that changes from run to run.
  convert "$tmp/$size.png" -strip -define png:color-type=6 "PNG32:$tmp/$size-rgba.png"
done

cp "$tmp/32-rgba.png" 32x32.png
cp "$tmp/128-rgba.png" 128x128.png
cp "$tmp/256-rgba.png" 128x128@2x.png

# Windows icon: the sizes of the executable's icon group.
convert "$tmp/16-rgba.png" "$tmp/24-rgba.png" "$tmp/32-rgba.png" "$tmp/48-rgba.png" \
        "$tmp/64-rgba.png" "$tmp/256-rgba.png" icon.ico

# Apple icon set: "icns", the file's length, then entries of a type, their length (header
# included) and a PNG image.
be32() { printf "\\x$(printf %02x $(($1 >> 24 & 255)))\\x$(printf %02x $(($1 >> 16 & 255)))\\x$(printf %02x $(($1 >> 8 & 255)))\\x$(printf %02x $(($1 & 255)))"; }
entries=(ic11:32 ic12:64 ic07:128 ic08:256 ic13:256)
total=8
for e in "${entries[@]}"; do
  total=$((total + 8 + $(stat -c %s "$tmp/${e#*:}-rgba.png")))
done
{
  printf icns
  be32 "$total"
  for e in "${entries[@]}"; do
    file="$tmp/${e#*:}-rgba.png"
    printf '%s' "${e%%:*}"
    be32 $((8 + $(stat -c %s "$file")))
    cat "$file"
  done
} > icon.icns
