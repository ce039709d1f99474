#!/usr/bin/env bash
# Benchmark, not a test: what reading the pixels for content cuts costs.
# On 300 JPEG pages of 1440 x 2000 it times, as medians of RUNS runs with
# /usr/bin/time:
#   floor     every image decoded once at full size on all processors (decode_floor)
#   analysis  pageplan-render --print-plan (content cuts: one pass over every image)
#   headers   pageplan-render --cuts headers --output book.pdf
#   content   pageplan-render --output book.pdf (content cuts, the default)
# and prints analysis / floor (goal: at most 0.5) and content - headers
# against the analysis (goal: content at most headers + analysis).
#
#   cuts_speed.sh MAKE_CHAPTERS DECODE_FLOOR PAGEPLAN_RENDER
#
# Environment: RUNS (default 3), TMPDIR, TASKSET (e.g. "0,1" to run every
# command on those processors only).
set -euo pipefail

if [ $# -ne 3 ]; then
    echo "usage: cuts_speed.sh MAKE_CHAPTERS DECODE_FLOOR PAGEPLAN_RENDER" >&2
    exit 2
fi
make_chapters=$(realpath "$1")
floor=$(realpath "$2")
render=$(realpath "$3")
runs=${RUNS:-3}
[ -x /usr/bin/time ] || { echo "cuts_speed.sh needs GNU time as /usr/bin/time (Debian package time)" >&2; exit 1; }

folder=$(mktemp -d "${TMPDIR:-/tmp}/pageplan-cuts-speed-XXXXXX")
trap 'rm -rf "$folder"' EXIT
"$make_chapters" "$folder" speed-jpeg >/dev/null
cd "$folder/speed-jpeg/300-pages"
images=(*.jpg)
echo "images: ${#images[@]} JPEG files, $(du -sm . | cut -f1) MB"

prefix=()
[ -n "${TASKSET:-}" ] && prefix=(taskset -c "$TASKSET")

# median_of NAME COMMAND...: runs the command RUNS times; prints one line
# with the median wall time and the peak resident size of that run.
declare -A median
median_of() {
    local name=$1
    shift
    local results=()
    for ((run = 1; run <= runs; run++)); do
        rm -f "$folder/book.pdf"
        /usr/bin/time -o "$folder/time.txt" -f '%e %M %R' "${prefix[@]}" "$@" >"$folder/out.txt" 2>"$folder/err.txt" ||
            { echo "$name failed:" >&2; cat "$folder/err.txt" >&2; exit 1; }
        results+=("$(tail -n 1 "$folder/time.txt")")
    done
    local middle
    middle=$(printf '%s\n' "${results[@]}" | sort -n | sed -n "$(( (runs + 1) / 2 ))p")
    read -r seconds kb faults <<<"$middle"
    median[$name]=$seconds
    printf '%-10s %7.2f s %7d MB %9d minor faults   (runs: %s)\n' "$name" "$seconds" $((kb / 1024)) "$faults" \
        "$(printf '%s ' "${results[@]}" | awk '{for (i = 1; i <= NF; i += 3) printf "%s ", $i}')"
}

median_of floor "$floor" "${images[@]}"
median_of analysis "$render" --print-plan "${images[@]}"
median_of headers "$render" --cuts headers --output "$folder/book.pdf" "${images[@]}"
median_of content "$render" --output "$folder/book.pdf" "${images[@]}"

awk -v a="${median[analysis]}" -v f="${median[floor]}" -v h="${median[headers]}" -v c="${median[content]}" 'BEGIN {
    printf "analysis / floor: %.2f (goal: at most 0.5)\n", a / f
    printf "content - headers: %.2f s against the analysis %.2f s (goal: at most)\n", c - h, a
}'
