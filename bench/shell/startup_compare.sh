#!/usr/bin/env bash
# Start-up of several programs taken in turns under one xvfb-run server, so that a loaded
# machine weighs on all of them alike: from process start to a visible window named
# "Lockmere - Bench", the median of the rounds for each program, in milliseconds.
# Usage: startup_compare.sh <lm_make_vault> <rounds> <program>...
set -euo pipefail
make_vault=$1 rounds=$2
shift 2
cache=${TMPDIR:-/tmp}/lm-bench-startup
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
vault=$1 tmp=$2 rounds=$3
shift 3
declare -A times
for ((i = 1; i <= rounds; i++)); do
  for ((p = 1; p <= $#; p++)); do
    program=${!p}
    run=$tmp/run$i-$p
    mkdir -m 700 -p "$run"
    start=$(date +%s%N)
    XDG_CONFIG_HOME=$run/config XDG_RUNTIME_DIR=$run "$program" "$vault" -no-update &
    pid=$!
    # xdotool's own --sync looks again only every half second, which would round every
    # start up to the next half second; a short loop of single searches resolves it.
    for ((try = 0; try < 4000; try++)); do
      xdotool search --onlyvisible --name "^Lockmere - Bench$" >/dev/null && break
      sleep 0.005
    done
    end=$(date +%s%N)
    kill $pid; wait $pid 2>/dev/null || true
    times[$p]="${times[$p]:-} $(( (end - start) / 1000000 ))"
  done
done
for ((p = 1; p <= $#; p++)); do
  sorted=($(printf '%s\n' ${times[$p]} | sort -n))
  echo "${!p}:${times[$p]} ms; median ${sorted[$(( ${#sorted[@]} / 2 ))]} ms"
done
INSIDE
xvfb-run -a -s "-noreset -screen 0 1024x768x24" bash "$tmp/inside.sh" "$vault" "$tmp" "$rounds" "$@"
