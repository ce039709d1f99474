#!/usr/bin/env python3
"""Scores where a plan's page ends fall against a generated chapter's truth.

    score_cuts.py [--width N] [--gap N] [--margin N] [--min-page ROWS] [--max-page ROWS]
                  [--plan NAME] [--time NAME] [--draw-time NAME --pdf-list NAME] CHAPTER_DIR ...

Each CHAPTER_DIR holds truth.json (written by make_chapters), the plan as
NAME (default plan.json) and optionally the output of
`/usr/bin/time -f "%e %M"` as the --time file (default time.txt). Chapters
are grouped into corpora by their parent folder's name.

Everything is measured in virtual rows. Where each file lies is read from
the plan: its top is its first slice's page y + destinationY, its height the
sum of its slices' destinationHeight, so the rows between two files may
differ from boundary to boundary. A plan without slices for every file is
taken as files scaled to the page width W (scaled height ceil(W*h/w)) and
stacked --gap rows apart (default W/60). A page end at row e (between rows
e-1 and e) goes through content when it lies more than --margin rows inside
a content interval; content continuing across a file boundary counts as one
interval spanning whatever lies between. Page limits are --min-page and
--max-page (default 80 % and 120 % of the ideal W*297/210); the ideal is
taken as their mean. For every page end but the last the table gives:

  off       pages outside the limits (the last only when too long)
  through   ends through content
  fewest    the fewest ends through content any pages within the limits
            (min..max rows, cut only while more than max rows remain) could have
  gutter    ends in a gutter / ends whose page limits held a gutter at all
  best      the same for one plan with the fewest ends through content,
            preferring gutters wherever that costs nothing
  flat      ends in flat content a gutter may be taken for (fills, balloons,
            sky, pale washes)
  quiet     ends in the flat stretches of panels taller than a page
  mixed     pages showing rows of two files that are each a page by itself
  bars      boundaries the art runs across with rows left between the files
  sliver    pages (the last too) shorter than half the ideal, or showing no
            content, unless the page is exactly one whole file
  heading   ends between a heading and its story though a clean end above
            the heading was within the page's limits / all ends between them
  letter    ends that had to cut content and went through lettering or a
            balloon / all ends that had to cut content
  folder    folders after the first whose first file does not start a page

and, from a drawn PDF (--draw-time and --pdf-list, the output of
`pdfimages -list`), its pages' scale spread (largest x-ppi over smallest,
less 1, in percent) and the drawing's seconds.
"""

import argparse
import collections
import json
import os
import sys


def layout(width):
    ideal = (width * 297 + 104) // 210
    return ideal * 80 // 100, ideal * 120 // 100


def placements(plan, files):
    """Top and height of every file in virtual rows as the plan lays them,
    or None when some file has no slice."""
    tops = [None] * len(files)
    heights = [0] * len(files)
    for page in plan["pages"]:
        for piece in page["slices"]:
            i = piece["source"]
            if not 0 <= i < len(files):
                raise ValueError("slice of source %d, the truth has %d files" % (i, len(files)))
            if tops[i] is None:
                if piece["sourceY"] != 0:
                    raise ValueError("source %d first shown from its row %d" % (i, piece["sourceY"]))
                tops[i] = page["y"] + piece["destinationY"]
            heights[i] += piece["destinationHeight"]
    if any(top is None for top in tops):
        return None
    return tops, heights


def stacked(files, width, gap):
    """Tops and heights of files scaled to the width and stacked gap rows apart."""
    tops, heights = [], []
    y = 0
    for f in files:
        w, h = f["width"], f["height"]
        tops.append(y)
        heights.append((width * h + w - 1) // w)
        y += heights[-1] + gap
    return tops, heights


def virtual_truth(files, tops, heights):
    """Merged content intervals and flat intervals by kind, in virtual rows."""
    content = []
    flat = collections.defaultdict(list)
    for f, y, scaled in zip(files, tops, heights):
        h = f["height"]

        def out(top, bottom):
            return y + top * scaled // h, y + (bottom * scaled + h - 1) // h

        for top, bottom in f["content"]:
            a, b = out(top, bottom)
            if top == 0 and f.get("joinsPrevious") and content:
                content[-1][1] = b
            else:
                content.append([a, b])
        for rows in f.get("flat", []):
            flat[rows["kind"]].append(out(rows["top"], rows["bottom"]))
    return content, flat


def cut_costs(height, content, margin):
    """One byte per end position 0..height: 1 where an end cuts content."""
    cost = bytearray(height + 1)
    for top, bottom in content:
        first, last = top + margin + 1, min(bottom - margin, height + 1)
        if first < last:
            cost[first:last] = b"\x01" * (last - first)
    return cost


def fewest_cuts(height, cost, low, high):
    """The fewest ends through content over all page sequences, and one such
    sequence of ends that prefers clean ends among equals. Pages start at s
    and end in [s + low, s + high] while height - s > high."""
    best = [0] * (height + 1)
    choice = [0] * (height + 1)
    window = collections.deque()  # ends, largest first, keys increasing from the front
    key = lambda e: (cost[e] + best[e]) * 2 + cost[e]
    for s in range(height, -1, -1):
        e = s + low
        if e <= height:
            k = key(e)
            while window and key(window[-1]) >= k:
                window.pop()
            window.append(e)
        if height - s <= high:
            continue
        while window[0] > s + high:
            window.popleft()
        choice[s] = window[0]
        best[s] = cost[window[0]] + best[window[0]]
    ends = []
    s = 0
    while height - s > high:
        s = choice[s]
        ends.append(s)
    return best[0], ends


def clean_prefix(cost):
    """prefix[i]: clean end positions below i."""
    prefix = [0] * (len(cost) + 1)
    total = 0
    for i, c in enumerate(cost):
        prefix[i] = total
        total += 1 - c
    prefix[len(cost)] = total
    return prefix


def clean_within(prefix, first, last):
    """Clean end positions in [first, last]."""
    first, last = max(first, 0), min(last, len(prefix) - 2)
    return prefix[last + 1] - prefix[first] if first <= last else 0


def in_any(intervals, e):
    return any(a < e < b for a, b in intervals)


def gutter_hits(starts_ends, cost, prefix, low, high):
    hits = reachable = 0
    for s, e in starts_ends:
        if clean_within(prefix, s + low, s + high) > 0:
            reachable += 1
            hits += cost[e] == 0
    return hits, reachable


def mixed_pages(pages, files):
    """Pages showing rows of two page-shaped files."""
    return sum(len({p["source"] for p in page["slices"] if files[p["source"]].get("pageShaped")}) >= 2
               for page in pages)


def bars(files, tops, heights):
    """Boundaries the art runs across where rows lie between the files."""
    return sum(1 for i in range(1, len(files))
               if files[i].get("joinsPrevious") and tops[i] > tops[i - 1] + heights[i - 1])


def slivers(pages, files, content, ideal, margin):
    """Pages shorter than half the ideal or showing no content, but for a
    page that is exactly one whole file."""
    count = 0
    for page in pages:
        s, e = page["y"], page["y"] + page["height"]
        sources = {p["source"] for p in page["slices"]}
        shown = sum(p["sourceHeight"] for p in page["slices"])
        if len(sources) == 1 and shown == files[next(iter(sources))]["height"]:
            continue
        blank = not any(min(b, e) - max(a, s) > margin for a, b in content)
        count += blank or 2 * (e - s) < ideal
    return count


def heading_ends(starts_ends, headings, content, prefix, low, high, margin):
    """(ends between a heading and its story where a clean end above the
    heading was in reach, all ends between a heading and its story)."""
    avoidable = between = 0
    for h0, h1 in headings:
        story = min((a for a, _ in content if a >= h1), default=None)
        if story is None:
            continue
        for s, e in starts_ends:
            if h1 - margin <= e <= story + margin:
                between += 1
                avoidable += clean_within(prefix, s + low, min(s + high, h0 + margin)) > 0
    return avoidable, between


def forced_through_lettering(starts_ends, flat, prefix, low, high):
    """(ends with no clean end in reach that went through lettering or a
    balloon, all ends with no clean end in reach)."""
    marks = flat.get("lettering", []) + flat.get("balloon", [])
    forced = [e for s, e in starts_ends if clean_within(prefix, s + low, s + high) == 0]
    return sum(in_any(marks, e) for e in forced), len(forced)


def late_folders(pages, files):
    """Folders after the first whose first file shares its page with an
    earlier file; None when the chapter is one folder."""
    starts = [i for i, f in enumerate(files) if i > 0 and f.get("startsFolder")]
    if not starts:
        return None
    first_page = {}
    for p, page in enumerate(pages):
        for piece in page["slices"]:
            first_page.setdefault(piece["source"], p)
    return sum(any(piece["source"] < i for piece in pages[first_page[i]]["slices"]) for i in starts if i in first_page)


def read_time(path):
    try:
        with open(path) as f:
            lines = [line.split() for line in f if line.strip()]
        seconds, kb = lines[-1][:2]
        return float(seconds), int(kb) / 1024
    except (OSError, ValueError, IndexError):
        return None


def read_spread(path):
    """Largest x-ppi over smallest, less 1, in percent, from `pdfimages -list`."""
    try:
        with open(path) as f:
            lines = f.read().splitlines()[2:]
        ppi = [float(line.split()[12]) for line in lines if line.strip()]
    except (OSError, ValueError, IndexError):
        return None
    return 100.0 * (max(ppi) / min(ppi) - 1) if ppi else None


def score(folder, args):
    with open(os.path.join(folder, "truth.json")) as f:
        files = json.load(f)["files"]
    with open(os.path.join(folder, args.plan)) as f:
        plan = json.load(f)
    width = args.width
    low, high = layout(width)
    low = args.min_page if args.min_page is not None else low
    high = args.max_page if args.max_page is not None else high
    ideal = args.sheet if args.sheet else (low + high) // 2
    if plan["sourceCount"] != len(files):
        raise ValueError("plan of %d sources, the truth has %d files" % (plan["sourceCount"], len(files)))
    height = plan["virtualHeight"]
    placed = placements(plan, files)
    if placed is None:
        gap = args.gap if args.gap is not None else width // 60
        tops, heights = stacked(files, width, gap)
        if tops[-1] + heights[-1] != height:
            raise ValueError("plan is %d rows, truth at width %d gap %d is %d"
                             % (height, width, gap, tops[-1] + heights[-1]))
    else:
        tops, heights = placed
        if tops[-1] + heights[-1] > height:
            raise ValueError("the last file ends at row %d of a plan of %d" % (tops[-1] + heights[-1], height))
    content, flat = virtual_truth(files, tops, heights)
    pages = plan["pages"]
    starts_ends = []
    off = 0
    for p, page in enumerate(pages):
        s, e = page["y"], page["y"] + page["height"]
        if p + 1 < len(pages):
            off += not low <= e - s <= high
            starts_ends.append((s, e))
        elif e != height:
            raise ValueError("last page [%d, %d) of %d rows" % (s, e, height))
        else:
            off += e - s > high
    cost = cut_costs(height, content, args.margin)
    prefix = clean_prefix(cost)
    fewest, best_ends = fewest_cuts(height, cost, low, high)
    best_pairs = list(zip([0] + best_ends[:-1], best_ends))
    negatives = [i for kind in ("fill", "balloon", "sky", "pale") for i in flat.get(kind, [])]
    ends = [e for _, e in starts_ends]
    headings = flat.get("heading", [])
    result = {
        "files": len(files),
        "rows": height,
        "pages": len(pages),
        "ends": len(ends),
        "off": off,
        "through": sum(cost[e] for e in ends),
        "fewest": fewest,
        "gutter": gutter_hits(starts_ends, cost, prefix, low, high),
        "best": gutter_hits(best_pairs, cost, prefix, low, high),
        "flat": sum(in_any(negatives, e) for e in ends),
        "quiet": sum(in_any(flat.get("quiet", []), e) for e in ends),
        "mixed": mixed_pages(pages, files),
        "bars": bars(files, tops, heights),
        "sliver": slivers(pages, files, content, ideal, args.margin),
        "heading": heading_ends(starts_ends, headings, content, prefix, low, high, args.margin) if headings else None,
        "letter": forced_through_lettering(starts_ends, flat, prefix, low, high),
        "folder": late_folders(pages, files),
        "time": read_time(os.path.join(folder, args.time)),
        "white": white_area(pages, args.sheet) if args.sheet else None,
    }
    if args.draw_time:
        drawn = read_time(os.path.join(folder, args.draw_time))
        result["draw"] = drawn[0] if drawn else None
        result["spread"] = read_spread(os.path.join(folder, args.pdf_list))
    return result


def white_area(pages, sheet):
    """(white, printable) page-rows of sheets drawn at one scale: the scale
    that fits the tallest page on a sheet `sheet` rows tall at the width."""
    scale = min(1.0, sheet / max(page["height"] for page in pages))
    drawn = sum(scale * scale * page["height"] for page in pages)
    return (len(pages) * sheet - drawn, len(pages) * sheet)


def ratio(pair, percent=True):
    if pair is None:
        return "-"
    hits, reachable = pair
    if reachable == 0:
        return "-"
    if not percent:
        return "%d/%d" % (hits, reachable)
    return "%d/%d %3.0f%%" % (hits, reachable, 100.0 * hits / reachable)


HEADER = ("corpus", "chapter", "rows", "pages", "ends", "off", "through", "fewest", "gutter", "best", "flat",
          "quiet", "mixed", "bars", "sliver", "heading", "letter", "folder", "white%", "seconds", "MB")
DRAW_HEADER = ("spread%", "draw s")


def row(corpus, chapter, r, drawn):
    time = r["time"]
    cells = (corpus, chapter, str(r["rows"]), str(r["pages"]), str(r["ends"]), str(r["off"]), str(r["through"]),
             str(r["fewest"]), ratio(r["gutter"]), ratio(r["best"]), str(r["flat"]), str(r["quiet"]),
             str(r["mixed"]), str(r["bars"]), str(r["sliver"]), ratio(r["heading"], False),
             ratio(r["letter"], False), "-" if r["folder"] is None else str(r["folder"]),
             "-" if r["white"] is None else "%.1f" % (100.0 * r["white"][0] / r["white"][1]),
             "%.2f" % time[0] if time else "-", "%.0f" % time[1] if time else "-")
    if drawn:
        cells += ("-" if r["spread"] is None else "%.1f" % r["spread"], "-" if r["draw"] is None else "%.2f" % r["draw"])
    return cells


def add_pairs(pairs):
    pairs = [p for p in pairs if p is not None]
    return (sum(p[0] for p in pairs), sum(p[1] for p in pairs)) if pairs else None


def total(results, drawn):
    out = {key: sum(r[key] for r in results)
           for key in ("rows", "pages", "ends", "off", "through", "fewest", "flat", "quiet", "mixed", "bars", "sliver")}
    for key in ("gutter", "best", "heading", "letter"):
        out[key] = add_pairs(r[key] for r in results)
    whites = [r["white"] for r in results if r["white"] is not None]
    out["white"] = (sum(w[0] for w in whites), sum(w[1] for w in whites)) if whites else None
    folders = [r["folder"] for r in results if r["folder"] is not None]
    out["folder"] = sum(folders) if folders else None
    times = [r["time"] for r in results if r["time"]]
    # Seconds add up; memory is the largest single run's.
    out["time"] = (sum(t[0] for t in times), max(t[1] for t in times)) if len(times) == len(results) else None
    if drawn:
        # The spread of the chapter that spread most; seconds add up.
        spreads = [r["spread"] for r in results if r["spread"] is not None]
        out["spread"] = max(spreads) if spreads else None
        draws = [r["draw"] for r in results if r["draw"] is not None]
        out["draw"] = sum(draws) if len(draws) == len(results) else None
    return out


def main():
    parser = argparse.ArgumentParser(description="Scores page ends against chapter truth.")
    parser.add_argument("--width", type=int, default=1440)
    parser.add_argument("--gap", type=int, default=None,
                        help="rows between files for a plan without slices for every file; default width / 60")
    parser.add_argument("--margin", type=int, default=1)
    parser.add_argument("--min-page", type=int, default=None, help="default 80 %% of width * 297 / 210")
    parser.add_argument("--max-page", type=int, default=None, help="default 120 %% of width * 297 / 210")
    parser.add_argument("--sheet", type=int, default=None,
                        help="rows of the printable sheet at the width: the ideal page, and the white% column "
                             "(sheets drawn at the one scale that fits the tallest page)")
    parser.add_argument("--plan", default="plan.json")
    parser.add_argument("--time", default="time.txt")
    parser.add_argument("--draw-time", default=None, help="time file of drawing the PDF")
    parser.add_argument("--pdf-list", default="pdfimages.txt", help="`pdfimages -list` of the PDF drawn")
    parser.add_argument("chapters", nargs="+")
    args = parser.parse_args()
    drawn = args.draw_time is not None

    rows = [HEADER + (DRAW_HEADER if drawn else ())]
    by_corpus = collections.OrderedDict()
    failed = False
    for folder in args.chapters:
        folder = folder.rstrip("/")
        corpus = os.path.basename(os.path.dirname(os.path.abspath(folder)))
        chapter = os.path.basename(folder)
        try:
            result = score(folder, args)
        except (OSError, ValueError, KeyError) as error:
            print("%s/%s: %s" % (corpus, chapter, error), file=sys.stderr)
            failed = True
            continue
        by_corpus.setdefault(corpus, []).append(result)
        rows.append(row(corpus, chapter, result, drawn))
    for corpus, results in by_corpus.items():
        rows.append(row(corpus, "(all)", total(results, drawn), drawn))
    if len(by_corpus) > 1:
        rows.append(row("(all)", "", total([r for results in by_corpus.values() for r in results], drawn), drawn))
    widths = [max(len(r[i]) for r in rows) for i in range(len(rows[0]))]
    for r in rows:
        print("  ".join(cell.ljust(w) if i < 2 else cell.rjust(w) for i, (cell, w) in enumerate(zip(r, widths))))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
