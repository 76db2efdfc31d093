# Sourced by the scripts that look at the real main window under a real X server: window_geometry
# reads the window's place and size into x, y, w and h, and strip_mean gives the mean grey of a
# strip over the window's left side in a capture: dark over the category pane, light over the
# unlock frame. Keys are typed only into a window that has the focus (focus_window,
# focused_window), and no wait for a window or a program (wait_ended) is without a limit.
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
# focus_window WIN [SECONDS]: gives WIN the input focus and waits, 20 s unless told, until the
# server says it has it, so that keys typed next reach it; says so when it never gets it.
focus_window() {
  local end=$((SECONDS + ${2:-20}))
  until [ "$(xdotool getwindowfocus -f 2>/dev/null)" = "$1" ]; do
    ((SECONDS < end)) || { echo "the window $1 did not get the focus within ${2:-20} s" >&2; return 1; }
    xdotool windowfocus "$1" 2>/dev/null || true
    sleep 0.1
  done
}
# focused_window NAME SECONDS [WIN...]: waits until a window whose name matches the extended
# regex NAME, none of the WINs, has the input focus (as a modal window takes it when it shows),
# and prints its id; says what it waited for when none does within SECONDS.
focused_window() {
  local name=$1 limit=$2 end=$((SECONDS + $2)) focus
  shift 2
  while ((SECONDS < end)); do
    focus=$(xdotool getwindowfocus -f 2>/dev/null) || focus=
    if [ -n "$focus" ] && [[ " $* " != *" $focus "* ]] &&
      xdotool getwindowname "$focus" 2>/dev/null | grep -Eq -- "$name"; then
      echo "$focus"
      return 0
    fi
    sleep 0.1
  done
  echo "no window named $name had the focus within $limit s" >&2
  return 1
}
# type_then TEXT KEY...: types TEXT, then the KEYs, in one xdotool run: a loaded server was seen
# to lose the first key of a second run started as the first ended.
type_then() {
  local keys=() c i text=$1
  shift
  for ((i = 0; i < ${#text}; i++)); do
    c=${text:i:1}
    case $c in
      ' ') keys+=(space) ;;
      /) keys+=(slash) ;;
      .) keys+=(period) ;;
      -) keys+=(minus) ;;
      _) keys+=(underscore) ;;
      *) keys+=("$c") ;;
    esac
  done
  xdotool key --delay 20 "${keys[@]}" "$@"
}
# unlock_window CAPTURE: types the test vault's password into the window $win and waits, capturing
# into CAPTURE, for the panes to show; the last mean is left in strip.
unlock_window() {
  focus_window "$win" || exit 1
  type_then "gui password" Return
  wait_strip "$1" dark
}
# wait_ended PID SECONDS: waits at most SECONDS for the child PID to end and gives its status; one
# still running then is killed, and the wait fails saying so.
wait_ended() {
  local end=$((SECONDS + $2)) state
  while state=$(ps -o stat= -p "$1" 2>/dev/null) && [ -n "$state" ] && [ "${state:0:1}" != Z ]; do
    ((SECONDS < end)) || {
      echo "the program $1 did not end within $2 s" >&2
      kill -9 "$1" 2>/dev/null
      wait "$1" 2>/dev/null
      return 124
    }
    sleep 0.1
  done
  wait "$1"
}
