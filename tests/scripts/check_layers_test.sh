#!/usr/bin/env bash
# scripts/check-layers on copies of the tree (docs/architecture.md and the
# C++ files): the tree as it is passes; each planted fault fails with its
# file, line and reason, and a change to the table alone changes the verdict.
#
#   tests/scripts/check_layers_test.sh [SOURCE_DIR]     (ctest: check_layers)
set -euo pipefail
src=$(cd "${1:-$(dirname "$0")/../..}" && pwd)
work=$(mktemp -d "${TMPDIR:-/tmp}/check-layers.XXXXXX")
trap 'rm -rf "$work"' EXIT
failures=0

# A fresh copy of what the script reads.
copy() {
  rm -rf "$work/tree"
  mkdir -p "$work/tree"
  (cd "$src" && git ls-files '*.cpp' '*.h' docs/architecture.md) | (cd "$src" && xargs cp --parents -t "$work/tree")
}

# expect STATUS TEXT WHAT: the script's exit status and a line of its output.
expect() {
  local want=$1 text=$2 what=$3 status=0 out
  out=$("$src/scripts/check-layers" --root "$work/tree" 2>&1) || status=$?
  if [[ $status -ne $want ]] || ! grep -qF -- "$text" <<<"$out"; then
    echo "FAIL: $what: wanted exit $want and \"$text\", got exit $status:"
    sed 's/^/    /' <<<"$out"
    failures=$((failures + 1))
  else
    echo "ok: $what"
  fi
}

# plant FILE LINE TEXT: TEXT becomes line LINE of FILE.
plant() { sed -i "$2i $3" "$work/tree/$1"; }

copy
expect 0 "keep to the table of floors" "the tree as it is"

copy
plant platform/uart/chip.cpp 2 '#include "doorkit/door_session.h"'
expect 1 'platform/uart/chip.cpp:2: #include "doorkit/door_session.h": goes up a floor' "a device including the door kit"

copy
plant serial/buffers.cpp 3 '#include "pager/theme.h"'
expect 1 'serial/buffers.cpp:3: #include "pager/theme.h": goes up a floor' "the serial library including the pager"

copy
plant platform/machine/pic8259.cpp 2 '#include "platform/screen/screen.h"'
expect 1 'platform/machine/pic8259.cpp:2: #include "platform/screen/screen.h": not in the table' \
  "the machine including the screen, which it does not link"

copy
plant video/video.h 2 '#include "tests/support/wait_until.h"'
expect 1 'video/video.h:2: #include "tests/support/wait_until.h"' "the door's code including test support"

copy
mkdir -p "$work/tree/platform/newdevice"
echo '#include "platform/machine/machine.h"' >"$work/tree/platform/newdevice/device.cpp"
expect 1 "platform/newdevice/device.cpp: in no library of the table" "a folder without its row"

# The table decides: the same code fails once a link leaves its row, and
# a row that names no library cannot be read.
copy
sed -i 's/^| `platform_machine` | `clock invariant` |/| `platform_machine` | `clock` |/' "$work/tree/docs/architecture.md"
at=$(grep -n '#include "platform/invariant/invariant.h"' "$work/tree/platform/machine/pic8259.h" | cut -d: -f1)
expect 1 "platform/machine/pic8259.h:$at: #include \"platform/invariant/invariant.h\": not in the table" \
  "a link taken out of the table"

copy
sed -i 's/^| `video` | `platform` |/| `video` | `platfrom` |/' "$work/tree/docs/architecture.md"
expect 2 '`platfrom` is no library of the table' "a misspelt link"

if [[ $failures -ne 0 ]]; then
  echo "$failures case(s) failed"
  exit 1
fi
