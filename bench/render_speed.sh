#!/usr/bin/env bash
# Benchmark, not a test (and not run by CTest: one pass takes many minutes):
# how fast pageplan-render draws a plan's pages, against the floor of that
# work and against ImageMagick doing the same job. Three cases, each from a
# plan with the planner's cuts (pageplan --width 1440 IMAGES > plan.json):
#
#   a  300 comic pages of 1440 x 2000 (JPEG) -> a PDF
#   b  100 comic pages of 1000 x 3000 (JPEG) -> a PDF, scaled to 1440 and cut
#   c  the images of a -> a folder of PNG pages
#
# and in each three programs:
#
#   floor        render_floor: every source decoded once and every page
#                encoded once (JPEG q90, or PNG at zlib level 1), one thread a
#                processor, nothing written (see render_floor.cpp)
#   render       pageplan-render --width 1440 --plan plan.json --output OUT IMAGES
#   ImageMagick  convert IMAGES [-resize 1440x] -append -crop 1440x2037 OUT:
#                the job a user would otherwise run, as render_vs_imagemagick.sh
#                runs it (PDF through the PDFA coder, JPEG q90; PNG at zlib
#                level 1 with the "up" filter as the renderer writes them)
#
# Each is timed with /usr/bin/time -v, RUNS times; the table shows the median
# run by wall time: wall seconds, peak resident set size, minor page faults,
# those faults per page written, the pages written, wall time over the
# floor's, and every run's wall time to show the spread. The whole
# table is made twice: on every processor, then on two (taskset -c 0,1).
#
#   render_speed.sh MAKE_CHAPTERS RENDER_FLOOR PAGEPLAN PAGEPLAN_RENDER
#
# e.g. after `cmake --preset bench && cmake --build build/bench -j8`:
#
#   bench/render_speed.sh build/bench/bench/make_chapters build/bench/bench/render_floor \
#       build/bench/pageplan build/bench/pageplan-render
#
# Environment:
#   RUNS=N          runs of the floor and the renderer (default 3)
#   IM_RUNS=N       runs of ImageMagick (default 1: a run of case a takes
#                   about 90 s and 13 GB, and its figures vary little next
#                   to the gap they show); IM_RUNS=0 leaves ImageMagick out
#   IM_MEMORY, IM_MAP, IM_DISK
#                   ImageMagick's pixel-cache limits (defaults 8GiB, 8GiB,
#                   64GiB), beyond which it caches to disk under TMPDIR
#   CASES           which cases, e.g. "a c" (default "a b c")
#   PROCESSORS      "all", "two" or "both" halves of the table (default both)
#   RENDER_ARGS     extra arguments for pageplan-render, e.g. "--jobs 2"
#   CONVERT         ImageMagick's convert (default /usr/bin/convert if
#                   present, else the one on PATH)
#   TMPDIR          where the temporary folder goes: images (about 260 MB),
#                   outputs (up to about 1 GB of PNG pages) and ImageMagick's
#                   disk cache (tens of GB); check its free space
set -euo pipefail

if [ $# -ne 4 ]; then
    echo "usage: render_speed.sh MAKE_CHAPTERS RENDER_FLOOR PAGEPLAN PAGEPLAN_RENDER" >&2
    exit 2
fi
make_chapters=$(realpath "$1")
floor=$(realpath "$2")
pageplan=$(realpath "$3")
render=$(realpath "$4")
for program in "$make_chapters" "$floor" "$pageplan" "$render"; do
    [ -x "$program" ] || { echo "not an executable: $program" >&2; exit 1; }
done
runs=${RUNS:-3}
im_runs=${IM_RUNS:-1}
cases=${CASES:-a b c}
processors=${PROCESSORS:-both}
read -r -a render_args <<<"${RENDER_ARGS:-}"
width=1440
tile_height=2037    # width x 297 / 210: an A4 page at the page width
case $runs in '' | *[!0-9]* | 0) echo "RUNS must be a positive integer, not '$runs'" >&2; exit 2 ;; esac
case $im_runs in '' | *[!0-9]*) echo "IM_RUNS must be a whole number, not '$im_runs'" >&2; exit 2 ;; esac
case $processors in all | two | both) ;; *) echo "PROCESSORS must be all, two or both" >&2; exit 2 ;; esac
for c in $cases; do
    case $c in a | b | c) ;; *) echo "CASES holds a, b or c, not '$c'" >&2; exit 2 ;; esac
done

[ -x /usr/bin/time ] || { echo "render_speed.sh needs GNU time as /usr/bin/time (Debian package time)" >&2; exit 1; }
command -v pdfinfo >/dev/null || { echo "render_speed.sh needs pdfinfo (Debian package poppler-utils)" >&2; exit 1; }
if [ "$processors" != all ]; then
    command -v taskset >/dev/null || { echo "render_speed.sh needs taskset (Debian package util-linux)" >&2; exit 1; }
    taskset -c 0,1 true || { echo "cannot run on processors 0 and 1; try PROCESSORS=all" >&2; exit 1; }
fi
if [ "$im_runs" -gt 0 ]; then
    if [ -z "${CONVERT:-}" ]; then
        if [ -x /usr/bin/convert ]; then CONVERT=/usr/bin/convert; else CONVERT=$(command -v convert || true); fi
    fi
    if [ -z "$CONVERT" ] || ! "$CONVERT" -version 2>/dev/null | grep -q ImageMagick; then
        echo "render_speed.sh needs ImageMagick's convert (Debian package imagemagick), or IM_RUNS=0" >&2
        exit 1
    fi
    policy_dir=$(cd "$(dirname "$0")" && pwd)/imagemagick-policy
    [ -f "$policy_dir/policy.xml" ] || { echo "missing $policy_dir/policy.xml" >&2; exit 1; }
    export MAGICK_CONFIGURE_PATH=$policy_dir
fi

folder=$(mktemp -d "${TMPDIR:-/tmp}/pageplan-render-speed-XXXXXX")
trap 'rm -rf "$folder"' EXIT
mkdir "$folder/magick-tmp"
export MAGICK_TEMPORARY_PATH=$folder/magick-tmp
echo "making the images in $folder ..." >&2
"$make_chapters" "$folder" speed-jpeg speed-scaled >/dev/null
declare -A corpus=([a]=speed-jpeg/300-pages [b]=speed-scaled/100-tall [c]=speed-jpeg/300-pages)
declare -A about=([a]="300 x 1440x2000 JPEG -> PDF" [b]="100 x 1000x3000 JPEG -> PDF at 1440"
                  [c]="300 x 1440x2000 JPEG -> PNG pages")
for chapter in speed-jpeg/300-pages speed-scaled/100-tall; do
    (cd "$folder/$chapter" && "$pageplan" --width "$width" ./*.jpg >"$folder/$chapter/plan.json")
    echo "$chapter: $(find "$folder/$chapter" -name "*.jpg" | wc -l) images, $(du -sm "$folder/$chapter" | cut -f1) MB;" \
        "the plan has $(sed -n 's/^  "pageCount": \([0-9]*\),$/\1/p' "$folder/$chapter/plan.json") pages"
done

# pages_in OUTPUT: the pages a program wrote; for the floor (OUTPUT "-"),
# the pages it says it encoded.
pages_in() {
    case $1 in
        -) sed -n 's/.* \([0-9]*\) pages,.*/\1/p' "$folder/out.txt" ;;
        *.pdf) pdfinfo "$1" 2>/dev/null | sed -n 's/^Pages: *//p' ;;
        *) find "$1" -name '*.png' | wc -l ;;
    esac
}

# seconds_of H:MM:SS.ss or M:SS.ss: as GNU time -v prints wall time.
seconds_of() { awk -F: '{ s = 0; for (i = 1; i <= NF; i++) s = s * 60 + $i; printf "%.2f\n", s }' <<<"$1"; }

rows=()
failed=0
declare -A floor_seconds

# measure CASE PROGRAM RUNS OUTPUT COMMAND...: runs the command RUNS times
# with a fresh OUTPUT (a file, a folder ending in /, or - for none) and adds
# the median run to the table.
measure() {
    local case_name=$1 program=$2 count=$3 output=$4
    shift 4
    local results=() run status
    for ((run = 1; run <= count; run++)); do
        if [ "$output" != - ]; then rm -rf "$output"; fi
        if [[ $output == */ ]]; then mkdir -p "$output"; fi
        echo "  $case_name $program (run $run of $count) ..." >&2
        status=0
        /usr/bin/time -v -o "$folder/time.txt" "${prefix[@]}" "$@" >"$folder/out.txt" 2>"$folder/err.txt" || status=$?
        rm -rf "${MAGICK_TEMPORARY_PATH:?}"/*
        if [ "$status" != 0 ]; then
            echo "$program failed in case $case_name (exit status $status); its standard error:" >&2
            cat "$folder/err.txt" >&2
            rows+=("$(printf '%-4s %-12s %8s' "$case_name" "$program" FAILED)")
            failed=1
            return 0
        fi
        local wall kb faults pages
        wall=$(seconds_of "$(sed -n 's/^\s*Elapsed (wall clock) time.*: //p' "$folder/time.txt")")
        kb=$(sed -n 's/^\s*Maximum resident set size (kbytes): //p' "$folder/time.txt")
        faults=$(sed -n 's/^\s*Minor (reclaiming a frame) page faults: //p' "$folder/time.txt")
        pages=$(pages_in "$output")
        results+=("$wall $kb $faults ${pages:-0}")
    done
    if [ "$output" != - ]; then rm -rf "$output"; fi
    local wall kb faults pages ratio
    read -r wall kb faults pages < <(printf '%s\n' "${results[@]}" | sort -n | sed -n "$(((count + 1) / 2))p")
    [ "$program" = floor ] && floor_seconds[$case_name]=$wall
    ratio=$(awk -v w="$wall" -v f="${floor_seconds[$case_name]:-0}" 'BEGIN { if (f > 0) printf "%.1f", w / f; else printf "-" }')
    rows+=("$(printf '%-4s %-12s %8.2f %8d %12d %9d %6s %6s   %s' "$case_name" "$program" "$wall" $((kb / 1024)) \
        "$faults" "$(awk -v f="$faults" -v p="$pages" 'BEGIN { printf "%d", (p > 0 ? f / p : 0) }')" "$pages" "$ratio" \
        "$(printf '%s\n' "${results[@]}" | cut -d' ' -f1 | paste -sd' ')")")
}

# imagemagick CASE OUTPUT: sets `command` to the append-and-crop job on the
# case's images.
imagemagick() {
    local case_name=$1 output=$2 rows_total
    local scale=() write=()
    if [ "$case_name" = b ]; then
        scale=(-resize "${width}x")
        rows_total=$((${#images[@]} * 3000 * width / 1000))
    else
        rows_total=$((${#images[@]} * 2000))
    fi
    if [ "$case_name" = c ]; then
        # Filter 2 is "up".
        write=(-depth 8 -define png:compression-level=1 -define png:compression-filter=2 "${output}page-%03d.png")
    else
        # Pixels per inch that make a 1440-pixel-wide tile 210 mm wide.
        write=(-units PixelsPerInch -density "$(awk -v w="$width" 'BEGIN { printf "%.4f", w / (210 / 25.4) }')"
               -quality 90 -compress jpeg "PDFA:$output")
    fi
    command=("$CONVERT"
        -limit memory "${IM_MEMORY:-8GiB}" -limit map "${IM_MAP:-8GiB}" -limit disk "${IM_DISK:-64GiB}"
        -limit area "$((rows_total * width * 2))" -limit width "$((width * 2))" -limit height "$((rows_total * 2))"
        "${images[@]}" "${scale[@]}" -append +repage -crop "${width}x$tile_height" +repage "${write[@]}")
}

# table LABEL PREFIX...: every case on the processors PREFIX allows.
table() {
    local label=$1
    shift
    prefix=("$@")
    rows=()
    floor_seconds=()
    echo "running $label ..." >&2
    for c in $cases; do
        cd "$folder/${corpus[$c]}"
        images=(./*.jpg)
        local output=$folder/book.pdf encoding=jpeg
        [ "$c" = c ] && output=$folder/pages/ encoding=png
        measure "$c" floor "$runs" - "$floor" --width "$width" "$encoding" plan.json "${images[@]}"
        measure "$c" render "$runs" "$output" \
            "$render" --width "$width" "${render_args[@]}" --plan plan.json --output "$output" "${images[@]}"
        if [ "$im_runs" -gt 0 ]; then
            local im_output=$folder/magick.pdf
            [ "$c" = c ] && im_output=$folder/magick-pages/
            imagemagick "$c" "$im_output"
            measure "$c" ImageMagick "$im_runs" "$im_output" "${command[@]}"
        fi
    done
    echo
    echo "$label (median of $runs runs; ImageMagick of $im_runs):"
    for c in $cases; do echo "  $c: ${about[$c]}"; done
    printf '%-4s %-12s %8s %8s %12s %9s %6s %6s   %s\n' case program "wall s" "peak MB" "minor faults" \
        "per page" pages /floor "every run's wall s"
    printf '%s\n' "${rows[@]}"
    echo
}

echo "pageplan-render arguments added: ${RENDER_ARGS:-(none)}"
[ "$im_runs" -gt 0 ] && "$CONVERT" -version | sed -n 1p
all_processors=$(nproc)
if [ "$processors" != two ]; then table "on all $all_processors processors"; fi
if [ "$processors" != all ]; then table "on two processors (taskset -c 0,1)" taskset -c 0,1; fi
exit "$failed"
