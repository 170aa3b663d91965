#!/usr/bin/env bash
# Measures the installer against the floors of the platform, in one run, and
# prints a table (Markdown):
#   - exec until the language window is mapped, Pelgar vs a bare GTK window,
#     and vs the same window with the language window's controls in plain GTK
#   - OK until the welcome page is drawn, pressed at once and after 1.5 s;
#     exec until the page is drawn, OK pressed at once, vs the web engine's
#     floor (bench/webfloor.c: a bare web view loading the same page)
#   - memory: peak RSS of the installer vs the floor, and the proportional
#     set size (PSS) of the installer with the web engine's helpers, the page
#     shown, vs the web engine's floor with the same page shown
#   - sizes of the stripped executables
#   - the installer's own cost per step of the installation sequence
# Runs are paired (floor, installer) and the ratios taken pair by pair, so
# that the machine's noise cancels; the table gives medians.  The installer
# runs as users run it, with nothing set for it; the floor is a bare GTK
# window with GTK's GL probing off (GDK_GL=disable for it alone).
# Usage: bench/run.sh [runs]   (default 15)
set -euo pipefail
cd "$(dirname "$0")/.."
runs=${1:-15}
if [ -z "${PELGAR_BENCH_INNER:-}" ]; then
  tools/deps.sh run
  for p in libx11-dev libxtst-dev; do
    dpkg-query -W -f='${Status}' $p 2>/dev/null | grep -q "ok installed" ||
      { [ "$(id -u)" -eq 0 ] && apt-get install -y -qq $p >/dev/null ||
        sudo apt-get install -y -qq $p >/dev/null; }
  done
  cmake --preset release >/dev/null
  cmake --build --preset release -j"$(nproc)" --target demo_package bench_sequence >/dev/null
  out=build/release/bench
  mkdir -p "$out"
  cc -O2 bench/floor.c -o "$out/floor" $(pkg-config --cflags --libs gtk+-3.0)
  cc -O2 bench/webfloor.c -o "$out/webfloor" $(pkg-config --cflags --libs webkit2gtk-4.1)
  cc -O2 bench/pagewait.c -o "$out/pagewait" -lX11 -lXtst
  cc -O2 bench/mapwait.c -o "$out/mapwait" -lX11
  PELGAR_BENCH_INNER=1 exec tools/with-display.sh "$0" "$runs"
fi

out=$(pwd)/build/release/bench
package=$(pwd)/build/release/demo-package
median() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
now() { date +%s%N; }
visible() { xdotool search --onlyvisible --pid "$1" --name '^Pelgar Installer$|^Floor$' 2>/dev/null | head -n1; }
hwm() { awk '/VmHWM/ { print $2 }' "/proc/$1/status" 2>/dev/null || echo 0; }
pss() { awk '/^Pss:/ { print $2 }' "/proc/$1/smaps_rollup" 2>/dev/null || echo 0; }
descendants() { local c; for c in $(pgrep -P "$1"); do echo "$c"; descendants "$c"; done; }

# Ends a program (not a child of this shell) and waits until it is gone.
end() { kill "$1" 2>/dev/null; while kill -0 "$1" 2>/dev/null; do sleep 0.01; done; }

# Starts a program and prints "us pid" once its window titled $1 is mapped.
start_mapped() {
  "$out/mapwait" "$@" || { echo "no window: $*" >&2; exit 1; }
}

load_before=$(cut -d' ' -f1 /proc/loadavg)
read -r sw sh < <(xdotool getdisplaygeometry)
px=$(( (sw - 489) / 2 + 150 )) py=$(( (sh - 289) / 2 + 14 ))
: >"$out/pairs.txt"
cd "$package"
rm -f Pelgar.ini.bench
cp Pelgar.ini Pelgar.ini.bench

# Presses OK in the language window of $1 and prints the milliseconds from
# the button's release until the welcome page is drawn (pagewait clicks, so
# that finding the window and starting a tool are not counted).
page_after_ok() {
  local X Y WIDTH HEIGHT SCREEN WINDOW ms
  eval "$(xdotool getwindowgeometry --shell "$(visible "$1")")"
  ms=$("$out/pagewait" "$px" "$py" 325 189 $((X + 120)) $((Y + 34))) ||
    { echo "no page" >&2; exit 1; }
  printf "%.0f\n" "$ms"
}
for i in $(seq "$runs"); do
  read -r floor_us fpid < <(start_mapped Floor env GDK_GL=disable "$out/floor")
  sleep 0.3
  floor_kb=$(hwm $fpid)
  floor_pss=$(pss $fpid)
  end $fpid
  read -r controls_us cpid < <(start_mapped Floor env GDK_GL=disable "$out/floor" controls)
  end $cpid

  # The web engine alone, with the settings the installer makes for itself.
  t0=$(now)
  env GDK_GL=disable WEBKIT_DISABLE_COMPOSITING_MODE=1 "$out/webfloor" "file://$package/PelgarE.htm" \
    >/dev/null 2>&1 &
  wpid=$!
  "$out/pagewait" 0 0 325 189 >/dev/null || { echo "no page in the web floor" >&2; exit 1; }
  web_page_us=$(( ($(now) - t0) / 1000 ))
  sleep 0.3
  web_pss=$(pss $wpid)
  for c in $(descendants $wpid); do web_pss=$(( web_pss + $(pss "$c") )); done
  kill $wpid; wait $wpid 2>/dev/null || true

  # OK pressed as soon as the first window is there.
  cp Pelgar.ini.bench Pelgar.ini
  # From exec to the page, measured as the web floor's is: the time between
  # the window's map and the press counts too, as the engine works on.
  t0=$(now)
  read -r first_us pid < <(start_mapped "Pelgar Installer" ./Pelgar)
  at_once_ms=$(page_after_ok $pid)
  exec_page_us=$(( ($(now) - t0) / 1000 ))
  end $pid

  # OK pressed after 1.5 s, a user reading the language window.
  cp Pelgar.ini.bench Pelgar.ini
  read -r _ pid < <(start_mapped "Pelgar Installer" ./Pelgar)
  sleep 1.5
  page_ms=$(page_after_ok $pid)
  sleep 0.3
  own_kb=$(hwm $pid)
  tree_pss=$(pss $pid)
  for c in $(descendants $pid); do tree_pss=$(( tree_pss + $(pss "$c") )); done
  end $pid
  echo "$floor_us $first_us $at_once_ms $page_ms $floor_kb $own_kb $floor_pss $tree_pss" \
    "$web_page_us $exec_page_us $web_pss $controls_us" >>"$out/pairs.txt"
done
cp Pelgar.ini.bench Pelgar.ini
rm -f Pelgar.ini.bench
cd - >/dev/null

col() { awk -v c="$1" '{ print $c }' "$out/pairs.txt" | median; }
ratio() { awk -v a="$1" -v b="$2" '{ print $b / $a }' "$out/pairs.txt" | median; }
floor_ms=$(awk -v v="$(col 1)" 'BEGIN { printf "%.0f", v / 1000 }')
first_ms=$(awk -v v="$(col 2)" 'BEGIN { printf "%.0f", v / 1000 }')
first_ratio=$(printf "%.2f" "$(ratio 1 2)")
at_once_ms=$(col 3)
page_ms=$(col 4)
mb() { awk -v v="$(col "$1")" 'BEGIN { printf "%.1f", v / 1024 }'; }
floor_mb=$(mb 5)
own_mb=$(mb 6)
rss_ratio=$(printf "%.2f" "$(ratio 5 6)")
floor_pss_mb=$(mb 7)
tree_pss_mb=$(mb 8)
web_page_ms=$(awk -v v="$(col 9)" 'BEGIN { printf "%.0f", v / 1000 }')
exec_page_ms=$(awk -v v="$(col 10)" 'BEGIN { printf "%.0f", v / 1000 }')
exec_page_ratio=$(printf "%.2f" "$(ratio 9 10)")
web_pss_mb=$(mb 11)
controls_ms=$(awk -v v="$(col 12)" 'BEGIN { printf "%.0f", v / 1000 }')
controls_ratio=$(printf "%.2f" "$(ratio 12 2)")
controls_floor_ratio=$(printf "%.2f" "$(ratio 1 12)")
pss_ratio=$(printf "%.2f" "$(ratio 11 8)")

size() { [ -f "$1" ] && { strip -o "$out/stripped" "$1" 2>/dev/null || cp "$1" "$out/stripped"; stat -c %s "$out/stripped" | awk '{ printf "%.0f KB", $1 / 1024 }'; } || echo "not built"; }
win_size() { local f; f=$(ls build/"$1"/Pelgar.exe 2>/dev/null | head -n1); if [ -n "$f" ]; then "${2}-strip" -o "$out/stripped.exe" "$f" && stat -c %s "$out/stripped.exe" | awk '{ printf "%.0f KB", $1 / 1024 }'; else echo "not built"; fi; }

# The sequence: Install with three containers and the registry step against
# the same four programs run by a shell script, pair by pair.
"$out/bench_sequence" "$runs" >"$out/sequence.txt"
seq_installer=$(awk '{ print $1 }' "$out/sequence.txt" | median)
seq_shell=$(awk '{ print $2 }' "$out/sequence.txt" | median)
seq_ratio=$(awk '{ print $1 / $2 }' "$out/sequence.txt" | median)
seq_step=$(awk '{ print ($1 - $2) / 4 }' "$out/sequence.txt" | median)

cat <<TABLE
| measure | Pelgar | floor | ratio | target |
|---|---|---|---|---|
| exec → first window mapped | ${first_ms} ms | ${floor_ms} ms (bare GTK window, GL probing off) | ${first_ratio} | ≤ 1.1 |
| exec → first window mapped, against its controls in plain GTK | ${first_ms} ms | ${controls_ms} ms (the same floor with the prompt, drop-down and button: ${controls_floor_ratio} × the bare window) | ${controls_ratio} | ≤ 1.1 |
| OK pressed at once → welcome page drawn | ${at_once_ms} ms | | | ≤ 50 ms |
| OK pressed after 1.5 s → welcome page drawn | ${page_ms} ms | | | ≤ 50 ms |
| exec → welcome page drawn, OK pressed at once | ${exec_page_ms} ms | ${web_page_ms} ms (bare web view loading the page) | ${exec_page_ratio} | |
| PSS, installer and all it started, page shown | ${tree_pss_mb} MB | ${web_pss_mb} MB (bare web view, page shown; bare GTK window ${floor_pss_mb} MB) | ${pss_ratio} | ≤ 30 MB |
| peak RSS, installer process | ${own_mb} MB | ${floor_mb} MB | ${rss_ratio} | |
| Linux binary, stripped | $(size build/release/Pelgar) | | | |
| Windows i686 exe, stripped | $(win_size mingw32 i686-w64-mingw32) | | | ≤ 140 KiB |
| Windows x86_64 exe, stripped | $(win_size mingw64 x86_64-w64-mingw32) | | | |
| sequence: Install vs shell script (4 steps) | $(printf "%.1f" "$seq_installer") ms | $(printf "%.1f" "$seq_shell") ms | $(printf "%.2f" "$seq_ratio") | |
| sequence: overhead per step | $(printf "%.2f" "$seq_step") ms | | | ≤ 2 ms |

Medians of $runs paired runs, $(nproc) cores, load average ${load_before} at the start and $(cut -d' ' -f1 /proc/loadavg) at the end;
the installer with nothing set for it, the floors with GDK_GL=disable (the web floor also with
WEBKIT_DISABLE_COMPOSITING_MODE=1, as the installer sets for itself).
TABLE
