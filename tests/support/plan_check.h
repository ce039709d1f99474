// Reading a printed page plan back, and the properties every plan must have.
// Free of any test framework, so the fuzzers check plans exactly as the tests do.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "paginate/paginate.h"

namespace testing_support {

// A plan read back from the report, holding its own pages and slices.
struct ReportedPlan {
    size_t source_count = 0;
    uint64_t virtual_height = 0;
    std::vector<PlannedPage> pages;
    std::vector<PageSlice> slices;

    // The plan record over these vectors; valid while they stay unchanged.
    PagePlan view();
};

// Reads the report's fixed layout byte for byte. Returns "" on success,
// otherwise where and how the text departs from the layout.
std::string read_plan_report(const std::string& text, ReportedPlan* plan);

// Returns "" when the plan is one the layout allows over sources of these
// pixel heights, otherwise the first broken property: the pages tile the
// document, every page but the last lies within the height limits, each
// page's slices are a run ordered by source and lie inside the page, and each
// source's bands follow each other over consecutive pages from row 0 to its
// pixel height, source_gap rows below the source before it.
std::string find_plan_violation(const PagePlan& plan, const std::vector<uint32_t>& pixel_heights,
                                const PageLayout& layout);

}  // namespace testing_support
