#!/usr/bin/env bash
# A crash by signal under a real X server: the main program killed by SIGSEGV writes what it can,
# and its next start offers the report window ("Error", "Lockmere has encountered a problem.")
# once; Don't Send closes it, and the start after that offers nothing.
# Usage: gui_crash_offer.sh <source dir> <TervaLockmere> <lm_make_vault> <capture folder>
# Exit 77 (skipped) when Xvfb, xdotool or ImageMagick's import is missing.
set -euo pipefail
src=$1 program=$(realpath "$2") make_vault=$(realpath "$3") out=$4
. "$src/tests/shell/gui-session.sh"
gui_session Xvfb xdotool import
vault=$tmp/Crash.lmvault
"$make_vault" "$vault" "gui password" 1
mkdir -p "$out"

cat > "$tmp/inside.sh" <<'INSIDE'
set -euo pipefail
src=$1 program=$2 vault=$3 out=$4
. "$src/tests/shell/close-agent.sh"
. "$src/tests/shell/gui-window.sh"
pid=
trap 'close_agent; [ -z "$pid" ] || kill $pid 2>/dev/null || true' EXIT
start() {
  LM_RUN_PREBUILT=1 LM_RUN_PROGRAM=$program "$src/scripts/run" "$vault" -no-update &
  pid=$!
}
main_window() { timeout 20 xdotool search --sync --onlyvisible --name "^Lockmere - Crash$" | head -1; }
error_window() { xdotool search --onlyvisible --name "^Error$" 2>/dev/null | head -1; }

start
main_window >/dev/null || { echo "the main window did not show"; exit 1; }
sleep 0.5
kill -SEGV "$pid"
status=0
wait_ended "$pid" 30 || status=$?
[ "$status" -ne 124 ] || exit 1
[ "$status" -ne 0 ] || { echo "the program survived its signal"; exit 1; }
pid=

start
offered=
for _ in $(seq 100); do
  offered=$(error_window) && [ -n "$offered" ] && break
  sleep 0.2
done
[ -n "$offered" ] || { echo "the next start offered no report"; exit 1; }
sleep 0.5
import -window root "$out/CrashOfferedAtNextStart.png"
focus_window "$offered" || exit 1
xdotool key Escape
for _ in $(seq 50); do [ -z "$(error_window)" ] && break; sleep 0.2; done
[ -z "$(error_window)" ] || { echo "Don't Send left the report window open"; exit 1; }
main_window >/dev/null || { echo "the main window did not follow the report"; exit 1; }
kill "$pid"; wait_ended "$pid" 30 || [ $? -ne 124 ] || exit 1
pid=

# Offered once: the start after that shows the main window alone.
start
main_window >/dev/null || { echo "the third start showed no main window"; exit 1; }
sleep 2
[ -z "$(error_window)" ] || { echo "the report was offered again"; exit 1; }
echo "offered once"
INSIDE
"$src/tests/scripts/with-xvfb" bash ${LM_GUI_TRACE:+-x} "$tmp/inside.sh" "$src" "$program" "$vault" "$out"
