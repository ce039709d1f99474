#!/usr/bin/env bash
# Fuzzing: builds the fuzz preset (clang++-14, libFuzzer, AddressSanitizer and
# UndefinedBehaviorSanitizer), replays every committed seed, then fuzzes each
# target for a bounded time from a copy of its seeds, so the committed corpus
# never grows. Any finding fails the step; its input stays in the folder
# printed at the end, and libFuzzer prints it in base64 as well.
set -euo pipefail
cd "$(dirname "$0")/.."

# Debian packages this step needs, installed when missing.
bash .ci/install-packages cmake make clang-14 libclang-rt-14-dev lld-14 nlohmann-json3-dev libvips-dev \
    libarchive-dev libzip-dev

export CMAKE_BUILD_PARALLEL_LEVEL="${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}"
seconds="${PAGEPLAN_FUZZ_SECONDS:-60}"

echo "== fuzz build and seed replay"
cmake --workflow --preset fuzz

export ASAN_OPTIONS="detect_leaks=1:abort_on_error=0:strict_string_checks=1"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
work="$(mktemp -d "${TMPDIR:-/tmp}/pageplan-fuzz-XXXXXX")"
failed=()
for target in probe_fuzzer cli_fuzzer paginate_fuzzer plan_fuzzer ahead_fuzzer bmp_fuzzer gif_frame_fuzzer \
        rar5_headers_fuzzer metadata_filter_fuzzer held_fuzzer; do
    echo "== fuzzing $target for ${seconds}s"
    corpus="$work/$target/corpus"
    mkdir -p "$corpus"
    cp fuzz/corpus/"$target"/* "$corpus"/
    # The probe also starts from every committed real image.
    if [[ $target == probe_fuzzer ]]; then
        find tests/data examples -type f ! -name '*.md' -exec cp {} "$corpus"/ \;
    fi
    # And the BMP decoder from every committed real BMP.
    if [[ $target == bmp_fuzzer ]]; then
        find tests/data examples -type f -iname '*.bmp' -exec cp {} "$corpus"/ \;
    fi
    log="$work/$target/log"
    # Inside the work folder: its files, even a crashed run's, go with it.
    if (cd "$work/$target" && TMPDIR="$work" "$OLDPWD/build/fuzz/fuzz/$target" -max_total_time="$seconds" -timeout=10 \
            -rss_limit_mb=2048 -print_final_stats=1 -artifact_prefix="$work/$target/" corpus >"$log" 2>&1); then
        grep -E '^#[0-9]+[[:space:]]+DONE|^stat::(number_of_executed_units|average_exec_per_sec|peak_rss_mb)' "$log"
    else
        tail -n 60 "$log"
        failed+=("$target")
    fi
done

if ((${#failed[@]})); then
    echo "fuzzing found problems in: ${failed[*]} (inputs and logs in $work)"
    exit 1
fi
rm -rf "$work"
echo "fuzzing found nothing"
