#!/usr/bin/env bash
# The README's run command under a real X server: `scripts/run <vault>` opens the main window
# locked on a vault made here; the first capture shows the unlock frame, the typed password and
# Enter unlock it, and the second capture shows the panes (the dark category pane on the left).
# Usage: gui_run_command.sh <source dir> <TervaLockmere> <lm_make_vault> <capture folder>
# Exit 77 (skipped) when Xvfb, xdotool or ImageMagick's import is missing.
set -euo pipefail
src=$1 program=$(realpath "$2") make_vault=$(realpath "$3") out=$4
. "$src/tests/shell/gui-session.sh"
gui_session Xvfb xdotool import convert
vault=$tmp/GuiRun.lmvault
"$make_vault" "$vault" "gui password" 3
mkdir -p "$out"

cat > "$tmp/inside.sh" <<'INSIDE'
set -euo pipefail
src=$1 program=$2 vault=$3 out=$4
# Only the program is started: the tree is built already.
LM_RUN_PREBUILT=1 LM_RUN_PROGRAM=$program "$src/scripts/run" "$vault" -no-update &
pid=$!
. "$src/tests/shell/close-agent.sh"
trap 'close_agent; kill $pid 2>/dev/null || true' EXIT
win=$(timeout 20 xdotool search --sync --onlyvisible --name "^Lockmere - GuiRun$" | head -1) ||
  { echo "the main window did not show"; exit 1; }
sleep 0.5
import -window root "$out/RunCommandLocked.png"
. "$src/tests/shell/gui-window.sh"
window_geometry "$win"
# The caption names the program and the vault once each, as the desktop shows it.
title=$(xdotool getwindowname "$win")
[ "$title" = "Lockmere - GuiRun" ] || { echo "caption \"$title\""; exit 1; }
# A first start opens at two thirds of the 1024x768 screen, or the frame's minimum where larger.
[ "$w" -ge 682 ] && [ "$h" -ge 512 ] || { echo "first start at ${w}x${h}"; exit 1; }
locked=$(strip_mean "$out/RunCommandLocked.png")
unlock_window "$out/RunCommandUnlocked.png"
unlocked=$strip
echo "left strip brightness: locked $locked, unlocked $unlocked"
# The unlock frame is light grey; the category pane of look style 1 is dark.
awk -v a="$locked" -v b="$unlocked" 'BEGIN { exit !(a > 0.6 && b < 0.4) }'
INSIDE
"$src/tests/scripts/with-xvfb" bash ${LM_GUI_TRACE:+-x} "$tmp/inside.sh" "$src" "$program" "$vault" "$out"
