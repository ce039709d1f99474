// The library's pagination against the reference, which tests every source
// and every hint for every page: page ends, plans field by field, statuses
// and emptied plans must all agree.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <limits>
#include <vector>

#include "paginate/paginate.h"
#include "paginate/paginate_internal.h"
#include "paginate_test_helpers.h"
#include "random_documents.h"
#include "reference_paginate.h"

namespace {

using paginate_test::add_random_sources;
using paginate_test::DocumentGenerator;
using paginate_test::layout_for_width;
using paginate_test::OwnedDocument;
using paginate_test::pages_of;
using paginate_test::plan_is_empty;
using paginate_test::ScopedPlan;
using paginate_test::slices_of;

struct Outcome {
    Status status;
    size_t page_count;
};

Outcome expect_same_pagination(const VirtualDocument* document, const PageLayout& layout) {
    ScopedPlan expected;
    ScopedPlan actual;
    const Status expected_status = reference::document_paginate(document, &layout, &expected.plan);
    EXPECT_EQ(document_paginate(document, &layout, &actual.plan), expected_status);
    EXPECT_EQ(actual.plan.virtual_height, expected.plan.virtual_height);
    EXPECT_EQ(pages_of(actual.plan), pages_of(expected.plan));
    EXPECT_EQ(slices_of(actual.plan), slices_of(expected.plan));
    if (expected_status != STATUS_OK) {
        EXPECT_TRUE(plan_is_empty(actual.plan));
    }
    return Outcome{expected_status, actual.plan.page_count};
}

// Documents on a grid of 16 rows under page heights of 1024, so that many
// candidates share a distance from the ideal end on either side of it, and
// hint strengths in quarters give equal scores at different distances
// (512 / 1024 - 1.0 = 256 / 1024 - 0.75).
class TieProneDocuments {
public:
    explicit TieProneDocuments(uint64_t seed) : generate_(seed) {}

    PageLayout layout() {
        static const PageLayout layouts[] = {
            PageLayout{1024, 1024, 768, 1280, 256, 0},
            PageLayout{1024, 1024, 768, 1280, 256, 64},
            PageLayout{1024, 1024, 768, 1280, 256, 320},  // gap ends can win
            PageLayout{1024, 1024, 512, 1600, 0, 32},     // no window: only kind 2 beats the ideal end
            layout_for_width(1440),
        };
        return layouts[generate_.pick(0, std::size(layouts) - 1)];
    }

    void add_sources(const PageLayout& layout, uint64_t max_sources, OwnedDocument& document) {
        const uint64_t sources = generate_.pick(1, max_sources);
        for (size_t i = 0; i < sources; ++i) {
            // Scaled heights of a half, the same or twice the pixel height;
            // now and then a source so narrow that one row spans 64 page rows.
            const uint32_t widths[] = {layout.page_width * 2, layout.page_width, layout.page_width / 2};
            const uint32_t width =
                generate_.chance(0.03) ? layout.page_width / 64 : widths[generate_.pick(0, std::size(widths) - 1)];
            const auto height = static_cast<uint32_t>(32 * generate_.pick(1, 96));
            document.add_source(width, height);
            const uint64_t hints = generate_.pick(0, 6);
            for (uint64_t h = 0; h < hints; ++h) document.add_hint(i, hint_row(height), strength(), kind());
        }
    }

    DocumentGenerator& random() { return generate_; }

private:
    // Mostly on the grid within the image, some below it, a few at the last
    // 32-bit row, whose position passes 2^64 - 1 only from very far down.
    uint32_t hint_row(uint32_t pixel_height) {
        const uint64_t roll = generate_.pick(0, 19);
        if (roll < 15) return static_cast<uint32_t>(16 * generate_.pick(0, pixel_height / 16));
        if (roll < 19) return static_cast<uint32_t>(generate_.pick(pixel_height, 4 * uint64_t{pixel_height}));
        return UINT32_MAX;
    }
    float strength() {
        constexpr float strengths[] = {0.25f,
                                       0.5f,
                                       0.75f,
                                       1.0f,
                                       1.5f,
                                       0.0f,
                                       -0.5f,
                                       std::numeric_limits<float>::quiet_NaN(),
                                       std::numeric_limits<float>::infinity(),
                                       -std::numeric_limits<float>::infinity()};
        return strengths[generate_.pick(0, std::size(strengths) - 1)];
    }
    uint32_t kind() {
        constexpr uint32_t kinds[] = {0, 1, 2, 2, 3};
        return kinds[generate_.pick(0, std::size(kinds) - 1)];
    }

    DocumentGenerator generate_;
};

// Stacks the sources as pagination does; none of the documents here fails
// placement.
std::vector<SourcePlacement> place(const VirtualDocument& document, const PageLayout& layout) {
    std::vector<SourcePlacement> placements;
    uint64_t y = 0;
    for (size_t i = 0; i < document.source_count; ++i) {
        const uint64_t width = document.sources[i].width;
        const uint64_t scaled = (uint64_t{layout.page_width} * document.sources[i].height + width - 1) / width;
        placements.push_back(SourcePlacement{y, static_cast<uint32_t>(scaled)});
        y += scaled + layout.source_gap;
    }
    return placements;
}

TEST(EquivalenceTest, PageEndsMatchTheReferenceAtEveryPageTop) {
    // Page tops on the grid and off it, far more than pagination itself
    // visits, so that ties at the ideal end are met often.
    constexpr uint64_t seed = 0x7a11'b0a7;
    TieProneDocuments documents(seed);
    int compared = 0;
    for (int n = 0; n < 100 && !HasFailure(); ++n) {
        SCOPED_TRACE(testing::Message() << "seed " << seed << ", document " << n);
        const PageLayout layout = documents.layout();
        OwnedDocument document;
        documents.add_sources(layout, 20, document);
        ASSERT_FALSE(HasFatalFailure());
        const VirtualDocument& placed = *document.get();
        const std::vector<SourcePlacement> placements = place(placed, layout);
        const uint64_t document_end = placements.back().top + placements.back().height;

        std::vector<uint64_t> page_tops;
        for (uint64_t page_top = documents.random().pick(0, 7); document_end - page_top > layout.max_page_height;
             page_top += documents.random().chance(0.8) ? 16 : documents.random().pick(1, 15)) {
            page_tops.push_back(page_top);
        }
        // Down the document as pagination goes, and, for every other
        // document, back up it, where the index's cursors are of no help.
        if (n % 2 == 1) std::reverse(page_tops.begin(), page_tops.end());

        BreakIndex index{};
        ASSERT_EQ(break_index_build(&placed, placements.data(), &index), STATUS_OK);
        for (const uint64_t page_top : page_tops) {
            SCOPED_TRACE(testing::Message() << "page top " << page_top);
            const uint64_t expected =
                reference::choose_page_break(&placed, placements.data(), &layout, page_top, document_end);
            EXPECT_EQ(choose_page_break(&placed, placements.data(), &layout, page_top, document_end), expected);
            EXPECT_EQ(choose_indexed_page_break(&index, &layout, page_top, document_end), expected);
            ++compared;
            if (HasFailure()) break;
        }
        break_index_free(&index);
    }
    EXPECT_GT(compared, 300000);
}

TEST(EquivalenceTest, TieProneDocumentsPaginateAsTheReference) {
    constexpr uint64_t seed = 0x0071'e5;
    TieProneDocuments documents(seed);
    int multi_page = 0;
    int failed = 0;
    for (int n = 0; n < 1500 && !HasFailure(); ++n) {
        SCOPED_TRACE(testing::Message() << "seed " << seed << ", document " << n);
        const PageLayout layout = documents.layout();
        OwnedDocument document;
        documents.add_sources(layout, 60, document);
        ASSERT_FALSE(HasFatalFailure());
        const Outcome outcome = expect_same_pagination(document.get(), layout);
        if (outcome.status != STATUS_OK) ++failed;
        if (outcome.page_count > 10) ++multi_page;
    }
    EXPECT_GT(multi_page, 1000);
    EXPECT_GT(failed, 15);  // bands of a narrow source that hold no whole row
}

TEST(EquivalenceTest, WideRangeDocumentsPaginateAsTheReference) {
    // Sizes and hint rows over every order of magnitude, extreme layouts,
    // and failures where a value outgrows its field.
    constexpr uint64_t seed = 0x5eed'e9a1;
    DocumentGenerator generate(seed);
    int succeeded = 0;
    int failed = 0;
    for (int n = 0; n < 2000 && !HasFailure(); ++n) {
        SCOPED_TRACE(testing::Message() << "seed " << seed << ", document " << n);
        PageLayout layout{};
        OwnedDocument document;
        bool too_tall = false;
        add_random_sources(generate, 12, &layout, document, &too_tall);
        ASSERT_FALSE(HasFatalFailure());
        if (expect_same_pagination(document.get(), layout).status == STATUS_OK) {
            ++succeeded;
        } else {
            ++failed;
        }
    }
    EXPECT_GT(succeeded, 400);
    EXPECT_GT(failed, 1000);
}

}  // namespace
