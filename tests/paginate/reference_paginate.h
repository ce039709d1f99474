// The first, straightforward pagination, kept as the reference the library
// must match: every page end tests every source and every hint, and every page
// is intersected with every source. It costs pages x (sources + hints), which
// is why the library indexes its candidates, but its plain loops make it easy
// to trust.
#pragma once

#include <cstdint>

#include "paginate/paginate.h"

namespace reference {

uint64_t choose_page_break(const VirtualDocument* document, const SourcePlacement* placements,
                           const PageLayout* layout, uint64_t page_top, uint64_t document_end) noexcept;

Status build_page_slices(const VirtualDocument* document, const SourcePlacement* placements,
                         PagePlan* plan) noexcept;

Status document_paginate(const VirtualDocument* document, const PageLayout* layout, PagePlan* plan) noexcept;

}  // namespace reference
