#include <cstdio>

#include "cli/cli.h"

// The layout is a contract with the programs that read the plan: one page per
// line, members in a fixed order, plain decimal numbers.
void print_page_plan(const VirtualDocument* document, const PagePlan* plan) noexcept {
    std::printf("{\n  \"sourceCount\": %zu,\n", document_source_count(document));
    std::printf("  \"virtualHeight\": %llu,\n", static_cast<unsigned long long>(plan->virtual_height));
    std::printf("  \"pageCount\": %zu,\n  \"pages\": [\n", plan->page_count);
    for (size_t k = 0; k < plan->page_count; ++k) {
        const PlannedPage& page = plan->pages[k];
        std::printf("    {\"index\": %zu, \"y\": %llu, \"height\": %u, \"slices\": [", k,
                    static_cast<unsigned long long>(page.y), page.height);
        for (size_t j = 0; j < page.slice_count; ++j) {
            const PageSlice& slice = plan->slices[page.first_slice + j];
            std::printf(
                "%s{\"source\": %zu, \"sourceY\": %u, \"sourceHeight\": %u, \"destinationY\": %u, "
                "\"destinationHeight\": %u}",
                j == 0 ? "" : ", ", slice.source, slice.source_y, slice.source_height, slice.destination_y,
                slice.destination_height);
        }
        std::printf("]}%s\n", k + 1 < plan->page_count ? "," : "");
    }
    std::printf("  ]\n}\n");
}
