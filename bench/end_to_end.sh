#!/usr/bin/env bash
# The whole pageplan process on a folder of image files against the floor of
# header probing (read_headers: open, read 32 bytes, close), timed by
# hyperfine in one run, alternately, with warm-up. Prints the ratio of the
# two times.
#
#   end_to_end.sh PAGEPLAN READ_HEADERS MAKE_BENCH_IMAGES [COUNT]
set -euo pipefail

pageplan=$1
read_headers=$2
make_images=$3
count=${4:-5000}

for tool in hyperfine jq; do
    command -v "$tool" >/dev/null || { echo "end_to_end.sh needs $tool (Debian package $tool)" >&2; exit 1; }
done

folder=$(mktemp -d "${TMPDIR:-/tmp}/pageplan-e2e-XXXXXX")
trap 'rm -rf "$folder"' EXIT
mkdir "$folder/images"
"$make_images" "$folder/images" "$count"

# Names relative to the folder keep each command line well below the
# 128 KiB limit of one argument.
cd "$folder/images"
files=$(ls | sort | tr '\n' ' ')
# shellcheck disable=SC2086
pages=$("$pageplan" $files | sed -n 's/^  "pageCount": \([0-9]*\),$/\1/p')
echo "pageplan on $count files: $pages pages"

hyperfine --shell=none --warmup 5 --min-runs 40 --style basic --export-json "$folder/times.json" \
    --command-name pageplan "$pageplan $files" \
    --command-name read_headers "$read_headers $files"

jq -r '
  (.results[0]) as $tool | (.results[1]) as $floor |
  "pageplan / floor: mean \($tool.mean / $floor.mean * 1000 | round / 1000), median \($tool.median / $floor.median * 1000 | round / 1000) (pageplan \($tool.mean * 1000 * 100 | round / 100) ms, floor \($floor.mean * 1000 * 100 | round / 100) ms)"
' "$folder/times.json"
