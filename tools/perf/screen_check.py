#!/usr/bin/env python3
"""Tells whether a start ended on the screen it was meant to reach, from the
final frame that vcwait saved (RESULTFILE.final.ppm, the screen sampled every
STEP pixels) and the window's geometry in RESULTFILE. A start still on the
splash screen, or on another screen, is no complete start.

usage: screen_check.py signin|chatlist RESULTFILE
Prints "screen <name>" and exits 0 when the frame shows the expected screen,
prints what it saw and exits 1 otherwise.

- splash: almost the whole window black (the start-up screen: black with the
  icon in the middle);
- signin: the logo tile (the brand's violet) in the middle columns of the
  window, and no list;
- chatlist: the list's rows down the left of the window: at least 8 lines of
  text (title and preview of each drawn row) in its left third.
"""
import sys


def read_ppm(path):
    with open(path, "rb") as f:
        data = f.read()
    # Header: magic, width, height, maxval, then one whitespace byte before
    # the pixels (which may start with bytes that look like whitespace).
    fields, at = [], 0
    while len(fields) < 4:
        while data[at : at + 1].isspace():
            at += 1
        end = at
        while not data[end : end + 1].isspace():
            end += 1
        fields.append(data[at:end])
        at = end
    if fields[0] != b"P6":
        raise ValueError("not a P6 file")
    w, h = int(fields[1]), int(fields[2])
    return w, h, data[at + 1 : at + 1 + w * h * 3]


def main():
    expected, result = sys.argv[1], sys.argv[2]
    step, ppm, geometry = 4, None, None
    for line in open(result):
        key, *rest = line.split()
        if key == "final_frame":
            ppm, step = rest[0], int(rest[2])
        elif key == "final_geometry":
            size, x, y = rest[0].split("+")[0], *rest[0].split("+")[1:]
            gw, gh = size.split("x")
            geometry = (int(x), int(y), int(gw), int(gh))
    if not ppm or not geometry:
        print("screen unknown (no final frame)")
        return 1
    w, h, pixels = read_ppm(ppm)
    x0, y0 = geometry[0] // step, geometry[1] // step
    x1, y1 = min(w, (geometry[0] + geometry[2]) // step), min(h, (geometry[1] + geometry[3]) // step)

    def at(x, y):
        i = (y * w + x) * 3
        return pixels[i], pixels[i + 1], pixels[i + 2]

    area = max(1, (x1 - x0) * (y1 - y0))
    black = sum(1 for y in range(y0, y1) for x in range(x0, x1) if max(at(x, y)) <= 16)
    if black / area >= 0.9:
        seen = "splash"
    else:
        centre = (x0 + x1) // 2
        # The logo tile in the brand's violet, in the middle columns.
        violet = sum(
            1
            for y in range(y0, y1)
            for x in range(max(x0, centre - 15), min(x1, centre + 15))
            for r, g, b in [at(x, y)]
            if b >= 150 and b - g >= 60 and r <= 150
        )
        # Lines of text in the left third: sample rows with strong contrast
        # against the row's own median, grouped into bands.
        bands, inked = 0, False
        left = x0 + (x1 - x0) // 3
        for y in range(y0, y1):
            row = sorted(sum(at(x, y)) for x in range(x0, left))
            base = row[len(row) // 2]
            ink = sum(1 for v in row if abs(v - base) >= 180) >= 3
            if ink and not inked:
                bands += 1
            inked = ink
        if bands >= 8:
            seen = "chatlist"
        elif violet >= 20:
            seen = "signin"
        else:
            seen = f"other (violet {violet}, text lines {bands})"
    print(f"screen {seen}")
    return 0 if seen == expected else 1


if __name__ == "__main__":
    sys.exit(main())
