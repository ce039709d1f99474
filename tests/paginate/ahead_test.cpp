// Page ends chosen ahead from row facts: hand-made documents where the answer
// is known, and small random ones against an exhaustive search over every
// virtual row. Every choice is also run through pagination as hints, which
// must end the pages exactly where chosen.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <random>
#include <vector>

#include "document/heap.h"
#include "paginate/paginate.h"
#include "paginate_test_helpers.h"

namespace {

using paginate_test::layout_for_width;
using paginate_test::OwnedDocument;
using paginate_test::ScopedPlan;

using paginate_test::Facts;
using paginate_test::rows_with_gutters;

std::vector<SourceRowFacts> views(const std::vector<Facts>& facts) {
    std::vector<SourceRowFacts> result;
    for (const Facts& f : facts) result.push_back(SourceRowFacts{f.rows.data(), f.joins_previous});
    return result;
}

struct Choice {
    Status status;
    std::vector<AheadBreak> breaks;
};

Choice choose(const VirtualDocument* document, const PageLayout& layout, const std::vector<Facts>& facts) {
    const std::vector<SourceRowFacts> rows = views(facts);
    AheadBreaks breaks{};
    const Status status = choose_breaks_ahead(document, &layout, rows.data(), &breaks);
    Choice choice{status, {breaks.breaks, breaks.breaks + breaks.break_count}};
    ahead_breaks_free(&breaks);
    return choice;
}

std::vector<uint64_t> positions_of(const std::vector<AheadBreak>& breaks) {
    std::vector<uint64_t> positions;
    for (const AheadBreak& b : breaks) positions.push_back(b.position);
    return positions;
}

// Builds a document of the sizes, hands it the chosen ends as hints and
// returns the page ends pagination makes of them (every page but the last).
std::vector<uint64_t> paginated_ends(const std::vector<std::pair<uint32_t, uint32_t>>& sizes,
                                     const PageLayout& layout, const std::vector<AheadBreak>& breaks) {
    OwnedDocument document;
    for (const auto& [width, height] : sizes) document.add_source(width, height);
    for (const AheadBreak& b : breaks) document.add_hint(b.source, b.hint.y, b.hint.strength, b.hint.kind);
    ScopedPlan plan;
    EXPECT_EQ(document_paginate(document.get(), &layout, &plan.plan), STATUS_OK);
    std::vector<uint64_t> ends;
    for (size_t p = 0; p + 1 < plan.plan.page_count; ++p) ends.push_back(plan.plan.pages[p].y + plan.plan.pages[p].height);
    return ends;
}

// --- hand-made documents ---------------------------------------------------

// Width 120: ideal page 170 rows, limits 136 to 204, gap 2.
constexpr uint32_t kWidth = 120;

TEST(ChooseBreaksAhead, LooksPastThePageAtHandToKeepEveryEndClean) {
    // Ending the first page at the ideal gutter (170) leaves no gutter within
    // the second page's limits; the one at 140 leads to clean ends all the way.
    const PageLayout layout = layout_for_width(kWidth);
    OwnedDocument document{{kWidth, 500}};
    const std::vector<Facts> facts{rows_with_gutters(500, {{136, 144}, {166, 174}, {286, 294}, {456, 464}})};
    const Choice choice = choose(document.get(), layout, facts);
    ASSERT_EQ(choice.status, STATUS_OK);
    ASSERT_EQ(choice.breaks.size(), 3u);
    // Inside the gutters at 136, 286 and 456, two rows from their edges.
    const uint64_t gutter_tops[] = {136, 286, 456};
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_GE(choice.breaks[i].position, gutter_tops[i] + 2);
        EXPECT_LE(choice.breaks[i].position, gutter_tops[i] + 6);
    }
    for (const AheadBreak& b : choice.breaks) {
        EXPECT_FALSE(b.cuts_content);
        EXPECT_EQ(b.detail, 0);
        EXPECT_EQ(b.hint.kind, 2u);
    }
    EXPECT_EQ(paginated_ends({{kWidth, 500}}, layout, choice.breaks), positions_of(choice.breaks));
}

TEST(ChooseBreaksAhead, WithoutGutterEndsWhereTheDetailIsLeast) {
    // A panel taller than a page: busy rows but for a flat stretch at 150-160.
    const PageLayout layout = layout_for_width(kWidth);
    OwnedDocument document{{kWidth, 300}};
    Facts facts = rows_with_gutters(300, {});
    std::fill(facts.rows.begin() + 150, facts.rows.begin() + 160, 5);
    const Choice choice = choose(document.get(), layout, {facts});
    ASSERT_EQ(choice.status, STATUS_OK);
    ASSERT_EQ(choice.breaks.size(), 1u);
    EXPECT_TRUE(choice.breaks[0].cuts_content);
    EXPECT_EQ(choice.breaks[0].detail, 5);
    EXPECT_GE(choice.breaks[0].position, 152u);
    EXPECT_LE(choice.breaks[0].position, 158u);
}

TEST(ChooseBreaksAhead, AFolderOfPagesStaysOnePagePerFile) {
    // Files a little shorter than the ideal page, each with a gutter that
    // would make a page of exactly the ideal height: file ends win.
    const PageLayout layout = layout_for_width(kWidth);
    OwnedDocument document{{kWidth, 150}, {kWidth, 150}, {kWidth, 150}};
    std::vector<Facts> facts(3, rows_with_gutters(150, {{0, 6}, {16, 24}, {144, 150}}));
    const Choice choice = choose(document.get(), layout, facts);
    ASSERT_EQ(choice.status, STATUS_OK);
    // Each end at a file's end or after its gap (150 or 152, 302 or 304);
    // the last file is the last page.
    ASSERT_EQ(choice.breaks.size(), 2u);
    EXPECT_TRUE(choice.breaks[0].position == 150 || choice.breaks[0].position == 152);
    EXPECT_TRUE(choice.breaks[1].position == 302 || choice.breaks[1].position == 304);
    EXPECT_EQ(paginated_ends({{kWidth, 150}, {kWidth, 150}, {kWidth, 150}}, layout, choice.breaks),
              positions_of(choice.breaks));
}

TEST(ChooseBreaksAhead, ArtRunningAcrossFilesIsNoCleanEnd) {
    // A strip cut into files of 160 rows with no gap: the file boundary at
    // 160 lies in the art; the gutter at 180-190 of the second file does not.
    PageLayout layout = layout_for_width(kWidth);
    layout.source_gap = 0;
    OwnedDocument document{{kWidth, 160}, {kWidth, 160}};
    std::vector<Facts> facts{rows_with_gutters(160, {}), rows_with_gutters(160, {{20, 30}})};
    facts[1].joins_previous = true;
    Choice choice = choose(document.get(), layout, facts);
    ASSERT_EQ(choice.status, STATUS_OK);
    ASSERT_EQ(choice.breaks.size(), 1u);
    EXPECT_FALSE(choice.breaks[0].cuts_content);
    EXPECT_GE(choice.breaks[0].position, 162u);
    EXPECT_LE(choice.breaks[0].position, 188u);

    // Unjoined, the same boundary is a clean file end and is preferred.
    facts[1].joins_previous = false;
    choice = choose(document.get(), layout, facts);
    ASSERT_EQ(choice.status, STATUS_OK);
    EXPECT_EQ(positions_of(choice.breaks), (std::vector<uint64_t>{160}));
}

TEST(ChooseBreaksAhead, ShortDocumentNeedsNoEnd) {
    const PageLayout layout = layout_for_width(kWidth);
    OwnedDocument document{{kWidth, 204}};
    const Choice choice = choose(document.get(), layout, {rows_with_gutters(204, {})});
    EXPECT_EQ(choice.status, STATUS_OK);
    EXPECT_TRUE(choice.breaks.empty());
}

TEST(ChooseBreaksAhead, RefusesWhatItCannotPlan) {
    const PageLayout layout = layout_for_width(kWidth);
    {
        // One source row spans 120 page rows: the only end a hint can reach
        // inside it lies outside the first page's limits.
        OwnedDocument document{{1, 2}};
        EXPECT_EQ(choose(document.get(), layout, {rows_with_gutters(2, {})}).status, STATUS_INVALID_DATA);
    }
    OwnedDocument document{{kWidth, 400}};
    const std::vector<Facts> facts{rows_with_gutters(400, {})};
    const std::vector<SourceRowFacts> rows = views(facts);
    AheadBreaks breaks{};
    EXPECT_EQ(choose_breaks_ahead(nullptr, &layout, rows.data(), &breaks), STATUS_INVALID_ARGUMENT);
    EXPECT_EQ(choose_breaks_ahead(document.get(), &layout, nullptr, &breaks), STATUS_INVALID_ARGUMENT);
    EXPECT_EQ(choose_breaks_ahead(document.get(), &layout, rows.data(), nullptr), STATUS_INVALID_ARGUMENT);
    const SourceRowFacts missing{nullptr, false};
    EXPECT_EQ(choose_breaks_ahead(document.get(), &layout, &missing, &breaks), STATUS_INVALID_ARGUMENT);
    const PageLayout unusable = layout_for_width(1);
    EXPECT_EQ(choose_breaks_ahead(document.get(), &unusable, rows.data(), &breaks), STATUS_INVALID_ARGUMENT);
}

TEST(ChooseBreaksAhead, EveryFailedAllocationLeavesNothing) {
    if (!heap_fault_injection_available()) GTEST_SKIP() << "needs a build with allocation faults";
    const PageLayout layout = layout_for_width(kWidth);
    OwnedDocument document{{kWidth, 500}, {60, 100}};
    const std::vector<Facts> facts{rows_with_gutters(500, {{136, 144}}), rows_with_gutters(100, {})};
    const std::vector<SourceRowFacts> rows = views(facts);
    for (uint64_t nth = 1;; ++nth) {
        const int64_t live = heap_live_blocks();
        AheadBreaks breaks{};
        heap_fail_nth_allocation(nth);
        const Status status = choose_breaks_ahead(document.get(), &layout, rows.data(), &breaks);
        heap_fail_nth_allocation(0);
        if (status == STATUS_OK) {
            EXPECT_GT(breaks.break_count, 0u);
            ahead_breaks_free(&breaks);
            break;
        }
        EXPECT_EQ(status, STATUS_OUT_OF_MEMORY) << "allocation " << nth;
        EXPECT_EQ(breaks.breaks, nullptr);
        EXPECT_EQ(heap_live_blocks(), live) << "allocation " << nth;
    }
}

TEST(PageEndCutsContent, JudgesAnyEndByTheSameRule) {
    const PageLayout layout = layout_for_width(kWidth);
    OwnedDocument document{{kWidth, 200}, {kWidth, 200}};
    std::vector<Facts> facts{rows_with_gutters(200, {{100, 110}}, 40), rows_with_gutters(200, {})};
    const std::vector<SourceRowFacts> rows = views(facts);
    SourcePlacement placements[2];
    uint64_t height = 0;
    ASSERT_EQ(document_place_sources(document.get(), &layout, placements, &height), STATUS_OK);
    struct Case {
        uint64_t end;
        bool cuts;
        uint8_t detail;
    };
    // Gutter rows 100-109 with two rows of margin each way; file boundary at 200-202.
    for (const Case& c : {Case{105, false, 0}, Case{102, false, 0}, Case{101, true, 40}, Case{50, true, 40},
                          Case{200, false, 0}, Case{201, false, 0}, Case{202, false, 0}}) {
        uint8_t detail = 99;
        EXPECT_EQ(page_end_cuts_content(document.get(), placements, &layout, rows.data(), c.end, &detail), c.cuts)
            << c.end;
        EXPECT_EQ(detail, c.detail) << c.end;
    }
}

// --- against an exhaustive search ---------------------------------------------

struct Cost {
    uint64_t cuts = 0;
    uint64_t detail = 0;
    int64_t shape = 0;
    bool operator<(const Cost& o) const {
        return std::tie(cuts, detail, shape) < std::tie(o.cuts, o.detail, o.shape);
    }
    bool operator==(const Cost& o) const { return !(*this < o) && !(o < *this); }
};

struct RowEnd {
    bool allowed = false;
    bool boundary = false;
    bool cuts = false;
    uint64_t detail = 0;
};

// What an end at each virtual row is, worked out row by row from the rules:
// file boundaries always; inside a source only where slicing cuts a row the
// row above did not and some hint row rounds to exactly that virtual row.
std::vector<RowEnd> ends_by_row(const std::vector<std::pair<uint32_t, uint32_t>>& sizes, const PageLayout& layout,
                                const std::vector<Facts>& facts, uint64_t* virtual_height) {
    std::vector<uint64_t> tops;
    std::vector<uint64_t> scaled;
    uint64_t y = 0;
    for (size_t i = 0; i < sizes.size(); ++i) {
        if (i > 0) y += layout.source_gap;
        tops.push_back(y);
        scaled.push_back((uint64_t{layout.page_width} * sizes[i].second + sizes[i].first - 1) / sizes[i].first);
        y += scaled.back();
    }
    *virtual_height = y;
    std::vector<RowEnd> ends(y + 1);
    for (size_t i = 0; i < sizes.size(); ++i) {
        const uint64_t h = sizes[i].second;
        const uint64_t s = scaled[i];
        for (uint64_t o = 1; o < s; ++o) {
            const uint64_t row = o * h / s;
            if (row == (o - 1) * h / s) continue;
            bool hint_lands = false;
            for (uint64_t hint = 0; hint <= h; ++hint) hint_lands |= (hint * s + h / 2) / h == o;
            if (!hint_lands) continue;
            RowEnd& end = ends[tops[i] + o];
            end.allowed = true;
            uint8_t most = 0;
            bool clean = true;
            for (int64_t r = static_cast<int64_t>(row) - 2; r < static_cast<int64_t>(row) + 2; ++r) {
                if (r < 0 || r >= static_cast<int64_t>(h)) continue;
                clean &= facts[i].rows[static_cast<size_t>(r)] == 0;
                most = std::max(most, facts[i].rows[static_cast<size_t>(r)]);
            }
            end.cuts = !clean;
            end.detail = clean ? 0 : std::max<uint8_t>(most, 1);
        }
        if (i + 1 == sizes.size()) break;
        RowEnd boundary{true, true, facts[i + 1].joins_previous, 0};
        if (boundary.cuts) {
            boundary.detail = std::max<uint8_t>({facts[i].rows.back(), facts[i + 1].rows.front(), uint8_t{1}});
        }
        ends[tops[i] + s] = boundary;
        ends[tops[i + 1]] = boundary;
    }
    return ends;
}

// The least cost of cutting the rest below `start`, trying every allowed end.
Cost best_rest(uint64_t start, const std::vector<RowEnd>& ends, uint64_t virtual_height, const PageLayout& layout,
               std::map<uint64_t, std::pair<bool, Cost>>& memo, bool* possible) {
    if (virtual_height - start <= layout.max_page_height) {
        *possible = true;
        return {};
    }
    if (auto found = memo.find(start); found != memo.end()) {
        *possible = found->second.first;
        return found->second.second;
    }
    bool any = false;
    Cost best;
    const int64_t penalty = static_cast<int64_t>(layout.max_page_height - layout.min_page_height) + 1;
    for (uint64_t end = start + layout.min_page_height; end <= start + layout.max_page_height; ++end) {
        if (!ends[end].allowed) continue;
        bool rest_possible = false;
        const Cost rest = best_rest(end, ends, virtual_height, layout, memo, &rest_possible);
        if (!rest_possible) continue;
        Cost total = rest;
        total.cuts += ends[end].cuts ? 1u : 0u;
        total.detail += ends[end].detail;
        total.shape += std::abs(static_cast<int64_t>(end - start) - static_cast<int64_t>(layout.page_height)) +
                       (ends[end].boundary ? 0 : penalty);
        if (!any || total < best) best = total;
        any = true;
    }
    memo[start] = {any, best};
    *possible = any;
    return best;
}

TEST(ChooseBreaksAhead, MatchesAnExhaustiveSearchOnSmallDocuments) {
    std::mt19937 random(20261218);
    int planned = 0;
    for (int round = 0; round < 400; ++round) {
        const uint32_t width = std::uniform_int_distribution<uint32_t>(40, 160)(random);
        const PageLayout layout = layout_for_width(width);
        const size_t source_count = std::uniform_int_distribution<size_t>(1, 5)(random);
        std::vector<std::pair<uint32_t, uint32_t>> sizes;
        std::vector<Facts> facts;
        OwnedDocument document;
        for (size_t i = 0; i < source_count; ++i) {
            // Mostly near the page width, sometimes strongly scaled either way.
            const uint32_t w = round % 7 == 0 ? std::uniform_int_distribution<uint32_t>(3, 30)(random)
                                              : std::uniform_int_distribution<uint32_t>(width / 2, width * 3)(random);
            const uint32_t h = std::uniform_int_distribution<uint32_t>(1, 3 * width)(random);
            sizes.emplace_back(w, h);
            document.add_source(w, h);
            Facts f;
            // Runs of gutter and of content of random detail.
            while (f.rows.size() < h) {
                const bool gutter = std::bernoulli_distribution(0.4)(random);
                const size_t run = std::uniform_int_distribution<size_t>(1, 30)(random);
                const auto detail = static_cast<uint8_t>(gutter ? 0 : std::uniform_int_distribution<int>(1, 9)(random));
                f.rows.insert(f.rows.end(), std::min<size_t>(run, h - f.rows.size()), detail);
            }
            f.joins_previous = i > 0 && std::bernoulli_distribution(0.3)(random);
            facts.push_back(std::move(f));
        }
        uint64_t virtual_height = 0;
        const std::vector<RowEnd> ends = ends_by_row(sizes, layout, facts, &virtual_height);
        std::map<uint64_t, std::pair<bool, Cost>> memo;
        bool possible = false;
        const Cost expected = best_rest(0, ends, virtual_height, layout, memo, &possible);

        const Choice choice = choose(document.get(), layout, facts);
        if (!possible) {
            EXPECT_EQ(choice.status, STATUS_INVALID_DATA) << "round " << round;
            continue;
        }
        ASSERT_EQ(choice.status, STATUS_OK) << "round " << round;
        ++planned;
        // The choice costs what the search found, by the search's own reckoning.
        Cost actual;
        uint64_t start = 0;
        const int64_t penalty = static_cast<int64_t>(layout.max_page_height - layout.min_page_height) + 1;
        for (const AheadBreak& b : choice.breaks) {
            ASSERT_TRUE(ends[b.position].allowed) << "round " << round << " end " << b.position;
            ASSERT_GE(b.position - start, layout.min_page_height);
            ASSERT_LE(b.position - start, layout.max_page_height);
            ASSERT_GT(virtual_height - start, layout.max_page_height);
            EXPECT_EQ(b.cuts_content, ends[b.position].cuts);
            EXPECT_EQ(b.detail, ends[b.position].detail);
            actual.cuts += b.cuts_content ? 1u : 0u;
            actual.detail += b.detail;
            actual.shape += std::abs(static_cast<int64_t>(b.position - start) - static_cast<int64_t>(layout.page_height)) +
                            (ends[b.position].boundary ? 0 : penalty);
            start = b.position;
        }
        EXPECT_LE(virtual_height - start, layout.max_page_height) << "round " << round;
        EXPECT_EQ(actual, expected) << "round " << round << ": cuts " << actual.cuts << "/" << expected.cuts
                                    << ", detail " << actual.detail << "/" << expected.detail << ", shape "
                                    << actual.shape << "/" << expected.shape;
        EXPECT_EQ(paginated_ends(sizes, layout, choice.breaks), positions_of(choice.breaks)) << "round " << round;
    }
    EXPECT_GT(planned, 200);
}

}  // namespace
