#!/usr/bin/env python3
"""Scores where a plan's page ends fall against a generated chapter's truth.

    score_cuts.py [--width N] [--gap N] [--margin N] [--plan NAME] [--time NAME] CHAPTER_DIR ...

Each CHAPTER_DIR holds truth.json (written by make_chapters), the plan as
NAME (default plan.json) and optionally the output of
`/usr/bin/time -f "%e %M"` as the --time file (default time.txt). Chapters
are grouped into corpora by their parent folder's name.

Everything is measured in virtual rows: files scaled to the page width W
(scaled height ceil(W*h/w)) and stacked --gap rows apart (default W/60), as
the plan was made. A page end at row e (between rows e-1 and e) goes through
content when it lies more than --margin rows inside a content interval;
content continuing across a file boundary counts as one interval spanning
the gap. For every page end but the last the table gives:

  through   ends through content
  fewest    the fewest ends through content any pages within the limits
            (min..max rows, cut only while more than max rows remain) could have
  gutter    ends in a gutter / ends whose page limits held a gutter at all
  best      the same for one plan with the fewest ends through content,
            preferring gutters wherever that costs nothing
  flat      ends in flat content a gutter may be taken for (fills, balloons, sky)
  quiet     ends in the flat stretches of panels taller than a page
"""

import argparse
import collections
import json
import os
import sys


def layout(width):
    ideal = (width * 297 + 104) // 210
    return ideal * 80 // 100, ideal * 120 // 100


def virtual_truth(truth, width, gap):
    """Virtual height, merged content intervals and flat intervals by kind."""
    content = []
    flat = collections.defaultdict(list)
    y = 0
    files = truth["files"]
    for i, f in enumerate(files):
        w, h = f["width"], f["height"]
        scaled = (width * h + w - 1) // w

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
        y += scaled
        if i + 1 < len(files):
            y += gap
    return y, content, flat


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


def in_any(intervals, e):
    return any(a < e < b for a, b in intervals)


def gutter_hits(starts_ends, cost, prefix, low, high):
    hits = reachable = 0
    for s, e in starts_ends:
        if prefix[s + high + 1] - prefix[s + low] > 0:
            reachable += 1
            hits += cost[e] == 0
    return hits, reachable


def read_time(path):
    try:
        with open(path) as f:
            lines = [line.split() for line in f if line.strip()]
        seconds, kb = lines[-1][:2]
        return float(seconds), int(kb) / 1024
    except (OSError, ValueError, IndexError):
        return None


def score(folder, args):
    with open(os.path.join(folder, "truth.json")) as f:
        truth = json.load(f)
    with open(os.path.join(folder, args.plan)) as f:
        plan = json.load(f)
    width = args.width
    gap = args.gap if args.gap is not None else width // 60
    low, high = layout(width)
    height, content, flat = virtual_truth(truth, width, gap)
    if plan["virtualHeight"] != height:
        raise ValueError("plan is %d rows, truth at width %d gap %d is %d" % (plan["virtualHeight"], width, gap, height))
    pages = plan["pages"]
    starts_ends = []
    for p, page in enumerate(pages):
        s, e = page["y"], page["y"] + page["height"]
        if p + 1 < len(pages):
            if not low <= e - s <= high:
                raise ValueError("page %d is %d rows, outside [%d, %d]" % (p, e - s, low, high))
            starts_ends.append((s, e))
        elif e != height or e - s > high:
            raise ValueError("last page [%d, %d) of %d rows" % (s, e, height))
    cost = cut_costs(height, content, args.margin)
    prefix = clean_prefix(cost)
    fewest, best_ends = fewest_cuts(height, cost, low, high)
    best_pairs = list(zip([0] + best_ends[:-1], best_ends))
    negatives = [i for kind in ("fill", "balloon", "sky") for i in flat.get(kind, [])]
    ends = [e for _, e in starts_ends]
    return {
        "files": len(truth["files"]),
        "rows": height,
        "pages": len(pages),
        "ends": len(ends),
        "through": sum(cost[e] for e in ends),
        "fewest": fewest,
        "gutter": gutter_hits(starts_ends, cost, prefix, low, high),
        "best": gutter_hits(best_pairs, cost, prefix, low, high),
        "flat": sum(in_any(negatives, e) for e in ends),
        "quiet": sum(in_any(flat.get("quiet", []), e) for e in ends),
        "time": read_time(os.path.join(folder, args.time)),
    }


def ratio(pair):
    hits, reachable = pair
    if reachable == 0:
        return "-"
    return "%d/%d %3.0f%%" % (hits, reachable, 100.0 * hits / reachable)


HEADER = ("corpus", "chapter", "rows", "pages", "ends", "through", "fewest", "gutter", "best", "flat", "quiet",
          "seconds", "MB")


def row(corpus, chapter, r):
    time = r["time"]
    return (corpus, chapter, str(r["rows"]), str(r["pages"]), str(r["ends"]), str(r["through"]), str(r["fewest"]),
            ratio(r["gutter"]), ratio(r["best"]), str(r["flat"]), str(r["quiet"]),
            "%.2f" % time[0] if time else "-", "%.0f" % time[1] if time else "-")


def total(results):
    out = {key: sum(r[key] for r in results) for key in ("rows", "pages", "ends", "through", "fewest", "flat", "quiet")}
    for key in ("gutter", "best"):
        out[key] = (sum(r[key][0] for r in results), sum(r[key][1] for r in results))
    times = [r["time"] for r in results if r["time"]]
    # Seconds add up; memory is the largest single run's.
    out["time"] = (sum(t[0] for t in times), max(t[1] for t in times)) if len(times) == len(results) else None
    return out


def main():
    parser = argparse.ArgumentParser(description="Scores page ends against chapter truth.")
    parser.add_argument("--width", type=int, default=1440)
    parser.add_argument("--gap", type=int, default=None, help="default: width / 60")
    parser.add_argument("--margin", type=int, default=1)
    parser.add_argument("--plan", default="plan.json")
    parser.add_argument("--time", default="time.txt")
    parser.add_argument("chapters", nargs="+")
    args = parser.parse_args()

    rows = [HEADER]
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
        rows.append(row(corpus, chapter, result))
    for corpus, results in by_corpus.items():
        rows.append(row(corpus, "(all)", total(results)))
    if len(by_corpus) > 1:
        rows.append(row("(all)", "", total([r for results in by_corpus.values() for r in results])))
    widths = [max(len(r[i]) for r in rows) for i in range(len(HEADER))]
    for r in rows:
        print("  ".join(cell.ljust(w) if i < 2 else cell.rjust(w) for i, (cell, w) in enumerate(zip(r, widths))))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
