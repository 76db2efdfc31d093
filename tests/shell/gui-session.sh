# Sourced by the scripts that run the real main program under a real X server. gui_session
# skips the run (exit 77) when one of the named tools is missing, else makes $tmp, removed at
# exit, with a settings store and a private runtime folder of the run's own, and asks Qt for a
# real window on the X server whatever the widget tests around use.
gui_session() {
  local tool
  for tool in "$@"; do
    command -v "$tool" >/dev/null || { echo "skipped: $tool is missing"; exit 77; }
  done
  tmp=$(mktemp -d)
  trap 'rm -rf "$tmp"' EXIT
  mkdir -m 700 "$tmp/run"
  export XDG_CONFIG_HOME=$tmp/config XDG_RUNTIME_DIR=$tmp/run QT_QPA_PLATFORM=xcb
}
