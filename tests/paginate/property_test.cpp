#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "document/heap.h"
#include "paginate/paginate.h"
#include "paginate_test_helpers.h"
#include "random_documents.h"
#include "tests/support/plan_check.h"

namespace {

using paginate_test::add_random_sources;
using paginate_test::DocumentGenerator;
using paginate_test::OwnedDocument;
using paginate_test::plan_is_empty;

// Checks a successful plan against what every plan must satisfy, without
// re-deriving any page end; the checks are shared with the fuzzers.
void expect_plan_consistent(const VirtualDocument& document, const PageLayout& layout, const PagePlan& plan) {
    std::vector<uint32_t> pixel_heights;
    for (size_t i = 0; i < document.source_count; ++i) pixel_heights.push_back(document.sources[i].height);
    EXPECT_EQ(testing_support::find_plan_violation(plan, pixel_heights, layout), "");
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
        OwnedDocument document;
        bool too_tall = false;
        add_random_sources(generate, 6, &layout, document, &too_tall);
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
