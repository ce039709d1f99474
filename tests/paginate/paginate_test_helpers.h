// Helpers shared by the pagination tests: documents that release themselves,
// layouts, and printable comparisons of the plan records.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <initializer_list>
#include <ostream>
#include <utility>
#include <vector>

#include "document/document.h"
#include "document/heap.h"
#include "paginate/paginate.h"

// These operators stand outside paginate_test because the records do: googletest and the standard
// algorithms find them by argument-dependent lookup, which searches the namespace of the record
// type.
inline bool operator==(const PlannedPage& a, const PlannedPage& b) {
    return a.y == b.y && a.height == b.height && a.first_slice == b.first_slice && a.slice_count == b.slice_count;
}
// Without a stream operator googletest prints a failed record as raw bytes.
inline std::ostream& operator<<(std::ostream& out, const PlannedPage& page) {
    return out << "{y " << page.y << ", height " << page.height << ", first_slice " << page.first_slice
               << ", slice_count " << page.slice_count << "}";
}
inline bool operator==(const PageSlice& a, const PageSlice& b) {
    return a.source == b.source && a.source_y == b.source_y && a.source_height == b.source_height &&
           a.destination_y == b.destination_y && a.destination_height == b.destination_height;
}
inline std::ostream& operator<<(std::ostream& out, const PageSlice& slice) {
    return out << "{source " << slice.source << ", source_y " << slice.source_y << ", source_height "
               << slice.source_height << ", destination_y " << slice.destination_y << ", destination_height "
               << slice.destination_height << "}";
}

namespace paginate_test {

// Passes on whatever layout comes out, even an unusable one: the layout for width 1 is made here
// and then refused by document_paginate.
inline PageLayout layout_for_width(uint32_t width) {
    PageLayout layout{};
    page_layout_for_width(&layout, width);
    return layout;
}

inline bool plan_is_empty(const PagePlan& plan) {
    return plan.pages == nullptr && plan.page_count == 0 && plan.slices == nullptr && plan.slice_count == 0 &&
           plan.virtual_height == 0;
}

// Copies the records, so the result stays valid after the plan is freed. An empty plan gives an
// empty vector, as adding 0 to a null pointer is allowed in C++.
inline std::vector<PlannedPage> pages_of(const PagePlan& plan) {
    return {plan.pages, plan.pages + plan.page_count};
}
inline std::vector<PageSlice> slices_of(const PagePlan& plan) {
    return {plan.slices, plan.slices + plan.slice_count};
}

// A document built through the document API, so its blocks count on the heap.
class OwnedDocument {
public:
    OwnedDocument() { EXPECT_EQ(document_create(&document_), STATUS_OK); }
    // Each pair is {width, height}. Delegating to the default constructor creates the document
    // before any source is added.
    OwnedDocument(std::initializer_list<std::pair<uint32_t, uint32_t>> sizes) : OwnedDocument() {
        for (const auto& [width, height] : sizes) add_source(width, height);
    }
    ~OwnedDocument() { document_destroy(document_); }
    // A copy would hold the same pointer, and the document would be destroyed twice.
    OwnedDocument(const OwnedDocument&) = delete;
    OwnedDocument& operator=(const OwnedDocument&) = delete;

    // A failed ASSERT returns from this function only, so the caller carries on unless it checks
    // HasFatalFailure().
    void add_source(uint32_t width, uint32_t height) {
        const SourceDescriptor descriptor{"image.png", width, height};
        ASSERT_EQ(document_add_source(document_, &descriptor, nullptr), STATUS_OK);
    }
    // The row may lie below the image: tests add row 12000 to a source of 10000 rows and expect
    // the hint to be accepted.
    void add_hint(size_t source, uint32_t y, float strength, uint32_t kind) {
        const BreakHint hint{y, strength, kind};
        ASSERT_EQ(document_add_break_hint(document_, source, &hint), STATUS_OK);
    }
    const VirtualDocument* get() const { return document_; }

private:
    VirtualDocument* document_ = nullptr;
};

// A plan released at the end of the test whatever happened.
struct ScopedPlan {
    // Starts out empty so that the destructor has something valid to free even when pagination
    // refuses its arguments and leaves the plan untouched.
    PagePlan plan{};
    ~ScopedPlan() { page_plan_free(&plan); }
};

// Row facts of one source, owned.
struct Facts {
    std::vector<uint8_t> rows;
    bool joins_previous = false;
    bool starts_chapter = false;
    bool background_runs_on = false;
};

// Takes and returns the facts by value, so the caller's object stays unchanged and calls can be
// nested with chapter().
inline Facts joined(Facts facts) {
    facts.joins_previous = true;
    return facts;
}
inline Facts chapter(Facts facts) {
    facts.starts_chapter = true;
    return facts;
}

// The records the core reads; valid while `facts` is unchanged.
inline std::vector<SourceRowFacts> views_of(const std::vector<Facts>& facts) {
    std::vector<SourceRowFacts> views;
    for (const Facts& f : facts) {
        views.push_back(SourceRowFacts{f.rows.data(), f.joins_previous, f.starts_chapter, f.background_runs_on});
    }
    return views;
}

// `height` rows of `detail` with gutter bands [top, bottom).
inline Facts rows_with_gutters(uint32_t height, std::initializer_list<std::pair<uint32_t, uint32_t>> gutters,
                               uint8_t detail = 200) {
    Facts facts;
    facts.rows.assign(height, detail);
    // The bottom row is excluded, so {10, 20} clears rows 10 to 19. Bands aren't checked: top must
    // not exceed bottom, nor bottom exceed height, or the fill leaves the vector.
    for (const auto& [top, bottom] : gutters) std::fill(facts.rows.begin() + top, facts.rows.begin() + bottom, 0);
    return facts;
}

}  // namespace paginate_test
