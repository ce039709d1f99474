#include <gtest/gtest.h>

#include <cstdint>
#include <iterator>
#include <limits>
#include <random>
#include <vector>

#include "document/heap.h"
#include "paginate/paginate.h"
#include "paginate_test_helpers.h"

namespace {

using paginate_test::layout_for_width;
using paginate_test::OwnedDocument;
using paginate_test::plan_is_empty;

// Checks a successful plan against what every plan must satisfy, without
// re-deriving any page end: the pages tile the document within their height
// limits, each page's slices are a contiguous run ordered by source, and
// each source's bands run from row 0 to its pixel height over consecutive
// pages, stacked source_gap rows below the source before it.
void expect_plan_consistent(const VirtualDocument& document, const PageLayout& layout, const PagePlan& plan) {
    ASSERT_GT(plan.page_count, 0u);

    struct SourceProgress {
        bool seen = false;
        size_t last_page = 0;
        uint64_t next_row = 0;     // first source row not yet on a page
        uint64_t virtual_end = 0;  // virtual row just below the last band
    };
    std::vector<SourceProgress> progress(document.source_count);

    uint64_t page_y = 0;
    size_t next_slice = 0;
    for (size_t p = 0; p < plan.page_count; ++p) {
        SCOPED_TRACE(testing::Message() << "page " << p);
        const PlannedPage& page = plan.pages[p];
        ASSERT_EQ(page.y, page_y);
        ASSERT_GE(page.height, 1u);
        ASSERT_LE(page.height, layout.max_page_height);
        if (p + 1 < plan.page_count) {
            ASSERT_GE(page.height, layout.min_page_height);
        }
        ASSERT_EQ(page.first_slice, next_slice);
        ASSERT_LE(page.first_slice + page.slice_count, plan.slice_count);

        for (size_t k = page.first_slice; k < page.first_slice + page.slice_count; ++k) {
            const PageSlice& slice = plan.slices[k];
            SCOPED_TRACE(testing::Message() << "slice " << k << " of source " << slice.source);
            ASSERT_LT(slice.source, document.source_count);
            if (k > page.first_slice) {
                ASSERT_GT(slice.source, plan.slices[k - 1].source);
            }
            ASSERT_GE(slice.source_height, 1u);
            ASSERT_GE(slice.destination_height, 1u);
            ASSERT_LE(uint64_t{slice.destination_y} + slice.destination_height, page.height);

            const uint64_t virtual_start = page.y + slice.destination_y;
            SourceProgress& source = progress[slice.source];
            if (!source.seen) {
                ASSERT_EQ(slice.source_y, 0u);
                if (slice.source == 0) {
                    ASSERT_EQ(virtual_start, 0u);
                } else {
                    const SourceProgress& before = progress[slice.source - 1];
                    ASSERT_TRUE(before.seen);
                    ASSERT_EQ(before.next_row, document.sources[slice.source - 1].height);
                    ASSERT_EQ(virtual_start, before.virtual_end + layout.source_gap);
                }
            } else {
                ASSERT_EQ(source.last_page + 1, p);
                ASSERT_EQ(slice.source_y, source.next_row);
                ASSERT_EQ(virtual_start, source.virtual_end);
            }
            source.seen = true;
            source.last_page = p;
            source.next_row = uint64_t{slice.source_y} + slice.source_height;
            source.virtual_end = virtual_start + slice.destination_height;
        }
        page_y += page.height;
        next_slice += page.slice_count;
    }
    ASSERT_EQ(page_y, plan.virtual_height);
    ASSERT_EQ(next_slice, plan.slice_count);
    for (size_t i = 0; i < document.source_count; ++i) {
        SCOPED_TRACE(testing::Message() << "source " << i);
        ASSERT_TRUE(progress[i].seen);
        ASSERT_EQ(progress[i].next_row, document.sources[i].height);
    }
    ASSERT_EQ(progress.back().virtual_end, plan.virtual_height);
}

class DocumentGenerator {
public:
    explicit DocumentGenerator(uint64_t seed) : random_(seed) {}

    // Spread over every order of magnitude, with the extremes often.
    uint32_t size() {
        if (chance(0.1)) return chance(0.5) ? 1u : UINT32_MAX;
        const auto bits = static_cast<int>(pick(0, 32));
        const uint64_t low = bits == 0 ? 1 : uint64_t{1} << (bits - 1);
        const uint64_t high = (uint64_t{1} << bits) - 1;
        return static_cast<uint32_t>(pick(low, high == 0 ? 1 : high));
    }

    float strength() {
        constexpr float fixed[] = {0.0f,
                                   -1.0f,
                                   0.5f,
                                   1.0f,
                                   2.0f,
                                   std::numeric_limits<float>::quiet_NaN(),
                                   std::numeric_limits<float>::infinity(),
                                   -std::numeric_limits<float>::infinity()};
        if (chance(0.5)) return fixed[pick(0, std::size(fixed) - 1)];
        return std::uniform_real_distribution<float>(-1.0f, 3.0f)(random_);
    }

    // Mostly rows of the image, some below it, some at the last 32-bit row.
    uint32_t hint_row(uint32_t pixel_height) {
        const uint64_t roll = pick(0, 9);
        if (roll < 7) return static_cast<uint32_t>(pick(0, pixel_height));
        if (roll < 9) return static_cast<uint32_t>(pick(pixel_height, UINT32_MAX));
        return UINT32_MAX;
    }

    uint32_t hint_kind() { return chance(0.8) ? static_cast<uint32_t>(pick(0, 3)) : size(); }

    PageLayout layout() {
        static const PageLayout fixed[] = {
            layout_for_width(2),
            layout_for_width(35),
            layout_for_width(60),
            layout_for_width(1440),
            layout_for_width(2480),
            layout_for_width(3036845563),
            layout_for_width(UINT32_MAX),
            PageLayout{1440, 2037, 1629, 2444, 305, 200},  // gap ends can win
            PageLayout{100, 100, 1, 300, 500, 1000},       // pages inside gaps
            PageLayout{1000, 1000, 1000, 1000, 0, 7},      // every page the same height
        };
        if (chance(0.8)) return fixed[pick(0, std::size(fixed) - 1)];
        uint32_t width = 0;
        while (width < 2) width = size();
        return layout_for_width(width);
    }

    bool chance(double probability) { return std::bernoulli_distribution(probability)(random_); }
    uint64_t pick(uint64_t low, uint64_t high) { return std::uniform_int_distribution<uint64_t>(low, high)(random_); }

private:
    std::mt19937_64 random_;
};

struct Size {
    uint32_t width;
    uint32_t height;
};

// Keeps the run short: pagination costs pages x sources. A document with a
// source too tall to place fails before any page is cut, so it always stays.
bool affordable(const std::vector<Size>& sizes, const PageLayout& layout, bool* too_tall) {
    double height = 0;  // an estimate is enough to bound the page count
    *too_tall = false;
    for (const Size& size : sizes) {
        // Exact in 64 bits: every factor is below 2^32.
        const uint64_t scaled = (uint64_t{layout.page_width} * size.height + size.width - 1) / size.width;
        if (scaled > UINT32_MAX) *too_tall = true;
        height += static_cast<double>(scaled) + layout.source_gap;
    }
    return *too_tall || height / layout.min_page_height < 300;
}

TEST(PaginationPropertyTest, RandomDocumentsGiveConsistentPlansOrFailCleanly) {
    constexpr uint64_t seed = 0x5eed'0f'9a9e;
    constexpr int documents = 3000;
    DocumentGenerator generate(seed);
    int succeeded = 0;
    int multi_page = 0;
    int failed = 0;

    for (int n = 0; n < documents; ++n) {
        SCOPED_TRACE(testing::Message() << "seed " << seed << ", document " << n);
        PageLayout layout{};
        std::vector<Size> sizes;
        bool too_tall = false;
        do {
            layout = generate.layout();
            sizes.assign(generate.pick(1, 6), Size{});
            for (Size& size : sizes) size = Size{generate.size(), generate.size()};
        } while (!affordable(sizes, layout, &too_tall));

        OwnedDocument document;
        for (size_t i = 0; i < sizes.size(); ++i) {
            document.add_source(sizes[i].width, sizes[i].height);
            const uint64_t hints = generate.pick(0, 4);
            for (uint64_t h = 0; h < hints; ++h) {
                document.add_hint(i, generate.hint_row(sizes[i].height), generate.strength(), generate.hint_kind());
            }
        }
        ASSERT_FALSE(HasFatalFailure());

        const int64_t live_before = heap_live_blocks();
        PagePlan plan{};
        const Status status = document_paginate(document.get(), &layout, &plan);
        if (status == STATUS_OK) {
            EXPECT_FALSE(too_tall);
            expect_plan_consistent(*document.get(), layout, plan);
            ++succeeded;
            if (plan.page_count > 1) ++multi_page;
        } else {
            // Valid documents and layouts fail only where a value outgrows its field.
            EXPECT_EQ(status, STATUS_INTEGER_OVERFLOW);
            EXPECT_TRUE(plan_is_empty(plan));
            EXPECT_EQ(heap_live_blocks(), live_before);
            ++failed;
        }
        page_plan_free(&plan);
        EXPECT_EQ(heap_live_blocks(), live_before);
        if (HasFailure()) break;
    }
    // The generator must reach all three outcomes often enough to matter.
    EXPECT_GT(succeeded, documents / 4);
    EXPECT_GT(multi_page, documents / 10);
    EXPECT_GT(failed, documents / 20);
}

}  // namespace
