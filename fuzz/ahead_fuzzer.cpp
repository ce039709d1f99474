// Page ends chosen ahead for small documents whose sizes, layout and row
// facts all come from the input, now and then with one heap allocation
// failing. A failure must leave the breaks empty and nothing allocated. A
// choice must hold what the header promises, judged against a plain reading
// of the rules worked out row by row: ends strictly down the document, every
// page within the limits and cut only while the rest is longer than a page,
// each end one the rules allow and judged as page_end_cuts_content judges it,
// the least cost of all sequences (STATUS_INVALID_DATA only when there is
// none), and the hints, handed to pagination, end the pages exactly there.
// page_end_cuts_content must also agree with that reading at every row.
//
// Input: byte 0 holds flags (bit 0: a page of any proportion; bit 1: a
// source gap of the input's own), byte 1 the allocation that fails (1 to 7;
// any other value: none), then the page width (16 bits, little-endian,
// 2 plus the value modulo 511), with bit 0 the sheet's width and height
// (each 1 plus a byte), with bit 1 the gap (a byte). Then the number of
// sources (1 plus a byte modulo 6) and for each its width and height (each 1
// plus 16 bits modulo 1024), a byte whose bit 0 joins it to the source
// before, and its rows as runs: a length (1 plus a byte) and the row value.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <tuple>
#include <vector>

#include "document/document.h"
#include "document/heap.h"
#include "fuzz/fuzz_input.h"
#include "paginate/paginate.h"
#include "tests/support/plan_check.h"

namespace {

constexpr uint8_t kLastFailingAllocation = 7;
// Longer documents are skipped: the reading below is quadratic in the page.
constexpr uint64_t kLargestDocument = 6000;
constexpr uint32_t kSourceCount = 6;

[[noreturn]] void fail(const std::string& what, Status status) {
    std::fprintf(stderr, "ahead fuzzer: %s (status %s)\n", what.c_str(), status_message(status));
    std::abort();
}

struct SourceSpec {
    uint32_t width;
    uint32_t height;
    bool joins_previous;
    std::vector<uint8_t> rows;
};

std::vector<SourceSpec> read_sources(FuzzInput& input) {
    std::vector<SourceSpec> sources(1 + input.byte() % kSourceCount);
    for (SourceSpec& source : sources) {
        source.width = 1 + input.le16() % 1024u;
        source.height = 1 + input.le16() % 1024u;
        source.joins_previous = (input.byte() & 1) != 0;
        while (source.rows.size() < source.height) {
            const size_t run = std::min<size_t>(1 + size_t{input.byte()}, source.height - source.rows.size());
            source.rows.insert(source.rows.end(), run, input.byte());
        }
    }
    return sources;
}

bool layout_is_usable(const PageLayout& layout) {
    return layout.page_width != 0 && layout.page_height != 0 && layout.min_page_height != 0 &&
           layout.min_page_height <= layout.page_height && layout.page_height <= layout.max_page_height;
}

// A page end as the rules describe it.
struct End {
    bool allowed = false;   // the chooser may take it
    bool boundary = false;  // at or between the ends of two files
    bool cuts = false;
    uint8_t detail = 0;
};

// Sum of the rules' costs, compared in this order.
using Cost = std::tuple<uint64_t, uint64_t, int64_t>;

// The rules read row by row, apart from the library's own walk.
struct Reading {
    std::vector<uint64_t> tops;
    std::vector<uint64_t> scaled;
    uint64_t height = 0;
    std::vector<End> ends;  // one per virtual row, the document's end included

    Reading(const std::vector<SourceSpec>& sources, const PageLayout& layout) {
        for (size_t i = 0; i < sources.size(); ++i) {
            if (i > 0) height += layout.source_gap;
            tops.push_back(height);
            scaled.push_back((uint64_t{layout.page_width} * sources[i].height + sources[i].width - 1) /
                             sources[i].width);
            height += scaled.back();
        }
    }

    // Called only for documents no longer than kLargestDocument.
    void read_ends(const std::vector<SourceSpec>& sources) {
        ends.assign(height + 1, End{});
        for (size_t i = 0; i < sources.size(); ++i) {
            const uint64_t h = sources[i].height;
            const uint64_t s = scaled[i];
            // Where each hint row lands: nearest, halves up.
            std::vector<bool> lands(s + 1, false);
            for (uint64_t y = 0; y <= h; ++y) lands[(y * s + h / 2) / h] = true;
            for (uint64_t o = 1; o < s; ++o) {
                const uint64_t row = o * h / s;  // the first row of the page below
                End& end = ends[tops[i] + o];
                // Two rows each side of the cut must be gutter.
                bool clean = true;
                uint8_t most = 0;
                for (uint64_t r = row >= GUTTER_END_MARGIN ? row - GUTTER_END_MARGIN : 0;
                     r < std::min(h, row + GUTTER_END_MARGIN); ++r) {
                    clean = clean && sources[i].rows[r] == ROW_GUTTER;
                    most = std::max(most, sources[i].rows[r]);
                }
                end.cuts = !clean;
                end.detail = clean ? 0 : std::max<uint8_t>(most, 1);
                // Only the first virtual row of each source row, so no two
                // ends cut at the same row, and only where a hint lands.
                end.allowed = row != (o - 1) * h / s && lands[o];
            }
            if (i + 1 == sources.size()) break;
            // The image end, the gap end and every row between.
            End boundary;
            boundary.boundary = true;
            if (sources[i + 1].joins_previous) {
                boundary.cuts = true;
                boundary.detail = std::max({sources[i].rows.back(), sources[i + 1].rows.front(), uint8_t{1}});
            }
            for (uint64_t y = tops[i] + s; y <= tops[i + 1]; ++y) ends[y] = boundary;
            ends[tops[i] + s].allowed = true;
            ends[tops[i + 1]].allowed = true;
        }
    }

    Cost page_cost(uint64_t start, uint64_t end, const PageLayout& layout) const {
        const End& e = ends[end];
        const int64_t distance = std::abs(static_cast<int64_t>(end - start) - static_cast<int64_t>(layout.page_height));
        const int64_t inside = e.boundary ? 0 : static_cast<int64_t>(layout.max_page_height - layout.min_page_height) + 1;
        return Cost{e.cuts ? 1u : 0u, e.detail, distance + inside};
    }

    // The least cost over every sequence of allowed ends; false when none fits.
    bool best_cost(const PageLayout& layout, Cost* best) const {
        if (height <= layout.max_page_height) {
            *best = Cost{};
            return true;
        }
        std::vector<bool> reached(height + 1, false);
        std::vector<Cost> cost(height + 1);
        reached[0] = true;
        bool found = false;
        for (uint64_t end = layout.min_page_height; end < height; ++end) {
            if (!ends[end].allowed) continue;
            const uint64_t first = end > layout.max_page_height ? end - layout.max_page_height : 0;
            for (uint64_t start = first; start + layout.min_page_height <= end; ++start) {
                if (!reached[start] || height - start <= layout.max_page_height) continue;
                const Cost page = page_cost(start, end, layout);
                const Cost total{std::get<0>(cost[start]) + std::get<0>(page),
                                 std::get<1>(cost[start]) + std::get<1>(page),
                                 std::get<2>(cost[start]) + std::get<2>(page)};
                if (!reached[end] || total < cost[end]) cost[end] = total;
                reached[end] = true;
            }
            if (reached[end] && height - end <= layout.max_page_height && (!found || cost[end] < *best)) {
                *best = cost[end];
                found = true;
            }
        }
        return found;
    }
};

class Document {
public:
    explicit Document(const std::vector<SourceSpec>& sources) {
        if (document_create(&document_) != STATUS_OK) fail("document_create", STATUS_OUT_OF_MEMORY);
        for (const SourceSpec& source : sources) {
            const SourceDescriptor descriptor{"image", source.width, source.height};
            const Status status = document_add_source(document_, &descriptor, nullptr);
            if (status != STATUS_OK) fail("document_add_source", status);
        }
    }
    ~Document() { document_destroy(document_); }
    Document(const Document&) = delete;
    Document& operator=(const Document&) = delete;
    VirtualDocument* get() const { return document_; }

private:
    VirtualDocument* document_ = nullptr;
};

void check_choice(const std::vector<SourceSpec>& sources, const std::vector<SourceRowFacts>& facts,
                  const PageLayout& layout, const Reading& reading, const AheadBreaks& breaks) {
    Document document(sources);
    std::vector<SourcePlacement> placements(sources.size());
    uint64_t height = 0;
    Status status = document_place_sources(document.get(), &layout, placements.data(), &height);
    if (status != STATUS_OK || height != reading.height) fail("placement", status);

    uint64_t start = 0;
    Cost total{};
    for (size_t b = 0; b < breaks.break_count; ++b) {
        const AheadBreak& chosen = breaks.breaks[b];
        const uint64_t end = chosen.position;
        const std::string where = "end " + std::to_string(b) + " at " + std::to_string(end);
        if (end <= start) fail(where + ": not below the one before", STATUS_OK);
        if (height - start <= layout.max_page_height) fail(where + ": the rest fitted one page", STATUS_OK);
        if (end - start < layout.min_page_height || end - start > layout.max_page_height) {
            fail(where + ": page outside the limits", STATUS_OK);
        }
        if (end >= height || !reading.ends[end].allowed) fail(where + ": not an end the rules allow", STATUS_OK);
        const End& expected = reading.ends[end];
        if (chosen.cuts_content != expected.cuts || chosen.detail != expected.detail) {
            fail(where + ": judged otherwise than the rules", STATUS_OK);
        }
        uint8_t detail = 0;
        if (page_end_cuts_content(document.get(), placements.data(), &layout, facts.data(), end, &detail) !=
                chosen.cuts_content ||
            detail != chosen.detail) {
            fail(where + ": page_end_cuts_content disagrees", STATUS_OK);
        }
        // The hint lands exactly on the end and beats every other candidate.
        const BreakHint& hint = chosen.hint;
        if (chosen.source >= sources.size() || hint.y > sources[chosen.source].height || hint.kind != 2 ||
            !(hint.strength > 1.2f)) {
            fail(where + ": not a strong hint of a source row", STATUS_OK);
        }
        const uint64_t h = sources[chosen.source].height;
        if (reading.tops[chosen.source] + (hint.y * reading.scaled[chosen.source] + h / 2) / h != end) {
            fail(where + ": the hint lands elsewhere", STATUS_OK);
        }
        const Cost page = reading.page_cost(start, end, layout);
        total = Cost{std::get<0>(total) + std::get<0>(page), std::get<1>(total) + std::get<1>(page),
                     std::get<2>(total) + std::get<2>(page)};
        start = end;
    }
    if (height - start > layout.max_page_height) fail("the last page is too long", STATUS_OK);
    Cost best{};
    if (!reading.best_cost(layout, &best)) fail("chose ends where the rules allow none", STATUS_OK);
    if (total != best) {
        fail("costs (" + std::to_string(std::get<0>(total)) + ", " + std::to_string(std::get<1>(total)) + ", " +
                 std::to_string(std::get<2>(total)) + "), the least is (" + std::to_string(std::get<0>(best)) +
                 ", " + std::to_string(std::get<1>(best)) + ", " + std::to_string(std::get<2>(best)) + ")",
             STATUS_OK);
    }

    // Pagination with the hints ends the pages exactly there.
    for (size_t b = 0; b < breaks.break_count; ++b) {
        status = document_add_break_hint(document.get(), breaks.breaks[b].source, &breaks.breaks[b].hint);
        if (status != STATUS_OK) fail("document_add_break_hint", status);
    }
    PagePlan plan{};
    status = document_paginate(document.get(), &layout, &plan);
    if (status != STATUS_OK) fail("pagination with the chosen hints", status);
    std::vector<uint32_t> pixel_heights;
    for (const SourceSpec& source : sources) pixel_heights.push_back(source.height);
    const std::string violation = testing_support::find_plan_violation(plan, pixel_heights, layout);
    if (!violation.empty()) fail(violation, STATUS_OK);
    bool same = plan.page_count == breaks.break_count + 1;
    for (size_t p = 0; same && p < breaks.break_count; ++p) {
        same = plan.pages[p].y + plan.pages[p].height == breaks.breaks[p].position;
    }
    page_plan_free(&plan);
    if (!same) fail("pagination did not end the pages where chosen", STATUS_OK);
}

// page_end_cuts_content at every row inside the document, as the rules say.
void check_every_row(const std::vector<SourceSpec>& sources, const std::vector<SourceRowFacts>& facts,
                     const PageLayout& layout, const Reading& reading) {
    Document document(sources);
    std::vector<SourcePlacement> placements(sources.size());
    uint64_t height = 0;
    const Status status = document_place_sources(document.get(), &layout, placements.data(), &height);
    if (status != STATUS_OK) fail("placement", status);
    for (uint64_t end = 1; end < height; ++end) {
        uint8_t detail = 0;
        const bool cuts = page_end_cuts_content(document.get(), placements.data(), &layout, facts.data(), end, &detail);
        if (cuts != reading.ends[end].cuts || detail != reading.ends[end].detail ||
            page_end_cuts_content(document.get(), placements.data(), &layout, facts.data(), end, nullptr) != cuts) {
            fail("page_end_cuts_content at row " + std::to_string(end) + " disagrees with the rules", STATUS_OK);
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzInput input(data, size);
    const uint8_t flags = input.byte();
    const uint8_t failing = input.byte();
    const uint32_t width = 2 + input.le16() % 511u;
    PageLayout layout{};
    if ((flags & 1) != 0) {
        const uint32_t sheet_width = 1 + uint32_t{input.byte()};
        const uint32_t sheet_height = 1 + uint32_t{input.byte()};
        page_layout_for_proportion(&layout, width, sheet_width, sheet_height);
    } else {
        page_layout_for_width(&layout, width);
    }
    if ((flags & 2) != 0) layout.source_gap = input.byte();
    const std::vector<SourceSpec> sources = read_sources(input);
    Reading reading(sources, layout);
    if (reading.height > kLargestDocument) return -1;

    std::vector<SourceRowFacts> facts;
    for (const SourceSpec& source : sources) facts.push_back(SourceRowFacts{source.rows.data(), source.joins_previous});
    const bool usable = layout_is_usable(layout);

    const int64_t live_before = heap_live_blocks();
    {
        Document document(sources);
        const uint64_t failing_allocation = failing >= 1 && failing <= kLastFailingAllocation ? failing : 0;
        const uint64_t allocations_before = heap_allocation_count();
        AheadBreaks breaks{};
        heap_fail_nth_allocation(failing_allocation);
        const Status status = choose_breaks_ahead(document.get(), &layout, facts.data(), &breaks);
        heap_fail_nth_allocation(0);
        const bool allocation_failed =
            failing_allocation != 0 && heap_allocation_count() - allocations_before >= failing_allocation;

        if (status != STATUS_OK && (breaks.breaks != nullptr || breaks.break_count != 0)) {
            fail("a failed choice left breaks behind", status);
        }
        if (allocation_failed) {
            if (status != STATUS_OUT_OF_MEMORY) fail("a failed allocation was not reported", status);
        } else if (!usable) {
            if (status != STATUS_INVALID_ARGUMENT) fail("an unusable layout was not refused", status);
        } else {
            reading.read_ends(sources);
            check_every_row(sources, facts, layout, reading);
            Cost best{};
            const bool possible = reading.best_cost(layout, &best);
            if (status == STATUS_INVALID_DATA) {
                if (possible) fail("refused a document the rules can cut", status);
            } else if (status == STATUS_OK) {
                check_choice(sources, facts, layout, reading, breaks);
            } else {
                fail("unexpected status", status);
            }
        }
        ahead_breaks_free(&breaks);
    }
    if (heap_live_blocks() != live_before) fail("heap blocks left behind", STATUS_OK);
    return 0;
}
