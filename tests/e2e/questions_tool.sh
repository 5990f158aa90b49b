#!/usr/bin/env bash
# The question tool as a sysop runs it: build, list, rebuild, check, and the bundled set.
set -euo pipefail

: "${VORLEX_BIN:?}" "${VORLEX_SRC:?}" "${VORLEX_DATA:?}"
tool="$VORLEX_BIN/vorlex-questions"
. "$(dirname "$0")/lib/common.sh"
make_work questions
cd "$WORK"

# Runs the tool with a time limit; sets rc, out and err.
run() {
  set +e
  timeout 60 "$tool" "$@" >"$WORK/out" 2>"$WORK/err"
  rc=$?
  set -e
  out=$(cat "$WORK/out")
  err=$(cat "$WORK/err")
}

expect_rc() {
  local want=$1 what=$2
  [ "$rc" -eq "$want" ] || fail "$what: exit code $rc, expected $want (stderr: $err)"
}

# Writes one byte (given as two hex digits) at an offset of a file.
poke() {
  printf "\\x$3" | dd of="$1" bs=1 seek="$2" conv=notrunc status=none
}

# What the door reads of each record of the question file $1, a line per field: the record's
# number, the field's, its text up to its length (cut to the field) in hex and, for a
# question line, "hidden" when its marker hides it; then the correct answer's byte.
door_reads() {
  /usr/bin/python3 - "$1" <<'EOF'
import sys
data = open(sys.argv[1], "rb").read()
fields = [(0, 60), (61, 60), (122, 30), (153, 30), (184, 30), (215, 30)]
for start in range(0, len(data) - 246, 247):
    record, number = data[start:start + 247], start // 247
    for n, (at, width) in enumerate(fields):
        text = record[at + 1:at + 1 + min(record[at], width)]
        hidden = n < 2 and record[at + 1] == ord("\\")
        print(number, n, text.hex(), "hidden" if hidden else "shown")
    print(number, "correct", record[246])
EOF
}

cat >small.txt <<'EOF'
# A small set with the PC's glyphs and both line markers.
Q: Which of these is a card suit? ♥ ♦ ♣ ♠
Q: \ this line is hidden from the caller
1: ☺ a face
2: ♠ spades
3: ⌂ a house
4: ░▒▓ shade
A: 2

Q: ;
Q: An empty line stands above this one
1:  one (with a leading blank)
2: ß
3: π
4: ½
A: 4
EOF

run build small.txt -o SMALL.DAT
expect_rc 0 "build of the small set"
[ "$out" = "SMALL.DAT: 2 questions" ] || fail "build reports '$out'"
[ "$err" = "SMALL.DAT: only 2 questions; a caller needs 20 answers to enter the top ten, so callers will see questions again" ] ||
  fail "build of a small set says: $err"
[ "$(stat -c %s SMALL.DAT)" -eq $((2 * 247)) ] || fail "SMALL.DAT is not two records long"

run list SMALL.DAT
expect_rc 0 "list of the small set"
cp out listed.txt
grep -v '^#' small.txt | cmp -s - listed.txt || fail "the listing differs from the source"
run build listed.txt -o AGAIN.DAT
expect_rc 0 "build of the listing"
cmp -s SMALL.DAT AGAIN.DAT || fail "the rebuilt file differs"

run check SMALL.DAT
expect_rc 0 "check of the small set"
[ "$out" = "SMALL.DAT: 2 records" ] || fail "check reports '$out'"

# Faults in the source: each named on its line, and the existing file kept.
printf 'Q: Price in €?\n1: a\n2: b\n3: c\n4: d\nA: 7\n' >faulty.txt
cp SMALL.DAT KEPT.DAT
run build faulty.txt -o KEPT.DAT
expect_rc 1 "build of a faulty source"
grep -qx 'faulty.txt:1: character U+20AC is not in the PC character set' <<<"$err" ||
  fail "no fault for the euro sign: $err"
grep -qx 'faulty.txt:6: correct answer "7" is not 1, 2, 3 or 4' <<<"$err" ||
  fail "no fault for the correct answer: $err"
cmp -s SMALL.DAT KEPT.DAT || fail "a failed build changed the file"
[ "$(ls | grep -c '^KEPT')" -eq 1 ] || fail "a failed build left a file behind"

# Files the door would trip over: check and list both say so and exit 1.
cp SMALL.DAT LENGTH.DAT && poke LENGTH.DAT 0 50            # line 1 length 80
cp SMALL.DAT ANSWER.DAT && poke ANSWER.DAT $((247 + 246)) 39  # correct answer "9"
cp SMALL.DAT PARTIAL.DAT && head -c 100 SMALL.DAT >>PARTIAL.DAT
declare -A says=(
  [LENGTH.DAT]='LENGTH.DAT: record 0: question line 1 length 80 exceeds its 60 characters'
  [ANSWER.DAT]='ANSWER.DAT: record 1: correct answer 0x39 ("9") is not 1, 2, 3 or 4'
  [PARTIAL.DAT]='PARTIAL.DAT: record 2: partial record of 100 bytes at the end (a record is 247), never read'
)
for file in LENGTH.DAT ANSWER.DAT PARTIAL.DAT; do
  run check "$file"
  expect_rc 1 "check of $file"
  grep -qxF "${says[$file]}" <<<"$out" || fail "check of $file reports: $out"
  grep -qx "$file: 2 records" <<<"$out" || fail "check of $file gives no count: $out"
  run list "$file"
  expect_rc 1 "list of $file"
  grep -qxF "${says[$file]}" <<<"$err" || fail "list of $file says: $err"
  [ "$(grep -c '^A: ' <<<"$out")" -eq 2 ] || fail "list of $file does not show both records"
done

# A file another tool wrote, every text padded with blanks past its length: no fault, one
# note for the file, and the listing builds into a file the door reads the same.
write_questions padded-a 2 "Padded question %d" "" North South East West 2
write_questions padded-b 1 "With a second line" ';' "" Two Three Four 3
cat padded-a padded-b >PADDED.DAT
unread='PADDED.DAT: 18 fields in 3 records hold bytes past their length, which the door never reads; a build of its listing writes zeros there'
run list PADDED.DAT
expect_rc 0 "list of a padded file"
[ "$err" = "$unread" ] || fail "list of a padded file says: $err"
[ "$(grep -c '^A: ' <<<"$out")" -eq 3 ] || fail "list of a padded file does not show all records: $out"
cp out padded.txt
run check PADDED.DAT
expect_rc 0 "check of a padded file"
[ "$out" = "$unread"$'\n'"PADDED.DAT: 3 records" ] || fail "check of a padded file reports: $out"
run build padded.txt -o REPADDED.DAT
expect_rc 0 "build of the padded file's listing"
door_reads PADDED.DAT >padded.reads
door_reads REPADDED.DAT >repadded.reads
[ "$(wc -l <padded.reads)" -eq 21 ] || fail "the padded file reads as $(wc -l <padded.reads) lines, expected 21"
cmp -s padded.reads repadded.reads ||
  fail "the door reads the rebuilt file otherwise: $(diff padded.reads repadded.reads | head -5)"
[ "$(stat -c %s REPADDED.DAT)" -eq "$(stat -c %s PADDED.DAT)" ] || fail "the rebuilt padded file differs in size"
run check REPADDED.DAT
[ "$out" = "REPADDED.DAT: 3 records" ] || fail "the rebuilt padded file is not as build writes it: $out"

# A source text where the question file belongs.
run check small.txt
expect_rc 1 "check of a source text"
grep -q '^small.txt: not a question file: it is text' <<<"$out" || fail "check of a source text reports: $out"
run list small.txt
expect_rc 1 "list of a source text"
[ -z "$out" ] || fail "list of a source text printed: $out"

run
expect_rc 2 "no command"
grep -q '^usage: vorlex-questions' <<<"$err" || fail "no usage line: $err"
run build small.txt
expect_rc 2 "build without -o"
grep -qx 'vorlex-questions build: no -o FILE to write' <<<"$err" || fail "build without -o says: $err"
version=$(sed -n 's/^project(Vorlex VERSION \([0-9.]*\).*/\1/p' "$VORLEX_SRC/CMakeLists.txt")
run --version
expect_rc 0 "--version"
[ "$out" = "vorlex-questions $version" ] && [ -n "$version" ] || fail "--version says '$out', the project is '$version'"
run --help
expect_rc 0 "--help"
grep -q '^usage: vorlex-questions' <<<"$out" && [ -z "$err" ] || fail "--help printed '$out' and '$err'"
run list NO-SUCH.DAT
expect_rc 1 "list of a missing file"

# The bundled question set.
bundled="$VORLEX_SRC/data/questions.txt"
if [ -f "$bundled" ]; then
  run build "$bundled" -o BUNDLED.DAT
  expect_rc 0 "build of the bundled set"
  run check BUNDLED.DAT
  expect_rc 0 "check of the bundled set"
  run list BUNDLED.DAT
  expect_rc 0 "list of the bundled set"
  cp out bundled-listed.txt
  run build bundled-listed.txt -o BUNDLED2.DAT
  expect_rc 0 "build of the bundled listing"
  cmp -s BUNDLED.DAT BUNDLED2.DAT || fail "the bundled set does not survive list and build"
else
  fail "no bundled question set at $bundled"
fi
# The file the project's build made from it, which the door plays.
installed="$VORLEX_DATA/SFVORLEX.DAT"
if [ -f "$installed" ]; then
  run list "$installed"
  expect_rc 0 "list of $installed"
  [ -z "$err" ] || fail "list of $installed says: $err"
  cp out installed-listed.txt
  run build installed-listed.txt -o INSTALLED.DAT
  expect_rc 0 "build of the listing of $installed"
  cmp -s "$installed" INSTALLED.DAT || fail "$installed does not survive list and build byte for byte"
else
  fail "no built question file at $installed"
fi

finish "questions tool"
