#!/usr/bin/env bash
# Fifty nodes on one machine, each a door of its own on a loopback telnet line in a node folder
# of its own, all sharing one home's questions and top ten. Every caller plays a whole visit of
# 20 or more answers to a score no other caller has; all give their last answer at the same
# moment and press Q together, so that fifty doors update the one bulletin at once. The
# bulletin held three entries of an earlier day that tie with callers' scores, a lower one and
# six default lines.
# Every door ends with exit code 0, and the plain bulletin holds exactly the ten best of all
# entries in the door's order: by score, an entry that was there first above a new one of the
# same score, so that a caller who ties the tenth stays out; the colour bulletin is the
# colour form of the same table; every caller in the table was congratulated.
set -euo pipefail

. "$(dirname "$0")/lib/common.sh"
: "${VORLEX_SRC:?}"
find_door
make_work many-nodes

TITLE='>>>>>>> VORLEX FOR SPITFIRE BBS <<<<<<'
REVIEW='             - Top Ten Review -'
EARLIER=01-02-03

# An entry line as the door writes one: the score $1 right-aligned in three columns, "% ", the
# name $2 (upper case) right-aligned in 30 columns of dots, two dots, the date $3.
entry() { local dots; dots=$(printf '%*s' $((30 - ${#2})) '' | tr ' ' .); printf '%3d%% %s%s..%s' "$1" "$dots" "$2" "$3"; }

# Each caller's score, one caller each; 95, 90 and 87 tie with the earlier entries.
SCORES="100 96 95 92 91 90 88 87 86 85 84 83 82 81 80 79 78 77 76 75 73 72 71 70 69
        68 66 65 64 63 62 61 60 59 58 57 56 55 54 52 50 48 47 45 44 43 42 41 40 39"

# The fewest answers, 20 or more, that the door counts to $1 percent (right * 100 / all,
# rounded down): "1" is the right answer, "2" a wrong one.
answers_for() {
  local total right
  for ((total = 20; total <= 40; total++)); do
    for ((right = total; right >= 0; right--)); do
      if ((right * 100 / total == $1)); then
        printf '%*s' "$right" '' | tr ' ' 1
        printf '%*s\n' "$((total - right))" '' | tr ' ' 2
        return
      fi
    done
  done
  return 1
}

home=$WORK/home
mkdir -p "$home"
write_questions "$home/SFVORLEX.DAT" 7 "Node question %d" ';' Right Wrong "Wrong too" "Not this" 1
for score in $SCORES; do
  printf 'Caller %03d\t%s\n' "$score" "$(answers_for "$score")"
done > "$WORK/plan"

{
  printf '%s\r\n' "$TITLE" "$REVIEW"
  printf '%s\r\n' "$(entry 95 "EARLY BIRD" $EARLIER)" "$(entry 90 "OLD HAND" $EARLIER)" \
    "$(entry 87 "NIGHT OWL" $EARLIER)" "$(entry 30 "SLOW STARTER" $EARLIER)"
  for ((i = 0; i < 6; i++)); do printf '%s\r\n' '  0% .................YOUR NAME COULD BE HERE'; done
} > "$home/SFVORLEX.BBS"

# The ten best of all entries, in the door's order, on the run's day $1.
expected_plain() {
  printf '%s\r\n' "$TITLE" "$REVIEW" \
    "$(entry 100 "CALLER 100" "$1")" "$(entry 96 "CALLER 096" "$1")" \
    "$(entry 95 "EARLY BIRD" $EARLIER)" "$(entry 95 "CALLER 095" "$1")" \
    "$(entry 92 "CALLER 092" "$1")" "$(entry 91 "CALLER 091" "$1")" \
    "$(entry 90 "OLD HAND" $EARLIER)" "$(entry 90 "CALLER 090" "$1")" \
    "$(entry 88 "CALLER 088" "$1")" "$(entry 87 "NIGHT OWL" $EARLIER)"
}

DAY_BEFORE=$(date +%m-%d-%y)
if ! timeout 280 /usr/bin/python3 "$VORLEX_SRC/tests/e2e/lib/many_nodes.py" "$DOOR" "$home" "$WORK/plan" \
    "$WORK/results"; then
  fail "not every visit went through"
fi
DAY_AFTER=$(date +%m-%d-%y)

if [ -f "$WORK/results" ]; then
  awk -F'\t' '$2 != "0" { print $1 " ended with exit code " $2 }' "$WORK/results" > "$WORK/bad_exits"
  [ -s "$WORK/bad_exits" ] && fail "$(cat "$WORK/bad_exits")"
fi

plain=$home/SFVORLEX.BBS
matched=no
for day in "$DAY_BEFORE" "$DAY_AFTER"; do
  cmp -s "$plain" <(expected_plain "$day") && matched=yes
done
[ $matched = yes ] || fail "the plain bulletin is not the ten best of all entries:
$(diff <(expected_plain "$DAY_AFTER") "$plain" | tr -d '\r')"

/usr/bin/python3 - "$plain" "$home/SFVORLEX.CLR" "$WORK/results" <<'EOF' || fail "the bulletins and the callers disagree"
import re, sys
plain = open(sys.argv[1], "rb").read().split(b"\r\n")
colour = open(sys.argv[2], "rb").read().split(b"\r\n")
assert len(colour) == len(plain) == 13 and colour[-1] == b"", "twelve lines each: %d %d" % (len(plain), len(colour))
form = re.compile(rb"\x1b\[(3[1-7]);40;1m(.*)\x1b\[0;40m")
for number, (p, c) in enumerate(zip(plain[:12], colour), 1):
    m = form.fullmatch(c)
    assert m and m.group(2) == p, "colour line %d: %r against %r" % (number, c, p)
told = {name.upper(): how for name, _, how in (line.split("\t") for line in open(sys.argv[3]).read().splitlines())}
for line in plain[2:12]:
    name = line.decode("latin-1")[5:35].lstrip(".")
    assert told.get(name, "entered") == "entered", "%s is in the table but was not congratulated" % name
EOF

finish many_nodes
