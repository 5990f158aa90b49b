#!/usr/bin/env bash
# SIGHUP and SIGTERM at random moments of telnet visits: before the caller connects, or
# after a random number of the caller's keys and a random delay. The door acts on a signal
# where it next looks for input (platform/host/linux_machine.cpp), never in the middle of a
# file write: SIGHUP ends it as a lost carrier, exit code 0, SIGTERM as stopped, exit code 1,
# each within 3 s of the signal (a bound for a loaded machine; the figures are printed), at
# the ANSI question and the ENTER prompt too. A signal
# that comes after the door's last look for input, while it writes its goodbye, leaves it
# its normal end: exit code 0, the goodbye the last line of its screen. After every visit
# the shared bulletins are whole, the question and drop files as they were, and no stray
# file is left. Six of the visits run with the sysop's screen in tmux windows: the
# terminal's modes after the door are those before it, and the shell answers again.
# FAULTS_SEED repeats a run.
set -euo pipefail

. "$(dirname "$0")/lib/common.sh"
: "${VORLEX_SRC:?}"
find_door
make_work signals

SEED=${FAULTS_SEED:-$RANDOM}
echo "faults_signals: seed $SEED"
CROWD=$VORLEX_SRC/tests/e2e/lib/crowd.py
home=$WORK/home
mkdir -p "$home"
write_questions "$home/SFVORLEX.DAT" 5 "Signal question %d" ';' Right Wrong "Wrong too" "Not this" 1
/usr/bin/python3 "$CROWD" table "$home/SFVORLEX"
TMUX_RUNS=6
HEADLESS_RUNS=40

# Node folders, and the plan: visits 0 to TMUX_RUNS-1 run in tmux windows, the rest headless;
# HUP and TERM take turns.
/usr/bin/python3 - "$WORK" "$DOOR" "$SEED" "$TMUX_RUNS" "$HEADLESS_RUNS" > "$WORK/plan.json" <<'PY'
import json, os, random, socket, sys
work, door, seed, in_tmux, headless = sys.argv[1], sys.argv[2], int(sys.argv[3]), int(sys.argv[4]), int(sys.argv[5])
r = random.Random(seed)
plan = []
for i in range(in_tmux + headless):
    node = "%s/node%02d" % (work, i)
    os.makedirs(node)
    os.symlink(work + "/home/SFVORLEX.DAT", node + "/SFVORLEX.DAT")
    name = "Signal %02d" % i
    with open(node + "/SFDOORS.DAT", "w", newline="") as f:
        f.write("".join(line + "\r\n" for line in
                        ["0", name, "", "", "38400", "1", "0", "0", "", "FALSE", "10", "0", "0", "30", "0", "0", "", "",
                         "TRUE", "38400"]))
    answers = "".join(r.choice("1111112") for _ in range(r.randint(20, 22)))
    after = r.uniform(0, 0.03) if r.random() < 0.7 else r.uniform(0, 2.5)
    visit = {"name": name, "node": node, "answers": answers, "ansi": r.choice("yn"), "think": 0.02,
             "seed": seed * 1000 + i, "dump": "%s/dump%02d" % (work, i),
             "act": {"at": r.randint(-1, len(answers) + 3), "after": after, "do": "HUP" if i % 2 == 0 else "TERM"}}
    if i < in_tmux:
        with socket.socket() as s:
            s.bind(("127.0.0.1", 0))
            port = s.getsockname()[1]
        run = "%s/run%02d" % (work, i)
        os.makedirs(run)
        visit["attach"] = {"port": port, "pidfile": run + "/pid", "exitfile": run + "/exit"}
    else:
        visit.update({"argv": [door, "/D2", "/P", work + "/home/SFVORLEX"], "stderr": "%s/err%02d" % (work, i)})
    plan.append(visit)
print(json.dumps(plan))
PY
sums() { (cd "$WORK" && sha256sum home/SFVORLEX.DAT node*/SFDOORS.DAT); }
sums > "$WORK/before.sums"

# The tmux windows: each runs its door on the sysop's terminal, between two readings of the
# terminal's modes.
SOCKET=vorlex-signals-$$
tmux -L "$SOCKET" -f /dev/null new-session -d -s door -x 80 -y 25 \
  -e TERM=tmux-256color -e LANG=C.UTF-8 "env PS1='$ ' bash --norc --noprofile"
for ((i = 0; i < TMUX_RUNS; i++)); do
  run=$(printf '%s/run%02d' "$WORK" "$i")
  port=$(/usr/bin/python3 -c 'import json,sys; print(json.load(open(sys.argv[1]))[int(sys.argv[2])]["attach"]["port"])' \
    "$WORK/plan.json" "$i")
  cat > "$run/go.sh" <<EOF
cd "$(printf '%s/node%02d' "$WORK" "$i")"
stty -g > "$run/before"
VORLEX_COM1=listen:127.0.0.1:$port,telnet VORLEX_SCREEN_DUMP="$(printf '%s/dump%02d' "$WORK" "$i")" \
  sh -c 'echo \$\$ > "$run/pid"; exec "$DOOR" /D2 /P "$home/SFVORLEX"'
echo \$? > "$run/exit"
stty -g > "$run/after"
EOF
  [ "$i" -eq 0 ] || tmux -L "$SOCKET" new-window -t door -n "w$i" "env PS1='$ ' bash --norc --noprofile"
  [ "$i" -ne 0 ] || tmux -L "$SOCKET" rename-window -t door "w$i"
  tmux -L "$SOCKET" send-keys -t "door:w$i" -l "sh $run/go.sh"
  tmux -L "$SOCKET" send-keys -t "door:w$i" Enter
done

/usr/bin/python3 "$CROWD" run "$WORK/plan.json" "$WORK/results.jsonl" 12

/usr/bin/python3 - "$WORK/plan.json" "$WORK/results.jsonl" <<'PY' || fail "signals (see above)"
import json, statistics, sys
plan = json.load(open(sys.argv[1]))
results = [json.loads(line) for line in open(sys.argv[2])]
expected = {"HUP": 0, "TERM": 1}
faults, took, ended_first = [], {"HUP": [], "TERM": []}, 0
for visit, result in zip(plan, results):
    act = visit["act"]
    where = "%s%s (SIG%s after key %d + %.3f s, seed %d)" % (visit["name"], " in tmux" if "attach" in visit else "",
                                                            act["do"], act["at"], act["after"], visit["seed"])
    if result["error"]:
        faults.append("%s: %s" % (where, result["error"]))
        continue
    if not result["acted"]:
        ended_first += 1
        if result["exit"] != 0:
            faults.append("%s: the visit ended by itself with exit code %s" % (where, result["exit"]))
        continue
    if result["exit"] == 0 and result["last"] == "Returning to SPITFIRE.  Please stand by...":
        ended_first += 1  # the signal came after the door's last look for input: a normal end
        continue
    if result["exit"] != expected[act["do"]]:
        faults.append("%s: exit code %s, expected %d" % (where, result["exit"], expected[act["do"]]))
    took[act["do"]].append(result["took"])
    if result["took"] > 3:
        faults.append("%s: ended %.2f s after the signal, last line \"%s\"" % (where, result["took"], result["last"]))
for name, values in took.items():
    if values:
        print("faults_signals: SIG%s: %d doors, median %.1f ms, longest %.1f ms to their end" %
              (name, len(values), statistics.median(values) * 1000, max(values) * 1000))
print("faults_signals: visits the door ended before the moment: %d" % ended_first)
for fault in faults:
    print("FAIL: " + fault, file=sys.stderr)
sys.exit(1 if faults else 0)
PY

# The terminals: the same modes, and a shell that takes a command and echoes it.
for ((i = 0; i < TMUX_RUNS; i++)); do
  run=$(printf '%s/run%02d' "$WORK" "$i")
  if ! wait_file "$run/after" 10; then
    fail "tmux window $i: the door's shell script did not finish"
    continue
  fi
  cmp -s "$run/before" "$run/after" || fail "tmux window $i: terminal modes $(cat "$run/before") before, $(cat "$run/after") after"
  tmux -L "$SOCKET" send-keys -t "door:w$i" -l "echo AL''IVE-$i"
  tmux -L "$SOCKET" send-keys -t "door:w$i" Enter
  alive() { tmux -L "$SOCKET" capture-pane -p -t "door:w$1" | grep -qx "ALIVE-$1"; }
  wait_until 5 alive "$i" || fail "tmux window $i: the shell did not answer after the door: $(tmux -L "$SOCKET" capture-pane -p -t "door:w$i")"
done

left=$(pgrep -f "/P $home/SFVORLEX" || true)
[ -z "$left" ] || fail "door processes left behind: $left"
sums | cmp -s - "$WORK/before.sums" || fail "the question or a drop file changed: $(sums | diff - "$WORK/before.sums")"
/usr/bin/python3 "$CROWD" bulletins "$home/SFVORLEX" >/dev/null || fail "the bulletins are damaged"
stray=$(ls "$home" | grep -vxE 'SFVORLEX\.(DAT|BBS|CLR)' || true)
[ -z "$stray" ] || fail "files left beside the bulletins: $stray"
stray=$(cd "$WORK" && ls node*/ | grep -vxE 'node[0-9]+/:|SFVORLEX\.DAT|SFDOORS\.DAT|' || true)
[ -z "$stray" ] || fail "files left in the node folders: $stray"

finish faults_signals
