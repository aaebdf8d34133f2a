#!/usr/bin/env python3
"""Pixel checks on a screenshot, for the desktop tests (reads any image ImageMagick reads).

pixels.py contrast IMAGE
    The first control box of the image (the topmost run of at least 40 px of a control's
    border colour, #454545, and the next such border below it) and, inside it left of the
    select's arrow, the background (the most common colour) and the text (the colour of most
    contrast with it): "box=X,Y,W,H bg=#RRGGBB text=#RRGGBB ratio=R" (WCAG contrast ratio).
pixels.py colourful IMAGE X Y W H
    The share of the region's pixels that are clearly coloured (channels differ by > 80):
    "colourful=F".
pixels.py find IMAGE RRGGBB X0 Y0 X1 Y1
    The middle of the topmost (then leftmost) box of that colour (each channel within 3) inside
    the region, at least 16 px wide and 9 px high: "X Y", or nothing.
pixels.py labels IMAGE Y0 Y1
    The runs of columns in rows Y0..Y1 that hold text (pixels brighter than the band's
    background by > 60), joined across gaps under 12 px: "X0-X1 X0-X1 ...".
"""
import collections
import subprocess
import sys


def load(path):
    ppm = subprocess.run(["convert", path, "-depth", "8", "ppm:-"], check=True, capture_output=True).stdout
    # P6 header: magic, width, height, maxval, each followed by white space.
    fields, pos = [], 0
    while len(fields) < 4:
        while ppm[pos:pos + 1].isspace():
            pos += 1
        start = pos
        while not ppm[pos:pos + 1].isspace():
            pos += 1
        fields.append(ppm[start:pos])
    pos += 1
    width, height = int(fields[1]), int(fields[2])
    data = ppm[pos:]
    return width, height, lambda x, y: tuple(data[(y * width + x) * 3:(y * width + x) * 3 + 3])


def luminance(rgb):
    def channel(c):
        c /= 255
        return c / 12.92 if c <= 0.03928 else ((c + 0.055) / 1.055) ** 2.4
    r, g, b = (channel(c) for c in rgb)
    return 0.2126 * r + 0.7152 * g + 0.0722 * b


def ratio(a, b):
    la, lb = sorted((luminance(a), luminance(b)), reverse=True)
    return (la + 0.05) / (lb + 0.05)


def near(p, q, d=4):
    return all(abs(x - y) <= d for x, y in zip(p, q))


def contrast(path):
    width, height, px = load(path)
    border = (0x45, 0x45, 0x45)
    top = None
    for y in range(height):
        run = 0
        for x in range(width):
            run = run + 1 if near(px(x, y), border) else 0
            if run >= 40:
                x0 = x - run + 1
                while x + 1 < width and near(px(x + 1, y), border):
                    x += 1
                top = (x0, y, x)
                break
        if top:
            break
    if not top:
        return "no control box"
    x0, y0, x1 = top
    probe = x0 + 20
    y1 = next((y for y in range(y0 + 3, height) if near(px(probe, y), border)), None)
    if y1 is None:
        return "no control box"
    inside = [px(x, y) for y in range(y0 + 3, y1 - 2) for x in range(x0 + 3, max(x0 + 4, x1 - 24))]
    bg = collections.Counter(inside).most_common(1)[0][0]
    text = max(inside, key=lambda p: ratio(p, bg))
    hexed = lambda p: "#%02X%02X%02X" % p
    return f"box={x0},{y0},{x1 - x0 + 1},{y1 - y0 + 1} bg={hexed(bg)} text={hexed(text)} ratio={ratio(text, bg):.2f}"


def colourful(path, x, y, w, h):
    _, _, px = load(path)
    pixels = [px(i, j) for j in range(y, y + h) for i in range(x, x + w)]
    coloured = sum(1 for p in pixels if max(p) - min(p) > 80)
    return f"colourful={coloured / len(pixels):.4f}"


def find(path, colour, x0, y0, x1, y1):
    width, height, px = load(path)
    want = tuple(int(colour[i:i + 2], 16) for i in (0, 2, 4))
    x0, x1 = max(0, x0), min(width, x1)

    def boxes_in_row(y):  # (left, middle x, middle y) of each filled box met in row y
        found, run = [], 0
        for x in range(x0, x1 + 1):
            if x < x1 and near(px(x, y), want, 3):
                run += 1
                continue
            if run >= 16:
                left = x - run
                below = y  # measured near the left edge, where a label's text is not
                while below + 1 < height and near(px(left + 3, below + 1), want, 3):
                    below += 1
                if below - y >= 8:  # a filled box, not a line
                    found.append((left, x - run // 2, (y + below) // 2))
            run = 0
        return found

    for y in range(max(0, y0), min(height, y1)):
        found = boxes_in_row(y)
        if found:
            # Boxes of one row of buttons need not start on the same line: the leftmost of
            # those that start within a few lines.
            for below in range(y + 1, min(height, y + 6)):
                found += boxes_in_row(below)
            _, mx, my = min(found)
            return f"{mx} {my}"
    return ""


def labels(path, y0, y1):
    width, _, px = load(path)
    band = [px(x, y) for y in range(y0, y1 + 1) for x in range(width)]
    bg = collections.Counter(band).most_common(1)[0][0]
    lit = [any(sum(px(x, y)) - sum(bg) > 180 or max(px(x, y)) - min(px(x, y)) > 80 for y in range(y0, y1 + 1))
           for x in range(width)]
    runs, start, gap = [], None, 0
    for x, on in enumerate(lit + [False] * 12):
        if on:
            if start is None:
                start = x
            gap, end = 0, x
        elif start is not None:
            gap += 1
            if gap >= 12:
                runs.append(f"{start}-{end}")
                start = None
    return " ".join(runs)


if __name__ == "__main__":
    cmd, args = sys.argv[1], sys.argv[2:]
    if cmd == "contrast":
        print(contrast(args[0]))
    elif cmd == "colourful":
        print(colourful(args[0], *map(int, args[1:5])))
    elif cmd == "find":
        print(find(args[0], args[1], *map(int, args[2:6])))
    elif cmd == "labels":
        print(labels(args[0], int(args[1]), int(args[2])))
    else:
        sys.exit(f"unknown command {cmd}")
