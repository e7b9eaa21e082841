#!/usr/bin/env bash
# Desktop shell figures under Xvfb, each beside a baseline of the bench's own: with no tray host, exec
# to a drawn panel (beside a bare WebKitGTK window drawing a page); then with an XEmbed tray, exec to
# tray icon (beside a bare status-icon program), idle memory of all the shell's processes with 100
# notes (beside a blank WebKitGTK window), and the time from the first tray click to a drawn panel on
# a fresh and on a warm profile. Needs the built shell (scripts/setup.sh).
set -uo pipefail
cd "$(dirname "$0")/.."
bin=$PWD/build/src/marblequill
[ -x "$bin" ] || { echo "bench/shell.sh: build first (scripts/setup.sh)" >&2; exit 1; }
work=$(mktemp -d)
pids=()
cleanup() { for p in "${pids[@]}"; do kill "$p" 2>/dev/null; done; wait 2>/dev/null; rm -rf "$work"; }
trap cleanup EXIT

cc -O2 -o "$work/probe" bench/shell/probe.c -lX11 -lXtst || exit 1
cc -O2 -o "$work/bare_icon" bench/shell/bare_icon.c $(pkg-config --cflags --libs gtk+-3.0) || exit 1
cc -O2 -o "$work/blank_view" bench/shell/blank_view.c $(pkg-config --cflags --libs webkit2gtk-4.1) || exit 1

disp=""
for n in $(seq 161 220); do
  [ ! -e "/tmp/.X11-unix/X$n" ] && [ ! -e "/tmp/.X$n-lock" ] && { disp=$n; break; }
done
export DISPLAY=:$disp
unset WAYLAND_DISPLAY DBUS_SESSION_BUS_ADDRESS
export XDG_RUNTIME_DIR=$work/run
mkdir -m 700 "$XDG_RUNTIME_DIR"
Xvfb "$DISPLAY" -screen 0 1920x1080x24 -nolisten tcp >/dev/null 2>&1 & pids+=($!)
for _ in $(seq 50); do xwininfo -root >/dev/null 2>&1 && break; sleep 0.1; done

median() { sort -n | awk '{a[NR]=$1} END {print (NR % 2) ? a[(NR+1)/2] : (a[NR/2] + a[NR/2+1]) / 2}'; }

# --- no tray host yet: exec to a drawn panel (the shell shows it at once), beside a bare WebKitGTK
# window drawing a small page; five runs each, alternating, on a profile the first run made.
export XDG_DATA_HOME=$work/no-tray XDG_CACHE_HOME=$work/no-tray-cache
page='<!doctype html><body style="margin:0;background:linear-gradient(135deg,#b6884f,#fdf07c)"><h1 style="font:48px sans-serif;color:#291c08">a page</h1>'
drawn_after() {  # drawn_after RX RY CMD...: ms from exec to a drawn 1100 x 400 area at RX,RY ("-" if never)
  local x=$1 y=$2 pid ms; shift 2
  read -r pid ms < <("$work/probe" start "$x" "$y" 1100 400 "$@")
  kill "$pid" 2>/dev/null
  while kill -0 "$pid" 2>/dev/null; do sleep 0.1; done
  echo "${ms:--}"
}
first=$(drawn_after 808 32 "$bin")
panel=() bare_page=()
for i in 1 2 3 4 5; do
  bare_page+=("$(drawn_after 0 0 "$work/blank_view" "$page")")
  panel+=("$(drawn_after 808 32 "$bin")")
done
b=$(printf '%s\n' "${bare_page[@]}" | median); s=$(printf '%s\n' "${panel[@]}" | median)
printf 'no tray host, exec to drawn panel: shell %s ms, bare WebKitGTK window drawing a page %s ms (%.2fx; goal: panel within 1 s)\n' \
  "$s" "$b" "$(awk -v a="$s" -v b="$b" 'BEGIN {print a / b}')"
echo "  runs: shell ${panel[*]}; bare ${bare_page[*]}; first start on a fresh profile ${first} ms"

trayer --edge top --align right --widthtype request --height 24 --SetDockType true >/dev/null 2>&1 & pids+=($!)
for _ in $(seq 50); do xwininfo -root -tree | grep -q '"trayer"' && break; sleep 0.1; done

# A process and all its descendants.
tree_pids() {
  local all=$1 p kids
  kids=$(pgrep -P "$1")
  while [ -n "$kids" ]; do
    all="$all $kids"
    kids=$(for p in $kids; do pgrep -P "$p"; done)
  done
  echo "$all"
}
# Sums the proportional set size (MiB) of a process and all its descendants.
pss_tree() {
  local p
  for p in $(tree_pids "$1"); do awk '/^Pss:/ {s += $2} END {print s + 0}' "/proc/$p/smaps_rollup" 2>/dev/null; done |
    awk '{s += $1} END {printf "%.0f", s / 1024}'
}
# Each process of a tree by name: "shell 49 (anon 31)  WebKitWebProcess 98 (anon 60) ...", in MiB.
pss_each() {
  local p name
  for p in $(tree_pids "$1"); do
    [ "$p" = "$1" ] && name=$2 || name=$(basename "$(tr '\0' ' ' <"/proc/$p/cmdline" | cut -d' ' -f1)")
    awk -v n="$name" '/^Pss:/ {a += $2} /^Pss_Anon:/ {b += $2} END {printf "%s %.0f (anon %.0f)  ", n, a / 1024, b / 1024}' \
      "/proc/$p/smaps_rollup" 2>/dev/null
  done
}
tray_xy() {
  xwininfo -root -tree | grep '("main-tray" "main-tray")' | head -1 | sed -E 's/.* \+(-?[0-9]+)\+(-?[0-9]+)$/\1 \2/'
}
panel_id() { xwininfo -root -tree | grep '("marblequill" "Marblequill")' | grep ' 1100x740+' | awk '{print $1}' | head -1; }
panel_mapped() { xwininfo -id "$(panel_id)" 2>/dev/null | grep -q IsViewable; }
quit_shell() {  # the running shell, by its pid
  kill "$1" 2>/dev/null; wait "$1" 2>/dev/null
}

# --- exec to tray icon, five runs each, alternating.
icon=() bare=()
for i in 1 2 3 4 5; do
  export XDG_DATA_HOME=$work/icon-$i XDG_CACHE_HOME=$work/icon-cache-$i
  bare+=("$("$work/probe" icon bench-tray "$work/bare_icon")"); pkill -f "$work/bare_icon"
  icon+=("$("$work/probe" icon main-tray "$bin")"); pkill -f "$bin"; sleep 0.5
done
b=$(printf '%s\n' "${bare[@]}" | median); s=$(printf '%s\n' "${icon[@]}" | median)
printf 'exec to tray icon: shell %s ms, bare status icon %s ms (%.2fx; goal <= 1.5x)\n' "$s" "$b" "$(awk -v a="$s" -v b="$b" 'BEGIN {print a / b}')"

# --- first click to a drawn panel, on a fresh profile and then warm (the same profile again).
export XDG_DATA_HOME=$work/profile XDG_CACHE_HOME=$work/profile-cache
frame() {  # starts the shell, waits for its icon and the page's load, clicks, prints ms to a drawn panel
  "$bin" >/dev/null 2>&1 & local sp=$!
  for _ in $(seq 100); do [ -n "$(tray_xy)" ] && break; sleep 0.1; done
  sleep 3  # the page loads while hidden
  local x y
  read -r x y < <(tray_xy)
  "$work/probe" frame $((x + 8)) $((y + 8)) 808 32 1100 400
  quit_shell "$sp"
}
fresh=$(frame)
warm=$(frame)
echo "first click to drawn panel: fresh profile ${fresh} ms, warm ${warm} ms (goal < 300 ms)"

# --- idle memory with 100 notes, beside a blank WebKitGTK window.
"$bin" >/dev/null 2>&1 & sp=$!
for _ in $(seq 100); do [ -n "$(tray_xy)" ] && break; sleep 0.1; done
sleep 3
read -r x y < <(tray_xy)
xdotool mousemove $((x + 8)) $((y + 8)) click 1
for _ in $(seq 50); do panel_mapped && break; sleep 0.1; done
sleep 1
for i in $(seq 1 100); do
  xdotool key n; sleep 0.5; xdotool type --delay 5 "note $i"; xdotool key Return; sleep 0.4
done
sleep 8
import -window root "$work/../shell-bench-100.png" 2>/dev/null
shell_pss=$(pss_tree "$sp")
shell_each=$(pss_each "$sp" shell)
# PSS splits a shared page among the processes that map it, so a program measured while another maps the
# same libraries counts less: each is measured alone, and once more both at the same moment.
"$work/blank_view" >/dev/null 2>&1 & bp=$!
sleep 8
blank_beside=$(pss_tree "$bp")
shell_beside=$(pss_tree "$sp")
quit_shell "$sp"
sleep 3
blank_pss=$(pss_tree "$bp")
blank_each=$(pss_each "$bp" blank)
kill "$bp"
printf 'idle memory (PSS, all processes), panel shown with 100 notes, each alone: shell %s MiB, blank WebKitGTK window %s MiB (%.2fx; goal <= 1.15x)\n' \
  "$shell_pss" "$blank_pss" "$(awk -v a="$shell_pss" -v b="$blank_pss" 'BEGIN {print a / b}')"
printf '  both at the same moment: shell %s MiB, blank %s MiB (%.2fx)\n' \
  "$shell_beside" "$blank_beside" "$(awk -v a="$shell_beside" -v b="$blank_beside" 'BEGIN {print a / b}')"
echo "  by process (PSS MiB): $shell_each"
echo "  blank window:         $blank_each"
