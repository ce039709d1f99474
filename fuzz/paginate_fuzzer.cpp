// Pagination of arbitrary documents, break hints and layouts, hand-made ones
// included, and now and then with one heap allocation failing. A plan must
// pass the plan checks; a layout or document that the argument checks refuse
// must leave the caller's plan untouched; any later failure must leave it
// empty, with the status the first failing source or step gives; and nothing
// may stay allocated.
//
// Input: byte 0 holds flags (bit 0: a hand-made layout; bit 1: hand-made
// document records, which may hold sizes of 0; bit 2: with those, no source
// array at all), byte 1 the allocation that fails (1 to 7; any other value:
// none). Then the layout: six little-endian 32-bit fields in record order, or
// one width for page_layout_for_width. Then the number of sources (modulo
// 32) and for each its width, its height, the number of its hints (modulo 8)
// and for each hint its row, the bits of its strength and its kind.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "document/document.h"
#include "document/heap.h"
#include "fuzz/fuzz_input.h"
#include "paginate/paginate.h"
#include "tests/support/plan_check.h"

namespace {

constexpr uint8_t kLastFailingAllocation = 7;
constexpr double kLargestPlan = 20000;  // pages; more are skipped to keep runs short

[[noreturn]] void fail(const std::string& what, Status status) {
    std::fprintf(stderr, "paginate fuzzer: %s (status %s)\n", what.c_str(), status_message(status));
    std::abort();
}

struct SourceSpec {
    uint32_t width;
    uint32_t height;
    std::vector<BreakHint> hints;
};

PageLayout read_layout(FuzzInput& input, bool hand_made) {
    PageLayout layout{};
    if (hand_made) {
        layout = PageLayout{input.le32(), input.le32(), input.le32(), input.le32(), input.le32(), input.le32()};
    } else {
        page_layout_for_width(&layout, input.le32());
    }
    return layout;
}

std::vector<SourceSpec> read_sources(FuzzInput& input) {
    std::vector<SourceSpec> sources(input.byte() % 32);
    for (SourceSpec& source : sources) {
        source.width = input.le32();
        source.height = input.le32();
        source.hints.resize(input.byte() % 8);
        for (BreakHint& hint : source.hints) {
            hint.y = input.le32();
            const uint32_t bits = input.le32();
            std::memcpy(&hint.strength, &bits, sizeof bits);
            hint.kind = input.le32();
        }
    }
    return sources;
}

bool layout_is_usable(const PageLayout& layout) {
    return layout.page_width != 0 && layout.page_height != 0 && layout.min_page_height != 0 &&
           layout.min_page_height <= layout.page_height && layout.page_height <= layout.max_page_height;
}

// What placing the sources gives: the status of the first failing source,
// or STATUS_OK with an estimate of the page count.
Status placement_status(const std::vector<SourceSpec>& sources, bool has_source_array, const PageLayout& layout,
                        double* pages, bool* may_overflow) {
    uint64_t y = 0;
    *may_overflow = false;
    for (size_t i = 0; i < sources.size(); ++i) {
        if (!has_source_array || sources[i].width == 0) return STATUS_INVALID_ARGUMENT;
        const uint64_t width = sources[i].width;
        const uint64_t scaled = (uint64_t{layout.page_width} * sources[i].height + width - 1) / width;
        if (scaled == 0 || scaled > UINT32_MAX || y > UINT64_MAX - scaled) return STATUS_INTEGER_OVERFLOW;
        y += scaled;
        if (i + 1 < sources.size()) {
            if (y > UINT64_MAX - layout.source_gap) return STATUS_INTEGER_OVERFLOW;
            y += layout.source_gap;
        }
        // Scaled up: a page boundary may leave a band without a whole row.
        if (width < layout.page_width) *may_overflow = true;
    }
    *pages = static_cast<double>(y) / layout.min_page_height + 1;
    return STATUS_OK;
}

bool plan_is_empty(const PagePlan& plan) {
    return plan.pages == nullptr && plan.page_count == 0 && plan.slices == nullptr && plan.slice_count == 0 &&
           plan.virtual_height == 0;
}

// A plan the call must leave alone or overwrite; never one to release.
PagePlan sentinel_plan() {
    static PlannedPage page{};
    static PageSlice slice{};
    return PagePlan{&page, 7, &slice, 11, 13};
}

bool is_sentinel(const PagePlan& plan) {
    const PagePlan sentinel = sentinel_plan();
    return std::memcmp(&plan, &sentinel, sizeof plan) == 0;
}

// The document, built through its own operations or by hand.
class FuzzDocument {
public:
    FuzzDocument(const std::vector<SourceSpec>& sources, bool hand_made, bool has_source_array) {
        if (hand_made) {
            for (const SourceSpec& source : sources) {
                records_.push_back(DocumentSource{const_cast<char*>("image"), source.width, source.height,
                                                  const_cast<BreakHint*>(source.hints.data()), source.hints.size(),
                                                  source.hints.size()});
            }
            hand_made_ = VirtualDocument{has_source_array && !records_.empty() ? records_.data() : nullptr,
                                         records_.size(), records_.size()};
            document_ = &hand_made_;
            return;
        }
        if (document_create(&owned_) != STATUS_OK) fail("document_create", STATUS_OUT_OF_MEMORY);
        for (size_t i = 0; i < sources.size(); ++i) {
            const SourceDescriptor descriptor{"image", sources[i].width, sources[i].height};
            if (document_add_source(owned_, &descriptor, nullptr) != STATUS_OK) fail("document_add_source", STATUS_OK);
            for (const BreakHint& hint : sources[i].hints) {
                if (document_add_break_hint(owned_, i, &hint) != STATUS_OK) fail("add hint", STATUS_OK);
            }
        }
        document_ = owned_;
    }
    ~FuzzDocument() { document_destroy(owned_); }
    FuzzDocument(const FuzzDocument&) = delete;
    FuzzDocument& operator=(const FuzzDocument&) = delete;

    const VirtualDocument* get() const { return document_; }

private:
    std::vector<DocumentSource> records_;
    VirtualDocument hand_made_{};
    VirtualDocument* owned_ = nullptr;
    const VirtualDocument* document_ = nullptr;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzInput input(data, size);
    const uint8_t flags = input.byte();
    const uint8_t failing = input.byte();
    const bool hand_made_layout = (flags & 1) != 0;
    const bool hand_made_document = (flags & 2) != 0;
    const bool has_source_array = !hand_made_document || (flags & 4) == 0;
    const PageLayout layout = read_layout(input, hand_made_layout);
    std::vector<SourceSpec> sources = read_sources(input);
    // The document operations refuse zero sizes; only hand-made records hold them.
    if (!hand_made_document) {
        for (SourceSpec& source : sources) {
            if (source.width == 0 || source.height == 0) return -1;
        }
    }

    const bool refused = sources.empty() || !layout_is_usable(layout);
    double pages = 0;
    bool may_overflow = false;
    const Status placement =
        refused ? STATUS_INVALID_ARGUMENT : placement_status(sources, has_source_array, layout, &pages, &may_overflow);
    if (!refused && placement == STATUS_OK &&
        (pages > kLargestPlan || pages * static_cast<double>(sources.size()) > 20 * kLargestPlan)) {
        return -1;
    }

    const int64_t live_before = heap_live_blocks();
    {
        FuzzDocument document(sources, hand_made_document, has_source_array);
        const uint64_t failing_allocation = failing >= 1 && failing <= kLastFailingAllocation ? failing : 0;
        const uint64_t allocations_before = heap_allocation_count();
        PagePlan plan = sentinel_plan();
        heap_fail_nth_allocation(failing_allocation);
        const Status status = document_paginate(document.get(), &layout, &plan);
        heap_fail_nth_allocation(0);
        const bool allocation_failed =
            failing_allocation != 0 && heap_allocation_count() - allocations_before >= failing_allocation;

        if (refused) {
            if (status != STATUS_INVALID_ARGUMENT || !is_sentinel(plan)) {
                fail("refused arguments touched the plan", status);
            }
            return 0;
        }
        if (status != STATUS_OK) {
            if (!plan_is_empty(plan)) fail("a failed pagination left the plan filled", status);
        }
        if (allocation_failed) {
            if (status != STATUS_OUT_OF_MEMORY) fail("a failed allocation was not reported", status);
        } else if (placement != STATUS_OK) {
            if (status != placement) fail("placement gave the wrong status", status);
        } else if (status == STATUS_INTEGER_OVERFLOW) {
            if (!may_overflow) fail("overflow without a source scaled up", status);
        } else if (status == STATUS_OK) {
            std::vector<uint32_t> heights;
            for (const SourceSpec& source : sources) heights.push_back(source.height);
            const std::string violation = testing_support::find_plan_violation(plan, heights, layout);
            if (!violation.empty()) fail(violation, status);
        } else {
            fail("unexpected status", status);
        }
        page_plan_free(&plan);
    }
    if (heap_live_blocks() != live_before) fail("heap blocks left behind", STATUS_OK);
    return 0;
}
