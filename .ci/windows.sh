#!/usr/bin/env bash
# Continuous integration for the Windows program: cross-builds pageplan.exe
# with mingw-w64 and runs its command-line tests under Wine, in a Wine prefix
# of its own that is removed afterwards. The whole step is bounded in time
# (PAGEPLAN_WINDOWS_CI_SECONDS, default 1200).
set -euo pipefail
cd "$(dirname "$0")/.."

deadline=$((SECONDS + ${PAGEPLAN_WINDOWS_CI_SECONDS:-1200}))
# Runs the command with whatever is left of the step's time.
bounded() {
    local left=$((deadline - SECONDS))
    if ((left <= 0)); then
        echo "windows: out of time before: $*" >&2
        return 124
    fi
    timeout --kill-after=10 "$left" "$@"
}

# Debian packages: the cross compiler, Wine, and the build machine's own
# compiler and GoogleTest for the test driver; installed when missing.
bounded bash .ci/install-packages cmake make g++ libgtest-dev g++-mingw-w64-x86-64-posix wine64

# Debian's wine64 package keeps its programs out of PATH.
wine=$(command -v wine64 || echo /usr/lib/wine/wine64)
wineserver=$(command -v wineserver || echo /usr/lib/wine/wineserver)

work=$(mktemp -d "${TMPDIR:-/tmp}/pageplan-windows-ci.XXXXXX")
export WINEPREFIX="$work/wine-prefix"
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="  # no offer to install .NET or a browser engine
cleanup() {
    "$wineserver" -k 2>/dev/null || true
    # The server's socket folder lies outside the prefix, named after it.
    if [[ -d $WINEPREFIX ]]; then
        local socket_folder
        socket_folder=$(printf 'server-%s-%x' "$(stat -c %D "$WINEPREFIX")" "$(stat -c %i "$WINEPREFIX")")
        for folder in /tmp/wine-*/"$socket_folder"; do
            if [[ -d $folder ]]; then
                rm -rf "$folder"
                rmdir --ignore-fail-on-non-empty "$(dirname "$folder")"
            fi
        done
    fi
    rm -rf "$work"
}
trap cleanup EXIT

echo "== Wine prefix"
bounded "$wine" wineboot -i >/dev/null 2>&1

export CMAKE_BUILD_PARALLEL_LEVEL="${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}"
echo "== Windows build and tests under Wine"
bounded cmake --workflow --preset windows

echo "== Windows install"
bounded cmake --install build/windows --prefix "$work/install" >/dev/null
test -f "$work/install/bin/pageplan.exe"
echo "installed bin/pageplan.exe"
