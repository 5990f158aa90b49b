#!/usr/bin/env bash
# Callers who hang up: 100 telnet visits (VORLEX_COM1=listen:127.0.0.1:PORT,telnet), 16 at
# a time, all nodes sharing one top ten through /P, each caller playing its answers with
# short random pauses and closing the connection at a random moment: after a random number
# of its keys (none, the ANSI answer, any answer, the q, the last ENTER) and a random delay
# after that key. Each door ends with exit code 0 within 3 s of the close (a generous bound
# for the second the door needs, so that a loaded machine passes; the figures are printed),
# the ANSI question and the ENTER prompt after an entry included: every wait for a key
# watches the carrier. Afterwards no door process is left, the plain bulletin is the door's twelve lines with CR
# LF and the colour bulletin its colour form, no stray file is left beside them, and no
# entry was lost: every caller told "CONGRATULATIONS" whose percentage beats the lowest
# entry left is in the table, and every name in it belongs to a caller who finished the
# round (or to the table before the run). FAULTS_SEED repeats a run.
set -euo pipefail

. "$(dirname "$0")/lib/common.sh"
: "${VORLEX_SRC:?}"
find_door
make_work hangup

SEED=${FAULTS_SEED:-$RANDOM}
echo "faults_hangup: seed $SEED"
CROWD=$VORLEX_SRC/tests/e2e/lib/crowd.py
home=$WORK/home
mkdir -p "$home"
write_questions "$home/SFVORLEX.DAT" 5 "Hang-up question %d" ';' Right Wrong "Wrong too" "Not this" 1
# The table before the run: ten entries from 55% down to 10%, names no caller has.
/usr/bin/python3 "$CROWD" table "$home/SFVORLEX"
/usr/bin/python3 "$CROWD" bulletins "$home/SFVORLEX" >/dev/null || fail "the table made for the run is not the door's format"

# The plan: node folders with a remote caller's drop file, answers (1 is right), and the moment.
/usr/bin/python3 - "$WORK" "$DOOR" "$SEED" > "$WORK/plan.json" <<'PY'
import json, os, random, sys
work, door, seed = sys.argv[1], sys.argv[2], int(sys.argv[3])
r = random.Random(seed)
plan = []
for i in range(100):
    node = "%s/node%03d" % (work, i)
    os.makedirs(node)
    os.symlink(work + "/home/SFVORLEX.DAT", node + "/SFVORLEX.DAT")
    name = "Caller %03d" % i
    with open(node + "/SFDOORS.DAT", "w", newline="") as f:
        f.write("".join(line + "\r\n" for line in
                        ["0", name, "", "", "38400", "1", "0", "0", "", "FALSE", "10", "0", "0", "30", "0", "0", "", "",
                         "TRUE", "38400"]))
    answers = "".join(r.choice("1111112") for _ in range(r.randint(20, 23)))
    keys = len(answers) + 3  # the ANSI answer, the answers, q, the last ENTER (or ANSI) key
    # Mostly a few milliseconds after a key, so the close meets the door writing or about to
    # wait; sometimes seconds, so that it meets the door waiting (or an answer timing out).
    after = r.uniform(0, 0.03) if r.random() < 0.8 else r.uniform(0, 2.5)
    plan.append({"name": name, "node": node, "argv": [door, "/D2", "/P", work + "/home/SFVORLEX"],
                 "dump": "%s/dump%03d" % (work, i), "stderr": "%s/err%03d" % (work, i),
                 "answers": answers, "ansi": r.choice("yn"), "think": 0.02, "seed": seed * 1000 + i,
                 "act": {"at": r.randint(0, keys), "after": after, "do": "close"}})
print(json.dumps(plan))
PY

/usr/bin/python3 "$CROWD" run "$WORK/plan.json" "$WORK/results.jsonl" 16

/usr/bin/python3 - "$WORK/plan.json" "$WORK/results.jsonl" "$home/SFVORLEX.BBS" <<'PY' || fail "hang-ups (see above)"
import json, statistics, sys
plan = json.load(open(sys.argv[1]))
results = [json.loads(line) for line in open(sys.argv[2])]
table = open(sys.argv[3], "rb").read().decode("ascii").split("\r\n")[2:12]
PROMPTS = ("Do you want ANSI/GRAPHICS? [y/n]", "Press your ENTER key to continue")
faults, prompt_took, other_took, ended_first = [], [], [], 0
for visit, result in zip(plan, results):
    where = "%s (close after key %d + %.3f s, seed %d)" % (visit["name"], visit["act"]["at"], visit["act"]["after"],
                                                         visit["seed"])
    if result["error"]:
        faults.append("%s: %s" % (where, result["error"]))
        continue
    if result["exit"] != 0:
        faults.append("%s: exit code %s" % (where, result["exit"]))
    if not result["acted"]:
        ended_first += 1  # the door ended the visit before the moment came
        continue
    (prompt_took if result["last"] in PROMPTS else other_took).append(result["took"])
    if result["took"] > 3:
        faults.append("%s: ended %.2f s after the close, last line \"%s\"" % (where, result["took"], result["last"]))

# Entries: a name in the table is an earlier one or a caller's who sent q; a caller told it
# entered whose percentage is above the lowest key left must still be there.
keys = [int(line[:3]) for line in table]
names = [line[5:35].lstrip(".") for line in table]
finished = {}
for visit, result in zip(plan, results):
    if result["keys"] >= len(visit["answers"]) + 2:
        finished[visit["name"].upper()] = visit["answers"].count("1") * 100 // len(visit["answers"])
for name in names:
    if not name.startswith("EARLIER") and name not in finished and "YOUR NAME" not in name:
        faults.append("the table holds %s, who never finished a round" % name)
for visit, result in zip(plan, results):
    percent = visit["answers"].count("1") * 100 // len(visit["answers"])
    if result.get("entered") and percent > min(keys) and visit["name"].upper() not in names:
        faults.append("%s entered with %d%% and is lost from the table: %s" % (visit["name"], percent, table))

def figures(values):
    if not values:
        return "none"
    return "%d, median %.1f ms, longest %.1f ms" % (len(values), statistics.median(values) * 1000, max(values) * 1000)
print("faults_hangup: closes elsewhere: %s" % figures(other_took))
print("faults_hangup: closes at the ANSI question or ENTER prompt: %s" % figures(prompt_took))
print("faults_hangup: visits the door ended before the moment: %d; entered: %d" %
      (ended_first, sum(1 for r in results if r.get("entered"))))
for fault in faults:
    print("FAIL: " + fault, file=sys.stderr)
sys.exit(1 if faults else 0)
PY

left=$(pgrep -f "/P $home/SFVORLEX" || true)
[ -z "$left" ] && left=$(pgrep -f "$WORK/" || true)
[ -z "$left" ] || fail "door processes left behind: $left"
/usr/bin/python3 "$CROWD" bulletins "$home/SFVORLEX" >/dev/null || fail "the bulletins are damaged"
stray=$(ls "$home" | grep -vxE 'SFVORLEX\.(DAT|BBS|CLR)' || true)
[ -z "$stray" ] || fail "files left beside the bulletins: $stray"

finish faults_hangup
