// Pagination: page geometry, the page-plan records, break selection, slice
// mapping and the pass that cuts a virtual document into pages.
#pragma once

#include <cstddef>
#include <cstdint>

#include "document/document.h"

extern "C" {

enum : uint32_t { DEFAULT_PAGE_WIDTH = 1440 };

// Page geometry derived from the page width; all values in page pixels.
struct PageLayout {
    uint32_t page_width;
    uint32_t page_height;      // ideal height, A4 proportion
    uint32_t min_page_height;  // shortest page break selection may cut
    uint32_t max_page_height;  // longest page; a shorter remainder is the last page
    uint32_t break_tolerance;  // window around the ideal end for image ends and most hints
    uint32_t source_gap;       // blank rows between neighbouring sources
};

// Overwrites all six fields; accepts every width. Does nothing for null.
void page_layout_for_width(PageLayout* layout, uint32_t width) noexcept;

// Where a source lies in the virtual document: rows [top, top + height).
struct SourcePlacement {
    uint64_t top;
    uint32_t height;
};

struct PlannedPage {
    uint64_t y;
    uint32_t height;
    size_t first_slice;
    size_t slice_count;
};

// Source rows [source_y, source_y + source_height) drawn at page rows
// [destination_y, destination_y + destination_height).
struct PageSlice {
    size_t source;
    uint32_t source_y;
    uint32_t source_height;
    uint32_t destination_y;
    uint32_t destination_height;
};

struct PagePlan {
    PlannedPage* pages;
    size_t page_count;
    PageSlice* slices;
    size_t slice_count;
    uint64_t virtual_height;
};

// Releases both arrays and zeroes the record. Accepts null and empty plans.
void page_plan_free(PagePlan* plan) noexcept;

// The virtual row at which the page starting at page_top ends. Relies on the
// checks document_paginate makes before it calls.
uint64_t choose_page_break(const VirtualDocument* document, const SourcePlacement* placements,
                           const PageLayout* layout, uint64_t page_top, uint64_t document_end) noexcept;

// Records for every page of the plan the bands of source rows it shows.
Status build_page_slices(const VirtualDocument* document, const SourcePlacement* placements,
                         PagePlan* plan) noexcept;

// Places the sources, cuts the pages and maps their slices. Pass an empty
// plan; on failure it is left untouched (argument checks) or empty.
Status document_paginate(const VirtualDocument* document, const PageLayout* layout, PagePlan* plan) noexcept;

}  // extern "C"
