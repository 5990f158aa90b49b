#!/usr/bin/env bash
# The question tool as a sysop runs it: build, list, rebuild, check, and the bundled set.
set -euo pipefail

: "${VORLEX_BIN:?}" "${VORLEX_SRC:?}"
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

run
expect_rc 2 "no command"
grep -q '^usage: vorlex-questions' <<<"$err" || fail "no usage line: $err"
run build small.txt
expect_rc 2 "build without -o"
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

finish "questions tool"
