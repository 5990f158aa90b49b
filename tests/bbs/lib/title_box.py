"""The door's title box as a caller's terminal draws it: the bytes the caller got from the door's
start to its ANSI question, drawn again on a screen tall enough that nothing scrolls away
(pyte, reading them as UTF-8 or as CP437, as the caller's terminal does), must show the box's
corners and sides in the cells where they belong, 49 columns from the left edge, and nothing
of the door's character-set probe (the two bytes that a UTF-8 terminal draws as é and a CP437
one as ├⌐).

    title_box.py OUT CHARSET     OUT.raw and OUT.marks of bbs_caller.py, from the mark "door"

Exit code 0 when the box is right; else the screen goes to standard error.
"""

import sys

import pyte

ANSI_QUESTION = b"Do you want ANSI/GRAPHICS? [y/n]"
WIDTH = 49
SIDE_ROWS = 6


def door_part(raw, start):
    """raw from start to the end of the door's ANSI question (all of it when there is none)."""
    at = raw.find(ANSI_QUESTION, start)
    return raw[start:at + len(ANSI_QUESTION)] if at >= 0 else raw[start:]


def check_box(data, charset):
    """(None, rows) when the box stands where it belongs in data drawn on a terminal of that
    charset ("utf8" or "cp437"), else (what is wrong, rows)."""
    screen = pyte.Screen(80, 200)
    screen.set_mode(pyte.modes.LNM)
    pyte.ByteStream(screen).feed(data if charset == "utf8" else data.decode("cp437").encode("utf-8"))
    rows = [row.rstrip() for row in screen.display]
    tops = [i for i, r in enumerate(rows) if r.startswith("┌")]
    if len(tops) != 1:
        return "%d rows start with a top-left corner, not one" % len(tops), rows
    top = tops[0]
    bottom = top + SIDE_ROWS + 1
    if bottom >= len(rows):
        return "no bottom row under the top one", rows
    if rows[top][:WIDTH] != "┌" + "─" * (WIDTH - 2) + "┐":
        return "row %d is not the box's top: %r" % (top + 1, rows[top][:WIDTH]), rows
    if rows[bottom][:WIDTH] != "└" + "─" * (WIDTH - 2) + "┘":
        return "row %d is not the box's bottom: %r" % (bottom + 1, rows[bottom][:WIDTH]), rows
    for r in range(top + 1, bottom):
        line = rows[r].ljust(WIDTH)
        if line[0] != "│" or line[WIDTH - 1] != "│":
            return "row %d lacks a side in column 1 or %d: %r" % (r + 1, WIDTH, rows[r]), rows
    for r in rows:
        if "é" in r or "├⌐" in r:
            return "the probe's two bytes stayed on the screen: %r" % r, rows
    return None, rows


def main():
    out, charset = sys.argv[1:3]
    raw = open(out + ".raw", "rb").read()
    marks = dict(line.split() for line in open(out + ".marks"))
    wrong, rows = check_box(door_part(raw, int(marks["door"])), charset)
    if wrong:
        print("  the title box (%s): %s; the door's bytes drawn again:" % (charset, wrong), file=sys.stderr)
        print("\n".join("  |" + r for r in rows if r), file=sys.stderr)
        sys.exit(1)


if __name__ == "__main__":
    main()
