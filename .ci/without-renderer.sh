#!/usr/bin/env bash
# The planner must build and pass its tests where the renderer's libraries
# are missing. Hiding one of them from CMake stands in for such a machine:
# the configure step must say the renderer is skipped, and the rest must pass.
set -euo pipefail
cd "$(dirname "$0")/.."

build=build/without-renderer
configure_log=$(cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Debug -DPAGEPLAN_BUILD_TESTS=ON -DPAGEPLAN_ALLOC_FAULTS=ON \
                      -DCMAKE_DISABLE_FIND_PACKAGE_nlohmann_json=TRUE)
if ! grep -q 'pageplan-render skipped' <<<"$configure_log"; then
    echo "expected the configure step to skip pageplan-render"
    exit 1
fi
grep 'pageplan-render skipped' <<<"$configure_log"
cmake --build "$build" >/dev/null
if [[ -e $build/pageplan-render ]]; then
    echo "pageplan-render was built although its libraries were hidden"
    exit 1
fi
ctest --test-dir "$build" --output-on-failure -j "$(nproc)" | grep -E "tests passed|tests failed"
