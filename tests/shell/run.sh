#!/usr/bin/env bash
# Drives the built shell under Xvfb with a tray host: start-up state, the tray icon's clicks, the
# hide rules, quitting from the menu or by a signal, storage across a restart, and placement.
# Screenshots land in build/shell-test/. Exits non-zero when a check fails.
set -uo pipefail
cd "$(dirname "$0")/../.."
root=$PWD
bin=$root/build/src/marblequill
shots=$root/build/shell-test
[ -x "$bin" ] || { echo "shell: $bin is missing; build first" >&2; exit 1; }
for tool in Xvfb trayer openbox xdotool xwininfo import cc python3 dbus-daemon gdbus pkg-config; do
  command -v "$tool" >/dev/null || { echo "shell: $tool is missing" >&2; exit 1; }
done

work=$(mktemp -d)
mkdir -p "$shots" "$work/data"
xvfb_pid="" trayer_pid="" shell_pid="" other_pid="" watcher_pid="" bus_pid="" wm_pid="" stalled_pid=""
cleanup() {
  [ -n "$wm_pid" ] && kill -CONT "$wm_pid" 2>/dev/null
  [ -n "$stalled_pid" ] && kill -CONT "$stalled_pid" 2>/dev/null
  for p in $other_pid $shell_pid $watcher_pid $bus_pid $wm_pid $trayer_pid $xvfb_pid; do
    kill "$p" 2>/dev/null && wait "$p" 2>/dev/null
  done
  rm -rf "$work"
}
trap cleanup EXIT

passed=0 failed=0
check() {  # check <name> <command...>
  local name=$1; shift
  if "$@"; then
    passed=$((passed + 1)); echo "  ok   $name"
  else
    failed=$((failed + 1)); echo "  FAIL $name"
  fi
}
# Retries a command for up to $1 seconds.
within() {
  local deadline=$((SECONDS + $1)); shift
  until "$@"; do
    ((SECONDS >= deadline)) && return 1
    sleep 0.2
  done
}

# A display nobody uses.
disp=""
for n in $(seq 91 160); do
  if [ ! -e "/tmp/.X11-unix/X$n" ] && [ ! -e "/tmp/.X$n-lock" ]; then disp=$n; break; fi
done
[ -n "$disp" ] || { echo "shell: no free display" >&2; exit 1; }
export DISPLAY=:$disp
unset WAYLAND_DISPLAY
Xvfb "$DISPLAY" -screen 0 1920x1080x24 -nolisten tcp >"$work/xvfb.log" 2>&1 &
xvfb_pid=$!
within 10 xwininfo -root >/dev/null 2>&1 || { echo "shell: Xvfb did not start" >&2; exit 1; }
trayer --edge top --align right --widthtype request --height 24 --SetDockType true >"$work/trayer.log" 2>&1 &
trayer_pid=$!
within 10 bash -c 'xwininfo -root -tree | grep -q "\"panel\": (\"panel\" \"trayer\")"' || { echo "shell: trayer did not start" >&2; exit 1; }

cc -o "$work/xclose" tests/shell/xclose.c -lX11 || exit 1
cc -o "$work/sni_watcher" tests/shell/sni_watcher.c $(pkg-config --cflags --libs gio-2.0) || exit 1

# No session bus but the one a section starts itself, and runtime files inside the work folder.
unset DBUS_SESSION_BUS_ADDRESS
export XDG_RUNTIME_DIR=$work/run
mkdir -m 700 "$XDG_RUNTIME_DIR"

export XDG_DATA_HOME=$work/data XDG_CACHE_HOME=$work/cache
start_shell() {
  "$bin" >"$work/shell.log" 2>&1 &
  shell_pid=$!
}
tray_line() { xwininfo -root -tree | grep '("main-tray" "main-tray")'; }
# The main window: the shell's largest top level (not its 10 x 10 group leader or a menu); its size
# follows the screen.
main_id() {
  xwininfo -root -tree | grep '("marblequill" "Marblequill")' |
    sed -E 's/^ *(0x[0-9a-f]+) .* ([0-9]+)x([0-9]+)[+-][0-9]+[+-][0-9]+ +[+-][0-9]+[+-][0-9]+ *$/\2 \3 \1/' |
    awk 'NF == 3 {print $1 * $2, $3}' | sort -n | tail -1 | awk '{print $2}'
}
# The shell's other top levels: its menus and popups.
popup_ids() {
  local main
  main=$(main_id)
  xwininfo -root -tree | grep '("marblequill" "Marblequill")' | grep -v ' 10x10+' | awk '{print $1}' | grep -v -x "$main"
}
# Guarded: xwininfo without an id waits for someone to click a window.
map_state() {
  local id
  id=$(main_id)
  [ -n "$id" ] && xwininfo -id "$id" 2>/dev/null | awk -F': ' '/Map State/ {print $2}'
}
is_mapped() { [ "$(map_state)" = IsViewable ]; }
is_unmapped() { [ "$(map_state)" = IsUnMapped ]; }
tray_click() {  # tray_click <button>
  local x y
  read -r x y < <(tray_line | sed -E 's/.* \+(-?[0-9]+)\+(-?[0-9]+)$/\1 \2/')
  xdotool mousemove $((x + 8)) $((y + 8)) click "$1"
}
shell_alive() { kill -0 "$shell_pid" 2>/dev/null; }
geometry() { xwininfo -id "$(main_id)" | awk -F': *' '/Absolute upper-left X/ {x=$2} /Absolute upper-left Y/ {y=$2} /^ *Width/ {w=$2} END {print x, y, w}'; }
at_top_right() {
  local x y w
  read -r x y w < <(geometry)
  [ "$y" -eq 32 ] && [ $((x + w)) -eq $((1920 - 12)) ]
}
# The page has drawn when the window's area holds more than a handful of colours.
page_drawn() {
  local x y w
  read -r x y w < <(geometry)
  import -window root "$work/root.png" 2>/dev/null || return 1
  local colours
  colours=$(convert "$work/root.png" -crop "${w}x400+${x}+${y}" -format %k info: 2>/dev/null || echo 0)
  [ "$colours" -gt 50 ]
}
# The tray menu: the shell's only top level besides the main window and its group leader.
menu_id() {
  local id
  for id in $(popup_ids); do
    xwininfo -id "$id" | grep -q 'Map State: IsViewable' && { echo "$id"; return 0; }
  done
  return 1
}
menu_open() { menu_id >/dev/null; }
menu_closed() { ! menu_id >/dev/null; }
quit_from_menu() {
  tray_click 3
  # Soon after the last key, so that the page still holds what was typed (its autosave waits 0.7 s).
  local deadline=$((SECONDS + 5))
  until menu_open; do
    ((SECONDS >= deadline)) && return 1
    sleep 0.05
  done
  local menu mx my mw mh
  menu=$(menu_id)
  read -r mx my mw mh < <(xwininfo -id "$menu" | awk -F': *' '/Absolute upper-left X/ {x=$2} /Absolute upper-left Y/ {y=$2} /^ *Width/ {w=$2} /^ *Height/ {h=$2} END {print x, y, w, h}')
  # "Quit Marblequill" is the last item.
  xdotool mousemove $((mx + mw / 2)) $((my + mh - 10)) click 1
}
# Waits (up to 10 s) for the shell to end and puts its exit status in $status. Run it in this shell,
# never in $(...): only the shell that started the process can collect its status.
status=""
await_exit() {
  local deadline=$((SECONDS + 10))
  status=running
  while ((SECONDS < deadline)); do
    if ! kill -0 "$shell_pid" 2>/dev/null || [ "$(ps -o stat= -p "$shell_pid" 2>/dev/null | cut -c1)" = Z ]; then
      wait "$shell_pid"; status=$?
      shell_pid=""
      return
    fi
    sleep 0.2
  done
}
stored_items() {
  python3 - "$XDG_DATA_HOME/marblequill/localstorage" <<'EOF'
import glob, os, sqlite3, sys
for path in sorted(glob.glob(os.path.join(sys.argv[1], "marblequill_localhost_*.localstorage"))):
    db = sqlite3.connect(path)
    for key, value in db.execute("select key, value from ItemTable order by key"):
        print(key, value.decode("utf-16-le") if isinstance(value, bytes) else value)
EOF
}

share_of() {  # share_of <w>x<h>+<x>+<y> (inside the panel) <colour> [fuzz]: the part of that area in that colour
  local x y w
  read -r x y w < <(geometry)
  import -window root "$work/screen.png" 2>/dev/null || { echo 0; return; }
  local area=$1 dx dy
  dx=${area#*+}; dy=${dx#*+}; dx=${dx%%+*}
  convert "$work/screen.png" -crop "${area%%+*}+$((x + dx))+$((y + dy))" -fuzz "${3:-8%}" -fill white -opaque "$2" \
    -fill black +opaque white -format '%[fx:mean]' info: 2>/dev/null || echo 0
}
more_than() { awk -v s="$1" -v t="$2" 'BEGIN { exit !(s > t) }'; }
# The "Done" column (the right third of the page, below the column titles) holds note paper.
done_has_note() {
  local x y w
  read -r x y w < <(geometry)
  more_than "$(share_of "$((w / 3 - 40))x260+$((w * 2 / 3 + 20))+140" '#fdf07c' 12%)" 0.15
}
done_is_empty() { ! done_has_note; }
# Drags the first "To do" note (the starter "drag me to done") across into "Done".
drag_first_note_to_done() {
  local x y w i
  read -r x y w < <(geometry)
  xdotool mousemove $((x + 110)) $((y + 230)) mousedown 1
  for i in $(seq 1 12); do
    xdotool mousemove $((x + 110 + i * (w * 5 / 6 - 110) / 12)) $((y + 230))
    sleep 0.05
  done
  xdotool mouseup 1
}

echo "shell: display $DISPLAY"
start_shell
check "the tray icon appears after start" within 15 bash -c "xwininfo -root -tree | grep -q '(\"main-tray\" \"main-tray\")'"
check "the main window exists but is unmapped" within 5 is_unmapped
import -window root "$shots/1-start.png"

tray_click 1
check "a primary click shows the window" within 5 is_mapped
check "the window sits 12 from the right edge and 32 from the top" at_top_right
check "the page is drawn from the embedded table" within 20 page_drawn
import -window root "$shots/2-shown.png"

tray_click 1
check "a second primary click hides it" within 5 is_unmapped

tray_click 1
within 5 is_mapped
tray_click 3
check "a secondary click opens the menu" within 5 menu_open
check "the open menu leaves the window shown" is_mapped
xdotool key Escape
within 5 menu_closed
check "closing the menu leaves the window shown" is_mapped
xmessage -geometry 300x100+100+600 "another application" &
other_pid=$!
within 5 bash -c 'xwininfo -root -tree | grep -q "another application\|xmessage"'
xdotool windowfocus "$(xwininfo -root -tree | grep -i '"xmessage"' | awk '{print $1}' | head -1)" 2>/dev/null
check "focusing another window hides it" within 5 is_unmapped
kill "$other_pid" 2>/dev/null; wait "$other_pid" 2>/dev/null; other_pid=""

tray_click 1
within 5 is_mapped
"$work/xclose" "$(main_id)"
check "a close request hides it" within 5 is_unmapped
sleep 0.5
check "the process lives on after a close request" shell_alive

check "the data folder is private to its owner" test "$(stat -c %a "$XDG_DATA_HOME/marblequill")" = 700
"$bin" >"$work/second.log" 2>&1 &
second_pid=$!
second_status=running
for _ in $(seq 1 50); do kill -0 "$second_pid" 2>/dev/null || break; sleep 0.2; done
kill -0 "$second_pid" 2>/dev/null && kill "$second_pid"
wait "$second_pid"; second_status=$?
check "a second start exits 0" test "$second_status" = 0
check "a second start shows the running one's panel" within 5 is_mapped
check "a second start makes no second tray icon" test "$(tray_line | awk '{print $1}' | sort -u | wc -l)" = 1

within 5 is_mapped || tray_click 1
within 5 is_mapped && within 20 page_drawn
check "the board starts with nothing in Done" done_is_empty
drag_first_note_to_done
sleep 1  # let the drop land: mid-drag the card is over "Done" too
check "a note dragged into Done shows there" within 5 done_has_note
import -window root "$shots/4-dragged.png"

# The page's own context menu: in a text field only, with the editing items, and it keeps the panel.
popup_height() {  # height of a mapped popup of the shell other than the tray menu, if any
  local id
  for id in $(popup_ids); do
    xwininfo -id "$id" | grep -q 'Map State: IsViewable' && { xwininfo -id "$id" | awk -F': *' '/^ *Height/ {print $2}'; return 0; }
  done
  return 1
}
read -r px py pw < <(geometry)
xdotool key n
sleep 1.5
xdotool type --delay 20 "hello"
xdotool mousemove $((px + 322)) $((py + 258)) click 3
check "a right-click in a note's title opens a short editing menu" within 5 bash -c "h=\$($(declare -f popup_height popup_ids main_id); popup_height) && [ \"\$h\" -lt 160 ]"
import -window root "$shots/5-context-menu.png"
check "the context menu leaves the panel shown" is_mapped
xdotool key Escape
sleep 0.5
check "closing the context menu leaves the panel shown" is_mapped
xdotool key Escape
sleep 0.5
xdotool mousemove $((px + 550)) $((py + 650)) click 3
sleep 1
check "a right-click on the board opens no menu" bash -c "! ($(declare -f popup_height popup_ids main_id); popup_height)"
check "and leaves the panel shown" is_mapped

# A sketch drawn with the mouse becomes a sketch note.
stored_sketch() { python3 tests/shell/find_bytes.py "$XDG_DATA_HOME/marblequill" '<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 '; }
pad_open() { more_than "$(share_of 1000x500+50+100 '#f5e878')" 0.8; }       # the pad's paper fills the panel
pad_has_ink() { more_than "$(share_of 340x160+280+290 '#291c08')" 0.01; }   # the stroke's dark ink
xdotool key n
sleep 1.5
xdotool type --delay 20 "cat"
sleep 0.5  # the last key reaches the page through the input method; a click at once can overtake it
xdotool mousemove $((px + 622)) $((py + 174)) click 1  # the editor's "sketch"
check "the editor's \"sketch\" opens the sketch pad" within 10 pad_open
xdotool mousemove $((px + 300)) $((py + 300)) mousedown 1
for i in $(seq 1 15); do
  xdotool mousemove $((px + 300 + i * 20)) $((py + 300 + i * 8))
  sleep 0.03
done
xdotool mouseup 1
check "a mouse stroke draws on the pad" within 5 pad_has_ink
xdotool mousemove $((px + 1035)) $((py + 31)) click 1  # "save note"
check "the stroke is saved as a sketch note" within 15 stored_sketch
import -window root "$shots/6-sketch-note.png"

# Typing in the notebook, then "quit" before its autosave: the page saves the words typed last first.
stored_text() { python3 tests/shell/find_bytes.py "$XDG_DATA_HOME/marblequill" "$1"; }
scribble_shown() { more_than "$(share_of 100x20+827+416 '#2a1c08')" 0.5; }  # the drawer's dark "start scribbling"
scribble_gone() { ! scribble_shown; }
xdotool mousemove $((px + 808)) $((py + 36)) click 1   # the header's notebook
# The drawer's code comes on its first use, later on a busy machine: a click before it is drawn would go to the board.
check "the header's notebook opens the drawer" within 10 scribble_shown
xdotool mousemove $((px + 877)) $((py + 425)) click 1  # "start scribbling": a first page, its title focused
check "\"start scribbling\" opens a first page" within 10 scribble_gone
sleep 0.5
before=$(stored_items)
xdotool type --delay 30 "zebra quill words"
quit_from_menu
await_exit
check "\"Quit Marblequill\" ends the process with status 0" test "$status" = 0
check "what was typed in the notebook just before quitting is stored" stored_text "zebra quill words"

check "the page wrote to local storage" test -n "$before"
start_shell
within 15 bash -c "xwininfo -root -tree | grep -q '(\"main-tray\" \"main-tray\")'"
tray_click 1
within 5 is_mapped && within 20 page_drawn
import -window root "$shots/3-restarted.png"
check "the dragged note is still in Done after a restart" within 10 done_has_note
check "the sketch note is still stored after a restart" stored_sketch
check "and the notebook's words" stored_text "zebra quill words"
read -r px py pw < <(geometry)
# Fast typing: the web view hands a click to the page ahead of keys the page has not taken yet, so
# a page slower than the typing loses the end of the text when "create" follows at once. The text
# holds no n, b or digit: a key that came after the editor closed would be a board shortcut.
fast_text="the quick red fox jumps over a lazy dog."
typed_kept() {  # the whole text is in a stored note; else says how much of it is
  local k
  python3 tests/shell/find_bytes.py "$XDG_DATA_HOME/marblequill" "$fast_text" && return 0
  for ((k = ${#fast_text} - 1; k > 0; k--)); do
    python3 tests/shell/find_bytes.py "$XDG_DATA_HOME/marblequill" "${fast_text:0:k}" && break
  done
  echo "    kept $k of ${#fast_text}"
  return 1
}
xdotool key n
sleep 1.5
xdotool type --delay 30 "fast"
xdotool key Tab
xdotool type --delay 30 "$fast_text"
sleep 0.4
xdotool mousemove $((px + 787)) $((py + 563)) click 1  # the editor's "create"
sleep 3
check "40 keys typed at 30 ms each, then \"create\": all 40 are in the note" typed_kept
import -window root "$shots/3b-fast-typing.png"
# A note open in the editor with a new title, then "quit": the title is kept, as closing would.
xdotool mousemove $((px + 110)) $((py + 230)) click 1  # the first note in "To do"
sleep 1.5
xdotool key ctrl+a
xdotool type --delay 30 "heron title"
quit_from_menu
await_exit
check "quitting with the editor open ends with status 0 too" test "$status" = 0
check "and keeps the title typed in it" stored_text "heron title"
after=$(stored_items)
keep_all() {  # every item of the first run is still there with its value
  [ -n "$before" ] || return 1
  local missing
  missing=$(comm -23 <(echo "$before" | sort) <(echo "$after" | sort))
  [ -z "$missing" ] || { echo "    lost: $missing"; return 1; }
}
check "local storage survives a restart" keep_all

check "the web view's cache is under \$XDG_CACHE_HOME, not among the data" \
  bash -c '[ -n "$(ls -A "$XDG_CACHE_HOME/marblequill")" ] && [ ! -e "$XDG_DATA_HOME/marblequill/cache" ]'
check "and private to its owner" test "$(stat -c %a "$XDG_CACHE_HOME/marblequill")" = 700

# A normal start and quit says nothing on stderr.
check "stderr stays quiet on a normal start and quit" test ! -s "$work/shell.log"

# --- A status-notifier host on a private session bus, and no XEmbed tray.
kill "$trayer_pid" 2>/dev/null; wait "$trayer_pid" 2>/dev/null; trayer_pid=""
read -r bus_address bus_pid < <(dbus-daemon --session --fork --print-address=1 --print-pid=1 | tr '\n' ' ')
export DBUS_SESSION_BUS_ADDRESS=$bus_address
"$work/sni_watcher" >"$work/watcher.log" &
watcher_pid=$!
within 5 grep -q '^ready' "$work/watcher.log"
start_shell
check "the icon registers with the status-notifier watcher" within 10 grep -q '^registered' "$work/watcher.log"
item=$(awk '/^registered/ {print $2; exit}' "$work/watcher.log")
sni() { gdbus call --session --dest "$item" "$@"; }
layout=$(sni --object-path /MenuBar --method com.canonical.dbusmenu.GetLayout -- 0 -1 '@as []' 2>&1)
check "its menu offers show and quit" bash -c '[[ $1 == *"Show Marblequill"* && $1 == *"Quit Marblequill"* ]]' _ "$layout"
sni --object-path /StatusNotifierItem --method org.kde.StatusNotifierItem.Activate 0 0 >/dev/null
check "an activation shows the panel" within 5 is_mapped
check "the panel is drawn" within 20 page_drawn
sni --object-path /StatusNotifierItem --method org.kde.StatusNotifierItem.Activate 0 0 >/dev/null
check "a second activation hides it" within 5 is_unmapped
sni --object-path /MenuBar --method com.canonical.dbusmenu.Event 3 clicked '<"">' 0 >/dev/null
await_exit
check "its \"Quit Marblequill\" ends the process with status 0" test "$status" = 0
check "stderr stays quiet with a status-notifier host" test ! -s "$work/shell.log"

# --- A watcher whose host never comes: the shell waits for one, 8 s from making its icon (whose
# window stands unembedded meanwhile), then shows the panel. Where nothing could take the icon (the
# sections below) the panel must come sooner than that; the figures come from this same run, so a
# loaded machine slows both, and bench/shell.sh has the precise ones.
now_us() { echo "${EPOCHREALTIME//[.,]/}"; }
icon_made() { tray_line >/dev/null; }
shown_after_icon() {  # puts the ms from the icon's window to the mapped panel in $shown_ms
  shown_ms=""
  within 25 icon_made || return 1
  icon_seen=$(now_us)
  within 25 is_mapped || return 1
  shown_ms=$((($(now_us) - icon_seen) / 1000))
}
kill "$watcher_pid" 2>/dev/null; wait "$watcher_pid" 2>/dev/null
"$work/sni_watcher" --no-host >"$work/watcher.log" &
watcher_pid=$!
within 5 grep -q '^ready' "$work/watcher.log"
start_shell
shown_after_icon
waited_ms=${shown_ms:-0}
check "with a watcher but no host the panel waits for one (${waited_ms} ms after the icon)" test "$waited_ms" -ge 6500
check "then shows, saying no tray took the icon" grep -q 'no system tray took the icon' "$work/shell.log"
kill "$shell_pid" 2>/dev/null; wait "$shell_pid" 2>/dev/null; shell_pid=""
kill "$watcher_pid" "$bus_pid" 2>/dev/null; wait "$watcher_pid" 2>/dev/null; watcher_pid="" bus_pid=""
unset DBUS_SESSION_BUS_ADDRESS
# The accessibility bus that came with the session bus is gone too; its address must not linger.
xprop -root -remove AT_SPI_BUS 2>/dev/null

# --- Neither kind of tray: one line on stderr, and the panel shows by itself.
sooner_than_waiting() { [ -n "$shown_ms" ] && ((shown_ms + 1000 < waited_ms)); }
start_shell
shown_after_icon
check "with no tray at all the panel shows by itself" within 25 is_mapped
check "and says so in one line" test "$(grep -c 'no system tray' "$work/shell.log")" = 1
check "it comes at once, not after the wait for a tray (${shown_ms:-?} ms after the icon)" sooner_than_waiting
check "and the line says it shows the panel now" grep -q 'showing the panel now' "$work/shell.log"
check "the panel is drawn" within 20 page_drawn
import -window root "$shots/7-no-tray.png"
"$work/xclose" "$(main_id)"
check "closed, it hides" within 5 is_unmapped
# The wait began with the icon; its timer may fire up to a second late.
sleep "$(awk -v ms="$((9500 - ($(now_us) - icon_seen) / 1000))" 'BEGIN { print (ms > 0) ? ms / 1000 : 0 }')"
check "it stays hidden once the wait for a tray is over" is_unmapped
check "and nothing more is said of the tray" test "$(grep -c 'no system tray' "$work/shell.log")" = 1
in_tray() {  # the icon's window lies inside trayer's panel
  local ix iy px py pw ph
  read -r ix iy < <(tray_line | sed -E 's/.* \+(-?[0-9]+)\+(-?[0-9]+)$/\1 \2/')
  read -r pw ph px py < <(xwininfo -root -tree | grep '("panel" "trayer")' | sed -E 's/.* ([0-9]+)x([0-9]+)\+(-?[0-9]+)\+(-?[0-9]+) .*/\1 \2 \3 \4/')
  [ -n "$ix" ] && [ -n "$px" ] && ((ix >= px && ix < px + pw && iy >= py && iy < py + ph))
}
trayer --edge top --align right --widthtype request --height 24 --SetDockType true >"$work/trayer.log" 2>&1 &
trayer_pid=$!
check "a tray that starts later takes the icon" within 10 in_tray
tray_click 1
check "and a click on it there shows the panel" within 5 is_mapped
kill "$shell_pid" 2>/dev/null; wait "$shell_pid" 2>/dev/null; shell_pid=""
kill "$trayer_pid" 2>/dev/null; wait "$trayer_pid" 2>/dev/null; trayer_pid=""

# --- A session bus without a watcher, and no XEmbed tray: the panel at once, and a watcher that
# starts later gets the icon.
read -r bus_address bus_pid < <(dbus-daemon --session --fork --print-address=1 --print-pid=1 | tr '\n' ' ')
export DBUS_SESSION_BUS_ADDRESS=$bus_address
start_shell
shown_after_icon
check "with a bus but no watcher the panel comes at once too (${shown_ms:-?} ms after the icon)" sooner_than_waiting
check "and the line says so" grep -q 'showing the panel now' "$work/shell.log"
"$work/sni_watcher" >"$work/watcher.log" &
watcher_pid=$!
check "a watcher that starts later gets the icon" within 10 grep -q '^registered' "$work/watcher.log"
kill "$shell_pid" 2>/dev/null; wait "$shell_pid" 2>/dev/null; shell_pid=""
kill "$watcher_pid" "$bus_pid" 2>/dev/null; wait "$watcher_pid" 2>/dev/null; watcher_pid="" bus_pid=""
unset DBUS_SESSION_BUS_ADDRESS
xprop -root -remove AT_SPI_BUS 2>/dev/null

# --- A program without its web-engine module fails at start, before any icon.
mkdir "$work/lone"
cp "$bin" "$work/lone/marblequill"
# (The subshell keeps bash's own "Aborted" line out of the test's output.)
lone_status=$( (XDG_DATA_HOME=$work/lone-data timeout 20 "$work/lone/marblequill" >"$work/lone.log" 2>&1; echo $?) 2>/dev/null)
check "without its web engine the program ends abnormally" test "$lone_status" -gt 128
check "and names what is missing" grep -q "web engine .*libmarblequill-web.so is missing" "$work/lone.log"

# --- Installed into a prefix: the program on the path with its engine beside it, a desktop entry that
# validates, the icons in the theme's folders; the installed program starts.
prefix=$work/prefix
cmake --install build --prefix "$prefix" >"$work/install.log" 2>&1
check "cmake --install puts the program under the prefix" test -x "$prefix/bin/marblequill"
check "its desktop entry validates" desktop-file-validate "$prefix/share/applications/marblequill.desktop"
check "the entry starts it by name, with its icon" \
  bash -c 'grep -qx Exec=marblequill "$1" && grep -qx Icon=marblequill "$1"' _ "$prefix/share/applications/marblequill.desktop"
icons_in_theme() {
  local size
  for size in 32x32 128x128 256x256; do
    [ "$(identify -format %wx%h "$prefix/share/icons/hicolor/$size/apps/marblequill.png" 2>/dev/null)" = "$size" ] || return 1
  done
}
check "icons of 32, 128 and 256 pixels in the hicolor theme" icons_in_theme
PATH="$prefix/bin:$PATH" marblequill >"$work/installed.log" 2>&1 &
shell_pid=$!
check "the installed program starts and finds its web engine" within 15 icon_made
check "and says nothing of a missing engine" bash -c '! grep -q "web engine" "$1"' _ "$work/installed.log"
kill "$shell_pid" 2>/dev/null; wait "$shell_pid" 2>/dev/null; shell_pid=""

# --- Start-up in surroundings that cannot work: the reason in one line, and exit status 1 (no crash).
env_status() {  # env_status <log> <env assignments...>: runs the program with them, puts its status in $status
  local log=$1; shift
  status=$( (env "$@" timeout 20 "$bin" >"$log" 2>&1; echo $?) 2>/dev/null)
}
env_status "$work/env.log" -u DISPLAY
check "with no display at all it exits with status 1 ($status)" test "$status" = 1
check "and says it cannot open the display" grep -q "error while running application: cannot open the display" "$work/env.log"
absent=""
for n in $(seq 161 200); do [ ! -e "/tmp/.X11-unix/X$n" ] && [ ! -e "/tmp/.X$n-lock" ] && { absent=$n; break; }; done
env_status "$work/env.log" DISPLAY=":$absent"
check "with a display that isn't there it exits with status 1 ($status)" test "$status" = 1
check "and says it cannot open the display" grep -q "error while running application: cannot open the display" "$work/env.log"
touch "$work/a-file"
env_status "$work/env.log" XDG_DATA_HOME="$work/a-file/data"
check "with a data folder it cannot make it exits with status 1 ($status)" test "$status" = 1
check "and names the folder" grep -q "error while running application: cannot make the data folder $work/a-file/data/marblequill" "$work/env.log"

# --- Other screens: a display of each size (a tray at the top, no window manager), where the whole
# panel must lie on the screen, at the top right wherever it fits.
geometry4() { xwininfo -id "$(main_id)" | awk -F': *' '/Absolute upper-left X/ {x=$2} /Absolute upper-left Y/ {y=$2} /^ *Width/ {w=$2} /^ *Height/ {h=$2} END {print x, y, w, h}'; }
new_display() {  # new_display <width>x<height>: a fresh Xvfb and tray in place of the running ones
  for p in $shell_pid $trayer_pid $xvfb_pid; do kill "$p" 2>/dev/null && wait "$p" 2>/dev/null; done
  shell_pid="" trayer_pid="" xvfb_pid=""
  local n tries
  # Another program may take a free display number first: then the next one.
  for tries in 1 2 3; do
    for n in $(seq $((disp + 1)) 160); do
      if [ ! -e "/tmp/.X11-unix/X$n" ] && [ ! -e "/tmp/.X$n-lock" ]; then disp=$n; break; fi
    done
    export DISPLAY=:$disp
    Xvfb "$DISPLAY" -screen 0 "$1x24" -nolisten tcp >"$work/xvfb.log" 2>&1 &
    xvfb_pid=$!
    within 10 bash -c "kill -0 $xvfb_pid 2>/dev/null || exit 2; xwininfo -root >/dev/null 2>&1" && break
    kill "$xvfb_pid" 2>/dev/null; wait "$xvfb_pid" 2>/dev/null; xvfb_pid=""
  done
  [ -n "$xvfb_pid" ] || { cat "$work/xvfb.log"; return 1; }
  trayer --edge top --align right --widthtype request --height 24 --SetDockType true >"$work/trayer.log" 2>&1 &
  trayer_pid=$!
  within 20 bash -c 'xwininfo -root -tree | grep -q "\"panel\": (\"panel\" \"trayer\")"' || { echo "    trayer did not start"; return 1; }
}
placed_as() {  # placed_as <x> <y> <width> <height>, in pixels of the screen
  local x y w h
  read -r x y w h < <(geometry4)
  [ "$x $y $w $h" = "$1 $2 $3 $4" ] || { echo "    at $x,$y size ${w}x$h, not $1,$2 size $3x$4"; return 1; }
}
# Size, scale, and where the panel must be: the configured 1100 x 740 where it fits, shorter or
# narrower where not, 12 from the right and 32 from the top (in points).
for screen in "1024x768 1 0 32 1012 736" "1366x768 1 254 32 1100 736" "2560x1440 2 336 64 2200 1376"; do
  read -r size scale px py pw ph <<<"$screen"
  new_display "$size" || { check "a display of $size starts" false; continue; }
  export GDK_SCALE=$scale
  start_shell
  unset GDK_SCALE
  within 15 bash -c "xwininfo -root -tree | grep -q '(\"main-tray\" \"main-tray\")'"
  tray_click 1
  within 5 is_mapped
  within 20 page_drawn
  check "on $size at scale $scale the whole panel is on the screen, at the top right" placed_as "$px" "$py" "$pw" "$ph"
  import -window root "$shots/screen-$size.png"
  kill "$shell_pid" 2>/dev/null; wait "$shell_pid" 2>/dev/null; shell_pid=""
done

# --- A window manager that is busy just as the panel is first shown: it stops answering for a while
# as the panel asks to be mapped, and the panel must still land at the top right. (A stalled window
# manager holds a click on the tray through its button grabs, so a stalled first show is asked for by
# a second start of the program, which shows the panel the same way.)
new_display 1920x1080
openbox --sm-disable >"$work/openbox.log" 2>&1 &
wm_pid=$!
within 10 bash -c 'xprop -root _NET_SUPPORTING_WM_CHECK | grep -q "window id"'
first_show_at_top_right() {  # first_show_at_top_right <seconds the window manager stalls, or "click">
  start_shell
  within 15 bash -c "xwininfo -root -tree | grep -q '(\"main-tray\" \"main-tray\")'" || return 1
  sleep 1  # the web view is made once the icon stands
  if [ "$1" = click ]; then
    tray_click 1
  else
    kill -STOP "$wm_pid"
    "$bin" >"$work/second.log" 2>&1
    sleep "$1"
    kill -CONT "$wm_pid"
  fi
  within 5 is_mapped && sleep 0.5
  local ok=0
  at_top_right || ok=1
  ((ok)) && { echo "    at $(geometry4)"; xwininfo -root -tree | grep -i 'marblequill\|main-tray' | sed 's/^/    /'; }
  kill "$shell_pid" 2>/dev/null; wait "$shell_pid" 2>/dev/null; shell_pid=""
  return $ok
}
check "under a window manager, a first click on the tray shows the panel at the top right" first_show_at_top_right click
for stall in 0 0.05 0.3 1 3; do
  check "under a window manager stalled ${stall} s at the first show, the panel lands at the top right" first_show_at_top_right "$stall"
done
kill "$wm_pid" 2>/dev/null; wait "$wm_pid" 2>/dev/null; wm_pid=""

# --- Ending as a session ends its programs: a signal (a logout or shutdown, a terminal closing, ^C)
# or the session bus going away ends the shell as "quit" does, the page's words saved first.
mkdir -p "$work/config/gtk-3.0"
printf '[Settings]\ngtk-cursor-blink = false\n' >"$work/config/gtk-3.0/settings.ini"
export XDG_CONFIG_HOME=$work/config
fresh_start() {  # a start on a data folder of its own, its panel shown and drawn
  export XDG_DATA_HOME=$work/data-$1
  start_shell
  within 15 icon_made || return 1
  tray_click 1
  within 5 is_mapped && within 20 page_drawn
}
# The panel's picture, to compare.
picture() {
  local x y w
  read -r x y w < <(geometry)
  import -window root -crop "${w}x600+${x}+${y}" +repage png:- 2>/dev/null | md5sum
}
picture_other_than() { [ "$(picture)" != "$1" ]; }
# The page has drawn every key it was sent: three pictures of the panel in a row alike (its caret,
# which would keep changing them, does not blink here).
settled() {
  local now
  now=$(picture)
  [ "$now" = "${last_picture:-}" ] && ((++alike >= 2)) && return 0
  [ "$now" = "${last_picture:-}" ] || alike=0
  last_picture=$now
  return 1
}
# Texts typed in an open note's editor are saved only as it closes, or as the shell quits.
retitle_first_note() {  # retitle_first_note <words>: the first "To do" note opened, its title retyped
  local px py pw before
  read -r px py pw < <(geometry)
  before=$(picture)
  xdotool mousemove $((px + 110)) $((py + 230)) click 1
  within 10 picture_other_than "$before" || return 1
  last_picture="" alike=0
  within 10 settled || return 1
  xdotool key ctrl+a
  xdotool type --delay 30 "$1"
  last_picture="" alike=0
  within 10 settled
}
ended_by() {  # ended_by <signal or "bus"> <shown|hidden>: a title typed in the editor survives that end
  local words="$1 ends it, $2"
  words=${words,,}
  fresh_start "$1-$2" || { echo "    the panel was not drawn"; return 1; }
  retitle_first_note "$words" || { echo "    no editor came"; return 1; }
  [ "$2" = hidden ] && tray_click 1
  if [ "$1" = bus ]; then kill "$bus_pid"; else kill -s "$1" "$shell_pid"; fi
  await_exit
  [ "$status" = 0 ] || { echo "    exit status $status"; return 1; }
  ! grep -q . "$work/shell.log" || { sed 's/^/    /' "$work/shell.log"; return 1; }
  stored_text "$words" || { echo "    \"$words\" was not stored"; return 1; }
}
check "SIGTERM with the panel shown ends with status 0 and keeps the title typed in an open editor" ended_by TERM shown
check "SIGHUP with the panel hidden too" ended_by HUP hidden
check "SIGINT with the panel shown too" ended_by INT shown

# A page slow to answer: its web process stopped while the shell asks it to save.
web_process() { ps --ppid "$shell_pid" -o pid=,comm= | awk '/WebProc/ {print $1; exit}'; }
stall_page() { stalled_pid=$(web_process); [ -n "$stalled_pid" ] && kill -STOP "$stalled_pid"; }
free_page() { [ -n "$stalled_pid" ] && kill -CONT "$stalled_pid"; stalled_pid=""; }
second_start_waits() {  # "quit", then a start while the page has not answered
  fresh_start slow || return 1
  stall_page || return 1
  quit_from_menu || return 1
  local first=$shell_pid
  "$bin" >"$work/second.log" 2>&1 &
  other_pid=$!
  # It waits for the first, which waits for the page.
  sleep 0.5
  kill -0 "$other_pid" 2>/dev/null || { echo "    the second start ended at once"; return 1; }
  free_page
  await_exit
  [ "$status" = 0 ] || { echo "    the first ended with $status"; return 1; }
  # Its icon is the second's now.
  shell_pid=$other_pid other_pid=""
  within 15 icon_made || { echo "    no icon after the first ended"; return 1; }
  ! grep -q . "$work/second.log" || { sed 's/^/    /' "$work/second.log"; return 1; }
  tray_click 1
  within 5 is_mapped && within 20 page_drawn || { echo "    the second's panel did not show"; return 1; }
  kill -TERM "$shell_pid"
  await_exit
  [ "$status" = 0 ]
}
check "a start while \"quit\" waits for a slow page becomes the running copy" second_start_waits
never_answers() {  # the page never answers: the shell ends by itself at the limit
  fresh_start mute || return 1
  stall_page || return 1
  kill -TERM "$shell_pid"
  await_exit
  free_page
  [ "$status" = 0 ] || { echo "    exit status $status"; return 1; }
}
check "a page that never answers: SIGTERM still ends the shell with status 0" never_answers
second_signal() {  # a second signal during the wait ends the shell before the page could answer
  fresh_start twice || { echo "    the panel was not drawn"; return 1; }
  stall_page || { echo "    no web process"; return 1; }
  local sent
  sent=$(now_us)
  kill -TERM "$shell_pid"
  kill -INT "$shell_pid"
  await_exit
  local ms=$((($(now_us) - sent) / 1000))
  free_page
  [ "$status" = 0 ] || { echo "    exit status $status"; return 1; }
  ((ms < 1500)) || { echo "    ended after $ms ms, as if waiting for the page"; return 1; }
}
check "a second signal during that wait ends it at once, with status 0" second_signal
# (Late: the accessibility bus goes with the session bus, and later starts say so.)
read -r bus_address bus_pid < <(dbus-daemon --session --fork --print-address=1 --print-pid=1 | tr '\n' ' ')
export DBUS_SESSION_BUS_ADDRESS=$bus_address
check "the session bus going away, the panel hidden, too" ended_by bus hidden
bus_pid=""
unset DBUS_SESSION_BUS_ADDRESS
xprop -root -remove AT_SPI_BUS 2>/dev/null

# The X server going away first takes the page's process with it, so the shell cannot save what the
# page held; it says so and ends with status 1 (as GTK programs do), without hanging.
display_gone() {
  fresh_start display-gone || { echo "    the panel was not drawn"; return 1; }
  kill "$xvfb_pid"; wait "$xvfb_pid" 2>/dev/null; xvfb_pid=""
  await_exit
  [ "$status" = 1 ] || { echo "    exit status $status"; return 1; }
  # (The accessibility bus that went with the session bus above has its own lines.)
  [ "$(grep -c 'lost the connection to the display' "$work/shell.log")" = 1 ] || { sed 's/^/    /' "$work/shell.log"; return 1; }
}
check "the X server going away ends the shell with status 1 and one line" display_gone
export XDG_DATA_HOME=$work/data
unset XDG_CONFIG_HOME

# --- 800 x 600 with a 100 px dock on the left and no window manager to publish a work area: the
# dock's own reservation narrows the work area below the panel's least width (720), and the panel
# stays on the screen, its right edge with the bin in sight.
narrow_work_area() {
  new_display 800x600 || return 1
  kill "$trayer_pid"; wait "$trayer_pid" 2>/dev/null
  trayer --edge left --align top --widthtype request --height 100 --SetDockType true \
    --SetPartialStrut true >"$work/trayer.log" 2>&1 &
  trayer_pid=$!
  within 20 bash -c 'xwininfo -root -tree | grep -q "\"panel\": (\"panel\" \"trayer\")"' || return 1
  export XDG_DATA_HOME=$work/data-narrow
  start_shell
  within 15 icon_made || return 1
  tray_click 1
  within 5 is_mapped && within 20 page_drawn
  import -window root "$shots/screen-800x600-dock.png"
  placed_as 80 32 720 568
}
check "on 800x600 with a 100 px dock on the left the whole panel stays on the screen" narrow_work_area
export XDG_DATA_HOME=$work/data

if ((failed)); then
  echo "--- shell log"; cat "$work/shell.log"
fi
echo "shell: screenshots in build/shell-test"
echo "shell: $passed passed, $failed failed"
((failed == 0))
