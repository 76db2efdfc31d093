#!/usr/bin/env bash
# The session lock through the real main program under a real X server: a private bus stands for
# the system bus, with a logind of its own that knows the program's session. The main window is
# unlocked by the typed password and a login's editor opened and typed into; logind locks the
# session, the editor goes and the window shows the unlock frame; the password typed again
# opens the vault again, the typed title saved (SessionLock-3-unlocked-again.png shows it).
# Usage: gui_session_lock.sh <source dir> <TervaLockmere> <lm_make_vault> <lm_integration_helper> <capture folder>
# Exit 77 (skipped) when Xvfb, xdotool, ImageMagick or the D-Bus tools are missing.
set -euo pipefail
src=$1 program=$(realpath "$2") make_vault=$(realpath "$3") helper=$(realpath "$4") out=$5
. "$src/tests/shell/gui-session.sh"
gui_session Xvfb xdotool import convert dbus-daemon dbus-run-session
vault=$tmp/GuiSession.lmvault
"$make_vault" "$vault" "gui password" 3
mkdir -p "$out"

cat > "$tmp/inside.sh" <<'INSIDE'
set -euo pipefail
src=$1 program=$2 helper=$3 vault=$4 out=$5 tmp=$6
system=$(dbus-daemon --session --fork --print-address=1 --print-pid=1)
bus=$(sed -n 1p <<<"$system") buspid=$(sed -n 2p <<<"$system")
export DBUS_SYSTEM_BUS_ADDRESS=$bus XDG_SESSION_ID=1
# logind reads its orders from a pipe and answers on a file.
mkfifo "$tmp/logind.in"
"$helper" logind 1 <"$tmp/logind.in" >"$tmp/logind.out" &
logind=$!
exec 3>"$tmp/logind.in"
for _ in $(seq 100); do grep -q ready "$tmp/logind.out" && break; sleep 0.1; done
grep -q ready "$tmp/logind.out" || { echo "logind did not come up"; exit 1; }
LM_RUN_PREBUILT=1 LM_RUN_PROGRAM=$program "$src/scripts/run" "$vault" -no-update &
pid=$!
. "$src/tests/shell/close-agent.sh"
trap 'close_agent; kill $pid $logind $buspid 2>/dev/null || true' EXIT
win=$(timeout 20 xdotool search --sync --onlyvisible --name "^Lockmere - GuiSession$" | head -1) ||
  { echo "the main window did not show"; exit 1; }
sleep 0.5
. "$src/tests/shell/gui-window.sh"
window_geometry "$win"
unlock_window "$out/SessionLock-1-unlocked.png"
unlocked=$strip
# The first login's editor, opened with a double click on its row, is typed into and left open.
xdotool mousemove $((x + 260)) $((y + 86)) click --repeat 2 --delay 80 1
editor=$(timeout 10 xdotool search --sync --onlyvisible --name "^Login$" | head -1) ||
  { echo "the editor did not show"; exit 1; }
sleep 0.5
focus_window "$editor" || exit 1
# One xdotool run (type_then's reason): to the end of the title, then " typed".
xdotool key --delay 20 End space t y p e d
import -window root "$out/SessionLock-1b-editor.png"
echo Lock >&3
for _ in $(seq 100); do grep -q sent "$tmp/logind.out" && break; sleep 0.1; done
grep -q sent "$tmp/logind.out" || { echo "logind did not send the lock"; exit 1; }
wait_strip "$out/SessionLock-2-locked.png" light
locked=$strip
kill -0 $pid || { echo "the program ended at the session lock"; exit 1; }
[ -z "$(xdotool search --onlyvisible --name "^Login$" 2>/dev/null)" ] ||
  { echo "the editor outlived the lock"; exit 1; }
unlock_window "$out/SessionLock-3-unlocked-again.png"
again=$strip
echo "left strip brightness: unlocked $unlocked, after the session lock $locked, unlocked again $again"
# The category pane of look style 1 is dark; the unlock frame is light grey.
awk -v a="$unlocked" -v b="$locked" -v c="$again" 'BEGIN { exit !(a < 0.4 && b > 0.6 && c < 0.4) }'
INSIDE
"$src/tests/scripts/with-xvfb" dbus-run-session -- bash ${LM_GUI_TRACE:+-x} "$tmp/inside.sh" \
  "$src" "$program" "$helper" "$vault" "$out" "$tmp"
