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
pixels.py rows IMAGE X0 Y0 X1 Y1 [header]
    The rows of a table drawn in the region, between its row lines (runs of at least 100 px of
    the cells' top border, exactly #2F2F2F), one line each:
    "Y0-Y1 X0-X1 texts=X0-X1[:cut],... buttons=X0-X1[:clipped],..." (X0-X1: the row line's
    extent, the table's width).
    texts: the text on the row's first line of text, one run per cell (runs joined across gaps
    under 10 px); ":cut" when it ends in an ellipsis (three dots on the base line) or, with
    header, runs up to the padding of the next column. With header, the band above the first
    row line is the table's header and texts has one entry per header label, left to right:
    the run that starts where that label starts, or "-". Without, every run of the first line.
    buttons: the filled boxes of a button's colour (#3A3A3A, or #7F1D1D for a danger button),
    at least 16 px wide and 17 px high (a status badge is lower); ":clipped" when the box's right
    end is cut straight, without its rounded corner.
pixels.py fields IMAGE X0 Y0 X1 Y1
    The text fields and selects drawn in the region (boxes whose top and bottom rows are runs of
    at least 40 px of a control's border colour, #454545, or #3B82F6 when focused), top to
    bottom, one line each: "X0-X1,Y0-Y1 KIND text=A-B[:cut]" (KIND: select, told by its arrow,
    a low mark in the last 22 px, or field; text: the columns of its text or hint, or "-"). ":cut" when the
    text runs up to the edge of the control's padding (24 px for a select, 7 px for a field),
    where the engine clips it.
pixels.py focused IMAGE X0 Y0 X1 Y1
    The same, of the controls drawn with the focus colour, #3B82F6, alone: a focused field's or
    select's border, or the ring of a button focused by the keyboard. Nothing when none is.
pixels.py share IMAGE RRGGBB X Y W H
    The share of the region's pixels that have that colour (each channel within 3): "share=F".
pixels.py glyphs IMAGE X0 Y0 X1 Y1
    The first glyph of each line of text in the region (a glyph: a run of columns with ink,
    ended by a column without), one line each: "Y0-Y1 SHAPE WxH", SHAPE being "plus" (a full
    row and a full column through the middle, empty corners), "box" (a hollow rectangle: what
    a font draws for a character it has no glyph for) or "other".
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

    def px(x, y):
        i = (y * width + x) * 3
        return data[i], data[i + 1], data[i + 2]
    px.data, px.width = data, width
    return width, height, px


TABLES = {}


def matches(px, y, x0, x1, colour, d):
    """For each pixel of row y from x0 up to x1, 1 where each channel is within d of colour's,
    else 0: the row's `near` at once, as bytes (worked out by translating each channel)."""
    if (colour, d) not in TABLES:
        TABLES[colour, d] = [bytes(1 if abs(v - c) <= d else 0 for v in range(256)) for c in colour]
    start = (y * px.width + x0) * 3
    row = px.data[start:start + max(0, x1 - x0) * 3]
    flags = -1
    for channel, table in enumerate(TABLES[colour, d]):
        flags &= int.from_bytes(row[channel::3].translate(table), "little")
    return flags.to_bytes(max(0, x1 - x0), "little")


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
    return abs(p[0] - q[0]) <= d and abs(p[1] - q[1]) <= d and abs(p[2] - q[2]) <= d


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


def share(path, colour, x, y, w, h):
    _, _, px = load(path)
    want = tuple(int(colour[i:i + 2], 16) for i in (0, 2, 4))
    pixels = [px(i, j) for j in range(y, y + h) for i in range(x, x + w)]
    return f"share={sum(1 for p in pixels if near(p, want, 3)) / len(pixels):.4f}"


def find(path, colour, x0, y0, x1, y1):
    width, height, px = load(path)
    want = tuple(int(colour[i:i + 2], 16) for i in (0, 2, 4))
    x0, x1 = max(0, x0), min(width, x1)

    def boxes_in_row(y):  # (left, middle x, middle y) of each filled box met in row y
        found, run = [], 0
        if matches(px, y, x0, x1, want, 3).count(1) < 16:
            return found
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


def lit_test(bg):
    return lambda p: sum(p) - sum(bg) > 180 or max(p) - min(p) > 80


def runs_of(flags, join):
    """The runs of true entries as (first, last), joined across gaps of up to `join` entries."""
    found, start, end = [], None, None
    for i, on in enumerate(flags):
        if not on:
            continue
        if start is not None and i - end - 1 > join:
            found.append((start, end))
            start = None
        if start is None:
            start = i
        end = i
    if start is not None:
        found.append((start, end))
    return found


ROW_LINE = (0x2F, 0x2F, 0x2F)


def row_lines(px, x0, y0, x1, y1):
    """The y of each row line in the region, with the x extent of the first one."""
    lines, extent = [], None
    for y in range(y0, y1):
        line = matches(px, y, x0, x1, ROW_LINE, 0)
        if line.count(1) < 100:
            continue
        for a, b in runs_of(line, 0):
            if b - a + 1 >= 100:
                if not lines or y > lines[-1] + 1:
                    lines.append(y)
                    extent = extent or (x0 + a, x0 + b)
                break
    return lines, extent


def ends_in_ellipsis(px, lit, x0, x1, ty0, ty1):
    """Whether the text in columns x0..x1, rows ty0..ty1, ends in three dots on its base line."""
    parts = runs_of([any(lit(px(x, y)) for y in range(ty0, ty1 + 1)) for x in range(x0, x1 + 1)], 0)
    if len(parts) < 3:
        return False
    dots = []
    for a, b in parts[-3:]:
        ys = [y for y in range(ty0, ty1 + 1) if any(lit(px(x0 + x, y)) for x in range(a, b + 1))]
        if b - a + 1 > 3 or ys[-1] - ys[0] + 1 > 3:
            return False
        dots.append((a, b, ys[0], ys[-1]))
    low = ty0 + (ty1 - ty0) // 2  # the dots sit in the lower half of the line
    gaps_ok = all(0 < dots[i + 1][0] - dots[i][1] <= 5 for i in range(2))
    return gaps_ok and all(top >= low for _, _, top, _ in dots) and max(d[3] for d in dots) - min(d[3] for d in dots) <= 1


BUTTON_FILLS = ((0x3A, 0x3A, 0x3A), (0x7F, 0x1D, 0x1D))


def button_boxes(px, x0, y0, x1, y1):
    """(left, right, clipped) of each button-coloured box in the band, left to right. A box is
    followed down its left side, where a label's text is not; its right end is read on its top
    row and on its middle row, where a whole box is wider (its corner is rounded)."""
    boxes = []
    for fill in BUTTON_FILLS:
        is_fill = lambda x, y: near(px(x, y), fill, 3)
        for y in range(y0, y1 + 1):
            filled = matches(px, y, x0, x1, fill, 3)
            if filled.count(1) < 16:
                continue
            for a, b in runs_of(filled, 0):
                left, right = x0 + a, x0 + b
                if right - left + 1 < 16 or any(bl - 3 <= left <= br and by <= y < by + bh for bl, br, by, bh, _ in boxes):
                    continue
                height = 1
                while y + height <= y1 and is_fill(left + 2, y + height):
                    height += 1
                if height < 17:
                    continue
                middle = y + height // 2
                middle_right = max((x for x in range(right - 6, min(x1, right + 7)) if is_fill(x, middle)), default=right)
                boxes.append((left, max(right, middle_right), y, height, middle_right <= right))
    return sorted((left, right, clipped) for left, right, _, _, clipped in boxes)


def rows(path, x0, y0, x1, y1, header=False):
    width, height, px = load(path)
    x1, y1 = min(width, x1), min(height, y1)
    lines, extent = row_lines(px, x0, y0, x1, y1)
    if not lines:
        return "no rows"
    tx0, tx1 = extent
    starts = []
    if header:
        band = [px(x, y) for y in range(y0, lines[0]) for x in range(tx0, tx1 + 1)]
        lit = lit_test(collections.Counter(band).most_common(1)[0][0])
        columns = [any(lit(px(x, y)) for y in range(y0, lines[0])) for x in range(tx0, tx1 + 1)]
        starts = [tx0 + a for a, _ in runs_of(columns, 11)]
    pitch = lines[1] - lines[0] if len(lines) > 1 else 40
    out = []
    for i, top in enumerate(lines):
        bottom = min(y1 - 1, lines[i + 1] - 1 if i + 1 < len(lines) else top + pitch - 1)
        band = [px(x, y) for y in range(top + 1, bottom + 1) for x in range(tx0, tx1 + 1)]
        if not band:
            continue
        lit = lit_test(collections.Counter(band).most_common(1)[0][0])
        # The first line of text: the first rows that hold text where the first cell starts.
        first = (starts[0] - 2, (starts[1] - 9) if len(starts) > 1 else starts[0] + 60) if starts else (tx0, tx0 + 60)
        text_rows = runs_of([any(lit(px(x, y)) for x in range(*first)) for y in range(top + 1, bottom + 1)], 2)
        texts = []
        if text_rows:
            ty0, ty1 = top + 1 + text_rows[0][0], top + 1 + text_rows[0][1]
            columns = [any(lit(px(x, y)) for y in range(ty0, ty1 + 1)) for x in range(tx0, tx1 + 1)]
            found = [(tx0 + a, tx0 + b) for a, b in runs_of(columns, 9)]

            def text(run, limit=None):
                cut = ends_in_ellipsis(px, lit, run[0], run[1], ty0, ty1) or (limit is not None and run[1] >= limit - 2)
                return f"{run[0]}-{run[1]}{':cut' if cut else ''}"

            if header:
                for c, start in enumerate(starts):
                    run = next((r for r in found if abs(r[0] - start) <= 2), None)
                    limit = starts[c + 1] - 16 if c + 1 < len(starts) else None
                    texts.append(text(run, limit) if run else "-")
            else:
                texts = [text(run) for run in found]
        buttons = [f"{a}-{b}{':clipped' if clipped else ''}" for a, b, clipped in button_boxes(px, tx0, top + 1, tx1 + 1, bottom)]
        out.append(f"{top + 1}-{bottom} {tx0}-{tx1} texts={','.join(texts)} buttons={','.join(buttons)}")
    return "\n".join(out)


def glyph_shape(ink):
    """"plus", "box" or "other" for a glyph's ink (rows of booleans, trimmed to its ink)."""
    h, w = len(ink), len(ink[0])
    full = lambda cells: sum(cells) >= 0.8 * len(cells)
    cols = [[row[x] for row in ink] for x in range(w)]
    middle = lambda n: range(n // 3, n - n // 3)  # the middle third
    corners = (ink[0][0], ink[0][-1], ink[-1][0], ink[-1][-1])
    if w >= 3 and h >= 3 and not any(corners) and any(full(ink[y]) for y in middle(h)) and \
            any(full(cols[x]) for x in middle(w)):
        return "plus"
    if w >= 3 and h >= 3 and all(full(line) for line in (ink[0], ink[-1], cols[0], cols[-1])) and \
            not ink[h // 2][w // 2]:
        return "box"
    return "other"


def glyphs(path, x0, y0, x1, y1):
    _, _, px = load(path)
    bg = collections.Counter(px(x, y) for y in range(y0, y1) for x in range(x0, x1)).most_common(1)[0][0]
    lit = lit_test(bg)
    ink = [[lit(px(x, y)) for x in range(x0, x1)] for y in range(y0, y1)]
    out = []
    for top, bottom in runs_of([any(row) for row in ink], 2):
        lines = ink[top:bottom + 1]
        left, right = runs_of([any(row[x] for row in lines) for x in range(x1 - x0)], 0)[0]
        cells = [row[left:right + 1] for row in lines]
        used = [i for i, row in enumerate(cells) if any(row)]
        cells = cells[used[0]:used[-1] + 1]
        out.append(f"{y0 + top}-{y0 + bottom} {glyph_shape(cells)} {right - left + 1}x{len(cells)}")
    return "\n".join(out)


FOCUS = (0x3B, 0x82, 0xF6)
FIELD_BORDERS = ((0x45, 0x45, 0x45), FOCUS)


def field_boxes(px, x0, y0, x1, y1, borders=FIELD_BORDERS):
    """(left, top, right, bottom) of each control box in the region: the border's columns and
    rows. A top run of a border colour of at least 40 px, a bottom run of the same colour under
    its whole straight part, and the side borders found on the middle row."""
    boxes = []
    for y in range(y0, y1):
        for colour in borders:
            is_border = lambda x, yy: near(px(x, yy), colour, 4)
            border = matches(px, y, x0, x1, colour, 4)
            if border.count(1) < 40:
                continue
            for a, b in runs_of(border, 0):
                a, b = x0 + a, x0 + b
                if b - a + 1 < 40 or any(l <= a <= r and t <= y <= bt for l, t, r, bt in boxes):
                    continue
                bottom = next((yy for yy in range(y + 6, min(y1, y + 400))
                               if all(is_border(x, yy) for x in range(a + 2, b - 1))), None)
                if bottom is None:
                    continue
                middle = (y + bottom) // 2
                left = next((x for x in range(a + 2, max(x0, a - 8), -1) if is_border(x, middle)), a - 2)
                right = next((x for x in range(b - 2, min(x1, b + 8)) if is_border(x, middle)), b + 2)
                boxes.append((left, y, right, bottom))
    return sorted(boxes, key=lambda box: (box[1], box[0]))


def fields(path, x0, y0, x1, y1, borders=FIELD_BORDERS):
    width, height, px = load(path)
    x1, y1 = min(width, x1), min(height, y1)
    out = []
    for left, top, right, bottom in field_boxes(px, x0, y0, x1, y1, borders):
        inside = [px(x, y) for y in range(top + 2, bottom - 1) for x in range(left + 2, right - 1)]
        bg = collections.Counter(inside).most_common(1)[0][0]
        lit = lambda p: sum(p) - sum(bg) > 90 or max(p) - min(p) > 80
        columns = [any(lit(px(x, y)) for y in range(top + 2, bottom - 1)) for x in range(left + 2, right - 1)]
        found = [(left + 2 + a, left + 2 + b) for a, b in runs_of(columns, 3)]
        kind, padding = "field", 7
        # A select's arrow: the last run, in the last 22 px, narrow and lower than a letter.
        if found and found[-1][0] >= right - 22 and found[-1][1] - found[-1][0] <= 14:
            a, b = found[-1]
            rows_lit = [y for y in range(top + 2, bottom - 1) if any(lit(px(x, y)) for x in range(a, b + 1))]
            if rows_lit[-1] - rows_lit[0] <= 6:
                kind, padding = "select", 24
                found = found[:-1]
        if found:
            start, end = found[0][0], found[-1][1]
            text = f"{start}-{end}{':cut' if end >= right - padding - 3 else ''}"
        else:
            text = "-"
        out.append(f"{left}-{right},{top}-{bottom} {kind} text={text}")
    return "\n".join(out)


if __name__ == "__main__":
    cmd, args = sys.argv[1], sys.argv[2:]
    if cmd == "contrast":
        print(contrast(args[0]))
    elif cmd == "colourful":
        print(colourful(args[0], *map(int, args[1:5])))
    elif cmd == "find":
        print(find(args[0], args[1], *map(int, args[2:6])))
    elif cmd == "rows":
        print(rows(args[0], *map(int, args[1:5]), header=args[5:6] == ["header"]))
    elif cmd == "glyphs":
        print(glyphs(args[0], *map(int, args[1:5])))
    elif cmd == "fields":
        print(fields(args[0], *map(int, args[1:5])))
    elif cmd == "focused":
        print(fields(args[0], *map(int, args[1:5]), borders=(FOCUS,)))
    elif cmd == "share":
        print(share(args[0], args[1], *map(int, args[2:6])))
    elif cmd == "labels":
        print(labels(args[0], int(args[1]), int(args[2])))
    else:
        sys.exit(f"unknown command {cmd}")
