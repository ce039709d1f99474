#include <cfloat>
#include <cstdint>

#include "reference_paginate.h"

namespace {

// Bonuses subtracted from a candidate's distance in page heights. An image
// end outweighs its gap end slightly, so a gap end wins only when it lies
// clearly nearer the ideal end.
constexpr double image_end_bonus = 0.6;
constexpr double gap_end_bonus = 0.58;
constexpr double strong_hint_factor = 1.0;  // kind 2: anywhere within the limits
constexpr double near_hint_factor = 0.52;   // kind 1
constexpr double weak_hint_factor = 0.42;   // every other kind

constexpr uint32_t strong_hint_kind = 2;
constexpr uint32_t near_hint_kind = 1;

uint64_t distance_between(uint64_t a, uint64_t b) noexcept { return a > b ? a - b : b - a; }

double hint_factor(uint32_t kind) noexcept {
    if (kind == strong_hint_kind) return strong_hint_factor;
    if (kind == near_hint_kind) return near_hint_factor;
    return weak_hint_factor;
}

// The candidate ranges of one page and the best candidate offered so far.
struct BreakSearch {
    uint64_t lower_limit;
    uint64_t upper_limit;
    uint64_t ideal_end;
    uint64_t window_low;
    uint64_t window_high;
    uint32_t page_height;
    uint64_t best_end;
    double best_score;

    bool within_limits(uint64_t position) const noexcept {
        return position >= lower_limit && position <= upper_limit;
    }
    bool within_window(uint64_t position) const noexcept {
        return position >= window_low && position <= window_high;
    }

    // Strict comparisons: a NaN score never wins, and of two candidates with
    // equal score and distance the one offered first stays.
    void offer(uint64_t position, double bonus) noexcept {
        if (!within_limits(position)) return;
        const uint64_t distance = distance_between(position, ideal_end);
        const double score = static_cast<double>(distance) / static_cast<double>(page_height) - bonus;
        if (score < best_score ||
            (score == best_score && distance < distance_between(best_end, ideal_end))) {
            best_end = position;
            best_score = score;
        }
    }
};

// Sum that reports overflow instead of wrapping.
bool add_overflows(uint64_t a, uint64_t b, uint64_t* sum) noexcept {
    if (a > UINT64_MAX - b) return true;
    *sum = a + b;
    return false;
}

}  // namespace

namespace reference {

uint64_t choose_page_break(const VirtualDocument* document, const SourcePlacement* placements,
                           const PageLayout* layout, uint64_t page_top, uint64_t document_end) noexcept {
    BreakSearch search{};
    search.page_height = layout->page_height;

    // The caller guarantees document_end - page_top > max_page_height, so
    // these sums stay below document_end.
    const uint64_t lowest_end = page_top + layout->min_page_height;
    const uint64_t highest_end = page_top + layout->max_page_height;
    search.lower_limit = lowest_end < document_end ? lowest_end : document_end;
    search.upper_limit = highest_end < document_end ? highest_end : document_end;
    search.ideal_end = page_top + layout->page_height;
    if (search.ideal_end < search.lower_limit) {
        search.ideal_end = search.lower_limit;
    } else if (search.ideal_end > search.upper_limit) {
        search.ideal_end = search.upper_limit;
    }

    uint64_t window_high = 0;
    if (add_overflows(search.ideal_end, layout->break_tolerance, &window_high) ||
        window_high > search.upper_limit) {
        window_high = search.upper_limit;
    }
    search.window_high = window_high;
    search.window_low =
        search.ideal_end > layout->break_tolerance ? search.ideal_end - layout->break_tolerance : page_top;
    if (search.window_low < search.lower_limit) search.window_low = search.lower_limit;

    search.best_end = search.ideal_end;
    search.best_score = DBL_MAX;
    search.offer(search.ideal_end, 0.0);

    const size_t source_count = document->source_count;
    for (size_t i = 0; i < source_count; ++i) {
        const SourcePlacement& placement = placements[i];
        const DocumentSource& source = document->sources[i];

        // The last source's end is the document's end, never a page break.
        const uint64_t image_end = placement.top + placement.height;
        if (i + 1 < source_count && search.within_window(image_end)) {
            search.offer(image_end, image_end_bonus);
            // A gap end past the last virtual row would be beyond the limits.
            uint64_t gap_end = 0;
            if (!add_overflows(image_end, layout->source_gap, &gap_end)) search.offer(gap_end, gap_end_bonus);
        }

        for (size_t h = 0; h < source.hint_count; ++h) {
            const BreakHint& hint = source.hints[h];
            // Source row to virtual row, nearest with halves up; the product of
            // two 32-bit values plus half a 32-bit value fits 64 bits.
            const uint64_t offset =
                (uint64_t{hint.y} * placement.height + source.height / 2) / source.height;
            uint64_t position = 0;
            // A row so far below its image that it passes the last virtual row
            // can never lie within the limits.
            if (add_overflows(placement.top, offset, &position)) continue;
            const bool reachable = hint.kind == strong_hint_kind ? search.within_limits(position)
                                                                 : search.within_window(position);
            if (!reachable) continue;
            search.offer(position, static_cast<double>(hint.strength) * hint_factor(hint.kind));
        }
    }
    return search.best_end;
}

}  // namespace reference
