#!/usr/bin/env bash
# Benchmark, not a test: where page ends fall. Writes corpora of generated
# chapters with known content rows (make_chapters), plans each chapter with
#
#   PROGRAM --print-plan [--cuts C] [--width N] [--gap N] [EXTRA] INPUTS    (pageplan-render)
#   PROGRAM [--width N] IMAGES                                             (with --pageplan)
#
# under /usr/bin/time, and prints score_cuts.py's table: ends through
# content against the fewest possible, ends in gutters where one was in
# reach, pages mixing two page-shaped files, bars drawn across running art,
# sliver and blank pages, ends between a heading and its story, forced ends
# through lettering, and each run's wall seconds and peak resident memory.
# A chapter of several folders (mixed-chapters) is given to the renderer as
# those folders, to pageplan as their images.
#
#   cuts.sh [OPTIONS] MAKE_CHAPTERS PROGRAM
#
#   --pageplan        PROGRAM is pageplan, whose ends are the headers cuts
#   --cuts C          passed to pageplan-render (content or headers)
#   --width N         page width (default 1440)
#   --gap N           rows between images (pageplan-render only; default width / 60)
#   --extra 'ARGS'    more options for pageplan-render where it plans, split at
#                     spaces (e.g. '--page legal', '--gap auto')
#   --sheet ROWS      the printable sheet's rows at the width: the ideal page, and
#                     the white area of sheets drawn at one scale
#   --min-page ROWS   the page limits scored against (default 80 % and 120 % of
#   --max-page ROWS   width * 297 / 210); give them with a --page other than A4
#   --draw            also draw each chapter to a PDF (the plan pageplan made, with
#                     --pageplan) and report its pages' scale spread from
#                     `pdfimages -list` (x-ppi, largest over smallest less 1, in
#                     percent) and the drawing's seconds
#   --render PATH     pageplan-render for --draw with --pageplan (default: beside PROGRAM)
#   --corpus NAME     only this corpus; repeatable (make_chapters --list names them)
#   --small           about a quarter of the panels, for a quick run
#   --keep DIR        make the corpora in DIR and keep them; corpora already
#                     there are reused, so several programs score the same images
set -euo pipefail
export LC_ALL=C  # folders and images in byte order, as make_chapters numbers them

usage() {
    echo "usage: cuts.sh [--pageplan] [--cuts C] [--width N] [--gap N] [--extra 'ARGS'] [--sheet ROWS] [--min-page ROWS]" \
         "[--max-page ROWS] [--draw] [--render PATH] [--corpus NAME]... [--small] [--keep DIR] MAKE_CHAPTERS PROGRAM" >&2
    exit 2
}

pageplan=false
cuts=""
width=1440
gap=""
extra=""
sheet=""
min_page=""
max_page=""
draw=false
render=""
small=()
keep=""
corpora=()
while [ $# -gt 0 ]; do
    case $1 in
        --pageplan) pageplan=true; shift ;;
        --cuts) [ $# -ge 2 ] || usage; cuts=$2; shift 2 ;;
        --width) [ $# -ge 2 ] || usage; width=$2; shift 2 ;;
        --gap) [ $# -ge 2 ] || usage; gap=$2; shift 2 ;;
        --extra) [ $# -ge 2 ] || usage; extra=$2; shift 2 ;;
        --sheet) [ $# -ge 2 ] || usage; sheet=$2; shift 2 ;;
        --min-page) [ $# -ge 2 ] || usage; min_page=$2; shift 2 ;;
        --max-page) [ $# -ge 2 ] || usage; max_page=$2; shift 2 ;;
        --draw) draw=true; shift ;;
        --render) [ $# -ge 2 ] || usage; render=$2; shift 2 ;;
        --corpus) [ $# -ge 2 ] || usage; corpora+=("$2"); shift 2 ;;
        --small) small=(--small); shift ;;
        --keep) [ $# -ge 2 ] || usage; keep=$2; shift 2 ;;
        -*) usage ;;
        *) break ;;
    esac
done
[ $# -eq 2 ] || usage
make_chapters=$(realpath "$1")
program=$(realpath "$2")
[ -x "$make_chapters" ] || { echo "not an executable: $make_chapters" >&2; exit 1; }
[ -x "$program" ] || { echo "not an executable: $program" >&2; exit 1; }
[ -x /usr/bin/time ] || { echo "cuts.sh needs GNU time as /usr/bin/time (Debian package time)" >&2; exit 1; }
if $pageplan && { [ -n "$cuts" ] || [ -n "$gap" ] || [ -n "$extra" ]; }; then
    echo "pageplan takes neither --cuts, --gap nor --extra" >&2
    exit 2
fi
read -r -a extra_options <<<"$extra"
if $draw; then
    command -v pdfimages >/dev/null || { echo "cuts.sh --draw needs pdfimages (Debian package poppler-utils)" >&2; exit 1; }
    if $pageplan; then
        render=$(realpath "${render:-$(dirname "$program")/pageplan-render}")
    else
        render=$program
    fi
    [ -x "$render" ] || { echo "not an executable: $render (--render names it)" >&2; exit 1; }
fi
here=$(cd "$(dirname "$0")" && pwd)

if [ -n "$keep" ]; then
    mkdir -p "$keep"
    folder=$(realpath "$keep")
else
    folder=$(mktemp -d "${TMPDIR:-/tmp}/pageplan-cuts-XXXXXX")
    trap 'rm -rf "$folder"' EXIT
fi
if [ ${#corpora[@]} -eq 0 ]; then
    mapfile -t corpora < <("$make_chapters" --list | awk '{ print $1 }')
fi
missing=()
for corpus in "${corpora[@]}"; do
    [ -d "$folder/$corpus" ] || missing+=("$corpus")
done
if [ ${#missing[@]} -gt 0 ]; then
    "$make_chapters" "${small[@]}" "$folder" "${missing[@]}" >/dev/null
fi

# Each program's plans and times under their own names, so kept corpora
# hold the results of several.
if $pageplan; then
    label=pageplan
    options=(--width "$width")
else
    label=${cuts:-content}
    options=(--print-plan --width "$width")
    [ -z "$cuts" ] || options+=(--cuts "$cuts")
    [ -z "$gap" ] || { options+=(--gap "$gap"); label+="-gap$gap"; }
    if [ -n "$extra" ]; then
        options+=("${extra_options[@]}")
        label+=-$(printf '%s' "$extra" | tr -cs 'A-Za-z0-9' '-' | sed 's/^-*//; s/-*$//')
    fi
fi
# A chapter the program fails on is left out of the table and fails the run.
chapters=()
failed=0
for corpus in "${corpora[@]}"; do
    for chapter in "$folder/$corpus"/*/; do
        chapter=${chapter%/}
        # The chapter's images, or its folders and the images in them.
        inputs=()
        images=()
        for sub in "$chapter"/*/; do
            [ -d "$sub" ] || continue
            inputs+=("${sub%/}")
            for image in "$sub"[0-9]*.*; do images+=("$image"); done
        done
        if [ ${#inputs[@]} -eq 0 ]; then
            for image in "$chapter"/[0-9]*.*; do images+=("$image"); done
            inputs=("${images[@]}")
        fi
        if $pageplan; then arguments=("${images[@]}"); else arguments=("${inputs[@]}"); fi
        if ! /usr/bin/time -f "%e %M" -o "$chapter/time-$label.txt" \
                "$program" "${options[@]}" "${arguments[@]}" >"$chapter/plan-$label.json"; then
            echo "cuts.sh: $program failed on $corpus/${chapter##*/}" >&2
            failed=1
            continue
        fi
        if $draw; then
            if $pageplan; then
                drawing=(--plan "$chapter/plan-$label.json" --width "$width")
            else
                drawing=("${options[@]:1}")  # all but --print-plan
            fi
            rm -f "$chapter/time-draw-$label.txt" "$chapter/pdfimages-$label.txt"
            if /usr/bin/time -f "%e %M" -o "$chapter/time-draw-$label.txt" \
                    "$render" "${drawing[@]}" --force --output "$chapter/drawn-$label.pdf" "${arguments[@]}" >/dev/null; then
                pdfimages -list "$chapter/drawn-$label.pdf" >"$chapter/pdfimages-$label.txt"
            else
                echo "cuts.sh: $render failed to draw $corpus/${chapter##*/}" >&2
                failed=1
            fi
        fi
        chapters+=("$chapter")
    done
done

echo "$label cuts by $program, width $width${gap:+, gap $gap}${extra:+, $extra}${min_page:+, min page $min_page}${max_page:+, max page $max_page}"
score=(--width "$width" --plan "plan-$label.json" --time "time-$label.txt")
[ -z "$gap" ] || score+=(--gap "$gap")
[ -z "$sheet" ] || score+=(--sheet "$sheet")
[ -z "$min_page" ] || score+=(--min-page "$min_page")
[ -z "$max_page" ] || score+=(--max-page "$max_page")
! $draw || score+=(--draw-time "time-draw-$label.txt" --pdf-list "pdfimages-$label.txt")
[ ${#chapters[@]} -eq 0 ] || python3 "$here/score_cuts.py" "${score[@]}" "${chapters[@]}" || failed=1
exit $failed
