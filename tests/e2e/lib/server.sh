# vorlex-serve for the end-to-end scripts, which source this after lib/common.sh.
#
# start_server HOME [OPTIONS...] starts build/bin/vorlex-serve on HOME with a telnet and an
# rlogin listener on 127.0.0.1 at ports the system picks, standard error in HOME.err; it waits
# until both listen and sets SERVER (the pid), TELNET_PORT and RLOGIN_PORT. The server is
# stopped (SIGKILL, by pid) if still there when the script exits.

SERVER=""
stop_server_at_exit() {
  if [ -n "$SERVER" ]; then { kill -KILL "$SERVER" && wait "$SERVER"; } 2>/dev/null || true; fi
  cleanup
}

# The port the server's standard error names for protocol $2 in file $1.
listening_port() { sed -n "s/^vorlex-serve: $2 callers on 127\.0\.0\.1:\([0-9]*\)\$/\1/p" "$1" | tail -1; }

start_server() {
  local home=$1
  shift
  : > "$home.err"
  "$VORLEX_BIN/vorlex-serve" --home "$home" --telnet 127.0.0.1:0 --rlogin 127.0.0.1:0 "$@" 2>>"$home.err" &
  SERVER=$!
  trap stop_server_at_exit EXIT
  wait_until 10 grep -q '^vorlex-serve: home ' "$home.err" || { fail "the server did not start: $(cat "$home.err")"; return 1; }
  TELNET_PORT=$(listening_port "$home.err" telnet)
  RLOGIN_PORT=$(listening_port "$home.err" rlogin)
}

# Whether process $1 has ended (it is the script's child: a zombie counts as ended).
ended() { ! kill -0 "$1" 2>/dev/null || [ "$(ps -o stat= -p "$1" 2>/dev/null | cut -c1)" = Z ]; }
