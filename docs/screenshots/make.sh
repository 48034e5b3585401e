#!/usr/bin/env bash
# Makes the menu screenshots of pager1, pager2 and pager3 from a build:
#   docs/screenshots/make.sh [BUILD_DIR]        (default: build)
# Each program runs on a demo node with four operators and no terminal; the
# node's inactivity limit, on a fast clock, ends it while the menu waits, and
# the local screen it leaves is drawn as docs/screenshots/pagerN.png.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "${1:-$here/../../build}" && pwd)
node=$(mktemp -d)
trap 'rm -rf "$node"' EXIT

"$build/bin/vireo-node" init "$node" --node 1 --name "Rowan Ashby" --second-line "Calling from Lower Tarn" \
  --no-samples >/dev/null
printf '%s\r\n' "sesame" "30" "4" \
  "@X0FNightjar" "@X07The one who runs this place" "C:\\TUNES\\TUNE1.HSC" \
  "@X0BMarlowe" "@X07Files and message bases" "C:\\TUNES\\TUNE2.HSC" \
  "@X0DPip" "@X07Modems, doors and trouble" "C:\\TUNES\\TUNE3.HSC" \
  "@X0AKestrel" "@X07Games and the door menu" "C:\\TUNES\\TUNE1.HSC" \
  "" "" "" >"$node/page.ini"

for n in 1 2 3; do
  (cd "$node" && VIREO_DRIVE_C="$node" SYSTEM='C:\' VIREO_CONSOLE=none VIREO_AUDIO=none \
    VIREO_CLOCK_RATE=2000 VIREO_SCREEN_DUMP="$node/screen$n.txt" "$build/pager/pager$n" 1 </dev/null)
  python3 "$here/render_dump.py" "$node/screen$n.txt" "$here/pager$n.png"
  echo "wrote $here/pager$n.png"
done
