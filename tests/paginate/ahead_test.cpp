// Page ends chosen ahead from row facts: hand-made documents where the answer
// is known, and small random ones against an exhaustive search over every
// virtual row. Every choice is also cut with document_paginate_at, which must
// end the pages exactly where chosen.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <ostream>
#include <random>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "document/heap.h"
#include "paginate/paginate.h"
#include "paginate_test_helpers.h"

namespace {

using paginate_test::chapter;
using paginate_test::Facts;
using paginate_test::joined;
using paginate_test::layout_for_width;
using paginate_test::OwnedDocument;
using paginate_test::rows_with_gutters;
using paginate_test::ScopedPlan;
using paginate_test::views_of;

using Sizes = std::vector<std::pair<uint32_t, uint32_t>>;

struct Choice {
    Status status;
    std::vector<AheadBreak> breaks;
};

Choice choose(const VirtualDocument* document, const PageLayout& layout, const std::vector<Facts>& facts,
              const ContentRules* rules) {
    const std::vector<SourceRowFacts> rows = views_of(facts);
    AheadBreaks breaks{};
    const Status status = choose_breaks_ahead(document, &layout, rules, rows.data(), &breaks);
    Choice choice{status, {breaks.breaks, breaks.breaks + breaks.break_count}};
    ahead_breaks_free(&breaks);
    return choice;
}

std::vector<uint64_t> positions_of(const std::vector<AheadBreak>& breaks) {
    std::vector<uint64_t> positions;
    for (const AheadBreak& b : breaks) positions.push_back(b.position);
    return positions;
}

// Cuts the document at the chosen ends over the sources placed as the
// chooser places them: the pages must end exactly there and tile the
// document, and every source row must be shown once, in order, in bands of
// at least one row.
void expect_paginates_at(const VirtualDocument* document, const PageLayout& layout, const ContentRules* rules,
                         const std::vector<Facts>& facts, const std::vector<AheadBreak>& breaks) {
    const std::vector<SourceRowFacts> rows = views_of(facts);
    std::vector<SourcePlacement> placements(document->source_count);
    uint64_t height = 0;
    ASSERT_EQ(document_place_sources_by_content(document, &layout, rules, rows.data(), placements.data(), &height),
              STATUS_OK);
    const std::vector<uint64_t> ends = positions_of(breaks);
    ScopedPlan plan;
    ASSERT_EQ(document_paginate_at(document, placements.data(), height, ends.data(), ends.size(), &plan.plan),
              STATUS_OK);
    ASSERT_EQ(plan.plan.page_count, ends.size() + 1);
    EXPECT_EQ(plan.plan.virtual_height, height);
    std::vector<uint64_t> next_row(document->source_count, 0);
    uint64_t y = 0;
    for (size_t p = 0; p < plan.plan.page_count; ++p) {
        const PlannedPage& page = plan.plan.pages[p];
        EXPECT_EQ(page.y, y) << "page " << p;
        y += page.height;
        EXPECT_EQ(y, p < ends.size() ? ends[p] : height) << "page " << p;
        for (size_t k = page.first_slice; k < page.first_slice + page.slice_count; ++k) {
            const PageSlice& slice = plan.plan.slices[k];
            ASSERT_LT(slice.source, next_row.size());
            EXPECT_GT(slice.source_height, 0u) << "page " << p;
            EXPECT_EQ(slice.source_y, next_row[slice.source]) << "page " << p;
            next_row[slice.source] = uint64_t{slice.source_y} + slice.source_height;
        }
    }
    for (size_t i = 0; i < next_row.size(); ++i) EXPECT_EQ(next_row[i], document->sources[i].height) << i;
}

// --- the rules, applied row by row ------------------------------------------

struct Cost {
    uint64_t blank = 0;
    uint64_t cuts = 0;
    uint64_t slivers = 0;
    uint64_t detail = 0;
    int64_t shape = 0;

    auto tied() const { return std::tie(blank, cuts, slivers, detail, shape); }
    bool operator<(const Cost& o) const { return tied() < o.tied(); }
    bool operator==(const Cost& o) const { return tied() == o.tied(); }
    Cost operator+(const Cost& o) const {
        return {blank + o.blank, cuts + o.cuts, slivers + o.slivers, detail + o.detail, shape + o.shape};
    }
};

std::ostream& operator<<(std::ostream& out, const Cost& c) {
    return out << "(blank " << c.blank << ", cuts " << c.cuts << ", slivers " << c.slivers << ", detail " << c.detail
               << ", shape " << c.shape << ")";
}

// The chooser's cost model read plainly: every virtual row looked at on its
// own, every page start tried for every end, no queues and no shortcuts.
class Reference {
public:
    struct Row {
        bool cuts = false;  // page_end_cuts_content's judgement
        uint8_t detail = 0;
        bool candidate = false;
        bool boundary = false;  // an image end or a gap end
        int64_t narrow = 0;
        bool forced = false;  // a page must begin here
    };

    Reference(const Sizes& sizes, const std::vector<Facts>& facts, const PageLayout& layout,
              const ContentRules* rules)
        : facts_(facts), layout_(layout) {
        longest_whole_ = layout.max_page_height;
        clearance_ = GUTTER_END_MARGIN;
        bool touch_joined = false;
        if (rules != nullptr) {
            longest_whole_ = std::max<uint64_t>(rules->longest_whole_image, layout.max_page_height);
            clearance_ = rules->end_clearance;
            touch_joined = rules->gap_where_art_stops;
        }
        for (const auto& [width, height] : sizes) {
            heights_.push_back(height);
            scaled_.push_back((uint64_t{layout.page_width} * height + width - 1) / width);
        }
        for (size_t i = 0; i < sizes.size(); ++i) {
            forced_.push_back(i > 0 && page_begins_with(i));
            // With the rules' gaps, none inside art that runs on or where a
            // page begins anyway.
            if (i > 0 && !(touch_joined && (facts[i].joins_previous || facts[i].background_runs_on || forced_[i]))) {
                height_ += layout.source_gap;
            }
            tops_.push_back(height_);
            height_ += scaled_[i];
        }
        for (const Facts& f : facts) {
            std::vector<uint64_t> counts{0};
            for (const uint8_t value : f.rows) counts.push_back(counts.back() + (value != ROW_GUTTER ? 1u : 0u));
            art_before_.push_back(std::move(counts));
        }
        rows_.assign(height_ + 1, Row{});
        for (uint64_t v = 0; v <= height_; ++v) judge(v);
        for (size_t i = 0; i < sizes.size(); ++i) mark_candidates(i);
    }

    uint64_t height() const { return height_; }
    uint64_t top(size_t i) const { return tops_[i]; }
    const Row& row(uint64_t v) const { return rows_[v]; }

    // The least cost of any sequence of ends; none when no sequence fits.
    // With `avoid_blank`, no page but a run's last may show no art.
    std::optional<Cost> best(bool avoid_blank) const {
        Cost total;
        uint64_t start = 0;
        for (uint64_t v = 1; v <= height_; ++v) {
            if (v < height_ && !rows_[v].forced) continue;
            const std::optional<Cost> segment = best_segment(start, v, avoid_blank);
            if (!segment) return std::nullopt;
            total = total + *segment;
            start = v;
        }
        return total;
    }

    // What the given ends cost, or none with the rule they break in `why`;
    // `blank_inside` (may be null) counts the pages but runs' last that show
    // no art.
    std::optional<Cost> cost_of(const std::vector<uint64_t>& ends, std::string* why,
                                uint64_t* blank_inside = nullptr) const {
        if (blank_inside != nullptr) *blank_inside = 0;
        for (uint64_t v = 1; v < height_; ++v) {
            if (rows_[v].forced && std::find(ends.begin(), ends.end(), v) == ends.end()) {
                *why = "no page begins at " + std::to_string(v);
                return std::nullopt;
            }
        }
        Cost total;
        uint64_t start = 0;
        for (size_t p = 0; p <= ends.size(); ++p) {
            const uint64_t end = p < ends.size() ? ends[p] : height_;
            const std::string where = "page " + std::to_string(start) + "-" + std::to_string(end);
            if (end <= start || end > height_) {
                *why = where + ": ends out of order";
                return std::nullopt;
            }
            if (end == height_ || rows_[end].forced) {
                if (!last_fits(start, end)) {
                    *why = where + ": too tall to end its run of pages";
                    return std::nullopt;
                }
                total = total + last_cost(start, end);
            } else {
                if (!rows_[end].candidate) {
                    *why = where + ": no end the rules allow";
                    return std::nullopt;
                }
                if (end - start < shortest(start, end, start == 0 || rows_[start].forced) ||
                    end - start > layout_.max_page_height) {
                    *why = where + ": outside the limits";
                    return std::nullopt;
                }
                total = total + page_cost(start, end);
                if (blank_inside != nullptr && blank(start, end)) ++*blank_inside;
            }
            start = end;
        }
        return total;
    }

private:
    uint8_t fact(size_t i, uint64_t r) const { return facts_[i].rows[static_cast<size_t>(r)]; }

    // The rows [r - margin, r + margin) of source i that exist: whether all are
    // gutter and the most detail among them.
    std::pair<bool, uint8_t> around(size_t i, uint64_t r) const {
        bool clean = true;
        uint8_t most = 0;
        for (uint64_t k = r >= GUTTER_END_MARGIN ? r - GUTTER_END_MARGIN : 0;
             k < std::min<uint64_t>(heights_[i], r + GUTTER_END_MARGIN); ++k) {
            clean = clean && fact(i, k) == ROW_GUTTER;
            most = std::max(most, fact(i, k));
        }
        return {clean, most};
    }

    void judge(uint64_t v) {
        Row& row = rows_[v];
        if (v == height_) return;
        size_t i = 0;
        while (i + 1 < tops_.size() && tops_[i + 1] <= v) ++i;
        const uint64_t offset = v - tops_[i];
        if (offset < scaled_[i] && (offset > 0 || i == 0)) {
            const auto [clean, most] = around(i, offset * heights_[i] / scaled_[i]);
            row.cuts = !clean;
            row.detail = clean ? 0 : std::max<uint8_t>(most, 1);
            return;
        }
        const size_t above = offset == 0 ? i - 1 : i;  // the boundary below source `above`
        if (facts_[above + 1].joins_previous) {
            row.cuts = true;
            row.detail = std::max({fact(above, heights_[above] - 1), fact(above + 1, 0), uint8_t{1}});
        }
    }

    // Shaped like a page: three quarters of one at least, and not too tall whole.
    bool fills(size_t k) const { return 4 * scaled_[k] >= 3ull * layout_.page_height && scaled_[k] <= longest_whole_; }

    // A book of pages: the art runs across fewer than one in five of the
    // file boundaries of source i's chapter, and its page-shaped images, two
    // at least, are within 30 % of one size.
    bool in_book(size_t i) const {
        size_t first = i;
        while (first > 0 && !facts_[first].starts_chapter) --first;
        size_t boundaries = 0;
        size_t joins = 0;
        std::vector<uint64_t> pages;
        for (size_t k = first; k < facts_.size() && (k == first || !facts_[k].starts_chapter); ++k) {
            if (k > first) ++boundaries;
            if (k > first && facts_[k].joins_previous) ++joins;
            if (fills(k)) pages.push_back(scaled_[k]);
        }
        if (5 * joins >= boundaries || pages.size() < 2) return false;
        return 10 * *std::max_element(pages.begin(), pages.end()) <= 13 * *std::min_element(pages.begin(), pages.end());
    }

    bool page_begins_with(size_t i) const {
        if (facts_[i].starts_chapter) return true;
        if (facts_[i].joins_previous || !in_book(i)) return false;
        const uint64_t longest = layout_.max_page_height;
        return (fills(i - 1) && fills(i)) || (fills(i - 1) && scaled_[i - 1] > longest) ||
               (fills(i) && scaled_[i] > longest);
    }

    void mark_candidates(size_t i) {
        const uint64_t h = heights_[i];
        const uint64_t s = scaled_[i];
        const uint64_t step = (s + h - 1) / h;
        const uint64_t cap = layout_.page_height / 10;
        for (uint64_t o = 1; o < s; ++o) {
            const uint64_t r = o * h / s;
            if (r == (o - 1) * h / s) continue;
            Row& row = rows_[tops_[i] + o];
            if (!row.cuts) {
                uint64_t t = r;
                while (t > 0 && fact(i, t - 1) == ROW_GUTTER) --t;
                uint64_t b = r;
                while (b < h && fact(i, b) == ROW_GUTTER) ++b;
                const uint64_t top_v = t * s / h;
                const uint64_t bottom_v = b * s / h;
                const uint64_t width = bottom_v - top_v;
                const bool open_above = t == 0;
                const bool open_below = b == h;
                uint64_t need = clearance_;
                if (!open_above && !open_below) need = std::min(need, width / 2 > step ? width / 2 - step : 0);
                if ((!open_above && o - top_v < need) || (!open_below && bottom_v - o < need)) continue;
                const uint64_t counted = open_above || open_below || width > cap ? cap : width;
                row.narrow = static_cast<int64_t>(4 * (cap - counted));
            }
            row.candidate = true;
        }
        if (i + 1 == tops_.size()) return;
        const bool forced = forced_[i + 1];
        const uint64_t image_end = tops_[i] + s;
        const uint64_t gap_end = tops_[i + 1];
        for (const uint64_t v : {image_end, gap_end}) {
            if (forced && v != gap_end) continue;
            rows_[v].candidate = true;
            rows_[v].boundary = true;
            rows_[v].forced = forced;
        }
    }

    // The shortest page ending at `end`, not the last of its run: a clean
    // file boundary may end a page down to 40 % of the ideal height.
    // A page of whole images only, from a clean file boundary (or where
    // pages must begin) to another, may be shorter than the others.
    uint64_t shortest(uint64_t start, uint64_t end, bool run_start) const {
        const auto clean_boundary = [&](uint64_t v) { return rows_[v].boundary && !rows_[v].cuts; };
        if (clean_boundary(end) && (run_start || clean_boundary(start))) {
            return std::min<uint64_t>(layout_.min_page_height, layout_.page_height * 2ull / 5);
        }
        return layout_.min_page_height;
    }

    Cost page_cost(uint64_t start, uint64_t end) const {
        const Row& row = rows_[end];
        const auto height = static_cast<int64_t>(end - start);
        int64_t shape = std::abs(height - static_cast<int64_t>(layout_.page_height));
        if (!row.boundary) shape += static_cast<int64_t>(layout_.max_page_height - layout_.min_page_height) + 1 + row.narrow;
        return Cost{0, row.cuts ? 1u : 0u, 0, row.detail, shape};
    }

    // Exactly one source shows on [start, end), all of it.
    bool whole(uint64_t start, uint64_t end) const {
        size_t shown = 0;
        bool all = false;
        for (size_t k = 0; k < tops_.size(); ++k) {
            if (tops_[k] >= end || tops_[k] + scaled_[k] <= start) continue;
            ++shown;
            all = tops_[k] >= start && tops_[k] + scaled_[k] <= end;
        }
        return shown == 1 && all;
    }

    // No source row the page shows, as slicing maps them, is art.
    bool blank(uint64_t start, uint64_t end) const {
        for (size_t k = 0; k < tops_.size(); ++k) {
            const uint64_t bottom = tops_[k] + scaled_[k];
            if (tops_[k] >= end || bottom <= start) continue;
            const uint64_t first = (std::max(start, tops_[k]) - tops_[k]) * heights_[k] / scaled_[k];
            const uint64_t last = end >= bottom ? heights_[k] : (end - tops_[k]) * heights_[k] / scaled_[k];
            if (last > first && art_before_[k][last] != art_before_[k][first]) return false;
        }
        return true;
    }

    bool last_fits(uint64_t start, uint64_t end) const {
        return end - start <= layout_.max_page_height || (end - start <= longest_whole_ && whole(start, end));
    }

    Cost last_cost(uint64_t start, uint64_t end) const {
        const uint64_t height = end - start;
        const uint64_t half = (layout_.page_height + 1ull) / 2;
        Cost cost;
        if (height < half) cost.shape += static_cast<int64_t>(half - height);
        if (height > layout_.page_height) cost.shape += static_cast<int64_t>(height - layout_.page_height);
        if (!whole(start, end)) {
            cost.blank = blank(start, end) ? 1 : 0;
            cost.slivers = height < half ? 1 : 0;
        }
        return cost;
    }

    // Pages from `first` (where one must begin) to `last` (where the next
    // must begin, or the document's end).
    std::optional<Cost> best_segment(uint64_t first, uint64_t last, bool avoid_blank) const {
        std::vector<std::optional<Cost>> reached(last - first);
        reached[0] = Cost{};
        for (uint64_t e = first + 1; e < last; ++e) {
            if (!rows_[e].candidate) continue;
            const uint64_t from = e - first > layout_.max_page_height ? e - layout_.max_page_height : first;
            for (uint64_t s = from; s < e; ++s) {
                if (e - s < shortest(s, e, s == first)) continue;
                if (!reached[s - first] || (avoid_blank && blank(s, e))) continue;
                const Cost c = *reached[s - first] + page_cost(s, e);
                if (!reached[e - first] || c < *reached[e - first]) reached[e - first] = c;
            }
        }
        std::optional<Cost> best;
        for (uint64_t s = last - first > longest_whole_ ? last - longest_whole_ : first; s < last; ++s) {
            if (!reached[s - first] || !last_fits(s, last)) continue;
            const Cost c = *reached[s - first] + last_cost(s, last);
            if (!best || c < *best) best = c;
        }
        return best;
    }

    const std::vector<Facts>& facts_;
    PageLayout layout_;
    uint64_t longest_whole_ = 0;
    uint64_t clearance_ = 0;
    std::vector<bool> forced_;  // a page must begin with the source
    std::vector<uint64_t> tops_;
    std::vector<uint64_t> heights_;
    std::vector<uint64_t> scaled_;
    uint64_t height_ = 0;
    std::vector<Row> rows_;  // one per virtual row, the document's end included
    std::vector<std::vector<uint64_t>> art_before_;  // per source: art rows above each row
};

// The choice is one the rules allow, costs the least of all and is judged
// as page_end_cuts_content judges its ends. Pages that show no art are left
// out wherever some sequence does without them; only where none does are
// blank pages inside a run of pages allowed (and not counted).
void expect_best(const Reference& reference, const Choice& choice) {
    const std::optional<Cost> without_blank = reference.best(true);
    const std::optional<Cost> best = without_blank ? without_blank : reference.best(false);
    if (!best) {
        EXPECT_EQ(choice.status, STATUS_INVALID_DATA);
        return;
    }
    ASSERT_EQ(choice.status, STATUS_OK);
    std::string why;
    uint64_t blank_inside = 0;
    const std::optional<Cost> actual = reference.cost_of(positions_of(choice.breaks), &why, &blank_inside);
    ASSERT_TRUE(actual) << why;
    EXPECT_EQ(*actual, *best);
    if (without_blank) {
        EXPECT_EQ(blank_inside, 0u);
    }
    for (const AheadBreak& b : choice.breaks) {
        EXPECT_EQ(b.cuts_content, reference.row(b.position).cuts) << "end " << b.position;
        EXPECT_EQ(b.detail, reference.row(b.position).detail) << "end " << b.position;
    }
}

// --- hand-made documents -----------------------------------------------------

// Width 120: ideal page 170 rows, limits 136 to 204, gap 2; half a page is
// 85 rows, a gutter is narrow below 17.
constexpr uint32_t kWidth = 120;

// An end expected in [low, high].
struct Expected {
    uint64_t low;
    uint64_t high;
    bool cuts;
};

struct HandCase {
    const char* what;
    PageLayout layout;
    Sizes sizes;
    std::vector<Facts> facts;
    std::optional<ContentRules> rules;
    std::vector<Expected> ends;
};

// Ideal 100, limits 50 to 120, no gap: room for a blank tail to be a page.
constexpr PageLayout kSmallPages{100, 100, 50, 120, 15, 0};
// The standard page with room for two page-shaped images on one.
constexpr PageLayout kTallPages{kWidth, 170, 136, 300, 25, 2};

std::vector<HandCase> hand_cases() {
    const PageLayout standard = layout_for_width(kWidth);
    const auto art = [](uint32_t height) { return rows_with_gutters(height, {}); };
    Facts flat_stretch = art(300);
    std::fill(flat_stretch.rows.begin() + 150, flat_stretch.rows.begin() + 160, 5);
    Facts blank_tail = rows_with_gutters(200, {{78, 86}, {95, 200}});
    const auto clearance = [](uint32_t rows) { return ContentRules{0, rows, false}; };

    return {
        // Ending the first page at the ideal gutter (170) leaves no gutter
        // within the second page's limits; the one at 140 leads to clean ends
        // all the way, two rows inside each gutter.
        {"looks past the page at hand", standard, {{kWidth, 560}},
         {rows_with_gutters(560, {{136, 144}, {166, 174}, {286, 294}, {456, 464}})}, {},
         {{138, 142, false}, {288, 292, false}, {458, 462, false}}},
        {"without a gutter, the least detail", standard, {{kWidth, 300}}, {flat_stretch}, {}, {{152, 158, true}}},
        {"a folder of page-filling files, one page each, cut after the gaps", standard,
         {{kWidth, 150}, {kWidth, 150}, {kWidth, 150}},
         std::vector<Facts>(3, rows_with_gutters(150, {{0, 6}, {16, 24}, {144, 150}})), {},
         {{152, 152, false}, {304, 304, false}}},
        {"art across files is no clean end: the gutter after it", standard, {{kWidth, 160}, {kWidth, 160}},
         {art(160), joined(rows_with_gutters(160, {{20, 30}}))}, {}, {{184, 190, false}}},
        {"a short document needs no end", standard, {{kWidth, 204}}, {art(204)}, {}, {}},

        {"a chapter begins a page though it leaves a sliver", standard,
         {{kWidth, 30}, {kWidth, 30}, {kWidth, 100}}, {art(30), art(30), chapter(art(100))}, {}, {{64, 64, false}}},
        {"without the chapter the same fits one page", standard, {{kWidth, 30}, {kWidth, 30}, {kWidth, 100}},
         {art(30), art(30), art(100)}, {}, {}},
        {"two page-shaped images are a page each though both fit one", kTallPages, {{kWidth, 128}, {kWidth, 128}},
         {art(128), art(128)}, {}, {{130, 130, false}}},
        {"two page-shaped images the art joins share the page", kTallPages, {{kWidth, 128}, {kWidth, 128}},
         {art(128), joined(art(128))}, {}, {}},
        // The art runs across one of the two boundaries: a strip, whose files
        // are pieces of one picture; the only clean end is the file end at 262.
        {"the files of a strip are never forced apart", kTallPages, {{kWidth, 130}, {kWidth, 130}, {kWidth, 130}},
         {art(130), joined(art(130)), art(130)}, {}, {{262, 262, false}}},
        {"a folder of the same files is", kTallPages, {{kWidth, 130}, {kWidth, 130}, {kWidth, 130}},
         {art(130), art(130), art(130)}, {}, {{132, 132, false}, {264, 264, false}}},
        {"the gap goes where a page begins anyway", standard, {{kWidth, 150}, {kWidth, 150}, {kWidth, 150}},
         {art(150), art(150), art(150)}, ContentRules{0, GUTTER_END_MARGIN, true},
         {{150, 150, false}, {300, 300, false}}},
        // A book of page-shaped images within 30 % of one size; the middle
        // one, allowed whole, is taller than the longest page.
        {"a page-shaped image taller than the longest page stays whole", standard,
         {{kWidth, 200}, {kWidth, 250}, {kWidth, 200}}, {art(200), rows_with_gutters(250, {{100, 110}}), art(200)},
         ContentRules{300, GUTTER_END_MARGIN, false}, {{202, 202, false}, {454, 454, false}}},
        {"a lone page-shaped image among small ones is cut like any other", standard,
         {{kWidth, 40}, {kWidth, 250}, {kWidth, 40}}, {art(40), rows_with_gutters(250, {{100, 110}}), art(40)},
         ContentRules{300, GUTTER_END_MARGIN, false}, {{144, 150, false}}},

        // The 204-row image fits the longest page exactly, so it is not
        // taller than it: the small image above need not be a page alone.
        {"an image as tall as the longest page is not taller", standard,
         {{kWidth, 40}, {kWidth, 204}, {kWidth, 180}}, {art(40), rows_with_gutters(204, {{100, 110}}), art(180)}, {},
         {{144, 150, false}, {248, 248, false}}},

        // At 170 the last page would be a 70-row sliver; 145 leaves 95.
        {"the last page is no sliver when a clean end avoids it", standard, {{kWidth, 240}},
         {rows_with_gutters(240, {{141, 149}, {166, 174}})}, {}, {{143, 147, false}}},
        {"a sliver beats an end through content", standard, {{kWidth, 240}}, {rows_with_gutters(240, {{166, 174}})},
         {}, {{168, 170, false}}},
        // Any end in the blank tail (95 on) leaves a page showing nothing.
        {"a blank tail is no page of its own", kSmallPages, {{100, 200}}, {blank_tail}, {}, {{84, 84, false}}},

        // The art of the chapter's last page is its first row alone.
        {"a page showing one row of art is not blank", standard, {{kWidth, 100}, {kWidth, 100}, {kWidth, 50}},
         {art(100), chapter(rows_with_gutters(100, {{1, 100}})), rows_with_gutters(50, {{0, 50}})}, {},
         {{102, 102, false}}},

        // The narrow gutter at 167-173 would make the ideal page, but a
        // heading sits that close to its panel; the wide one at 140-160 wins.
        {"a wide gutter beats a narrow one", standard, {{kWidth, 300}},
         {rows_with_gutters(300, {{140, 160}, {167, 173}})}, {}, {{158, 158, false}}},
        {"no clearance: the first row clean of art", standard, {{kWidth, 300}},
         {rows_with_gutters(300, {{172, 200}})}, clearance(0), {{174, 174, false}}},
        {"a wide gutter keeps the clearance from the art", standard, {{kWidth, 300}},
         {rows_with_gutters(300, {{172, 200}})}, clearance(6), {{178, 178, false}}},
        // 10 rows wide: 4 from either side at most, so 164 to 166.
        {"a narrow gutter keeps to its middle", standard, {{kWidth, 300}}, {rows_with_gutters(300, {{160, 170}})},
         clearance(6), {{166, 166, false}}},
        // Drawn at twice its size: each source row spans two page rows, and
        // the gutter at source rows 80-86 (page rows 160-172) lets an end
        // keep 4 rows from the art, not 5.
        {"a narrow gutter of a source drawn large", standard, {{60, 150}}, {rows_with_gutters(150, {{80, 86}})},
         clearance(6), {{168, 168, false}}},
        {"a narrow gutter with a small clearance", standard, {{kWidth, 300}}, {rows_with_gutters(300, {{160, 170}})},
         clearance(2), {{168, 168, false}}},

        // The gutter at rows 20-30 of the second file lies 160 rows down when
        // the files touch, 162 with the gap.
        {"joined sources touch where the gap follows the art", standard, {{kWidth, 160}, {kWidth, 160}},
         {art(160), joined(rows_with_gutters(160, {{20, 30}}))}, ContentRules{0, GUTTER_END_MARGIN, true},
         {{182, 182, false}}},
        {"joined sources keep the gap otherwise", standard, {{kWidth, 160}, {kWidth, 160}},
         {art(160), joined(rows_with_gutters(160, {{20, 30}}))}, ContentRules{0, GUTTER_END_MARGIN, false},
         {{184, 184, false}}},
    };
}

TEST(ChooseBreaksAhead, HandMadeDocuments) {
    for (const HandCase& c : hand_cases()) {
        SCOPED_TRACE(c.what);
        OwnedDocument document;
        for (const auto& [width, height] : c.sizes) document.add_source(width, height);
        const ContentRules* rules = c.rules ? &*c.rules : nullptr;
        const Choice choice = choose(document.get(), c.layout, c.facts, rules);
        ASSERT_EQ(choice.status, STATUS_OK);
        ASSERT_EQ(choice.breaks.size(), c.ends.size());
        for (size_t b = 0; b < c.ends.size(); ++b) {
            EXPECT_GE(choice.breaks[b].position, c.ends[b].low) << "end " << b;
            EXPECT_LE(choice.breaks[b].position, c.ends[b].high) << "end " << b;
            EXPECT_EQ(choice.breaks[b].cuts_content, c.ends[b].cuts) << "end " << b;
            if (!c.ends[b].cuts) {
                EXPECT_EQ(choice.breaks[b].detail, 0) << "end " << b;
            }
        }
        expect_paginates_at(document.get(), c.layout, rules, c.facts, choice.breaks);
        // The search below must find the same answers where they are known.
        expect_best(Reference(c.sizes, c.facts, c.layout, rules), choice);
    }
}

TEST(ChooseBreaksAhead, RefusesWhatItCannotPlan) {
    const PageLayout layout = layout_for_width(kWidth);
    {
        // One source row spans 120 page rows: its one inner end leaves a first
        // page below the limits, and whole it is taller than the longest page.
        OwnedDocument document{{1, 2}};
        const std::vector<Facts> facts{rows_with_gutters(2, {})};
        EXPECT_EQ(choose(document.get(), layout, facts, nullptr).status, STATUS_INVALID_DATA);
        // Allowed whole, it is the one page.
        const ContentRules tall{240, GUTTER_END_MARGIN, false};
        const Choice choice = choose(document.get(), layout, facts, &tall);
        EXPECT_EQ(choice.status, STATUS_OK);
        EXPECT_TRUE(choice.breaks.empty());
    }
    OwnedDocument document{{kWidth, 400}};
    const std::vector<Facts> facts{rows_with_gutters(400, {})};
    const std::vector<SourceRowFacts> rows = views_of(facts);
    AheadBreaks breaks{};
    EXPECT_EQ(choose_breaks_ahead(nullptr, &layout, nullptr, rows.data(), &breaks), STATUS_INVALID_ARGUMENT);
    EXPECT_EQ(choose_breaks_ahead(document.get(), nullptr, nullptr, rows.data(), &breaks), STATUS_INVALID_ARGUMENT);
    EXPECT_EQ(choose_breaks_ahead(document.get(), &layout, nullptr, nullptr, &breaks), STATUS_INVALID_ARGUMENT);
    EXPECT_EQ(choose_breaks_ahead(document.get(), &layout, nullptr, rows.data(), nullptr), STATUS_INVALID_ARGUMENT);
    const SourceRowFacts missing{nullptr, false, false, false};
    EXPECT_EQ(choose_breaks_ahead(document.get(), &layout, nullptr, &missing, &breaks), STATUS_INVALID_ARGUMENT);
    const PageLayout unusable = layout_for_width(1);
    EXPECT_EQ(choose_breaks_ahead(document.get(), &unusable, nullptr, rows.data(), &breaks), STATUS_INVALID_ARGUMENT);
    OwnedDocument empty;
    EXPECT_EQ(choose_breaks_ahead(empty.get(), &layout, nullptr, rows.data(), &breaks), STATUS_INVALID_ARGUMENT);
    EXPECT_EQ(breaks.breaks, nullptr);
    EXPECT_EQ(breaks.break_count, 0u);
}

TEST(ChooseBreaksAhead, EveryFailedAllocationLeavesNothing) {
    if (!heap_fault_injection_available()) GTEST_SKIP() << "needs a build with allocation faults";
    const PageLayout layout = layout_for_width(kWidth);
    OwnedDocument document{{kWidth, 500}, {60, 100}};
    const std::vector<Facts> facts{rows_with_gutters(500, {{136, 144}}), rows_with_gutters(100, {})};
    const std::vector<SourceRowFacts> rows = views_of(facts);
    for (uint64_t nth = 1;; ++nth) {
        const int64_t live = heap_live_blocks();
        AheadBreaks breaks{};
        heap_fail_nth_allocation(nth);
        const Status status = choose_breaks_ahead(document.get(), &layout, nullptr, rows.data(), &breaks);
        heap_fail_nth_allocation(0);
        if (status == STATUS_OK) {
            EXPECT_GT(breaks.break_count, 0u);
            ahead_breaks_free(&breaks);
            break;
        }
        EXPECT_EQ(status, STATUS_OUT_OF_MEMORY) << "allocation " << nth;
        EXPECT_EQ(breaks.breaks, nullptr);
        EXPECT_EQ(heap_live_blocks(), live) << "allocation " << nth;
    }
}

TEST(ImageFillsPage, FromThreeQuartersOfAPageToTheLongestWholeImage) {
    const PageLayout layout = layout_for_width(kWidth);  // ideal 170, longest 204
    const ContentRules taller{300, GUTTER_END_MARGIN, false};
    const ContentRules shorter{100, GUTTER_END_MARGIN, false};  // never below the longest page
    struct Case {
        const ContentRules* rules;
        uint32_t scaled;
        bool fills;
    };
    for (const Case c : {Case{nullptr, 127, false}, Case{nullptr, 128, true}, Case{nullptr, 204, true},
                         Case{nullptr, 205, false}, Case{&taller, 300, true}, Case{&taller, 301, false},
                         Case{&shorter, 204, true}, Case{&shorter, 205, false}}) {
        EXPECT_EQ(image_fills_page(&layout, c.rules, c.scaled), c.fills) << c.scaled;
    }
    PageLayout odd = layout;
    odd.page_height = 171;  // three quarters round up: 128.25
    EXPECT_FALSE(image_fills_page(&odd, nullptr, 128));
    EXPECT_TRUE(image_fills_page(&odd, nullptr, 129));
    EXPECT_FALSE(image_fills_page(nullptr, nullptr, 170));
}

TEST(PageEndCutsContent, JudgesAnyEndByTheSameRule) {
    const PageLayout layout = layout_for_width(kWidth);
    OwnedDocument document{{kWidth, 200}, {kWidth, 200}, {kWidth, 200}};
    Facts third = joined(rows_with_gutters(200, {}, 30));
    third.rows[0] = 7;
    const std::vector<Facts> facts{rows_with_gutters(200, {{100, 110}}, 40), rows_with_gutters(200, {}, 60), third};
    const std::vector<SourceRowFacts> rows = views_of(facts);
    SourcePlacement placements[3];
    uint64_t height = 0;
    ASSERT_EQ(document_place_sources(document.get(), &layout, placements, &height), STATUS_OK);
    struct Case {
        uint64_t end;
        bool cuts;
        uint8_t detail;
    };
    // Gutter rows 100-109 with two rows of margin each way; a clean file
    // boundary at 200-202, a joined one at 402-404 cutting the most detail
    // of the rows either side.
    for (const Case& c : {Case{105, false, 0}, Case{102, false, 0}, Case{108, false, 0}, Case{101, true, 40},
                          Case{109, true, 40}, Case{50, true, 40}, Case{0, true, 40}, Case{200, false, 0},
                          Case{201, false, 0}, Case{202, false, 0}, Case{402, true, 60}, Case{403, true, 60},
                          Case{404, true, 60}, Case{500, true, 30}, Case{604, false, 0}}) {
        uint8_t detail = 99;
        EXPECT_EQ(page_end_cuts_content(document.get(), placements, &layout, rows.data(), c.end, &detail), c.cuts)
            << c.end;
        EXPECT_EQ(detail, c.detail) << c.end;
    }
    EXPECT_FALSE(page_end_cuts_content(nullptr, placements, &layout, rows.data(), 50, nullptr));
    EXPECT_FALSE(page_end_cuts_content(document.get(), placements, &layout, nullptr, 50, nullptr));
}

// --- against an exhaustive search ---------------------------------------------

struct RandomDocument {
    PageLayout layout{};
    Sizes sizes;
    std::vector<Facts> facts;
    std::optional<ContentRules> rules;

    std::string describe() const {
        std::ostringstream out;
        out << "layout {" << layout.page_width << ", " << layout.page_height << ", " << layout.min_page_height << ", "
            << layout.max_page_height << ", gap " << layout.source_gap << "}";
        if (rules) {
            out << " rules {" << rules->longest_whole_image << ", " << rules->end_clearance << ", "
                << rules->gap_where_art_stops << "}";
        }
        for (size_t i = 0; i < sizes.size(); ++i) {
            out << "\n  " << sizes[i].first << "x" << sizes[i].second << (facts[i].joins_previous ? " joined" : "")
                << (facts[i].starts_chapter ? " chapter" : "") << ":";
            for (size_t r = 0; r < facts[i].rows.size();) {
                size_t run = 1;
                while (r + run < facts[i].rows.size() && facts[i].rows[r + run] == facts[i].rows[r]) ++run;
                out << " " << int{facts[i].rows[r]} << "x" << run;
                r += run;
            }
        }
        return out.str();
    }
};

RandomDocument random_document(std::mt19937& random, int round) {
    const auto pick = [&](uint32_t low, uint32_t high) { return std::uniform_int_distribution<uint32_t>(low, high)(random); };
    const auto chance = [&](double p) { return std::bernoulli_distribution(p)(random); };
    RandomDocument d;
    const uint32_t width = pick(30, 140);
    if (chance(0.25)) {
        page_layout_for_sheet(&d.layout, width, pick(2, 9), pick(2, 12));
    } else {
        page_layout_for_width(&d.layout, width);
    }
    if (chance(0.2)) d.layout.source_gap = pick(0, 12);
    if (!chance(0.25)) {
        const uint32_t whole = chance(0.5) ? 0 : pick(d.layout.page_height / 2, 3 * d.layout.page_height);
        d.rules = ContentRules{whole, pick(0, 6), chance(0.5)};
    }
    // Now and then a book: page-shaped images of about one size, drawn at
    // the page width, some taller than the longest page; up to six
    // boundaries, so one joined is a strip and one in five is not.
    const bool book = round % 3 == 1;
    const size_t source_count = book ? pick(2, 7) : pick(1, 5);
    // From folders of pages to strips cut into files.
    const double join_share = std::array{0.0, 0.1, 0.3, 0.7}[pick(0, 3)];
    const uint32_t page_size = pick(d.layout.page_height * 7 / 10, d.layout.page_height * 3 / 2);
    for (size_t i = 0; i < source_count; ++i) {
        // Mostly near the page width, sometimes strongly scaled either way.
        const uint32_t w = book ? width : round % 7 == 0 ? pick(1, 30) : pick(width / 2, width * 3);
        const uint32_t h = book ? std::max(1u, pick(page_size * 8 / 10, page_size * 12 / 10)) : pick(1, 3 * width);
        d.sizes.emplace_back(w, h);
        Facts f;
        // Runs of gutter and of content of random detail; now and then a
        // source that is all gutter.
        const double gutter_share = chance(0.1) ? 1.0 : 0.4;
        while (f.rows.size() < h) {
            const bool gutter = chance(gutter_share);
            const size_t run = pick(1, 30);
            const auto detail = static_cast<uint8_t>(gutter ? 0 : pick(1, 9));
            f.rows.insert(f.rows.end(), std::min<size_t>(run, h - f.rows.size()), detail);
        }
        f.joins_previous = i > 0 && chance(book ? join_share / 4 : join_share);
        f.starts_chapter = i > 0 && chance(0.15);
        f.background_runs_on = i > 0 && chance(0.15);
        d.facts.push_back(std::move(f));
    }
    return d;
}

TEST(ChooseBreaksAhead, MatchesAnExhaustiveSearchOnSmallDocuments) {
    std::mt19937 random(20261218);
    int planned = 0;
    int refused = 0;
    for (int round = 0; round < 600; ++round) {
        const RandomDocument d = random_document(random, round);
        SCOPED_TRACE(testing::Message() << "round " << round << ": " << d.describe());
        OwnedDocument document;
        for (const auto& [width, height] : d.sizes) document.add_source(width, height);
        const ContentRules* rules = d.rules ? &*d.rules : nullptr;
        const Reference reference(d.sizes, d.facts, d.layout, rules);

        // Placed as the search places them, and every row judged alike.
        const std::vector<SourceRowFacts> rows = views_of(d.facts);
        std::vector<SourcePlacement> placements(d.sizes.size());
        uint64_t height = 0;
        ASSERT_EQ(document_place_sources_by_content(document.get(), &d.layout, rules, rows.data(), placements.data(),
                                                    &height),
                  STATUS_OK);
        ASSERT_EQ(height, reference.height());
        for (size_t i = 0; i < placements.size(); ++i) ASSERT_EQ(placements[i].top, reference.top(i));
        for (uint64_t v = 0; v <= height; ++v) {
            uint8_t detail = 99;
            ASSERT_EQ(page_end_cuts_content(document.get(), placements.data(), &d.layout, rows.data(), v, &detail),
                      reference.row(v).cuts)
                << "row " << v;
            ASSERT_EQ(detail, reference.row(v).detail) << "row " << v;
        }

        const Choice choice = choose(document.get(), d.layout, d.facts, rules);
        expect_best(reference, choice);
        if (choice.status != STATUS_OK) {
            ++refused;
            continue;
        }
        ++planned;
        expect_paginates_at(document.get(), d.layout, rules, d.facts, choice.breaks);
        if (testing::Test::HasFailure()) break;  // one document's story is enough
    }
    EXPECT_GT(planned, 500);
    EXPECT_GT(refused, 0);
}

}  // namespace
