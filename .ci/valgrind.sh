#!/usr/bin/env bash
# valgrind memcheck: the release binary on the demo images and on runs that
# fail, and the probe's tests in process, where valgrind also sees a read of a
# header byte the file never supplied (inside the probe's 32-byte stack
# buffer, where AddressSanitizer cannot). Any error or a definite or indirect
# leak fails the step.
set -euo pipefail
cd "$(dirname "$0")/.."

# Debian packages this step needs, installed when missing.
bash .ci/install-packages cmake make g++ libgtest-dev valgrind

export CMAKE_BUILD_PARALLEL_LEVEL="${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}"
cmake --preset release >/dev/null
cmake --build --preset release --target pageplan
cmake --preset test >/dev/null
cmake --build --preset test --target probe_tests damaged_file_tests

readonly valgrind_error=99
memcheck=(valgrind --quiet --error-exitcode=$valgrind_error --leak-check=full
          --errors-for-leak-kinds=definite,indirect --show-leak-kinds=definite,indirect)
mapfile -t examples < <(find examples -type f ! -name '*.md' | sort)

# Runs one command under memcheck and insists on its own exit status.
check() {
    local expected=$1 status=0
    shift
    echo "== valgrind: ${*:1:4}"
    "${memcheck[@]}" "$@" >/dev/null || status=$?
    if ((status != expected)); then
        echo "exit status $status, expected $expected ($valgrind_error: memcheck found errors)"
        exit 1
    fi
}

check 0 build/release/pageplan "${examples[@]}"
check 1 build/release/pageplan "${examples[0]}" examples/no-such-image.png  # import fails
check 1 build/release/pageplan --width 1 "${examples[@]}"                    # pagination refuses the layout
check 0 build/test/tests/probe/probe_tests
check 0 build/test/tests/damaged_file_tests --gtest_filter=DamagedFiles.ProbeMeasuresOrRefusesEveryVariant
echo "valgrind found nothing"
