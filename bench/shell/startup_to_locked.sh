#!/usr/bin/env bash
# From process start to the locked main window shown, under xvfb-run, on a vault of 10,000
# items: the median of five starts, in milliseconds.
# Usage: startup_to_locked.sh <TervaLockmere> <lm_make_vault> [vault cache folder]
set -euo pipefail
program=$1 make_vault=$2 cache=${3:-${TMPDIR:-/tmp}/lm-bench-startup}
for tool in xvfb-run xdotool; do
  command -v "$tool" >/dev/null || { echo "skipped: $tool is missing"; exit 77; }
done
vault=$cache/Bench.lmvault
if [ ! -f "$cache/made" ]; then
  rm -rf "$cache" && mkdir -p "$cache"
  XDG_CONFIG_HOME=$cache/config "$make_vault" "$vault" "bench password" 10000
  touch "$cache/made"
fi
export QT_QPA_PLATFORM=xcb
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
cat > "$tmp/inside.sh" <<'INSIDE'
set -euo pipefail
program=$1 vault=$2 tmp=$3
times=()
for i in 1 2 3 4 5; do
  mkdir -m 700 -p "$tmp/run$i"
  start=$(date +%s%N)
  XDG_CONFIG_HOME=$tmp/config$i XDG_RUNTIME_DIR=$tmp/run$i "$program" "$vault" -no-update &
  pid=$!
  # xdotool's own --sync looks again only every half second, which would round every
  # start up to the next half second; a short loop of single searches resolves it.
  for ((try = 0; try < 4000; try++)); do
    xdotool search --onlyvisible --name "^Lockmere - Bench$" >/dev/null && break
    sleep 0.005
  done
  end=$(date +%s%N)
  kill $pid; wait $pid 2>/dev/null || true
  times+=($(( (end - start) / 1000000 )))
done
sorted=($(printf '%s\n' "${times[@]}" | sort -n))
echo "start to locked window shown (10,000 items): ${times[*]} ms; median ${sorted[2]} ms"
INSIDE
xvfb-run -a -s "-noreset -screen 0 1024x768x24" bash "$tmp/inside.sh" "$program" "$vault" "$tmp"
