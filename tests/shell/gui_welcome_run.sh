#!/usr/bin/env bash
# The README's run command on a fresh settings store under a real X server: the welcome window
# shows; "I am new to Lockmere" with the save dialog's default folder and a typed name and
# password makes a vault, which the main window opens locked; the password unlocks it.
# Captures: Welcome*.png in the capture folder.
# Usage: gui_welcome_run.sh <source dir> <TervaLockmere> <capture folder>
# Exit 77 (skipped) when Xvfb, xdotool or ImageMagick's import is missing.
set -euo pipefail
src=$1 program=$(realpath "$2") out=$3
. "$src/tests/shell/gui-session.sh"
gui_session Xvfb xdotool import
mkdir -p "$tmp/home/Documents" "$out"
export HOME=$tmp/home

cat > "$tmp/inside.sh" <<'INSIDE'
set -euo pipefail
src=$1 program=$2 out=$3 docs=$4
LM_RUN_PREBUILT=1 LM_RUN_PROGRAM=$program "$src/scripts/run" -no-update &
pid=$!
. "$src/tests/shell/close-agent.sh"
. "$src/tests/shell/gui-window.sh"
trap 'close_agent; kill $pid 2>/dev/null || true' EXIT
# xdotool dies of an X error when a window goes while it walks the tree, so a search is tried
# again until the time is up.
find_window() {
  local name=$1 end=$((SECONDS + $2)) found
  while ((SECONDS < end)); do
    found=$(xdotool search --onlyvisible --name "$name" 2>/dev/null | head -1) || true
    [ -n "$found" ] && { echo "$found"; return 0; }
    sleep 0.2
  done
  return 1
}
win=$(find_window "^Welcome to Lockmere$" 20) ||
  { echo "the welcome window did not show"; exit 1; }
sleep 1
import -window root "$out/WelcomeRun1.png"
focus_window "$win" || exit 1
# "I am new to Lockmere" is the default button. Each modal window takes the focus as it shows:
# the save dialog, then the new password's.
xdotool key Return
save=$(focused_window . 30 "$win") || exit 1
type_then "$docs/GuiMade" Return
focused_window . 30 "$win" "$save" >/dev/null || exit 1
sleep 0.5
import -window root "$out/WelcomeRun2.png"
type_then "new gui pass" Tab
type_then "new gui pass" Return
# The start-up's browser-extension question: No.
focused_window '^(Confirm|Lockmere)$' 60 >/dev/null || exit 1
xdotool key alt+n
main=$(find_window "^Lockmere - GuiMade" 30) ||
  { echo "the main window did not show"; exit 1; }
sleep 1.5
import -window root "$out/WelcomeRun3.png"
focus_window "$main" || exit 1
type_then "new gui pass" Return
sleep 2
import -window root "$out/WelcomeRun4.png"
test -d "$docs/GuiMade.tervakeychain"
INSIDE
"$src/tests/scripts/with-xvfb" bash "$tmp/inside.sh" "$src" "$program" "$out" "$tmp/home/Documents"
