#include <algorithm>
#include <cstdint>

#include "paginate/paginate.h"

void page_layout_for_width(PageLayout* layout, uint32_t width) noexcept {
    if (layout == nullptr) return;

    constexpr uint64_t largest_field = UINT32_MAX;
    // Adding 104 (one less than half of 210) rounds W x 297 / 210 to nearest
    // with an exact half rounded down; 64 bits hold the product of any width.
    const uint64_t page_height = std::min((uint64_t{width} * 297 + 104) / 210, largest_field);
    const uint64_t max_page_height = std::min(page_height * 120 / 100, largest_field);

    // Every narrowing below follows a saturation or a quotient that fits 32 bits.
    layout->page_width = width;
    layout->page_height = static_cast<uint32_t>(page_height);
    layout->min_page_height = static_cast<uint32_t>(page_height * 80 / 100);
    layout->max_page_height = static_cast<uint32_t>(max_page_height);
    layout->break_tolerance = static_cast<uint32_t>(page_height * 15 / 100);
    layout->source_gap = width / 60;
}
