#!/usr/bin/env bash
# Vorlex as a sysop installs it. `cmake --install` puts the programs, the bundled questions,
# the manual pages and the documents under a prefix, and nothing of the tests. The Debian
# package (scripts/package) is installed with dpkg; the installed vorlex-door and sfvorlex
# play a whole visit for a caller with a home outside the build tree; purging leaves nothing
# of the package and keeps the home; a second install and purge do the same. Without root the
# package is unpacked into a folder instead, and the install and purge checks are skipped.
set -euo pipefail
src=$(cd "$(dirname "$0")/../.." && pwd)
. "$src/tests/e2e/lib/common.sh"
make_work package

# cmake --install into a prefix: what a sysop needs, nothing more.
prefix=$WORK/prefix
cmake --install "$src/build" --prefix "$prefix" >/dev/null
(cd "$prefix" && find . -type f | sort) > "$WORK/installed"
cat > "$WORK/wanted" <<'LIST'
./bin/sfvorlex
./bin/vorlex-door
./bin/vorlex-league
./bin/vorlex-questions
./bin/vorlex-serve
./lib/systemd/system/vorlex-serve-rlogin.socket
./lib/systemd/system/vorlex-serve.service
./lib/systemd/system/vorlex-serve.socket
./share/doc/vorlex/README.md
./share/doc/vorlex/changelog.gz
./share/doc/vorlex/copyright
./share/doc/vorlex/files.md
./share/doc/vorlex/questions.md
./share/doc/vorlex/sysop-guide.md
./share/lintian/overrides/vorlex
./share/man/man1/sfvorlex.1.gz
./share/man/man1/vorlex-door.1.gz
./share/man/man1/vorlex-league.1.gz
./share/man/man1/vorlex-questions.1.gz
./share/man/man1/vorlex-serve.1.gz
./share/vorlex/SFVORLEX.DAT
./share/vorlex/questions.txt
./share/vorlex/web/addon-webgl.js
./share/vorlex/web/index.html
./share/vorlex/web/vorlex.css
./share/vorlex/web/vorlex.js
./share/vorlex/web/xterm.css
./share/vorlex/web/xterm.js
LIST
diff -u "$WORK/wanted" "$WORK/installed" >&2 || fail "cmake --install put other files under the prefix"
for page in "$prefix"/share/man/man1/*.1.gz; do
  warnings=$(zcat "$page" | groff -ww -man -z 2>&1) || true
  [ -z "$warnings" ] || fail "$(basename "$page"): groff warns: $warnings"
done

deb=$("$src/scripts/package" | tail -1)
[ -f "$deb" ] || { fail "scripts/package made no package"; finish package; }

installed_by_us=""
if [ "$(id -u)" = 0 ] && ! dpkg-query -W vorlex >/dev/null 2>&1; then
  installed_by_us=yes
  root=/
  dpkg -i "$deb" >/dev/null || fail "dpkg -i $deb failed"
  dpkg-query -L vorlex | sort > "$WORK/package-files"
else
  echo "package: not root or vorlex already installed: the package is unpacked into a folder"
  root=$WORK/unpacked
  dpkg-deb -x "$deb" "$root"
fi
bin=$root/usr/bin

version=$(sed -n 's/^project(Vorlex VERSION \([0-9.]*\).*/\1/p' "$src/CMakeLists.txt")
for program in sfvorlex vorlex-door vorlex-questions vorlex-serve vorlex-league; do
  out=$("$bin/$program" --version 2>&1) || fail "$program --version exits $?"
  [ "$out" = "$program $version" ] || fail "$program --version says \"$out\", not \"$program $version\""
done
if [ -n "$installed_by_us" ]; then
  for page in sfvorlex vorlex-door vorlex-questions vorlex-serve vorlex-league; do
    warnings=$(MANWIDTH=80 man --warnings "$page" 2>&1 >/dev/null) || fail "man $page exits $?"
    [ -z "$warnings" ] || fail "man $page warns: $warnings"
  done
fi

# The installed door server on an empty home: the bundled questions of the install are copied
# there, and SIGTERM ends it.
serve_home=$WORK/serve-home
mkdir -p "$serve_home"
"$bin/vorlex-serve" --home "$serve_home" --telnet 127.0.0.1:0 2>"$WORK/serve.err" &
serve=$!
wait_until 10 grep -q '^vorlex-serve: home ' "$WORK/serve.err" || fail "the installed vorlex-serve did not start: $(cat "$WORK/serve.err")"
cmp -s "$serve_home/SFVORLEX.DAT" "$root/usr/share/vorlex/SFVORLEX.DAT" ||
  fail "the installed vorlex-serve did not copy the installed questions into an empty home"
kill -TERM "$serve"
wait "$serve" || fail "the installed vorlex-serve did not end with 0 at SIGTERM"

# A home of a sysop's, with a question set built by the installed tool, and a caller through
# a BBS that hands the launcher its socket in DOOR32.SYS.
home=$WORK/home
drops=$WORK/drops
mkdir -p "$home" "$drops"
"$bin/vorlex-questions" check "$root/usr/share/vorlex/SFVORLEX.DAT" >/dev/null ||
  fail "the bundled question file does not check"
for ((i = 0; i < 25; i++)); do
  printf 'Q: Installed question %d\n1: Right\n2: Wrong\n3: Wrong too\n4: Not this\nA: 1\n\n' "$i"
done > "$WORK/questions.txt"
"$bin/vorlex-questions" build "$WORK/questions.txt" -o "$home/SFVORLEX.DAT" >/dev/null ||
  fail "the installed vorlex-questions does not build a question file"

/usr/bin/python3 "$src/tests/e2e/lib/door32_bbs.py" "$bin/vorlex-door" "$home" "$drops" "$WORK" \
  "Pat Package" /D5 &
bbs=$!
wait_file "$WORK/port" 10 || fail "the BBS did not start"
write_top_ten_visit "$WORK/visit.steps"
timeout 60 /usr/bin/python3 "$src/tests/e2e/lib/caller.py" 127.0.0.1 "$(cat "$WORK/port")" \
  "$WORK/visit.steps" "$WORK/visit.raw" "$WORK/visit.screen" ||
  fail "the visit through the installed launcher did not go through; the caller's screen: $(cat "$WORK/visit.screen")"
wait "$bbs" || true
[ "$(cat "$WORK/exit" 2>/dev/null)" = 0 ] || fail "the installed launcher's exit code is $(cat "$WORK/exit" 2>&1), not 0"
grep -qa '100% .*PAT PACKAGE' "$home/SFVORLEX.BBS" 2>/dev/null ||
  fail "the home's top ten lacks the entry: $(cat "$home/SFVORLEX.BBS" 2>&1)"
cp "$home/SFVORLEX.BBS" "$WORK/bulletin.kept"

if [ -n "$installed_by_us" ]; then
  # Purged twice, installed again between: nothing of the package stays, the home does.
  for round in 1 2; do
    dpkg --purge vorlex >/dev/null || fail "dpkg --purge vorlex failed (round $round)"
    while IFS= read -r path; do
      [ -d "$path" ] && continue  # a folder others share: /usr, /usr/bin, ...
      [ -e "$path" ] && fail "purged, yet $path is there (round $round)"
    done < "$WORK/package-files"
    for left in /usr/share/vorlex /usr/share/doc/vorlex; do
      [ -e "$left" ] && fail "purged, yet $left is there (round $round)"
    done
    dpkg-query -W vorlex >/dev/null 2>&1 && fail "dpkg still knows vorlex after the purge (round $round)"
    cmp -s "$home/SFVORLEX.BBS" "$WORK/bulletin.kept" || fail "the purge touched the home's bulletin (round $round)"
    [ -f "$home/SFVORLEX.DAT" ] || fail "the purge touched the home's questions (round $round)"
    [ "$round" = 2 ] && break
    dpkg -i "$deb" >/dev/null || fail "dpkg -i $deb failed the second time"
    [ -x /usr/bin/vorlex-door ] || fail "the second install has no /usr/bin/vorlex-door"
  done
fi

finish package
