#!/usr/bin/env bash
# Makes the screenshots of pager1, pager2 and pager3 from a build:
#   docs/screenshots/make.sh [BUILD_DIR]        (default: build)
# Each program runs on a demo node with four operators, an ANSI caller on a
# socket and no terminal; the node's inactivity limit, on a fast clock, ends
# it while the menu waits. Two pictures of that moment:
#   pagerN-caller.png  what the caller sees: the bytes the caller received,
#                      drawn by ansilove (a BBS ANSI renderer, VGA font);
#   pagerN.png         what the sysop sees: the local console the door left
#                      (VIREO_SCREEN_DUMP, status bar included), drawn by
#                      render_dump.py.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "${1:-$here/../../build}" && pwd)
for tool in ansilove convert python3; do
  command -v "$tool" >/dev/null || { echo "make.sh: $tool is missing (scripts/install-deps installs it)" >&2; exit 1; }
done
node=$(mktemp -d)
trap 'rm -rf "$node"' EXIT

"$build/bin/vireo-node" init "$node" --node 1 --name "Rowan Ashby" --second-line "Calling from Lower Tarn" \
  --local 0 --graphics ANS --no-samples >/dev/null
printf '%s\r\n' "sesame" "30" "4" \
  "@X0FNightjar" "@X07The one who runs this place" "C:\\TUNES\\TUNE1.HSC" \
  "@X0BMarlowe" "@X07Files and message bases" "C:\\TUNES\\TUNE2.HSC" \
  "@X0DPip" "@X07Modems, doors and trouble" "C:\\TUNES\\TUNE3.HSC" \
  "@X0AKestrel" "@X07Games and the door menu" "C:\\TUNES\\TUNE1.HSC" \
  "" "" "" >"$node/page.ini"

for n in 1 2 3; do
  (cd "$node" && VIREO_DRIVE_C="$node" SYSTEM='C:\' VIREO_COM1=fd:3,pace=off VIREO_CONSOLE=none \
    VIREO_AUDIO=none VIREO_CLOCK_RATE=2000 VIREO_SCREEN_DUMP="$node/screen$n.txt" \
    python3 "$here/caller_bytes.py" "$node/caller$n.ans" "$build/pager/pager$n" 1)
  # VGA text: the 8x16 font in 9-pixel cells; ansilove stops at the last row
  # drawn, the rest of the caller's 25 rows is blank.
  ansilove -q -f 80x25 -b 9 -c 80 -o "$node/caller$n.png" "$node/caller$n.ans" >/dev/null
  convert "$node/caller$n.png" -background black -extent 720x400 "$here/pager$n-caller.png"
  python3 "$here/render_dump.py" "$node/screen$n.txt" "$here/pager$n.png"
  echo "wrote $here/pager$n-caller.png and $here/pager$n.png"
done
