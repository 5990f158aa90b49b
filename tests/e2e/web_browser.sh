#!/usr/bin/env bash
# A caller in a web browser, as a caller and a sysop see it: Debian's Chromium, headless, on the
# page vorlex-serve serves (tests/browser/visit.js, playwright-core): the page loads, a whole
# visit is played by keys sent to the page, the welcome box is checked on the screenshot's
# pixels, the new entry shows in the page's top ten, and a tab closed in the middle of a question
# frees its node within a second. Then the log, as the sysop reads it. VORLEX_WEB_SCREENSHOT
# names a file that gets the page at the welcome box (docs/web-page.png).
set -euo pipefail

. "$(dirname "$0")/lib/common.sh"
. "$(dirname "$0")/lib/server.sh"
: "${VORLEX_SRC:?}" "${VORLEX_BIN:?}"
make_work web-browser
command -v chromium >/dev/null || { echo "web_browser needs chromium (scripts/setup installs it)" >&2; exit 1; }
[ -d "$VORLEX_SRC/tests/browser/node_modules/playwright-core" ] ||
  { echo "web_browser needs playwright-core in tests/browser (scripts/setup: npm ci there)" >&2; exit 1; }
[ -f "$VORLEX_BIN/../web/xterm.js" ] || { echo "web_browser needs the built page (npm at build time)" >&2; exit 1; }

home=$WORK/home
mkdir -p "$home"
write_questions "$home/SFVORLEX.DAT" 5 "Web question %d" ';' Right Wrong "Wrong too" "Not this" 1
start_server "$home" --web 127.0.0.1:0 -- /D5
web_port=$(listening_port "$home.err" web)
log=$home/vorlex.log

(cd "$VORLEX_SRC/tests/browser" && timeout 240 node visit.js "http://127.0.0.1:$web_port/" "$log" \
  ${VORLEX_WEB_SCREENSHOT:+"$VORLEX_WEB_SCREENSHOT"}) || fail "the browser visit (above)"

grep -qE "node 1: Web Caller from 127\.0\.0\.1:[0-9]+ \(web, UTF-8\), door pid [0-9]+ in $home/nodes/1\$" "$log" ||
  fail "the log lacks the browser caller's visit: $(cat "$log")"
grep -qE "node 1: Web Caller's door pid [0-9]+ exit code 0 after 0:[0-9]{2}\$" "$log" || fail "the log lacks the visit's end"
grep -q 'WEB CALLER' "$home/SFVORLEX.BBS" || fail "the bulletin lacks the browser caller"
grep -q ': refused:' "$log" && fail "a page's request was refused: $(grep ': refused:' "$log")"
kill -0 "$SERVER" 2>/dev/null || fail "the server is gone: $(tail -5 "$home.err")"
finish web_browser
