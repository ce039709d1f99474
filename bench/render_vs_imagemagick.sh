#!/usr/bin/env bash
# Benchmark, not a test: COUNT images of 1440 x 2000 made into a PDF of
# A4-proportioned pages (1440 x 2037), once by
#
#   pageplan --width 1440 IMAGES | pageplan-render --width 1440 --plan - --output book.pdf IMAGES
#
# and once by the job a user would otherwise run with ImageMagick: append the
# images vertically, cut the strip into 1440 x 2037 tiles, write them to a
# PDF as JPEG q90. Each job is timed by /usr/bin/time (wall seconds and peak
# resident set size); the table gives those with each PDF's page count (from
# pdfinfo) and size.
#
#   render_vs_imagemagick.sh PAGEPLAN PAGEPLAN_RENDER [COUNT=300]
#
# PAGEPLAN_RENDER may be "-" to run the ImageMagick side only.
#
# Environment:
#   RUNS=N            time each job N times (default 1), one table row a run
#   IM_MEMORY, IM_MAP, IM_DISK
#                     ImageMagick's pixel-cache limits (defaults 8GiB, 8GiB,
#                     64GiB); what does not fit in memory and map goes to
#                     files under the temporary folder
#   CONVERT           ImageMagick's convert (default /usr/bin/convert if
#                     present, else the one on PATH)
#   TMPDIR            where the temporary folder goes: it holds the images,
#                     both PDFs and ImageMagick's disk cache (tens of GB at
#                     COUNT=300; about 7 GB per 100 images of 1440 x 2000 at
#                     ImageMagick's 16 bits a channel)
#
# Peak RSS is GNU time's %M for the command it ran: for the pipeline that is
# the largest single process in it, not the sum of the two (pageplan itself
# stays small: it reads only the images' headers).
set -euo pipefail

if [ $# -lt 2 ] || [ $# -gt 3 ]; then
    echo "usage: render_vs_imagemagick.sh PAGEPLAN PAGEPLAN_RENDER [COUNT=300]" >&2
    exit 2
fi

pageplan=$1
render=$2
count=${3:-300}
runs=${RUNS:-1}
width=1440
image_height=2000
page_height=2037    # width x 297 / 210, as pageplan plans it
# Pixels per inch that make a 1440-pixel-wide page 210 mm wide, so that each
# 1440 x 2037 tile becomes an A4 page in ImageMagick's PDF.
density=$(awk -v w="$width" 'BEGIN { printf "%.4f", w / (210 / 25.4) }')

case $count in
    '' | *[!0-9]* | 0) echo "COUNT must be a positive integer, not '$count'" >&2; exit 2 ;;
esac
case $runs in
    '' | *[!0-9]* | 0) echo "RUNS must be a positive integer, not '$runs'" >&2; exit 2 ;;
esac

if [ ! -x /usr/bin/time ]; then
    echo "render_vs_imagemagick.sh needs GNU time as /usr/bin/time (Debian package time)" >&2
    exit 1
fi
if [ -z "${CONVERT:-}" ]; then
    if [ -x /usr/bin/convert ]; then CONVERT=/usr/bin/convert; else CONVERT=$(command -v convert || true); fi
fi
if [ -z "$CONVERT" ] || [ ! -x "$CONVERT" ]; then
    echo "render_vs_imagemagick.sh needs ImageMagick's convert (Debian package imagemagick)" >&2
    exit 1
fi
command -v pdfinfo >/dev/null || { echo "render_vs_imagemagick.sh needs pdfinfo (Debian package poppler-utils)" >&2; exit 1; }
pageplan=$(realpath "$pageplan")
[ -x "$pageplan" ] || { echo "not an executable: $pageplan" >&2; exit 1; }
if [ "$render" != - ]; then
    render=$(realpath "$render")
    [ -x "$render" ] || { echo "not an executable: $render" >&2; exit 1; }
fi

policy_dir=$(cd "$(dirname "$0")" && pwd)/imagemagick-policy
[ -f "$policy_dir/policy.xml" ] || { echo "missing $policy_dir/policy.xml" >&2; exit 1; }

folder=$(mktemp -d "${TMPDIR:-/tmp}/pageplan-vs-im-XXXXXX")
trap 'rm -rf "$folder"' EXIT
mkdir "$folder/images" "$folder/magick-tmp"

# --- the images ---------------------------------------------------------------
# Each image: a plasma band (busy, like a drawing or photo), a flat band (like
# a page's margin or a speech balloon) and a noisy gradient, in heights and
# colours that change with the image's number; every other one upside down.
# Plasma and noise are seeded with the number, so the files are the same on
# every run.
make_image() {
    local i=$1 folder=$2 convert=$3 width=$4 height=$5
    local colours=(steelblue khaki tomato seagreen orchid goldenrod slategray coral teal plum)
    local flats=('#f4f1ea' '#ffffff' '#202020' '#e8eef4' '#fdf6e3')
    local plasma_h=$(( 700 + (i * 131) % 700 ))
    local flat_h=$(( 250 + (i * 53) % 300 ))
    local ramp_h=$(( height - plasma_h - flat_h ))
    local a=${colours[i % 10]} b=${colours[(i * 7 + 3) % 10]} c=${colours[(i * 3 + 1) % 10]}
    local plasma="plasma:$a-$b"
    [ $((i % 4)) = 0 ] && plasma=plasma:fractal
    local flip=()
    [ $((i % 2)) = 1 ] && flip=(-flip)
    "$convert" -seed "$((i + 1))" \
        -size "${width}x$plasma_h" "$plasma" \
        \( -size "${width}x$flat_h" "xc:${flats[i % 5]}" \) \
        \( -size "${width}x$ramp_h" "gradient:$c-$a" -attenuate 0.5 +noise Gaussian \) \
        -append "${flip[@]}" +repage -strip -quality 90 \
        "$(printf '%s/images/page-%05d.jpg' "$folder" "$i")"
}
export -f make_image
echo "making $count images of ${width}x$image_height in $folder/images ..."
seq 0 $((count - 1)) | xargs -P "$(nproc)" -I{} \
    bash -c 'make_image "$@"' _ {} "$folder" "$CONVERT" "$width" "$image_height"
# Names relative to the images folder keep the command lines short.
cd "$folder/images"
images=(page-*.jpg)
images_mb=$(du -sm . | cut -f1)
echo "images: ${#images[@]} files, $images_mb MB"

planned=$("$pageplan" --width "$width" "${images[@]}" | sed -n 's/^  "pageCount": \([0-9]*\),$/\1/p')
echo "pageplan plans $planned pages"

rows=()

# time_job NAME PDF COMMAND...: runs the command under /usr/bin/time and adds
# a row to the table; on failure prints the command's standard error as it
# came and adds a FAILED row.
time_job() {
    local name=$1 pdf=$2
    shift 2
    rm -f "$pdf"
    local status=0
    /usr/bin/time -o "$folder/time.txt" -f '%e %M' "$@" >"$folder/job.out" 2>"$folder/job.err" || status=$?
    if [ "$status" != 0 ]; then
        echo "$name failed (exit status $status); its standard error:" >&2
        cat "$folder/job.err" >&2
        rows+=("$(printf '%-34s %9s %12s %7s %9s' "$name" FAILED - - -)")
        return 0
    fi
    local seconds kb pages size_mb
    read -r seconds kb < <(tail -n 1 "$folder/time.txt")
    pages=$(pdfinfo "$pdf" 2>/dev/null | sed -n 's/^Pages: *//p' || true)
    size_mb=$(awk -v b="$(stat -c %s "$pdf")" 'BEGIN { printf "%.1f", b / 1e6 }')
    rows+=("$(printf '%-34s %9s %12s %7s %9s' "$name" "$seconds" "$((kb / 1024))" "${pages:-?}" "$size_mb")")
    if [ -s "$folder/job.err" ]; then
        echo "$name wrote on standard error:" >&2
        cat "$folder/job.err" >&2
    fi
}

# --- pageplan | pageplan-render -------------------------------------------------
if [ "$render" != - ]; then
    for ((run = 1; run <= runs; run++)); do
        label="pageplan | pageplan-render"
        [ "$runs" -gt 1 ] && label="$label (run $run)"
        echo "running: $label ..."
        # shellcheck disable=SC2016  # expanded by the inner bash, from its arguments
        time_job "$label" "$folder/book.pdf" \
            bash -o pipefail -c '"$1" --width "$3" "${@:5}" | "$2" --width "$3" --plan - --output "$4" "${@:5}"' \
            _ "$pageplan" "$render" "$width" "$folder/book.pdf" "${images[@]}"
    done
fi

# --- ImageMagick ---------------------------------------------------------------
# The plain job: read every image, -append them into one strip (+repage, or
# -crop would tile only the first image's canvas), -crop it into tiles of
# 1440 x 2037 (+repage each), and write all tiles as one PDF with JPEG q90 at
# a density that makes each tile 210 mm wide. What it does not do that
# pageplan does: it cuts every page at a fixed row wherever that falls (through
# a face or a line of text) instead of looking for a good break point; it puts
# no gap between images; it does not scale images of another width to the
# page width; its last page is only as tall as what is left of the strip, not
# A4. Being 16 bits a channel, it holds every input, then the whole strip, then
# all the tiles as pixels (about 7 GB each at 300 images): beyond IM_MEMORY and
# IM_MAP they go to its disk cache.
#
# The policy folder raises the system's resource ceilings; the limits used are
# those given here. The system policy forbids the PDF coder and a policy file
# of our own cannot lift that, so the PDF is written through the PDFA coder:
# ImageMagick's same PDF writer, which only adds one XMP metadata stream and
# marks the file PDF 1.6 (see imagemagick-policy/policy.xml). Like its plain
# PDF, it also stores a small thumbnail with each page.
strip_rows=$((count * image_height))
export MAGICK_CONFIGURE_PATH=$policy_dir
export MAGICK_TEMPORARY_PATH=$folder/magick-tmp
for ((run = 1; run <= runs; run++)); do
    label="ImageMagick convert"
    [ "$runs" -gt 1 ] && label="$label (run $run)"
    echo "running: $label ..."
    time_job "$label" "$folder/magick.pdf" \
        "$CONVERT" \
        -limit memory "${IM_MEMORY:-8GiB}" -limit map "${IM_MAP:-8GiB}" -limit disk "${IM_DISK:-64GiB}" \
        -limit area "$((strip_rows * width * 2))" -limit width "$((width * 2))" -limit height "$((strip_rows * 2))" \
        "${images[@]}" \
        -append +repage -crop "${width}x$page_height" +repage \
        -units PixelsPerInch -density "$density" \
        -quality 90 -compress jpeg "PDFA:$folder/magick.pdf"
    rm -rf "${MAGICK_TEMPORARY_PATH:?}"/*
done

# --- the table ------------------------------------------------------------------
echo
echo "$count images of ${width}x$image_height (JPEG q90, $images_mb MB), pages of ${width}x$page_height; pageplan plans $planned pages"
"$CONVERT" -version | sed -n 1p
echo "ImageMagick limits: memory ${IM_MEMORY:-8GiB}, map ${IM_MAP:-8GiB}, disk ${IM_DISK:-64GiB}"
printf '%-34s %9s %12s %7s %9s\n' tool "wall s" "peak RSS MB" pages "PDF MB"
printf '%s\n' "${rows[@]}"
