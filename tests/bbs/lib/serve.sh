# The door server a BBS test started (its pid in SERVE_PID): sourced by the tests of tests/bbs.
# stop_server ends it with SIGTERM, SIGKILL after 10 s, and waits for it.
SERVE_PID=""
stop_server() {
  [ -n "$SERVE_PID" ] || return 0
  kill -TERM "$SERVE_PID" 2>/dev/null || true
  local i
  for ((i = 0; i < 100; i++)); do kill -0 "$SERVE_PID" 2>/dev/null || break; sleep 0.1; done
  kill -KILL "$SERVE_PID" 2>/dev/null || true
  wait "$SERVE_PID" 2>/dev/null || true
  SERVE_PID=""
}
