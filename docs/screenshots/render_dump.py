#!/usr/bin/env python3
"""Draws a local screen dump (VIREO_SCREEN_DUMP) as a PNG picture.

    render_dump.py DUMP PNG

The dump holds the screen's rows as UTF-8 text, an empty line, then the
rows' attribute bytes in hexadecimal. Each cell is drawn in the 16 colours
of a colour text screen: block and shade characters and the single box lines
as filled shapes, so that they join from cell to cell; every other character
in DejaVu Sans Mono. ImageMagick's convert does the drawing.
"""
import subprocess
import sys
import tempfile

CELL_W, CELL_H = 10, 20
FONT = "DejaVu-Sans-Mono"
FONT_SIZE = 16.5
BASELINE = 15

PALETTE = [
    "#000000", "#0000AA", "#00AA00", "#00AAAA", "#AA0000", "#AA00AA", "#AA5500", "#AAAAAA",
    "#555555", "#5555FF", "#55FF55", "#55FFFF", "#FF5555", "#FF55FF", "#FFFF55", "#FFFFFF",
]

# Box lines: which of the four arms (up, down, left, right) each glyph has.
BOX = {
    "─": "lr", "│": "ud", "┌": "dr", "┐": "dl", "└": "ur", "┘": "ul",
    "├": "udr", "┤": "udl", "┬": "dlr", "┴": "ulr", "┼": "udlr",
}
SHADES = {"░": 0.25, "▒": 0.5, "▓": 0.75}


def read_dump(path):
    with open(path, encoding="utf-8") as f:
        lines = f.read().split("\n")
    if lines and lines[-1] == "":
        lines.pop()
    # Rows of text (an empty screen row is an empty line too), the empty
    # line, rows of attributes: the count of rows follows from the length.
    rows = (len(lines) - 1) // 2
    if len(lines) != 2 * rows + 1 or lines[rows] != "":
        sys.exit("%s: not a screen dump" % path)
    return lines[:rows], [bytes.fromhex(h) for h in lines[rows + 1:]]


def mix(fg, bg, share):
    a = [int(fg[i:i + 2], 16) for i in (1, 3, 5)]
    b = [int(bg[i:i + 2], 16) for i in (1, 3, 5)]
    return "#%02X%02X%02X" % tuple(round(x * share + y * (1 - share)) for x, y in zip(a, b))


def quote(ch):
    return ch.replace("\\", "\\\\").replace('"', '\\"')


def draw_commands(text, attrs):
    out = ["font '%s'" % FONT, "font-size %s" % FONT_SIZE, "stroke none"]
    for row, (chars, attr) in enumerate(zip(text, attrs)):
        chars = chars.ljust(80)
        y = row * CELL_H
        for col in range(80):
            a = attr[col]
            fg, bg = PALETTE[a & 15], PALETTE[(a >> 4) & 7]
            x = col * CELL_W
            ch = chars[col]
            out.append("fill '%s' rectangle %d,%d %d,%d" % (bg, x, y, x + CELL_W - 1, y + CELL_H - 1))
            if ch == " ":
                continue
            if ch == "█":
                out.append("fill '%s' rectangle %d,%d %d,%d" % (fg, x, y, x + CELL_W - 1, y + CELL_H - 1))
            elif ch == "▀":
                out.append("fill '%s' rectangle %d,%d %d,%d" % (fg, x, y, x + CELL_W - 1, y + CELL_H // 2 - 1))
            elif ch == "▄":
                out.append("fill '%s' rectangle %d,%d %d,%d" % (fg, x, y + CELL_H // 2, x + CELL_W - 1, y + CELL_H - 1))
            elif ch in SHADES:
                out.append("fill '%s' rectangle %d,%d %d,%d" % (mix(fg, bg, SHADES[ch]), x, y, x + CELL_W - 1,
                                                                 y + CELL_H - 1))
            elif ch in BOX:
                cx, cy = x + CELL_W // 2, y + CELL_H // 2
                arms = BOX[ch]
                if "u" in arms:
                    out.append("fill '%s' rectangle %d,%d %d,%d" % (fg, cx - 1, y, cx, cy))
                if "d" in arms:
                    out.append("fill '%s' rectangle %d,%d %d,%d" % (fg, cx - 1, cy, cx, y + CELL_H - 1))
                if "l" in arms:
                    out.append("fill '%s' rectangle %d,%d %d,%d" % (fg, x, cy - 1, cx, cy))
                if "r" in arms:
                    out.append("fill '%s' rectangle %d,%d %d,%d" % (fg, cx - 1, cy - 1, x + CELL_W - 1, cy))
            else:
                out.append("fill '%s' text %d,%d \"%s\"" % (fg, x, y + BASELINE, quote(ch)))
    return out


def main():
    if len(sys.argv) != 3:
        sys.exit("usage: render_dump.py DUMP PNG")
    text, attrs = read_dump(sys.argv[1])
    with tempfile.NamedTemporaryFile("w", suffix=".mvg", encoding="utf-8") as mvg:
        mvg.write("viewbox 0 0 %d %d\n" % (80 * CELL_W, len(text) * CELL_H))
        mvg.write("\n".join(draw_commands(text, attrs)) + "\n")
        mvg.flush()
        subprocess.run(["convert", "mvg:" + mvg.name, sys.argv[2]], check=True)


if __name__ == "__main__":
    main()
