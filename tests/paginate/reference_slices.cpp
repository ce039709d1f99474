#include <cstdint>

#include "document/heap.h"
#include "reference_paginate.h"

namespace reference {

Status build_page_slices(const VirtualDocument* document, const SourcePlacement* placements,
                         PagePlan* plan) noexcept {
    constexpr uint64_t largest_field = UINT32_MAX;
    size_t slice_capacity = 0;

    for (size_t p = 0; p < plan->page_count; ++p) {
        PlannedPage& page = plan->pages[p];
        const uint64_t page_top = page.y;
        const uint64_t page_end = page.y + page.height;
        page.first_slice = plan->slice_count;

        for (size_t i = 0; i < document->source_count; ++i) {
            const uint64_t top = placements[i].top;
            const uint64_t scaled_height = placements[i].height;
            const uint64_t bottom = top + scaled_height;
            const uint64_t band_top = page_top > top ? page_top : top;
            const uint64_t band_end = page_end < bottom ? page_end : bottom;
            if (band_top >= band_end) continue;

            // Both ends round down, so a source row cut by a page boundary
            // belongs to the later page; the band reaching the source's bottom
            // takes the last row exactly. The products are at most 2^32 x 2^32.
            const uint64_t pixel_height = document->sources[i].height;
            const uint64_t source_y = (band_top - top) * pixel_height / scaled_height;
            const uint64_t source_end =
                band_end == bottom ? pixel_height : (band_end - top) * pixel_height / scaled_height;

            if (source_y > largest_field || source_end > largest_field || band_top - page_top > largest_field ||
                band_end - band_top > largest_field) {
                return STATUS_INTEGER_OVERFLOW;
            }
            // A source scaled up so far that this band holds no whole row
            // cannot be drawn.
            if (source_end <= source_y) return STATUS_INTEGER_OVERFLOW;

            const Status status = array_reserve_for(&plan->slices, plan->slice_count + 1, &slice_capacity);
            if (status != STATUS_OK) return status;
            plan->slices[plan->slice_count] = PageSlice{
                i,
                static_cast<uint32_t>(source_y),
                static_cast<uint32_t>(source_end - source_y),
                static_cast<uint32_t>(band_top - page_top),
                static_cast<uint32_t>(band_end - band_top),
            };
            ++plan->slice_count;
        }
        page.slice_count = plan->slice_count - page.first_slice;
    }
    return STATUS_OK;
}

}  // namespace reference
