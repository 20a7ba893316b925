#!/usr/bin/env bash
# Fails when a source file includes a header of a higher layer or of a sibling layer. The
# layers, from the bottom up (admin and schedule are siblings on top of supervisor):
#   base proto clients settings gamelink maps supervisor {admin schedule} remote daemon
# tools/client may use base and proto only.
set -euo pipefail
cd "$(dirname "$0")/.."
rank() {
    case "$1" in
        base) echo 0 ;; proto) echo 1 ;; clients) echo 2 ;; settings) echo 3 ;;
        gamelink) echo 4 ;; maps) echo 5 ;; supervisor) echo 6 ;;
        admin | schedule) echo 7 ;; remote) echo 8 ;; daemon) echo 9 ;;
        *) echo -1 ;;
    esac
}
status=0
check() {  # file, its layer's rank, its layer's name
    local file=$1 own=$2 name=$3 target other
    while IFS= read -r target; do
        other=${target%%/*}
        local r
        r=$(rank "$other")
        [ "$r" -lt 0 ] && continue  # not a layer of the daemon (system, tests, tools)
        if [ "$r" -gt "$own" ] || { [ "$r" -eq "$own" ] && [ "$other" != "$name" ]; }; then
            echo "layer check: $file ($name) includes $target ($other)" >&2
            status=1
        fi
    done < <(sed -n 's/^[[:space:]]*#[[:space:]]*include[[:space:]]*"\([^"]*\)".*/\1/p' "$file")
}
for dir in src/*/; do
    name=$(basename "$dir")
    own=$(rank "$name")
    if [ "$own" -lt 0 ]; then
        echo "layer check: src/$name is no known layer; add it to scripts/check-layers.sh" >&2
        status=1
        continue
    fi
    for file in "$dir"*.h "$dir"*.cpp; do
        [ -e "$file" ] && check "$file" "$own" "$name"
    done
done
for file in tools/client/*.h tools/client/*.cpp; do
    [ -e "$file" ] && check "$file" "$(rank proto)" proto
done
[ $status -eq 0 ] && echo "layer check: every include goes to its own layer or one below"
exit $status
