#!/usr/bin/env bash
# Per-key cost of typing in the note editor, beside a bare text area, in the shell's web engine under
# Xvfb: both pages are shown by bench/shell/type_view.c, a WebKitGTK window set up as the shell's
# panel where GL is software (no accelerated compositing, the shell's own scheme). Keys come from
# xdotool as fast as it sends them; the figures are the web process's CPU time per key (steady under
# load) and the page's time per key from the first key's arrival to the last one's input, medians of
# interleaved rounds.
#   bash bench/typing.sh [PAGE_DIR]   (default dist/; give an older build to compare before/after)
# MQ_BENCH_RUNS sets the rounds (5), MQ_BENCH_KEYS the keys per round (60).
set -uo pipefail
cd "$(dirname "$0")/.."
page=$(realpath "${1:-dist}")
[ -f "$page/index.html" ] || { echo "bench/typing.sh: build the page first (npm run build)" >&2; exit 1; }
runs=${MQ_BENCH_RUNS:-5} keys=${MQ_BENCH_KEYS:-60}
work=$(mktemp -d)
pids=()
cleanup() { for p in "${pids[@]}"; do kill "$p" 2>/dev/null; done; wait 2>/dev/null; rm -rf "$work"; }
trap cleanup EXIT

cc -O2 -o "$work/type_view" bench/shell/type_view.c $(pkg-config --cflags --libs webkit2gtk-4.1) || exit 1
# The bare text area has the size and place of the editor's description field.
mkdir "$work/bare"
echo '<!doctype html><meta charset="utf-8"><title>bare</title><body style="margin:0"><textarea rows="6" style="margin:279px 0 0 290px;width:520px"></textarea>' \
  >"$work/bare/index.html"

disp=""
for n in $(seq 221 250); do
  [ ! -e "/tmp/.X11-unix/X$n" ] && [ ! -e "/tmp/.X$n-lock" ] && { disp=$n; break; }
done
export DISPLAY=:$disp
unset WAYLAND_DISPLAY DBUS_SESSION_BUS_ADDRESS
export XDG_RUNTIME_DIR=$work/run XDG_DATA_HOME=$work/data
mkdir -m 700 "$XDG_RUNTIME_DIR"
Xvfb "$DISPLAY" -screen 0 1920x1080x24 -nolisten tcp >/dev/null 2>&1 & pids+=($!)
for _ in $(seq 50); do xwininfo -root >/dev/null 2>&1 && break; sleep 0.1; done

median() { sort -n | awk '{a[NR]=$1} END {print (NR % 2) ? a[(NR+1)/2] : (a[NR/2] + a[NR/2+1]) / 2}'; }
cpu_ticks() { awk '{print $14 + $15}' "/proc/$1/stat"; }
tick_ms=$(awk -v hz="$(getconf CLK_TCK)" 'BEGIN {print 1000 / hz}')

# type_into DIR SETUP: opens DIR/index.html, runs SETUP (shell code, with `js` at hand) until it has
# focused the field, types the keys, and prints "<cpu ms per key> <wall ms per key>".
type_into() {
  local dir=$1 setup=$2 view wp text c0 deadline
  rm -rf "$XDG_DATA_HOME"
  coproc VIEW { exec "$work/type_view" "$dir" index.html 2>/dev/null; }
  view=$VIEW_PID
  js() { echo "$1" >&"${VIEW[1]}"; local r; read -t 30 -r r <&"${VIEW[0]}"; echo "$r"; }
  for _ in $(seq 100); do [ "$(js 'document.readyState')" = complete ] && break; sleep 0.2; done
  xdotool mousemove 1000 20
  eval "$setup"
  sleep 1
  # In-page clock: from the first key's arrival to the input of the last.
  js "window.__keys = []; addEventListener('input', () => __keys.push(performance.now()), true); addEventListener('keydown', () => { window.__first ??= performance.now(); }, true); 1" >/dev/null
  wp=$(pgrep -P "$view" -f WebKitWebProcess)
  text=$(head -c 4000 /dev/urandom | tr -dc 'a-z' | head -c "$keys")
  c0=$(cpu_ticks "$wp")
  xdotool type --delay 0 "$text"
  deadline=$((SECONDS + 120))
  until [ "$(js 'document.activeElement.value.length')" -ge "$keys" ] 2>/dev/null || ((SECONDS > deadline)); do sleep 0.02; done
  awk -v c="$(($(cpu_ticks "$wp") - c0))" -v t="$(js "(__keys[__keys.length - 1] - __first) / ($keys - 1)")" -v k="$keys" -v ms="$tick_ms" \
    'BEGIN {printf "%.1f %.1f\n", c * ms / k, t}'
  kill "$view" 2>/dev/null; wait "$view" 2>/dev/null
}
bare_setup='js "document.querySelector(\"textarea\").focus(); 1" >/dev/null'
# The create-mode editor, opened with "n" on a guest's first board, then the field.
editor_setup() {
  cat <<EOF
for _ in \$(seq 150); do [ "\$(js '!!document.querySelector("button.new-note:not([disabled])")')" = true ] && break; sleep 0.2; done
sleep 1; xdotool key n
for _ in \$(seq 100); do [ "\$(js 'document.activeElement.classList.contains("title")')" = true ] && break; sleep 0.2; done
sleep 0.5; js "document.querySelector('$1').focus(); 1" >/dev/null
EOF
}

declare -A cpu wall
for i in $(seq "$runs"); do
  for field in bare textarea.description input.title; do
    if [ "$field" = bare ]; then r=$(type_into "$work/bare" "$bare_setup"); else r=$(type_into "$page" "$(editor_setup "$field")"); fi
    cpu[$field]+="${r% *} " wall[$field]+="${r#* } "
  done
done
echo "uptime: $(uptime)"
echo "page: $page; $keys keys a round, $runs rounds"
b=$(printf '%s\n' ${cpu[bare]} | median) bw=$(printf '%s\n' ${wall[bare]} | median)
for field in textarea.description input.title; do
  e=$(printf '%s\n' ${cpu[$field]} | median) ew=$(printf '%s\n' ${wall[$field]} | median)
  printf 'per key, note editor %s: web process CPU %s ms, bare text area %s ms (%.2fx); in-page time %s ms, bare %s ms (%.2fx)\n' \
    "${field#*.}" "$e" "$b" "$(awk -v a="$e" -v b="$b" 'BEGIN {print a / b}')" "$ew" "$bw" "$(awk -v a="$ew" -v b="$bw" 'BEGIN {print a / b}')"
  echo "  runs (CPU ms): ${cpu[$field]}; bare ${cpu[bare]}"
done
echo "  (typing at 30 ms a key keeps up while the in-page time per key stays below 30 ms)"
