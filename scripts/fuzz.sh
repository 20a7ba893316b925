#!/usr/bin/env bash
# Builds the fuzz targets (fuzz/, into build-fuzz/) with clang and runs them.
#
#   scripts/fuzz.sh                 every target for 60 seconds, as many at a time as cores
#   scripts/fuzz.sh smoke           every target for a few seconds from its seed corpus (CI)
#   scripts/fuzz.sh TARGET [SECS]   one target (default 60 seconds)
#   scripts/fuzz.sh all SECS        every target for SECS seconds
#   scripts/fuzz.sh list            the target names
#
# A normal run grows the working corpus build-fuzz/corpus/TARGET (seeded from
# fuzz/corpus/TARGET, which it never changes); a smoke run starts from the seeds alone and
# keeps nothing. Inputs that crash or break an invariant land in build-fuzz/artifacts/TARGET/;
# reproduce one with build-fuzz/fuzz_TARGET FILE. The status is 1 when any target failed.
#
# Environment: FUZZ_JOBS (targets run at once), FUZZ_SMOKE_SECONDS (default 4),
# FUZZ_BUILD_DIR (default build-fuzz), CXX (default clang++), FUZZ_NO_BUILD=1 (run the
# targets already built there, e.g. for several runs at once while the sources change), and
# FUZZ_ARGS, extra libFuzzer flags for every run (e.g. FUZZ_ARGS=-fork=4 for one long run on
# four cores, FUZZ_ARGS=-runs=10000000 to stop each target after ten million inputs).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
build=${FUZZ_BUILD_DIR:-build-fuzz}
case $build in /*) ;; *) build="$root/$build" ;; esac
cxx=${CXX:-clang++}
mode=${1:-all}
seconds=${2:-60}

# Largest input per target (libFuzzer's default of 4096 elsewhere).
max_len() {
    case "$1" in
        transfer | map_archive | console) echo 65536 ;;
        wire | status_reply | player_list | requests) echo 16384 ;;
        *) echo 4096 ;;
    esac
}

targets() {
    for f in "$root"/fuzz/targets/*_fuzz.cpp; do
        basename "$f" _fuzz.cpp
    done
}

if [ "$mode" = list ]; then
    targets
    exit 0
fi

if ! command -v "$cxx" >/dev/null; then
    echo ">>> Error: $cxx not found; the fuzz targets need clang (apt-get install clang)" >&2
    exit 1
fi
if [ "${FUZZ_NO_BUILD:-0}" = 1 ] && [ -d "$build" ]; then
    :  # the targets as built before (several runs at once from one build)
else
    cmake -S "$root/fuzz" -B "$build" -DCMAKE_CXX_COMPILER="$cxx" >/dev/null
    cmake --build "$build" -j"$(nproc)"
fi

case "$mode" in
    smoke)
        list=$(targets)
        seconds=${FUZZ_SMOKE_SECONDS:-4}
        jobs=${FUZZ_JOBS:-2}
        ;;
    all)
        list=$(targets)
        jobs=${FUZZ_JOBS:-$(nproc)}
        ;;
    *)
        if [ ! -x "$build/fuzz_$mode" ]; then
            echo ">>> Error: no fuzz target '$mode' (scripts/fuzz.sh list)" >&2
            exit 1
        fi
        list=$mode
        jobs=1
        ;;
esac

# Temporary files of the targets go to memory where the machine has it (the targets write
# and replace files for every input).
if [ -d /dev/shm ] && [ -w /dev/shm ]; then
    scratch=$(mktemp -d /dev/shm/orvane-fuzz.XXXXXX)
else
    scratch=$(mktemp -d "$build/tmp.XXXXXX")
fi
trap 'rm -rf "$scratch"' EXIT

run_target() {
    local name=$1 corpus artifacts log
    artifacts="$build/artifacts/$name"
    mkdir -p "$artifacts" "$scratch/$name/tmp"
    if [ "$mode" = smoke ]; then
        corpus="$scratch/$name/corpus"
    else
        corpus="$build/corpus/$name"
    fi
    mkdir -p "$corpus"
    log="$build/logs/$name.log"
    mkdir -p "$build/logs"
    local args=(-max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048
                -max_len="$(max_len "$name")" -print_final_stats=1
                -artifact_prefix="$artifacts/")
    if [ -f "$root/fuzz/dict/$name.dict" ]; then
        args+=(-dict="$root/fuzz/dict/$name.dict")
    fi
    local seeds=()
    if [ -d "$root/fuzz/corpus/$name" ]; then
        seeds=("$root/fuzz/corpus/$name")
    fi
    local status=0
    # shellcheck disable=SC2086  # FUZZ_ARGS holds several flags
    TMPDIR="$scratch/$name/tmp" "$build/fuzz_$name" "${args[@]}" ${FUZZ_ARGS:-} \
        "$corpus" "${seeds[@]}" >"$log" 2>&1 || status=$?
    local runs rate cov ft
    runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
    rate=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$log" | tail -1)
    cov=$(grep -oE 'cov: [0-9]+' "$log" | tail -1 | cut -d' ' -f2)
    ft=$(grep -oE 'ft: [0-9]+' "$log" | tail -1 | cut -d' ' -f2)
    if [ $status -eq 0 ]; then
        printf '%-14s ok      %10s runs %7s/s  cov %5s  ft %6s\n' "$name" "${runs:-?}" \
            "${rate:-?}" "${cov:-?}" "${ft:-?}"
    else
        printf '%-14s FAILED  (status %s) after %s runs; log %s\n' "$name" "$status" \
            "${runs:-?}" "$log"
        grep -E '==fuzz==|ERROR: |SUMMARY: |Test unit written' "$log" | head -8 | sed 's/^/    /'
        return 1
    fi
}

count=$(wc -w <<<"$list")
echo "== fuzzing: $count targets, ${seconds}s each, $jobs at a time =="
failed=0
running=0
for name in $list; do
    run_target "$name" &
    running=$((running + 1))
    if [ $running -ge "$jobs" ]; then
        wait -n || failed=1
        running=$((running - 1))
    fi
done
while [ $running -gt 0 ]; do
    wait -n || failed=1
    running=$((running - 1))
done
if [ $failed -ne 0 ]; then
    echo "== fuzzing found failures (inputs in $build/artifacts/) =="
    exit 1
fi
echo "== fuzzing: no failures =="
