// Internal to the pagination library and its tests; not part of the public
// interface. Lets a test substitute break selection to reach the guard
// against a page end that does not advance.
#pragma once

#include <cstdint>

#include "paginate/paginate.h"

// Same contract as choose_page_break.
using PageBreakChooser = uint64_t (*)(const VirtualDocument* document, const SourcePlacement* placements,
                                      const PageLayout* layout, uint64_t page_top,
                                      uint64_t document_end) noexcept;

// document_paginate with the page ends chosen by `choose_break`, which must
// not be null (a null chooser fails the argument checks). document_paginate
// passes choose_page_break.
Status paginate_with_break_chooser(const VirtualDocument* document, const PageLayout* layout, PagePlan* plan,
                                   PageBreakChooser choose_break) noexcept;
