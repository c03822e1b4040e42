#!/usr/bin/env bash
# Builds a small tree of three layers and checks what the layer check says about each kind of include.
set -euo pipefail
check=$1
tree=$(mktemp -d "${TMPDIR:-/tmp}/layer-check.XXXXXX")
trap 'rm -rf "$tree"' EXIT
mkdir -p "$tree/low" "$tree/high" "$tree/side"
cat > "$tree/layers.txt" <<'LAYERS'
# bottom first
low
high
side: low
allow high/allowed.cpp side
LAYERS
printf '#include "low/base.h"\n' > "$tree/high/fine.cpp"
printf '#include <vector>\n#include "high/thing.h"\n' > "$tree/low/base.h"
printf '#include "side/tool.h"\n' > "$tree/high/allowed.cpp"
printf '#include "low/base.h"\n#include "high/thing.h"\n' > "$tree/side/tool.cpp"
printf '#include "side/tool.h"\n' > "$tree/low/user.cpp"

fail() { echo "FAIL: $*"; echo "--- output:"; echo "$out"; exit 1; }
if out=$("$check" "$tree" "$tree/layers.txt" 2>&1); then fail "an upward include passed"; fi
grep -qF 'low/base.h:2: includes "high/thing.h": high/ sits above low/' <<<"$out" || fail "the upward include is not named"
grep -qF 'side/tool.cpp:2: includes "high/thing.h"' <<<"$out" || fail "a folder beside the program used an unlisted folder"
grep -qF 'low/user.cpp:1: includes "side/tool.h"' <<<"$out" || fail "the program used a folder beside it"
grep -q 'fine.cpp\|allowed.cpp\|side/tool.cpp:1' <<<"$out" && fail "an allowed include was reported"
grep -qF '3 include(s) run up the layers' <<<"$out" || fail "the count is wrong"

rm "$tree/low/base.h" "$tree/side/tool.cpp" "$tree/low/user.cpp"
out=$("$check" "$tree" "$tree/layers.txt" 2>&1) || fail "a clean tree failed"
echo "the layer check names each upward include and passes a clean tree"
