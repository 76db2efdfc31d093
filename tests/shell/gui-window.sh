# Sourced by the scripts that look at the real main window under a real X server: window_geometry
# reads the window's place and size into x, y, w and h, and strip_mean gives the mean grey of a
# strip over the window's left side in a capture: dark over the category pane, light over the
# unlock frame.
window_geometry() {
  read -r x y w h < <(xdotool getwindowgeometry --shell "$1" |
    awk -F= '/^X=|^Y=|^WIDTH=|^HEIGHT=/{printf "%s ", $2} END {print ""}')
}
strip_mean() {
  convert "$1" -crop "60x$((h / 2))+$((x + 20))+$((y + h / 3))" -colorspace Gray -format "%[fx:mean]" info:
}
# wait_strip CAPTURE dark|light: captures the screen into CAPTURE until the strip turns dark (the
# panes) or light (the unlock frame), for up to 30 s, as an unlock's key derivation takes its
# time on a loaded machine; the last mean is left in strip, for the caller to judge.
wait_strip() {
  local _
  for _ in $(seq 60); do
    import -window root "$1"
    strip=$(strip_mean "$1")
    if [ "$2" = dark ]; then
      awk -v m="$strip" 'BEGIN { exit !(m < 0.4) }' && return 0
    else
      awk -v m="$strip" 'BEGIN { exit !(m > 0.6) }' && return 0
    fi
    sleep 0.5
  done
}
# unlock_window CAPTURE: types the test vault's password into the window $win and waits, capturing
# into CAPTURE, for the panes to show; the last mean is left in strip.
unlock_window() {
  xdotool windowfocus --sync "$win" 2>/dev/null || true
  xdotool type --delay 20 "gui password"
  xdotool key Return
  wait_strip "$1" dark
}
