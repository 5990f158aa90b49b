#!/usr/bin/env bash
# Files the door reads, damaged or odd, in a real terminal (a tmux pane), one local visit
# each: the door either plays (six answers, past the end of five questions, then q at a
# question and exit code 0) or says what is wrong in a line and ends with its exit code; it
# never crashes or hangs, and leaves every file it read, and the top-ten bulletins beside
# them, as they were (contents and modes).
#
# Read-only files: the door opens the question file for reading alone and plays; the shared
# text-file driver (sharedfile/) opens a text file for input for reading and writing, so a
# read-only time-limit file is passed over as a missing one is, and the drop file's own
# minutes hold. A read-only drop file counts as missing: tests/unit/door/dropfile_test.cpp
# (AReadOnlyDropFileCountsAsMissing) covers that, as tests/e2e/last_words.sh covers an
# empty question file and tests/unit/door/timing_test.cpp the time-limit lines themselves.
set -euo pipefail

. "$(dirname "$0")/lib/common.sh"
find_door
make_work files

# What a node folder holds besides its case: five questions, a local caller's drop file
# (security level 10, 30 minutes), and a whole top-ten table.
make_node() {
  rm -rf "$1"
  mkdir -p "$1"
  write_questions "$1/SFVORLEX.DAT" 5 "Files question %d" ';' Right Wrong "Wrong too" "Not this" 1
  write_drop_file "$1" "Rita Reader" 555-0123 Filetown pw 30
  /usr/bin/python3 - "$1/SFVORLEX" <<'PY'
import sys
lines = [">>>>>>> VORLEX FOR SPITFIRE BBS <<<<<<", "             - Top Ten Review -"]
lines += ["%3d%% %s..01-02-03" % (p, ("EARLIER%02d" % p).rjust(30, ".")) for p in range(55, 5, -5)]
open(sys.argv[1] + ".TOP", "wb").write("".join(l + "\r\n" for l in lines).encode())
open(sys.argv[1] + ".CLR", "wb").write("".join("\x1b[33;40;1m" + l + "\x1b[0;40m\r\n" for l in lines).encode())
PY
}

# The cases' files, written into the node folder $1.
readonly_questions() { chmod 444 "$1/SFVORLEX.DAT"; }
readonly_limits() { printf '10,7\r\n' > "$1/SFVORLEX.LMT"; chmod 444 "$1/SFVORLEX.LMT"; }
cut_record() {
  write_questions "$1/cut" 1 "Cut question" ';' Right Wrong "Wrong too" "Not this" 1
  head -c 100 "$1/cut" >> "$1/SFVORLEX.DAT"
  rm "$1/cut"
}
cut_first_record() { head -c 100 "$1/SFVORLEX.DAT" > "$1/cut" && mv "$1/cut" "$1/SFVORLEX.DAT"; }
random_drop_file() { /usr/bin/python3 -c 'import random,sys; sys.stdout.buffer.write(random.Random(7).randbytes(4096))' > "$1/SFDOORS.DAT"; }
long_drop_line() {
  { printf '0\r\n'; head -c 100000 /dev/zero | tr '\0' A; printf '\r\n'
    printf '%s\r\n' 555-0123 Filetown 0 1 0 0 pw FALSE 10 0 0 30 0 0 x y FALSE 2400; } > "$1/SFDOORS.DAT"
}
long_limit_line() { { head -c 100000 /dev/zero | tr '\0' 9; printf '\r\n10,7\r\n'; } > "$1/SFVORLEX.LMT"; }
megabyte_limits() {
  /usr/bin/python3 -c 'import sys; sys.stdout.buffer.write(b"20,99\r\n" * ((1 << 20) // 7 + 1) + b"10,7\r\n")' > "$1/SFVORLEX.LMT"
}

# name | what the node folder gets | what the door does: "plays" with the playing-time line
# its first question shows, or "says" its line | the exit code
cases=(
  "ro-questions|readonly_questions|plays|You have been playing 0 minutes with 30 remaining.|0"
  "ro-limits|readonly_limits|plays|You have been playing 0 minutes with 30 remaining.|0"
  "cut-record|cut_record|plays|You have been playing 0 minutes with 30 remaining.|0"
  "cut-first|cut_first_record|says|Vorlex data file holds no questions!|1"
  "random-drop|random_drop_file|plays|You have been playing 0 minutes with 10 remaining.|0"
  "long-drop-line|long_drop_line|plays|You have been playing 0 minutes with 30 remaining.|0"
  "long-limit-line|long_limit_line|plays|You have been playing 0 minutes with 7 remaining.|0"
  "megabyte-limits|megabyte_limits|plays|You have been playing 0 minutes with 7 remaining.|0"
)

start_tmux files

# The answer prompt stands under a score block that counts $1 answers.
at_question() {
  [ "$(last_line)" = "$PROMPT" ] || return 1
  [ "$(pane | grep -E '^RIGHT: [0-9]+ +WRONG: [0-9]+$' | tail -1 | awk '{print $2 + $4}')" = "$1" ]
}
on_screen() { pane | grep -qF -- "$1"; }
sums() { (cd "$1" && find . -type f -exec sha256sum {} + | sort -k2; stat -c '%n %a' ./*); }

for row in "${cases[@]}"; do
  IFS='|' read -r name prepare outcome line code <<<"$row"
  node=$WORK/$name
  make_node "$node"
  "$prepare" "$node"
  sums "$node" > "$WORK/$name.before"
  rm -f "$node.exit" "$node.dump"
  tmux -L "$SOCKET" send-keys -t door -l \
    "clear; cd '$node' && VORLEX_SCREEN_DUMP='$node.dump' timeout 60 '$DOOR' /D30; echo \$? > '$node.exit'"
  tmux -L "$SOCKET" send-keys -t door Enter
  if [ "$outcome" = plays ]; then
    if ! wait_prompt "$ANSI_PROMPT" 15; then
      fail "$name: no ANSI question: $(pane)"
    else
      tmux -L "$SOCKET" send-keys -t door n
      # Six answers: past the end of a file of five whole questions.
      for ((n = 0; n < 6; n++)); do
        wait_until 10 at_question "$n" || { fail "$name: question $((n + 1)) did not come: $(pane)"; break; }
        [ "$n" -gt 0 ] || [ "$(pane_last '^You have been playing ')" = "$line" ] ||
          fail "$name: \"$(pane_last '^You have been playing ')\", expected \"$line\""
        on_screen "Cut question" && fail "$name: the cut record was asked"
        tmux -L "$SOCKET" send-keys -t door 1
      done
      wait_until 10 at_question 6 && tmux -L "$SOCKET" send-keys -t door q
    fi
  fi
  if ! wait_file "$node.exit" 20; then
    fail "$name: the door did not end: $(pane)"
    tmux -L "$SOCKET" send-keys -t door C-c
    continue
  fi
  [ "$(cat "$node.exit")" = "$code" ] || fail "$name: exit code $(cat "$node.exit"), expected $code"
  if [ "$outcome" = says ]; then
    # Started without /L, the door adds that it returns to the BBS before it reads the drop file.
    [ "$(grep -v '^$' "$node.dump")" = "$(printf '%s\nReturning to SPITFIRE!' "$line")" ] ||
      fail "$name: the last screen shows $(cat "$node.dump"), expected \"$line\""
  fi
  sums "$node" | cmp -s - "$WORK/$name.before" || fail "$name: files changed: $(sums "$node" | diff "$WORK/$name.before" -)"
done

finish faults_files
