"""Prints an entry the README gives a sysop, so that a BBS test sets its board up with the very
text a sysop copies: the fenced block whose first line reads FIRST (blanks around it aside),
with the sysop's paths replaced by the run's.

    readme_block.py README FIRST [OLD=NEW]...

Each OLD must stand in the block (else the README and the test have drifted apart); every
occurrence is replaced, in the order given. Exit code 1, with a line saying why, when no block
or more than one starts so, or an OLD is not in it.
"""

import sys


def blocks(text):
    """The README's fenced blocks, each as its list of lines."""
    found, current = [], None
    for line in text.split("\n"):
        if line.strip().startswith("```"):
            if current is None:
                current = []
            else:
                found.append(current)
                current = None
        elif current is not None:
            current.append(line)
    return found


def main():
    readme, first, *swaps = sys.argv[1:]
    matching = [b for b in blocks(open(readme, encoding="utf-8").read()) if b and b[0].strip() == first]
    if len(matching) != 1:
        sys.exit("readme_block: %d blocks of %s start with %r, not one" % (len(matching), readme, first))
    text = "\n".join(matching[0]) + "\n"
    for swap in swaps:
        old, sep, new = swap.partition("=")
        if not sep or old not in text:
            sys.exit("readme_block: the block %r of %s has no %r" % (first, readme, old))
        text = text.replace(old, new)
    sys.stdout.write(text)


if __name__ == "__main__":
    main()
