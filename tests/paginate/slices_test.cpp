/*
 * Checks how build_page_slices maps finished pages onto source rows, calling the library's
 * function rather than the reference one. The placements and page ranges are written by hand, so
 * neither scaling nor the choice of page breaks affects the results. One test compares whole page
 * and slice lists, and the other covers bands too thin to hold a source row.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "document/heap.h"
#include "paginate/paginate.h"
#include "paginate_test_helpers.h"

namespace {

using paginate_test::pages_of;
using paginate_test::ScopedPlan;
using paginate_test::slices_of;

struct PlacedSource {
    uint32_t pixel_height;
    SourcePlacement placement;
};

// Ranges are listed top to bottom, since the last one sets the plan's virtual height.
struct PageRange {
    uint64_t y;
    uint32_t height;
};

// Maps the given pages over sources placed by hand, as pagination would
// after cutting them.
Status map_slices(const std::vector<PlacedSource>& placed, const std::vector<PageRange>& ranges, PagePlan* plan) {
    std::vector<DocumentSource> sources;
    std::vector<SourcePlacement> placements;
    for (const PlacedSource& source : placed) {
        // Width 1 and no hints are enough here, as the scaled height comes from the placement.
        sources.push_back(DocumentSource{nullptr, 1, source.pixel_height, nullptr, 0, 0});
        placements.push_back(source.placement);
    }
    // The document points into the local vectors, so it is built once they have stopped growing
    // and is used only within this call.
    const VirtualDocument document{sources.data(), sources.size(), sources.size()};

    *plan = PagePlan{};
    plan->pages = static_cast<PlannedPage*>(heap_allocate(ranges.size() * sizeof(PlannedPage)));
    for (const PageRange& range : ranges) {
        plan->pages[plan->page_count++] = PlannedPage{range.y, range.height, 0, 0};
    }
    // Reads the last range, so the list must not be empty.
    plan->virtual_height = ranges.back().y + ranges.back().height;
    return build_page_slices(&document, placements.data(), plan);
}

// Expected pages read y, height, first slice, slice count; expected slices read source index,
// first source row, source rows, offset on the page, height on the page.
struct SliceCase {
    const char* name;
    std::vector<PlacedSource> sources;
    std::vector<PageRange> pages;
    std::vector<PlannedPage> expected_pages;
    std::vector<PageSlice> expected_slices;
};

// In the first case the cut at 2037 falls on source row 2037 x 3000 / 4320 = 1414.6, rounded down
// to 1414, leaving 3000 - 1414 = 1586 rows for page 1. In the last case the gap page has no
// slices, yet its first slice is 1, the number of slices already written.
TEST(BuildPageSlicesTest, MapsPagesToBandsOfSourceRows) {
    const SliceCase cases[] = {
        {"a scaled source cut in two: the cut row goes to the later page",
         {{3000, {0, 4320}}},
         {{0, 2037}, {2037, 2283}},
         {{0, 2037, 0, 1}, {2037, 2283, 1, 1}},
         {{0, 0, 1414, 0, 2037}, {0, 1414, 1586, 0, 2283}}},
        {"two sources, the gap rows of page 0 uncovered",
         {{600, {0, 1080}}, {2000, {1104, 2000}}},
         {{0, 2037}, {2037, 1067}},
         {{0, 2037, 0, 2}, {2037, 1067, 2, 1}},
         {{0, 0, 600, 0, 1080}, {1, 0, 933, 1104, 933}, {1, 933, 1067, 0, 1067}}},
        {"one page over a whole document",
         {{1000, {0, 1000}}, {300, {1024, 600}}},
         {{0, 1624}},
         {{0, 1624, 0, 2}},
         {{0, 0, 1000, 0, 1000}, {1, 0, 300, 1024, 600}}},
        {"a page wholly inside a gap, after a source ending where it starts",
         {{50, {0, 100}}, {100, {300, 100}}},
         {{0, 100}, {100, 150}, {250, 150}},
         {{0, 100, 0, 1}, {100, 150, 1, 0}, {250, 150, 1, 1}},
         {{0, 0, 50, 0, 100}, {1, 0, 100, 50, 100}}},
    };
    for (const SliceCase& slice_case : cases) {
        SCOPED_TRACE(slice_case.name);
        ScopedPlan scoped;
        ASSERT_EQ(map_slices(slice_case.sources, slice_case.pages, &scoped.plan), STATUS_OK);
        EXPECT_EQ(pages_of(scoped.plan), slice_case.expected_pages);
        EXPECT_EQ(slices_of(scoped.plan), slice_case.expected_slices);
    }
}

TEST(BuildPageSlicesTest, BandWithoutASourceRowFails) {
    // A 10 x 10 source scaled to 1440 rows: its first 100 rows hold no whole
    // source row (100 x 10 / 1440 = 0).
    ScopedPlan scoped;
    EXPECT_EQ(map_slices({{10, {0, 1440}}}, {{0, 100}, {100, 1340}}, &scoped.plan), STATUS_INTEGER_OVERFLOW);

    // The band that reaches the bottom always holds at least the last row.
    ScopedPlan at_bottom;
    // Here 1430 x 10 / 1440 rounds down to 9, so the final 10 page rows receive source row 9.
    ASSERT_EQ(map_slices({{10, {0, 1440}}}, {{0, 1430}, {1430, 10}}, &at_bottom.plan), STATUS_OK);
    EXPECT_EQ(slices_of(at_bottom.plan),
              (std::vector<PageSlice>{{0, 0, 9, 0, 1430}, {0, 9, 1, 0, 10}}));
}

}  // namespace
