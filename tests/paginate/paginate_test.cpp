/*
 * Checks pagination against hand-worked numbers and forced failures. Sources are scaled to the
 * page width and stacked with gaps into one virtual column, which is cut into pages, and each page
 * refers to a run of slices saying which source rows land where. The tests drive the whole run,
 * the run with a replaced break chooser, and the variant that takes its page ends from the caller.
 * Two failure contracts recur: a rejected argument leaves the plan exactly as it was, while a
 * failure during the work leaves it empty with the live block count back where it started.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "document/heap.h"
#include "paginate/paginate.h"
#include "paginate/paginate_internal.h"
#include "paginate_test_helpers.h"

namespace {

using paginate_test::layout_for_width;
using paginate_test::OwnedDocument;
using paginate_test::pages_of;
using paginate_test::plan_is_empty;
using paginate_test::ScopedPlan;
using paginate_test::slices_of;

// The expected numbers for width 1440 rest on this layout: ideal page height 2037, shortest 1629,
// longest 2444, and a gap of 24 rows between sources.
const PageLayout standard = layout_for_width(1440);

struct Size {
    uint32_t width;
    uint32_t height;
};

// Expected pages read {y, height, first_slice, slice_count} and slices {source, source_y,
// source_height, destination_y, destination_height}. The y of a page counts virtual rows from the
// top of the document, while destination_y counts from the top of its own page.
struct PaginationCase {
    const char* name;
    uint32_t page_width;
    std::vector<Size> sources;
    uint64_t virtual_height;
    std::vector<PlannedPage> pages;
    std::vector<PageSlice> slices;
};

TEST(DocumentPaginateTest, PlacesCutsAndMaps) {
    // In the three-source case the scaled heights are 1700, 300 and 3000, and two gaps of 24 make
    // 5048. Page 0 ends at 1700 + 24 + 300 = 2024, the end of the second image, rather than at the
    // ideal 2037. The gap that follows therefore opens page 1, so its slice starts at 24 and fills
    // the other 2013 rows, which are 4026 rows of a source twice the page width. Rounding up shows
    // in 3 * 10 / 7 = 4.28, which becomes 5.
    const PaginationCase cases[] = {
        {"one source, one page", 1440, {{1000, 1000}}, 1440, {{0, 1440, 0, 1}}, {{0, 0, 1000, 0, 1440}}},
        {"two sources on one page",
         1440,
         {{1440, 1000}, {720, 300}},
         1624,
         {{0, 1624, 0, 2}},
         {{0, 0, 1000, 0, 1000}, {1, 0, 300, 1024, 600}}},
        {"two sources cut at the ideal end",
         1440,
         {{800, 600}, {1440, 2000}},
         3104,
         {{0, 2037, 0, 2}, {2037, 1067, 2, 1}},
         {{0, 0, 600, 0, 1080}, {1, 0, 933, 1104, 933}, {1, 933, 1067, 0, 1067}}},
        {"three sources cut at an image end",
         1440,
         {{1440, 1700}, {720, 150}, {2880, 6000}},
         5048,
         {{0, 2024, 0, 2}, {2024, 2037, 2, 1}, {4061, 987, 3, 1}},
         {{0, 0, 1700, 0, 1700},
          {1, 0, 150, 1724, 300},
          {2, 0, 4026, 24, 2013},
          {2, 4026, 1974, 0, 987}}},
        {"scaled heights round up", 10, {{7, 3}}, 5, {{0, 5, 0, 1}}, {{0, 0, 3, 0, 5}}},
        {"a narrow source scaled up", 1440, {{3, 1}}, 480, {{0, 480, 0, 1}}, {{0, 0, 1, 0, 480}}},
        {"no gap below width 60: sources touch",
         50,
         {{50, 10}, {25, 10}},
         30,
         {{0, 30, 0, 2}},
         {{0, 0, 10, 0, 10}, {1, 0, 10, 10, 20}}},
    };
    // Each case gets a new document and plan, so nothing carries over, and ScopedPlan releases the
    // plan even when the ASSERT leaves the test early.
    for (const PaginationCase& pagination : cases) {
        SCOPED_TRACE(pagination.name);
        OwnedDocument document;
        for (const Size& size : pagination.sources) document.add_source(size.width, size.height);
        const PageLayout layout = layout_for_width(pagination.page_width);
        ScopedPlan scoped;
        ASSERT_EQ(document_paginate(document.get(), &layout, &scoped.plan), STATUS_OK);
        EXPECT_EQ(scoped.plan.virtual_height, pagination.virtual_height);
        EXPECT_EQ(pages_of(scoped.plan), pagination.pages);
        EXPECT_EQ(slices_of(scoped.plan), pagination.slices);
    }
}

// Counts the calls that pagination makes to break selection.
size_t break_calls = 0;
// Forwards to the real break selection, so the pages come out as usual and only the count is
// added. The chooser is passed as a plain function, which can't capture anything, hence the
// counter at namespace scope.
uint64_t counting_chooser(const VirtualDocument* document, const SourcePlacement* placements,
                          const PageLayout* layout, uint64_t page_top, uint64_t document_end) noexcept {
    ++break_calls;
    return choose_page_break(document, placements, layout, page_top, document_end);
}

// A remainder of up to 2444 rows becomes the last page without asking the chooser. At 2445 rows
// one call is made, and what is left after that cut fits on a second page.
TEST(DocumentPaginateTest, BreakSelectionOnlyForRemaindersTallerThanTheLongestPage) {
    struct CallCase {
        uint32_t height;
        size_t expected_calls;
        size_t expected_pages;
    };
    // Width 1440: sources as tall as the page width give unscaled heights.
    const CallCase cases[] = {{2444, 0, 1}, {2445, 1, 2}, {1, 0, 1}};
    for (const CallCase& call_case : cases) {
        SCOPED_TRACE(call_case.height);
        OwnedDocument document{{1440, call_case.height}};
        ScopedPlan scoped;
        // The counter is shared by all cases, so without this reset the 2445-row call would also
        // be counted in the case after it.
        break_calls = 0;
        ASSERT_EQ(paginate_with_break_chooser(document.get(), &standard, &scoped.plan, counting_chooser), STATUS_OK);
        EXPECT_EQ(break_calls, call_case.expected_calls);
        EXPECT_EQ(scoped.plan.page_count, call_case.expected_pages);
    }
}

TEST(DocumentPaginateTest, ArgumentChecksLeaveThePlanUntouched) {
    OwnedDocument document{{1000, 1000}};
    OwnedDocument no_sources;
    const PageLayout width_one = layout_for_width(1);
    struct ArgumentCase {
        const char* name;
        const VirtualDocument* document;
        PageLayout layout;
    };
    // Each row spoils one argument and keeps the others valid, so the rejection can be put down to
    // that argument. The height limits are missed by a single row: 2038 against 2037, and 2036
    // against 2037.
    const ArgumentCase cases[] = {
        {"null document", nullptr, standard},
        {"no sources", no_sources.get(), standard},
        {"layout of width 1", document.get(), width_one},
        {"page_width 0", document.get(), {0, 2037, 1629, 2444, 305, 24}},
        {"page_height 0", document.get(), {1440, 0, 0, 2444, 305, 24}},
        {"min_page_height 0", document.get(), {1440, 2037, 0, 2444, 305, 24}},
        {"min_page_height above page_height", document.get(), {1440, 2037, 2038, 2444, 305, 24}},
        {"page_height above max_page_height", document.get(), {1440, 2037, 1629, 2036, 305, 24}},
    };
    // Taken after the documents are built, because their own blocks count too and stay live until
    // the test ends.
    const int64_t live_before = heap_live_blocks();
    PageSlice slice{};
    PlannedPage page{};
    // Recognisable garbage: the pointers lead to locals and the counts match nothing real. Any
    // write to the plan during a rejected call shows up as a changed field, and freeing these
    // pointers would be an error, since they never came from the heap.
    const PagePlan sentinel{&page, 7, &slice, 9, 11};
    for (const ArgumentCase& argument : cases) {
        SCOPED_TRACE(argument.name);
        PagePlan plan = sentinel;
        EXPECT_EQ(document_paginate(argument.document, &argument.layout, &plan), STATUS_INVALID_ARGUMENT);
        EXPECT_EQ(plan.pages, sentinel.pages);
        EXPECT_EQ(plan.page_count, sentinel.page_count);
        EXPECT_EQ(plan.slices, sentinel.slices);
        EXPECT_EQ(plan.slice_count, sentinel.slice_count);
        EXPECT_EQ(plan.virtual_height, sentinel.virtual_height);
    }
    PagePlan plan = sentinel;
    EXPECT_EQ(document_paginate(document.get(), nullptr, &plan), STATUS_INVALID_ARGUMENT);
    EXPECT_EQ(plan.pages, sentinel.pages);
    EXPECT_EQ(document_paginate(document.get(), &standard, nullptr), STATUS_INVALID_ARGUMENT);
    EXPECT_EQ(heap_live_blocks(), live_before);
}

// Runs pagination (with the given stand-in for break selection, if any) on a
// plan full of garbage and checks that a failure leaves it empty with every
// block it allocated released.
void expect_fails_empty(const VirtualDocument* document, const PageLayout& layout, Status expected,
                        PageBreakChooser chooser = nullptr) {
    // The count is compared as a difference, so the document's own blocks, allocated earlier by
    // the caller, cancel out.
    const int64_t live_before = heap_live_blocks();
    PageSlice slice{};
    PlannedPage page{};
    // Pagination must overwrite these fields without reading them as an old plan: the pointers
    // lead to locals, so releasing them would be invalid. For the same reason a plan that still
    // owns blocks must be freed before it is passed in again, or those blocks are lost.
    PagePlan plan{&page, 7, &slice, 9, 11};
    const Status status = chooser == nullptr ? document_paginate(document, &layout, &plan)
                                             : paginate_with_break_chooser(document, &layout, &plan, chooser);
    EXPECT_EQ(status, expected);
    EXPECT_TRUE(plan_is_empty(plan));
    EXPECT_EQ(heap_live_blocks(), live_before);
}

TEST(DocumentPaginateTest, PlacementFailuresLeaveThePlanEmpty) {
    struct PlacementCase {
        const char* name;
        std::vector<Size> sources;
        Status expected;
    };
    // Sizes the document API refuses are written into the records directly.
    const PlacementCase cases[] = {
        {"scaled height above 2^32 - 1", {{1, 3000000}}, STATUS_INTEGER_OVERFLOW},
        {"width 0", {{0, 100}}, STATUS_INVALID_ARGUMENT},
        {"pixel height 0", {{100, 0}}, STATUS_INTEGER_OVERFLOW},
        {"the first failing source decides: width 0", {{1000, 1000}, {0, 10}, {1, 3000000}}, STATUS_INVALID_ARGUMENT},
        {"the first failing source decides: too tall", {{1, 3000000}, {0, 10}}, STATUS_INTEGER_OVERFLOW},
    };
    for (const PlacementCase& placement : cases) {
        SCOPED_TRACE(placement.name);
        std::vector<DocumentSource> sources;
        for (const Size& size : placement.sources) {
            sources.push_back(DocumentSource{nullptr, size.width, size.height, nullptr, 0, 0});
        }
        const VirtualDocument document{sources.data(), sources.size(), sources.size()};
        expect_fails_empty(&document, standard, placement.expected);
    }

    // Claims one source while the array pointer is null, which has to be refused before the array
    // is read.
    const VirtualDocument missing_sources{nullptr, 1, 1};
    expect_fails_empty(&missing_sources, standard, STATUS_INVALID_ARGUMENT);

    // Never dereferenced: the size test comes before any allocation.
    DocumentSource one{nullptr, 1, 1, nullptr, 0, 0};
    // The smallest count whose size in bytes no longer fits in size_t. If the product were allowed
    // to wrap, a tiny block would be allocated for a huge number of placements.
    const size_t too_many = SIZE_MAX / sizeof(SourcePlacement) + 1;
    const VirtualDocument huge{&one, too_many, too_many};
    expect_fails_empty(&huge, standard, STATUS_INTEGER_OVERFLOW);
}

// Break selection stand-ins that break pagination's expectations.
uint64_t stalls_at_page_top(const VirtualDocument*, const SourcePlacement*, const PageLayout*, uint64_t page_top,
                            uint64_t) noexcept {
    return page_top;
}
// Makes one good cut at 2037 and stalls only then, so the failure comes when a page has already
// been produced and its storage must be given back.
uint64_t stalls_on_second_page(const VirtualDocument*, const SourcePlacement*, const PageLayout*,
                               uint64_t page_top, uint64_t) noexcept {
    return page_top == 0 ? 2037 : page_top;
}
// The second page would end at 2036, above its own top at 2037. Heights are unsigned, so
// subtracting without a check would wrap to a huge value instead of going negative.
uint64_t goes_back_on_second_page(const VirtualDocument*, const SourcePlacement*, const PageLayout*,
                                  uint64_t page_top, uint64_t) noexcept {
    return page_top == 0 ? 2037 : page_top - 1;
}
// One row more than a 32-bit page height can hold, whatever the top of the page is.
uint64_t page_of_2_pow_32_rows(const VirtualDocument*, const SourcePlacement*, const PageLayout*,
                               uint64_t page_top, uint64_t) noexcept {
    return page_top + (uint64_t{1} << 32);
}

TEST(DocumentPaginateTest, CuttingFailuresLeaveThePlanEmpty) {
    // With 10000 rows the chooser is asked for the first page, and again after a cut at 2037,
    // because the 7963 rows left still exceed 2444.
    OwnedDocument tall{{1440, 10000}};
    expect_fails_empty(tall.get(), standard, STATUS_INVALID_ARGUMENT, stalls_at_page_top);
    expect_fails_empty(tall.get(), standard, STATUS_INVALID_ARGUMENT, stalls_on_second_page);
    expect_fails_empty(tall.get(), standard, STATUS_INVALID_ARGUMENT, goes_back_on_second_page);

    // Two sources of 4294967295 rows and the gap make 8589934614 rows. A cut at 2^32 thus lies
    // well inside the document, and the page height is what fails, not an end beyond the last row.
    OwnedDocument very_tall{{1440, UINT32_MAX}, {1440, UINT32_MAX}};
    expect_fails_empty(very_tall.get(), standard, STATUS_INTEGER_OVERFLOW, page_of_2_pow_32_rows);
}

TEST(DocumentPaginateTest, SliceMappingFailureLeavesThePlanEmpty) {
    // A kind-2 hint below the first image ends page 0 at 2061, 100 rows
    // into a 10 x 10 source scaled to 1440 rows: no whole source row there.
    OwnedDocument document{{1440, 1937}, {10, 10}};
    // The second source starts at 1937 + 24 = 1961, which puts row 2061 100 rows into it. The
    // document is 3401 rows tall, so a cut is needed, and 2061 lies between the shortest page end,
    // 1629, and the longest, 2444. One source row covers 144 virtual rows there, more than the 100
    // on this page.
    document.add_hint(0, 2061, 1.0f, 2);
    expect_fails_empty(document.get(), standard, STATUS_INTEGER_OVERFLOW);
}

// Allocations one pagination of the document makes, when it succeeds.
uint64_t allocations_of_pagination(const VirtualDocument* document) {
    // The count is read as a difference, so allocations made while building documents don't
    // matter. More than 8 pages and 8 slices are demanded because only then do arrays that grow
    // through 4, 8 and 16 reach their third block.
    const uint64_t before = heap_allocation_count();
    ScopedPlan scoped;
    EXPECT_EQ(document_paginate(document, &standard, &scoped.plan), STATUS_OK);
    EXPECT_GT(scoped.plan.page_count, 8u);
    EXPECT_GT(scoped.plan.slice_count, 8u);
    return heap_allocation_count() - before;
}

TEST(DocumentPaginateTest, EveryFailedAllocationLeavesThePlanEmpty) {
    if (!heap_fault_injection_available()) GTEST_SKIP() << "built without allocation faults";
    // Twelve pages and more than four slices, so both arrays grow twice.
    OwnedDocument plain{{1440, 10000}, {720, 4000}, {2880, 9000}};
    // Same sources as the plain document, so the block for the hint index is the only difference
    // in allocations. One hint lies inside its image and the other at row 12000, below the 10000
    // rows of its source.
    OwnedDocument hinted{{1440, 10000}, {720, 4000}, {2880, 9000}};
    hinted.add_hint(1, 1000, 1.0f, 2);
    hinted.add_hint(0, 12000, 0.5f, 0);
    const uint64_t plain_allocations = allocations_of_pagination(plain.get());
    ASSERT_GE(plain_allocations, 7u);  // placements, then pages and slices at 4, 8 and 16
    // The hints take one more block, for their index; a document without
    // hints takes none.
    ASSERT_EQ(allocations_of_pagination(hinted.get()), plain_allocations + 1);

    for (const VirtualDocument* document : {plain.get(), hinted.get()}) {
        const uint64_t allocations = plain_allocations + (document == hinted.get() ? 1 : 0);
        // Fails every allocation of a successful run in turn, so each point where memory can run
        // out is visited with a different set of blocks already held.
        for (uint64_t nth = 1; nth <= allocations; ++nth) {
            SCOPED_TRACE(testing::Message() << (document == hinted.get() ? "hinted" : "plain") << ", allocation "
                                            << nth);
            // Set right before the call, so the count starts with pagination's own first
            // allocation. The call with 0 afterwards switches the fault off again, so that it
            // can't hit later allocations.
            heap_fail_nth_allocation(nth);
            expect_fails_empty(document, standard, STATUS_OUT_OF_MEMORY);
            heap_fail_nth_allocation(0);
        }
    }
}

TEST(DocumentPaginateTest, HintCountsBeyondMemoryFailBeforeAnyIndexIsAllocated) {
    // Never dereferenced: the counts are tested before the hints are read.
    BreakHint hint{0, 1.0f, 2};
    // Half the range of size_t, so two such counts add up to exactly one more than SIZE_MAX and
    // would wrap to 0. The document would then look as if it had no hints at all.
    const size_t half = SIZE_MAX / 2 + 1;
    DocumentSource sum_overflows[] = {{nullptr, 1440, 3000, &hint, half, half},
                                      {nullptr, 1440, 3000, &hint, half, half}};
    const VirtualDocument summed{sum_overflows, 2, 2};
    expect_fails_empty(&summed, standard, STATUS_INTEGER_OVERFLOW);

    // This count fits in size_t by itself, so the overflow has to be noticed when it is turned
    // into bytes. Any index entry larger than 8 bytes is enough for that.
    DocumentSource size_overflows[] = {{nullptr, 1440, 3000, &hint, SIZE_MAX / 8, SIZE_MAX / 8}};
    const VirtualDocument sized{size_overflows, 1, 1};
    expect_fails_empty(&sized, standard, STATUS_INTEGER_OVERFLOW);
}

// Width 1440 (gap 24): a 1440-row source, the gap, a 600-row one; 2064 rows.
struct PlacedDocument {
    OwnedDocument document{{1000, 1000}, {720, 300}};
    SourcePlacement placements[2]{};
    uint64_t height = 0;
    // Uses EXPECT because the ASSERT macros return from the enclosing function and can't be used
    // in a constructor.
    PlacedDocument() { EXPECT_EQ(document_place_sources(document.get(), &standard, placements, &height), STATUS_OK); }
};

TEST(DocumentPaginateAtTest, CutsExactlyAtTheEnds) {
    struct AtCase {
        const char* name;
        std::vector<uint64_t> ends;
        std::vector<PlannedPage> pages;
        std::vector<PageSlice> slices;
    };
    // Ends are virtual rows and leave out the document's own end, so n ends give n + 1 pages. With
    // ends at 720 and 1452, half of the first image (500 of 1000 rows) fills page 0. Page 1 has
    // 732 rows, 720 of image and 12 of gap, and page 2 starts with the other 12 gap rows. A page
    // wholly inside the gap has no slices, and its first_slice equals that of the page after it.
    const AtCase cases[] = {
        {"no ends: one page", {}, {{0, 2064, 0, 2}}, {{0, 0, 1000, 0, 1440}, {1, 0, 300, 1464, 600}}},
        {"inside a source and inside the gap",
         {720, 1452},
         {{0, 720, 0, 1}, {720, 732, 1, 1}, {1452, 612, 2, 1}},
         {{0, 0, 500, 0, 720}, {0, 500, 500, 0, 720}, {1, 0, 300, 12, 600}}},
        {"a page inside the gap shows nothing",
         {1440, 1450},
         {{0, 1440, 0, 1}, {1440, 10, 1, 0}, {1450, 614, 1, 1}},
         {{0, 0, 1000, 0, 1440}, {1, 0, 300, 14, 600}}},
        {"at the image end", {1440}, {{0, 1440, 0, 1}, {1440, 624, 1, 1}},
         {{0, 0, 1000, 0, 1440}, {1, 0, 300, 24, 600}}},
    };
    const PlacedDocument placed;
    for (const AtCase& c : cases) {
        SCOPED_TRACE(c.name);
        ScopedPlan scoped;
        ASSERT_EQ(document_paginate_at(placed.document.get(), placed.placements, placed.height, c.ends.data(),
                                       c.ends.size(), &scoped.plan),
                  STATUS_OK);
        EXPECT_EQ(scoped.plan.virtual_height, 2064u);
        EXPECT_EQ(pages_of(scoped.plan), c.pages);
        EXPECT_EQ(slices_of(scoped.plan), c.slices);
    }
}

TEST(DocumentPaginateAtTest, ArgumentChecksLeaveThePlanUntouched) {
    const PlacedDocument placed;
    OwnedDocument no_sources;
    const VirtualDocument* document = placed.document.get();
    const SourcePlacement* placements = placed.placements;
    // Ends that are valid for this document, so that in the last call the null plan is the only
    // reason to refuse.
    const uint64_t rising[] = {100, 200};
    struct ArgumentCase {
        const char* name;
        const VirtualDocument* document;
        const SourcePlacement* placements;
        uint64_t height;
        std::vector<uint64_t> ends;
    };
    // Ends must rise strictly and lie between 0 and the document height, both excluded. An end at
    // 0 or at 2064, or the same end twice, would make a page without rows.
    const ArgumentCase cases[] = {
        {"null document", nullptr, placements, 2064, {}},
        {"null placements", document, nullptr, 2064, {}},
        {"no sources", no_sources.get(), placements, 2064, {}},
        {"empty document", document, placements, 0, {}},
        {"an end at the top", document, placements, 2064, {0, 100}},
        {"an end at the document's end", document, placements, 2064, {100, 2064}},
        {"an end past it", document, placements, 2064, {3000}},
        {"the same end twice", document, placements, 2064, {100, 100}},
        {"ends falling", document, placements, 2064, {200, 100}},
    };
    const int64_t live_before = heap_live_blocks();
    PageSlice slice{};
    PlannedPage page{};
    const PagePlan sentinel{&page, 7, &slice, 9, 11};
    for (const ArgumentCase& c : cases) {
        SCOPED_TRACE(c.name);
        PagePlan plan = sentinel;
        EXPECT_EQ(document_paginate_at(c.document, c.placements, c.height, c.ends.data(), c.ends.size(), &plan),
                  STATUS_INVALID_ARGUMENT);
        EXPECT_EQ(plan.pages, sentinel.pages);
        EXPECT_EQ(plan.page_count, sentinel.page_count);
        EXPECT_EQ(plan.slices, sentinel.slices);
        EXPECT_EQ(plan.slice_count, sentinel.slice_count);
        EXPECT_EQ(plan.virtual_height, sentinel.virtual_height);
    }
    PagePlan plan = sentinel;
    // Null ends are refused here because the count is 1. With a count of 0 they must be accepted,
    // since data() of an empty vector may be null and the cases without ends pass just that.
    EXPECT_EQ(document_paginate_at(document, placements, 2064, nullptr, 1, &plan), STATUS_INVALID_ARGUMENT);
    EXPECT_EQ(plan.pages, sentinel.pages);
    EXPECT_EQ(document_paginate_at(document, placements, 2064, rising, 2, nullptr), STATUS_INVALID_ARGUMENT);
    EXPECT_EQ(heap_live_blocks(), live_before);
}

// document_paginate_at on a plan full of garbage: the failure must leave it
// empty with every block released.
void expect_at_fails_empty(const VirtualDocument* document, const SourcePlacement* placements, uint64_t height,
                           const std::vector<uint64_t>& ends, Status expected) {
    const int64_t live_before = heap_live_blocks();
    PageSlice slice{};
    PlannedPage page{};
    PagePlan plan{&page, 7, &slice, 9, 11};
    EXPECT_EQ(document_paginate_at(document, placements, height, ends.data(), ends.size(), &plan), expected);
    EXPECT_TRUE(plan_is_empty(plan));
    EXPECT_EQ(heap_live_blocks(), live_before);
}

TEST(DocumentPaginateAtTest, FailuresLeaveThePlanEmpty) {
    {
        // A 10 x 10 source scaled to 1440 rows: 144 virtual rows a source
        // row, so a page of 100 holds none whole.
        OwnedDocument document{{10, 10}};
        SourcePlacement placement{};
        uint64_t height = 0;
        ASSERT_EQ(document_place_sources(document.get(), &standard, &placement, &height), STATUS_OK);
        expect_at_fails_empty(document.get(), &placement, height, {100}, STATUS_INTEGER_OVERFLOW);
    }
    {
        // A page of more than 2^32 - 1 rows.
        OwnedDocument document{{1440, UINT32_MAX}, {1440, UINT32_MAX}};
        SourcePlacement placements[2]{};
        uint64_t height = 0;
        ASSERT_EQ(document_place_sources(document.get(), &standard, placements, &height), STATUS_OK);
        // The first page has only 1000 rows. It is the last one, which runs from there to the
        // document's end at 8589934614, that outgrows its 32-bit height.
        expect_at_fails_empty(document.get(), placements, height, {1000}, STATUS_INTEGER_OVERFLOW);
    }
    // Returns instead of skipping, because the checks above have already run and count in every
    // build.
    if (!heap_fault_injection_available()) return;
    // Twelve pages of more than four slices, so both arrays grow twice.
    OwnedDocument document{{1440, 10000}, {720, 4000}, {2880, 9000}};
    SourcePlacement placements[3]{};
    uint64_t height = 0;
    ASSERT_EQ(document_place_sources(document.get(), &standard, placements, &height), STATUS_OK);
    std::vector<uint64_t> ends;
    // The scaled heights 10000, 8000 and 4500 with two gaps make 22548 rows, so the last end is
    // 22500. The strict comparison keeps the document's end out of the list, where it would be
    // rejected.
    for (uint64_t end = 1500; end < height; end += 1500) ends.push_back(end);
    ASSERT_GT(ends.size(), 8u);
    const uint64_t before = heap_allocation_count();
    {
        ScopedPlan scoped;
        ASSERT_EQ(document_paginate_at(document.get(), placements, height, ends.data(), ends.size(), &scoped.plan),
                  STATUS_OK);
    }
    const uint64_t allocations = heap_allocation_count() - before;
    // One less than for document_paginate, because the caller supplies the placements here.
    ASSERT_GE(allocations, 6u);  // pages and slices at 4, 8 and 16
    for (uint64_t nth = 1; nth <= allocations; ++nth) {
        SCOPED_TRACE(testing::Message() << "allocation " << nth);
        heap_fail_nth_allocation(nth);
        expect_at_fails_empty(document.get(), placements, height, ends, STATUS_OUT_OF_MEMORY);
        heap_fail_nth_allocation(0);
    }
}

TEST(DocumentPlaceSourcesByContentTest, GapsOnlyWhereTheArtStops) {
    // Width 1440, gap 24; four 100-row sources, the second joined to the
    // first, the fourth a chapter.
    OwnedDocument document{{1440, 100}, {1440, 100}, {1440, 100}, {1440, 100}};
    // The row contents are plain detail without gutters, so the gaps can depend only on the two
    // flags set below.
    std::vector<paginate_test::Facts> facts(4, paginate_test::rows_with_gutters(100, {}));
    facts[1].joins_previous = true;
    facts[3].starts_chapter = true;
    const std::vector<SourceRowFacts> views = paginate_test::views_of(facts);
    const ContentRules everywhere{0, GUTTER_END_MARGIN, false};
    const ContentRules where_art_stops{0, GUTTER_END_MARGIN, true};
    struct GapCase {
        const char* name;
        const ContentRules* rules;
        std::vector<uint64_t> tops;
        uint64_t height;
    };
    // With the gap everywhere, four sources of 100 rows and three gaps give 472. With the last
    // rule set, only the boundary between the second and third source keeps its gap: 100 + 100 +
    // 24 = 224 for the third top, then 324 and a height of 424.
    for (const GapCase& c : {GapCase{"null rules", nullptr, {0, 124, 248, 372}, 472},
                             GapCase{"the gap everywhere", &everywhere, {0, 124, 248, 372}, 472},
                             GapCase{"none in joined art or above a chapter", &where_art_stops, {0, 100, 224, 324},
                                     424}}) {
        SCOPED_TRACE(c.name);
        SourcePlacement placements[4]{};
        uint64_t height = 0;
        ASSERT_EQ(document_place_sources_by_content(document.get(), &standard, c.rules, views.data(), placements,
                                                    &height),
                  STATUS_OK);
        EXPECT_EQ(height, c.height);
        for (size_t i = 0; i < 4; ++i) {
            EXPECT_EQ(placements[i].top, c.tops[i]) << i;
            EXPECT_EQ(placements[i].height, 100u) << i;
        }
    }
    SourcePlacement placements[4]{};
    uint64_t height = 0;
    // These rules decide each gap from the row facts, so missing facts are an error. The calls
    // below pass null rules and spoil one other argument each.
    EXPECT_EQ(document_place_sources_by_content(document.get(), &standard, &where_art_stops, nullptr, placements,
                                                &height),
              STATUS_INVALID_ARGUMENT);
    EXPECT_EQ(document_place_sources_by_content(nullptr, &standard, nullptr, views.data(), placements, &height),
              STATUS_INVALID_ARGUMENT);
    EXPECT_EQ(document_place_sources_by_content(document.get(), nullptr, nullptr, views.data(), placements, &height),
              STATUS_INVALID_ARGUMENT);
    EXPECT_EQ(document_place_sources_by_content(document.get(), &standard, nullptr, views.data(), nullptr, &height),
              STATUS_INVALID_ARGUMENT);
    EXPECT_EQ(document_place_sources_by_content(document.get(), &standard, nullptr, views.data(), placements, nullptr),
              STATUS_INVALID_ARGUMENT);
}

TEST(PagePlanFreeTest, ReleasesOnceAndAcceptsEmptyAndNull) {
    page_plan_free(nullptr);
    PagePlan empty{};
    page_plan_free(&empty);
    EXPECT_TRUE(plan_is_empty(empty));

    OwnedDocument document{{1440, 5000}};
    const int64_t live_before = heap_live_blocks();
    PagePlan plan{};
    ASSERT_EQ(document_paginate(document.get(), &standard, &plan), STATUS_OK);
    // A finished plan owns two blocks, pages and slices; the placements used on the way are
    // already released. Without fault injection the live count is expected not to move at all, so
    // the comparisons of live blocks tell something only in builds that have it.
    EXPECT_EQ(heap_live_blocks(), live_before + (heap_fault_injection_available() ? 2 : 0));
    page_plan_free(&plan);
    EXPECT_TRUE(plan_is_empty(plan));
    EXPECT_EQ(heap_live_blocks(), live_before);
    // The first free must clear the pointers and counts, or this second one would release the same
    // blocks again.
    page_plan_free(&plan);
    EXPECT_TRUE(plan_is_empty(plan));
    EXPECT_EQ(heap_live_blocks(), live_before);
}

}  // namespace
