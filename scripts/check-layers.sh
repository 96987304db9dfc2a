#!/usr/bin/env bash
# The source folders form one stack; a file may include only from its own folder and the folders
# below it. Desktop backends (platform/x11, ...) are reached only through platform/desktop.h: no
# file outside platform/ includes a backend's header. Lists every include that breaks either rule
# and fails when there is one.
#
#   scripts/check-layers.sh [SRC_DIR]     check SRC_DIR (default: src beside this script)
#   scripts/check-layers.sh --self-test   check that an upward include is caught
set -euo pipefail

# Bottom first.
LAYERS=(app platform screen model kb solve ui shell)

declare -A RANK
for i in "${!LAYERS[@]}"; do RANK[${LAYERS[$i]}]=$i; done

check() {
  local src=$1 bad=0 file folder target rank target_rank line
  while IFS= read -r file; do
    folder=${file#"$src"/}
    folder=${folder%%/*}
    rank=${RANK[$folder]:--1}
    if [[ $rank -lt 0 ]]; then
      echo "$file: folder '$folder' is not in the stack (${LAYERS[*]})"
      bad=1
      continue
    fi
    while IFS= read -r line; do
      target=${line#*\"}
      target=${target%%/*}
      target_rank=${RANK[$target]:--1}
      # Includes without a folder ("build_info.h") or of a folder outside src are not ours to rank.
      [[ $target_rank -lt 0 ]] && continue
      if [[ $target_rank -gt $rank ]]; then
        echo "${file#"$src"/}: $folder includes upward: $line"
        bad=1
      elif [[ $folder != platform && $line =~ \"platform/[a-z_0-9]+/ ]]; then
        echo "${file#"$src"/}: $folder reaches into a desktop backend: $line"
        bad=1
      fi
    done < <(grep -E '^[[:space:]]*#[[:space:]]*include[[:space:]]+"[a-z_0-9]+/' "$file" || true)
  done < <(find "$src" -mindepth 2 -type f \( -name '*.h' -o -name '*.cpp' -o -name '*.h.in' \) | sort)
  return $bad
}

self_test() {
  local tmp
  tmp=$(mktemp -d)
  trap 'rm -rf "$tmp"' RETURN
  mkdir -p "$tmp/app" "$tmp/screen" "$tmp/ui"
  printf '#include "app/config.h"\n' > "$tmp/screen/ok.h"
  printf '#include "screen/ok.h"\n#include <vector>\n' > "$tmp/ui/ok.cpp"
  if ! check "$tmp" > /dev/null; then
    echo "self-test: a downward include was reported"
    return 1
  fi
  printf '#include "ui/ok.h"  // for one enum\n' > "$tmp/screen/bad.h"
  local out
  if out=$(check "$tmp"); then
    echo "self-test: an upward include was not reported"
    return 1
  fi
  if [[ "$out" != "screen/bad.h: screen includes upward: #include \"ui/ok.h\"  // for one enum" ]]; then
    echo "self-test: unexpected report: $out"
    return 1
  fi
  rm "$tmp/screen/bad.h"
  mkdir -p "$tmp/platform/x11"
  printf '#include "app/config.h"\n' > "$tmp/platform/x11/pointer.h"
  printf '#include "platform/x11/pointer.h"\n' > "$tmp/platform/desktop.cpp"
  if ! check "$tmp" > /dev/null; then
    echo "self-test: make_desktop's include of its backend was reported"
    return 1
  fi
  printf '#include "platform/x11/pointer.h"\n' > "$tmp/ui/bad.cpp"
  if out=$(check "$tmp"); then
    echo "self-test: an include of a backend from ui was not reported"
    return 1
  fi
  if [[ "$out" != "ui/bad.cpp: ui reaches into a desktop backend: #include \"platform/x11/pointer.h\"" ]]; then
    echo "self-test: unexpected report: $out"
    return 1
  fi
  echo "self-test passed"
}

if [[ "${1:-}" == "--self-test" ]]; then
  self_test
  exit
fi
src=${1:-"$(cd "$(dirname "$0")/.." && pwd)/src"}
if check "$src"; then
  echo "layers: no upward include (${LAYERS[*]})"
else
  exit 1
fi
