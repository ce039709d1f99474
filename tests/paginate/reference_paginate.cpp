/*
 * Turns a document and a page layout into a plan of pages and slices, in three passes that share
 * one scratch array of placements. Sources are first stacked top to bottom at page width, which
 * fixes the virtual height. That column is then cut into pages, and build_page_slices finally maps
 * the pages back to source rows. Each pass needs the results of the one before, so the first
 * failure skips the rest and the plan is released.
 */
#include "reference_paginate.h"

#include <cstdint>

#include "document/heap.h"

namespace reference {

namespace {

constexpr uint64_t largest_field = UINT32_MAX;

// Ordering min <= preferred <= max keeps the preferred page height inside the limits that
// choose_page_break clamps to.
bool layout_is_usable(const PageLayout& layout) noexcept {
    return layout.page_width != 0 && layout.page_height != 0 && layout.min_page_height != 0 &&
           layout.min_page_height <= layout.page_height && layout.page_height <= layout.max_page_height;
}

Status place_sources(const VirtualDocument& document, const PageLayout& layout, SourcePlacement* placements,
                     uint64_t* virtual_height) noexcept {
    uint64_t y = 0;
    for (size_t i = 0; i < document.source_count; ++i) {
        if (document.sources == nullptr || document.sources[i].width == 0) return STATUS_INVALID_ARGUMENT;
        const uint64_t width = document.sources[i].width;
        // Rounds up so a partly covered last row still counts: 1000 x 10 at page width 1440 gives
        // (14400 + 999) / 1000 = 15.
        const uint64_t scaled_height = (uint64_t{layout.page_width} * document.sources[i].height + width - 1) / width;
        // A source of height 0 scales to 0 and is reported here as well.
        if (scaled_height == 0 || scaled_height > largest_field) return STATUS_INTEGER_OVERFLOW;

        placements[i] = SourcePlacement{y, static_cast<uint32_t>(scaled_height)};
        if (y > UINT64_MAX - scaled_height) return STATUS_INTEGER_OVERFLOW;
        y += scaled_height;

        // Gaps lie only between sources: heights 100 and 50 with a gap of 24 give 174.
        if (i + 1 == document.source_count) break;
        if (y > UINT64_MAX - layout.source_gap) return STATUS_INTEGER_OVERFLOW;
        y += layout.source_gap;
    }
    *virtual_height = y;
    return STATUS_OK;
}

// On failure the pages appended so far stay in the plan for the caller to release.
Status cut_pages(const VirtualDocument& document, const SourcePlacement* placements, const PageLayout& layout,
                 PagePlan* plan) noexcept {
    size_t page_capacity = 0;
    uint64_t start = 0;
    while (start < plan->virtual_height) {
        // choose_page_break requires more than max_page_height rows to remain; a remainder of
        // exactly that height becomes the last page.
        const uint64_t end = plan->virtual_height - start > layout.max_page_height
                                 ? reference::choose_page_break(&document, placements, &layout, start, plan->virtual_height)
                                 : plan->virtual_height;
        // An end that does not advance would keep the loop from finishing.
        if (end <= start) return STATUS_INVALID_ARGUMENT;
        if (end - start > largest_field) return STATUS_INTEGER_OVERFLOW;

        const Status status = array_reserve_for(&plan->pages, plan->page_count + 1, &page_capacity);
        if (status != STATUS_OK) return status;
        plan->pages[plan->page_count] = PlannedPage{start, static_cast<uint32_t>(end - start), 0, 0};
        ++plan->page_count;

        if (end >= plan->virtual_height) break;
        start = end;
    }
    return STATUS_OK;
}

}  // namespace

Status document_paginate(const VirtualDocument* document, const PageLayout* layout, PagePlan* plan) noexcept {
    if (document == nullptr || layout == nullptr || plan == nullptr) return STATUS_INVALID_ARGUMENT;
    if (document->source_count == 0 || !layout_is_usable(*layout)) return STATUS_INVALID_ARGUMENT;

    *plan = PagePlan{};

    if (document->source_count > SIZE_MAX / sizeof(SourcePlacement)) return STATUS_INTEGER_OVERFLOW;
    auto* placements =
        static_cast<SourcePlacement*>(heap_allocate_zeroed(document->source_count, sizeof(SourcePlacement)));
    if (placements == nullptr) return STATUS_OUT_OF_MEMORY;

    uint64_t virtual_height = 0;
    Status status = place_sources(*document, *layout, placements, &virtual_height);
    if (status == STATUS_OK) {
        plan->virtual_height = virtual_height;
        status = cut_pages(*document, placements, *layout, plan);
    }
    if (status == STATUS_OK) status = reference::build_page_slices(document, placements, plan);

    heap_free(placements);
    if (status != STATUS_OK) page_plan_free(plan);
    return status;
}

}  // namespace reference
