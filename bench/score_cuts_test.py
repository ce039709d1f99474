#!/usr/bin/env python3
"""Checks score_cuts.py's measures on small hand-made truths and plans:
python3 bench/score_cuts_test.py. Files are drawn at the page width, so a
source row is a virtual row; pages are 80 to 120 rows, ideal 100."""

import argparse
import json
import os
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import score_cuts  # noqa: E402

WIDTH = 100


def file(height, content, joins=False, shaped=False, starts=False, flat=()):
    return {"name": "x", "width": WIDTH, "height": height, "joinsPrevious": joins, "pageShaped": shaped,
            "startsFolder": starts, "content": [list(c) for c in content],
            "flat": [{"top": a, "bottom": b, "kind": k} for a, b, k in flat]}


def plan(pages, height):
    """pages: (y, height, [(source, sourceY, sourceHeight, destinationY), ...]), unscaled."""
    sources = {s[0] for _, _, slices in pages for s in slices}
    return {"sourceCount": max(sources) + 1, "virtualHeight": height, "pageCount": len(pages),
            "pages": [{"index": i, "y": y, "height": h,
                       "slices": [{"source": s, "sourceY": sy, "sourceHeight": sh, "destinationY": dy,
                                   "destinationHeight": sh} for s, sy, sh, dy in slices]}
                      for i, (y, h, slices) in enumerate(pages)]}


def score(files, the_plan, gap=None):
    with tempfile.TemporaryDirectory() as folder:
        with open(os.path.join(folder, "truth.json"), "w") as f:
            json.dump({"files": files}, f)
        with open(os.path.join(folder, "plan.json"), "w") as f:
            json.dump(the_plan, f)
        args = argparse.Namespace(width=WIDTH, gap=gap, margin=1, min_page=80, max_page=120, sheet=None, plan="plan.json",
                                  time="time.txt", draw_time=None, pdf_list=None)
        return score_cuts.score(folder, args)


class Placements(unittest.TestCase):
    def test_gaps_read_from_the_plan_differ_per_boundary(self):
        # Art runs from file 0 into file 1 with no gap, and from 1 into 2
        # across a 10-row gap; file 3 starts after a clean 10-row gap.
        files = [file(60, [(10, 60)]), file(60, [(0, 60)], joins=True), file(60, [(0, 30)], joins=True),
                 file(60, [(20, 60)])]
        p = plan([(0, 100, [(0, 0, 60, 0), (1, 0, 40, 60)]),
                  (100, 100, [(1, 40, 20, 0), (2, 0, 60, 30)]),
                  (200, 70, [(3, 0, 60, 10)])], 270)
        r = score(files, p)
        self.assertEqual(r["bars"], 1)
        # The end at 100 cuts the art running from file 0 into file 1; the one at 200 is in a gutter.
        self.assertEqual(r["through"], 1)

    def test_an_end_in_a_gap_drawn_across_running_art_cuts_it(self):
        files = [file(100, [(0, 100)]), file(100, [(0, 50)], joins=True)]
        p = plan([(0, 105, [(0, 0, 100, 0)]), (105, 105, [(1, 0, 100, 5)])], 210)
        r = score(files, p)
        self.assertEqual((r["bars"], r["through"]), (1, 1))

    def test_plan_without_every_source_falls_back_to_the_gap(self):
        files = [file(100, [(0, 90)]), file(100, [(10, 100)])]
        # Source 1 has no slice, as an old plan's empty band; the gap decides.
        p = plan([(0, 100, [(0, 0, 100, 0)]), (100, 110, [])], 210)
        p["sourceCount"] = 2
        self.assertEqual(score(files, p, gap=10)["pages"], 2)
        with self.assertRaises(ValueError):
            score(files, p, gap=5)


class PageMeasures(unittest.TestCase):
    def test_mixed_pages_need_two_page_shaped_files(self):
        cases = [
            ("two page-shaped", True, True, 1),
            ("one page-shaped", True, False, 0),
            ("neither", False, False, 0),
        ]
        for name, first, second, expected in cases:
            with self.subTest(name):
                files = [file(90, [(5, 85)], shaped=first), file(90, [(5, 85)], shaped=second)]
                p = plan([(0, 100, [(0, 0, 90, 0), (1, 0, 10, 90)]), (100, 80, [(1, 10, 80, 0)])], 180)
                self.assertEqual(score(files, p)["mixed"], expected)

    def test_slivers_and_blank_pages(self):
        strip = file(230, [(0, 100), (110, 200)])
        cases = [
            # A 30-row last page showing only the end of a file.
            ("short tail", [strip], [(0, 100, [(0, 0, 100, 0)]), (100, 100, [(0, 100, 100, 0)]),
                                     (200, 30, [(0, 200, 30, 0)])], 230, 1),
            # A short last page that is one whole file is what it should be.
            ("whole small file", [file(200, [(0, 200)]), file(30, [(5, 25)])],
             [(0, 100, [(0, 0, 100, 0)]), (100, 100, [(0, 100, 100, 0)]), (200, 30, [(1, 0, 30, 0)])], 230, 0),
            # A full-height page of gutter alone.
            ("blank", [file(300, [(0, 100), (200, 300)])],
             [(0, 100, [(0, 0, 100, 0)]), (100, 100, [(0, 100, 100, 0)]), (200, 100, [(0, 200, 100, 0)])], 300, 1),
            # Content by a row only (within the margin) is blank still.
            ("blank but a row", [file(300, [(0, 101), (199, 300)])],
             [(0, 100, [(0, 0, 100, 0)]), (100, 100, [(0, 100, 100, 0)]), (200, 100, [(0, 200, 100, 0)])], 300, 1),
        ]
        for name, files, pages, height, expected in cases:
            with self.subTest(name):
                self.assertEqual(score(files, plan(pages, height))["sliver"], expected)

    def test_folders_not_starting_a_page(self):
        files = [file(100, [(0, 100)], starts=True), file(50, [(0, 50)], starts=True),
                 file(50, [(0, 50)]), file(100, [(0, 100)], starts=True)]
        p = plan([(0, 100, [(0, 0, 100, 0)]), (100, 100, [(1, 0, 50, 0), (2, 0, 50, 50)]),
                  (200, 100, [(3, 0, 100, 0)])], 300)
        self.assertEqual(score(files, p)["folder"], 0)
        p = plan([(0, 110, [(0, 0, 100, 0), (1, 0, 10, 100)]), (110, 90, [(1, 10, 40, 0), (2, 0, 50, 40)]),
                  (200, 100, [(3, 0, 100, 0)])], 300)
        self.assertEqual(score(files, p)["folder"], 1)
        self.assertIsNone(score([file(100, [(0, 100)])], plan([(0, 100, [(0, 0, 100, 0)])], 100))["folder"])


class EndMeasures(unittest.TestCase):
    # Art to 95, a heading at 110-130, a gutter to 170, the story to 400.
    HEADED = file(400, [(0, 95), (110, 130), (170, 400)], flat=[(110, 130, "heading")])

    def headed(self, first_end):
        return plan([(0, first_end, [(0, 0, first_end, 0)]),
                      (first_end, 400 - first_end, [(0, first_end, 400 - first_end, 0)])], 400)

    def test_end_between_heading_and_story(self):
        cases = [
            # 100 (above the heading) was within 80..120: ending below it was avoidable.
            ("avoidable", 140, (1, 1)),
            ("above the heading", 100, (0, 0)),
        ]
        for name, end, expected in cases:
            with self.subTest(name):
                self.assertEqual(score([self.HEADED], self.headed(end))["heading"], expected)

    def test_end_below_heading_with_nothing_clean_above_in_reach(self):
        # Art to 135 and a heading at 140-160: no clean end within 80..120,
        # so ending in the gutter below the heading is the best there is.
        headed = file(400, [(0, 135), (140, 160), (200, 400)], flat=[(140, 160, "heading")])
        p = plan([(0, 120, [(0, 0, 120, 0)]), (120, 60, [(0, 120, 60, 0)]), (180, 220, [(0, 180, 220, 0)])], 400)
        self.assertEqual(score([headed], p)["heading"], (0, 1))

    def test_forced_ends_through_lettering_or_balloons(self):
        # A panel taller than a page: every end in it is forced. The second
        # end, at 200, is in plain art.
        tall = file(300, [(0, 300)], flat=[(90, 115, "balloon"), (95, 105, "lettering"), (180, 190, "lettering")])
        cases = [
            ("lettering", 100, 1),
            ("balloon outside its lettering", 112, 1),
            ("art", 85, 0),
        ]
        for name, end, expected in cases:
            with self.subTest(name):
                p = plan([(0, end, [(0, 0, end, 0)]), (end, 200 - end, [(0, end, 200 - end, 0)]),
                          (200, 100, [(0, 200, 100, 0)])], 300)
                self.assertEqual(score([tall], p)["letter"], (expected, 2))


class Spread(unittest.TestCase):
    def test_spread_from_pdfimages_list(self):
        listing = """page   num  type   width height color comp bpc  enc interp  object ID x-ppi y-ppi size ratio
--------------------------------------------------------------------------------------------
   1     0 image    1440  2184  rgb     3   8  jpeg   no         8  0   174   174  751K 8.2%
   2     1 image    1000  1400  rgb     3   8  jpeg   no        10  0   121   121  901K 9.9%
"""
        with tempfile.NamedTemporaryFile("w", suffix=".txt", delete=False) as f:
            f.write(listing)
        try:
            self.assertAlmostEqual(score_cuts.read_spread(f.name), 100 * (174 / 121 - 1))
        finally:
            os.unlink(f.name)
        self.assertIsNone(score_cuts.read_spread("/nonexistent/list.txt"))


if __name__ == "__main__":
    unittest.main()
