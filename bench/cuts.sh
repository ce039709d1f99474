#!/usr/bin/env bash
# Benchmark, not a test: where page ends fall. Writes corpora of generated
# chapters with known content rows (make_chapters), plans each chapter with
#
#   PROGRAM --print-plan [--cuts C] [--width N] [--gap N] IMAGES    (pageplan-render)
#   PROGRAM [--width N] IMAGES                                     (with --pageplan)
#
# under /usr/bin/time, and prints score_cuts.py's table: ends through
# content against the fewest possible, ends in gutters where one was in
# reach, and each run's wall seconds and peak resident memory.
#
#   cuts.sh [OPTIONS] MAKE_CHAPTERS PROGRAM
#
#   --pageplan        PROGRAM is pageplan, whose ends are the headers cuts
#   --cuts C          passed to pageplan-render (content or headers)
#   --width N         page width (default 1440)
#   --gap N           rows between images (pageplan-render only; default width / 60)
#   --corpus NAME     only this corpus; repeatable (make_chapters --list names them)
#   --small           about a quarter of the panels, for a quick run
#   --keep DIR        make the corpora in DIR and keep them; corpora already
#                     there are reused, so several programs score the same images
set -euo pipefail

usage() {
    echo "usage: cuts.sh [--pageplan] [--cuts C] [--width N] [--gap N] [--corpus NAME]... [--small] [--keep DIR] MAKE_CHAPTERS PROGRAM" >&2
    exit 2
}

pageplan=false
cuts=""
width=1440
gap=""
small=()
keep=""
corpora=()
while [ $# -gt 0 ]; do
    case $1 in
        --pageplan) pageplan=true; shift ;;
        --cuts) [ $# -ge 2 ] || usage; cuts=$2; shift 2 ;;
        --width) [ $# -ge 2 ] || usage; width=$2; shift 2 ;;
        --gap) [ $# -ge 2 ] || usage; gap=$2; shift 2 ;;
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
if $pageplan && { [ -n "$cuts" ] || [ -n "$gap" ]; }; then
    echo "pageplan takes neither --cuts nor --gap" >&2
    exit 2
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
    [ -z "$gap" ] || options+=(--gap "$gap")
fi
# A chapter the program fails on is left out of the table and fails the run.
chapters=()
failed=0
for corpus in "${corpora[@]}"; do
    for chapter in "$folder/$corpus"/*/; do
        chapter=${chapter%/}
        images=()
        for image in "$chapter"/[0-9]*.*; do images+=("$image"); done
        if /usr/bin/time -f "%e %M" -o "$chapter/time-$label.txt" \
                "$program" "${options[@]}" "${images[@]}" >"$chapter/plan-$label.json"; then
            chapters+=("$chapter")
        else
            echo "cuts.sh: $program failed on $corpus/${chapter##*/}" >&2
            failed=1
        fi
    done
done

echo "$label cuts by $program, width $width${gap:+, gap $gap}"
score=(--width "$width" --plan "plan-$label.json" --time "time-$label.txt")
[ -z "$gap" ] || score+=(--gap "$gap")
[ ${#chapters[@]} -eq 0 ] || python3 "$here/score_cuts.py" "${score[@]}" "${chapters[@]}" || failed=1
exit $failed
