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
