#!/usr/bin/env bash
# Runs a check built with a minimum above the WebKitGTK in use: its error box must come up (and
# be the only window), and once it is answered the program must end with status 0, print
# "Error: WebKitGTK <minimum> or later is required (found <version>)" on stderr, and not go on to
# open its main window. Every wait is bounded, so a box that never comes fails the test instead
# of hanging it.
#   old_engine_test.sh <program> <minimum> <screenshot.png>
set -uo pipefail
if [ -z "${DISPLAY:-}" ]; then
  exec xvfb-run -a -s "-screen 0 1024x768x24" bash "$0" "$@"
fi
prog=$1 minimum=$2 shot=$3

work=$(mktemp -d)
pid=
cleanup() {
  [ -n "$pid" ] && kill "$pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
fail() {
  echo "FAIL: $*"
  echo "--- stdout:"; cat "$work/out"
  echo "--- stderr:"; cat "$work/err"
  exit 1
}

"$prog" >"$work/out" 2>"$work/err" &
pid=$!

# Other GUI tests may have windows on the same display: look only at this program's.
win=$(timeout 30 xdotool search --sync --all --onlyvisible --pid "$pid" --name '^Error$' \
  2>/dev/null | head -n1)
[ -n "$win" ] || fail "no window titled \"Error\" came up"
visible=$(xdotool search --all --onlyvisible --pid "$pid" 2>/dev/null | sort -u)
[ "$visible" = "$win" ] || fail "windows other than the box are visible: $visible"

import -window "$win" "$shot" || echo "note: no screenshot taken"

# Answer the box; repeat until the program has gone, in case a key arrives before the box
# can take it.
for _ in $(seq 1 20); do
  kill -0 "$pid" 2>/dev/null || break
  xdotool windowfocus "$win" key --clearmodifiers Return 2>/dev/null
  sleep 0.5
done
kill -0 "$pid" 2>/dev/null && fail "the program did not end once the box was answered"
wait "$pid"
status=$?
pid=

[ "$status" -eq 0 ] || fail "exit status $status, want 0"
[ ! -s "$work/out" ] || fail "the program went on past the failed check"
want="^Error: WebKitGTK ${minimum//./\\.} or later is required \\(found [0-9]+\\.[0-9]+\\.[0-9]+\\)\$"
grep -Eq "$want" "$work/err" || fail "stderr does not say which version is needed"
[ "$(wc -l <"$work/err")" -eq 1 ] || fail "stderr holds more than the error line"
echo "PASS"
