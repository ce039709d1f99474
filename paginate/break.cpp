// Break selection: where a page ends.
//
// Every candidate end is scored as its distance from the ideal end in page
// heights minus a bonus for its kind. The candidates are offered in a fixed
// order (the ideal end, then source by source its image end, its gap end and
// its hints in list order), and one replaces the best so far only on a
// strictly lower score, or an equal score at a strictly smaller distance.
//
// Why the searches below may skip and reorder candidates and still choose the
// same end: that rule keeps, of all candidates within range, the first in
// offer order among those lowest by (score, distance). For scores that are
// not NaN this is the minimum by (score, distance, offer order), and a
// minimum does not depend on the order in which candidates are looked at as
// long as a tie on score and distance goes to the earlier offer. A NaN score
// compares false both ways, so it never becomes the best in either form. A
// candidate outside the page's limits (or, where it applies, the window) is
// dropped unscored, so leaving it out changes nothing. The searches therefore
// visit only the image ends inside the window and the hints inside the limits,
// found by searching positions, and compare offer ranks explicitly.
#include <algorithm>
#include <cfloat>
#include <cstdint>

#include "document/heap.h"
#include "paginate/paginate.h"
#include "paginate/paginate_internal.h"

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

double hint_bonus(const BreakHint& hint) noexcept {
    const double factor = hint.kind == strong_hint_kind ? strong_hint_factor
                          : hint.kind == near_hint_kind ? near_hint_factor
                                                        : weak_hint_factor;
    return static_cast<double>(hint.strength) * factor;
}

// Sum that reports overflow instead of wrapping.
bool add_overflows(uint64_t a, uint64_t b, uint64_t* sum) noexcept {
    if (a > UINT64_MAX - b) return true;
    *sum = a + b;
    return false;
}

// Source row to virtual row, nearest with halves up; the product of two
// 32-bit values plus half a 32-bit value fits 64 bits. False for a row so far
// below its image that the sum passes the last virtual row: it can never lie
// within the limits.
bool hint_position(const SourcePlacement& placement, const DocumentSource& source, const BreakHint& hint,
                   uint64_t* position) noexcept {
    const uint64_t offset = (uint64_t{hint.y} * placement.height + source.height / 2) / source.height;
    return !add_overflows(placement.top, offset, position);
}

// Calls visit(source index, hint index, hint, position) for every hint that
// maps to a virtual row, source by source and in list order: the one walk
// over the hint lists, with or without an index.
template <typename Visit>
void for_each_mapped_hint(const VirtualDocument& document, const SourcePlacement* placements,
                          Visit visit) noexcept {
    for (size_t i = 0; i < document.source_count; ++i) {
        const DocumentSource& source = document.sources[i];
        for (size_t h = 0; h < source.hint_count; ++h) {
            uint64_t position = 0;
            if (hint_position(placements[i], source, source.hints[h], &position)) {
                visit(i, h, source.hints[h], position);
            }
        }
    }
}

// A candidate's place in the order of offer: source by source, and within a
// source by slot. The ideal end comes before everything.
struct OfferRank {
    size_t source;
    size_t slot;
};
constexpr size_t ideal_end_slot = 0;
constexpr size_t image_end_slot = 1;
constexpr size_t gap_end_slot = 2;
constexpr size_t first_hint_slot = 3;  // hint h of a source takes slot 3 + h

bool offered_before(OfferRank a, OfferRank b) noexcept {
    return a.source < b.source || (a.source == b.source && a.slot < b.slot);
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
    OfferRank best_rank;

    bool within_limits(uint64_t position) const noexcept {
        return position >= lower_limit && position <= upper_limit;
    }
    bool within_window(uint64_t position) const noexcept {
        return position >= window_low && position <= window_high;
    }

    // Strict comparisons: a NaN score never wins, and of two candidates with
    // equal score and distance the one offered first stays, whichever of the
    // two is looked at first.
    void offer(uint64_t position, double bonus, OfferRank rank) noexcept {
        if (!within_limits(position)) return;
        const uint64_t distance = distance_between(position, ideal_end);
        const double score = static_cast<double>(distance) / static_cast<double>(page_height) - bonus;
        const uint64_t best_distance = distance_between(best_end, ideal_end);
        if (score < best_score ||
            (score == best_score &&
             (distance < best_distance || (distance == best_distance && offered_before(rank, best_rank))))) {
            best_end = position;
            best_score = score;
            best_rank = rank;
        }
    }

    // Kind 2 may end a page anywhere within the limits; other hints only
    // within the window.
    void offer_hint(uint64_t position, double bonus, bool needs_window, OfferRank rank) noexcept {
        if (needs_window ? !within_window(position) : !within_limits(position)) return;
        offer(position, bonus, rank);
    }
};

// Sets the limits and the window of the page and offers the ideal end.
BreakSearch begin_break_search(const PageLayout& layout, uint64_t page_top, uint64_t document_end) noexcept {
    BreakSearch search{};
    search.page_height = layout.page_height;

    // The caller guarantees document_end - page_top > max_page_height, so
    // these sums stay below document_end.
    const uint64_t lowest_end = page_top + layout.min_page_height;
    const uint64_t highest_end = page_top + layout.max_page_height;
    search.lower_limit = lowest_end < document_end ? lowest_end : document_end;
    search.upper_limit = highest_end < document_end ? highest_end : document_end;
    search.ideal_end = page_top + layout.page_height;
    if (search.ideal_end < search.lower_limit) {
        search.ideal_end = search.lower_limit;
    } else if (search.ideal_end > search.upper_limit) {
        search.ideal_end = search.upper_limit;
    }

    uint64_t window_high = 0;
    if (add_overflows(search.ideal_end, layout.break_tolerance, &window_high) ||
        window_high > search.upper_limit) {
        window_high = search.upper_limit;
    }
    search.window_high = window_high;
    search.window_low =
        search.ideal_end > layout.break_tolerance ? search.ideal_end - layout.break_tolerance : page_top;
    if (search.window_low < search.lower_limit) search.window_low = search.lower_limit;

    search.best_end = search.ideal_end;
    search.best_score = DBL_MAX;
    search.best_rank = OfferRank{0, ideal_end_slot};
    search.offer(search.ideal_end, 0.0, OfferRank{0, ideal_end_slot});
    return search;
}

// The first index in [0, count) whose key is not below `bound`, for keys that
// rise with the index. The search starts at `from`, the answer for the page
// before: pages run down the document, so the answer is usually a few steps
// further, and galloping from there costs the log of the distance rather than
// of the document. When the answer lies before `from` (a page above the one
// before) the search covers everything; the answer never depends on `from`.
template <class KeyAt>
size_t first_not_below(size_t count, size_t from, uint64_t bound, KeyAt key_at) noexcept {
    const auto below = [&](size_t index) { return key_at(index) < bound; };
    size_t low = 0;
    size_t high = count;
    if (from <= count && (from == 0 || below(from - 1))) {
        low = from;
        high = from;
        for (size_t step = 1; high < count && below(high); step *= 2) {
            low = high + 1;
            high = count - low > step ? low + step : count;
        }
    }
    // Every index below `low` is below the bound, and `high` is not (or is count).
    while (low < high) {
        const size_t middle = low + (high - low) / 2;
        if (below(middle)) {
            low = middle + 1;
        } else {
            high = middle;
        }
    }
    return low;
}

uint64_t image_end_of(const SourcePlacement& placement) noexcept { return placement.top + placement.height; }

// Image ends within the window, each with its gap end. Sources are stacked
// in order and at least one row high, so their ends rise strictly with the
// index and the ends in the window are one run. Returns where the run starts.
size_t offer_image_ends(BreakSearch& search, const SourcePlacement* placements, size_t source_count,
                        uint32_t source_gap, size_t from) noexcept {
    if (source_count < 2) return 0;
    // The last source's end is the document's end, never a page break.
    const size_t candidates = source_count - 1;
    const size_t first = first_not_below(candidates, from, search.window_low,
                                         [&](size_t i) { return image_end_of(placements[i]); });
    for (size_t i = first; i < candidates; ++i) {
        const uint64_t image_end = image_end_of(placements[i]);
        if (image_end > search.window_high) break;
        search.offer(image_end, image_end_bonus, OfferRank{i, image_end_slot});
        // A gap end past the last virtual row would be beyond the limits.
        uint64_t gap_end = 0;
        if (!add_overflows(image_end, source_gap, &gap_end)) {
            search.offer(gap_end, gap_end_bonus, OfferRank{i, gap_end_slot});
        }
    }
    return first;
}

}  // namespace

// Without an index every hint is mapped on every call: this costs the
// document's hint count per page, which is why pagination uses the index.
uint64_t choose_page_break(const VirtualDocument* document, const SourcePlacement* placements,
                           const PageLayout* layout, uint64_t page_top, uint64_t document_end) noexcept {
    BreakSearch search = begin_break_search(*layout, page_top, document_end);
    offer_image_ends(search, placements, document->source_count, layout->source_gap, 0);
    for_each_mapped_hint(*document, placements, [&](size_t i, size_t h, const BreakHint& hint, uint64_t position) {
        search.offer_hint(position, hint_bonus(hint), hint.kind != strong_hint_kind, OfferRank{i, first_hint_slot + h});
    });
    return search.best_end;
}

Status break_index_build(const VirtualDocument* document, const SourcePlacement* placements,
                         BreakIndex* index) noexcept {
    *index = BreakIndex{document, placements, nullptr, 0, 0, 0};

    size_t total = 0;
    for (size_t i = 0; i < document->source_count; ++i) {
        if (add_overflows(total, document->sources[i].hint_count, &total)) return STATUS_INTEGER_OVERFLOW;
    }
    if (total == 0) return STATUS_OK;
    if (total > SIZE_MAX / sizeof(IndexedHint)) return STATUS_INTEGER_OVERFLOW;
    auto* hints = static_cast<IndexedHint*>(heap_allocate(total * sizeof(IndexedHint)));
    if (hints == nullptr) return STATUS_OUT_OF_MEMORY;

    size_t count = 0;
    for_each_mapped_hint(*document, placements, [&](size_t i, size_t h, const BreakHint& hint, uint64_t position) {
        hints[count++] = IndexedHint{position, hint_bonus(hint), i, h, hint.kind != strong_hint_kind};
    });
    // Order among equal positions does not matter: offer ranks decide ties.
    std::sort(hints, hints + count,
              [](const IndexedHint& a, const IndexedHint& b) { return a.position < b.position; });
    index->hints = hints;
    index->hint_count = count;
    return STATUS_OK;
}

void break_index_free(BreakIndex* index) noexcept {
    if (index == nullptr) return;
    heap_free(index->hints);
    index->hints = nullptr;
    index->hint_count = 0;
}

uint64_t choose_indexed_page_break(BreakIndex* index, const PageLayout* layout, uint64_t page_top,
                                   uint64_t document_end) noexcept {
    BreakSearch search = begin_break_search(*layout, page_top, document_end);
    index->next_image_end = offer_image_ends(search, index->placements, index->document->source_count,
                                             layout->source_gap, index->next_image_end);

    const IndexedHint* const hints = index->hints;
    index->next_hint = first_not_below(index->hint_count, index->next_hint, search.lower_limit,
                                       [&](size_t h) { return hints[h].position; });
    for (size_t h = index->next_hint; h < index->hint_count && hints[h].position <= search.upper_limit; ++h) {
        const IndexedHint& hint = hints[h];
        search.offer_hint(hint.position, hint.bonus, hint.needs_window,
                          OfferRank{hint.source, first_hint_slot + hint.hint});
    }
    return search.best_end;
}
