#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "paginate/paginate.h"
#include "paginate/paginate_internal.h"
#include "paginate_test_helpers.h"

namespace {

using paginate_test::layout_for_width;

constexpr float inf = std::numeric_limits<float>::infinity();
constexpr float nan = std::numeric_limits<float>::quiet_NaN();

// Sources placed by hand, so a test can put image ends and hint rows exactly
// where it needs them without going through pagination. Every choice is made
// both with and without the hint index.
class HandMadeDocument {
public:
    // A source covering virtual rows [top, top + scaled_height) and holding
    // pixel_height rows of its own (equal to scaled_height unless given).
    size_t add_source(uint64_t top, uint32_t scaled_height, uint32_t pixel_height = 0) {
        placements_.push_back(SourcePlacement{top, scaled_height});
        pixel_heights_.push_back(pixel_height == 0 ? scaled_height : pixel_height);
        hints_.emplace_back();
        return placements_.size() - 1;
    }
    void add_hint(size_t source, uint32_t y, float strength, uint32_t kind) {
        hints_.at(source).push_back(BreakHint{y, strength, kind});
    }
    uint64_t choose(const PageLayout& layout, uint64_t page_top, uint64_t document_end) {
        std::vector<DocumentSource> sources;
        for (size_t i = 0; i < placements_.size(); ++i) {
            sources.push_back(DocumentSource{nullptr, 1, pixel_heights_[i], hints_[i].data(), hints_[i].size(),
                                             hints_[i].size()});
        }
        const VirtualDocument document{sources.data(), sources.size(), sources.size()};
        const uint64_t chosen = choose_page_break(&document, placements_.data(), &layout, page_top, document_end);

        // Pagination chooses through an index of the hints; it must agree.
        BreakIndex index{};
        EXPECT_EQ(break_index_build(&document, placements_.data(), &index), STATUS_OK);
        EXPECT_EQ(choose_indexed_page_break(&index, &layout, page_top, document_end), chosen) << "indexed";
        break_index_free(&index);
        return chosen;
    }

private:
    std::vector<SourcePlacement> placements_;
    std::vector<uint32_t> pixel_heights_;
    std::vector<std::vector<BreakHint>> hints_;
};

// Width 1440: limits 1629..2444, ideal end 2037, window 1732..2342 for a page at 0.
const PageLayout standard = layout_for_width(1440);
constexpr uint64_t standard_ideal_end = 2037;
constexpr uint64_t document_end = 10000;

// Images 1440 x 1700, 720 x 150 and 2880 x 6000 at width 1440.
HandMadeDocument worked_example() {
    HandMadeDocument document;
    document.add_source(0, 1700, 1700);
    document.add_source(1724, 300, 150);
    document.add_source(2048, 3000, 6000);
    return document;
}

TEST(ChoosePageBreakTest, WorkedExample) {
    HandMadeDocument document = worked_example();
    // The second image's end beats its nearer gap end (2048).
    EXPECT_EQ(document.choose(standard, 0, 5048), 2024u);
    // Nothing within the window of the second page: the ideal end.
    EXPECT_EQ(document.choose(standard, 2024, 5048), 4061u);

    // Row 3803 of 6000 maps to 1901.5 rows, rounded up to 1902: virtual 3950.
    document.add_hint(2, 3803, 0.5f, 1);
    EXPECT_EQ(document.choose(standard, 2024, 5048), 3950u);

    // Row 3304 maps to 3700, above the window but within the limits.
    HandMadeDocument with_strong = document;
    with_strong.add_hint(2, 3304, 1.0f, 2);
    EXPECT_EQ(with_strong.choose(standard, 2024, 5048), 3700u);
    for (const uint32_t kind : {0u, 1u}) {
        HandMadeDocument with_near = document;
        with_near.add_hint(2, 3304, 1.0f, kind);
        EXPECT_EQ(with_near.choose(standard, 2024, 5048), 3950u) << "kind " << kind;
    }
}

enum class Candidate { image_end, hint_kind_0, hint_kind_1, hint_kind_7, hint_kind_2 };

struct EdgeCase {
    Candidate candidate;
    uint64_t position;
    uint64_t expected;
};

TEST(ChoosePageBreakTest, WindowAndLimitEdges) {
    const EdgeCase cases[] = {
        {Candidate::image_end, 1732, 1732},   {Candidate::image_end, 2342, 2342},
        {Candidate::image_end, 1731, 2037},   {Candidate::image_end, 2343, 2037},
        {Candidate::hint_kind_0, 1732, 1732}, {Candidate::hint_kind_0, 2342, 2342},
        {Candidate::hint_kind_0, 1731, 2037}, {Candidate::hint_kind_0, 2343, 2037},
        {Candidate::hint_kind_1, 1732, 1732}, {Candidate::hint_kind_1, 2342, 2342},
        {Candidate::hint_kind_1, 1731, 2037}, {Candidate::hint_kind_1, 2343, 2037},
        {Candidate::hint_kind_7, 1732, 1732}, {Candidate::hint_kind_7, 2343, 2037},
        {Candidate::hint_kind_2, 1629, 1629}, {Candidate::hint_kind_2, 2444, 2444},
        {Candidate::hint_kind_2, 1628, 2037}, {Candidate::hint_kind_2, 2445, 2037},
        {Candidate::hint_kind_2, 1731, 1731},  // kind 2 ignores the window
    };
    for (const EdgeCase& edge : cases) {
        SCOPED_TRACE(testing::Message() << "candidate " << static_cast<int>(edge.candidate) << " at "
                                        << edge.position);
        HandMadeDocument document;
        if (edge.candidate == Candidate::image_end) {
            const auto end = static_cast<uint32_t>(edge.position);
            document.add_source(0, end);
            document.add_source(end + standard.source_gap, 5000);
        } else {
            const uint32_t kind = edge.candidate == Candidate::hint_kind_0   ? 0
                                  : edge.candidate == Candidate::hint_kind_1 ? 1
                                  : edge.candidate == Candidate::hint_kind_7 ? 7
                                                                             : 2;
            document.add_source(0, document_end);
            document.add_hint(0, static_cast<uint32_t>(edge.position), 1.0f, kind);
        }
        EXPECT_EQ(document.choose(standard, 0, document_end), edge.expected);
    }
}

TEST(ChoosePageBreakTest, ImageEndsAtEqualDistanceKeepTheUpperOne) {
    HandMadeDocument document;
    document.add_source(0, 1937);
    document.add_source(1961, 176);  // ends at 2137
    document.add_source(2161, 5000);
    EXPECT_EQ(document.choose(standard, 0, document_end), 1937u);
}

TEST(ChoosePageBreakTest, HintsAtEqualScoreAndDistanceKeepTheFirstOffered) {
    struct Hint {
        size_t source;
        uint32_t y;
    };
    struct TieCase {
        Hint first;
        Hint second;
        uint64_t expected;
    };
    // Source 0 covers rows 0..999 (its hints may lie below it), source 1
    // starts at 1024, so its row 913 is virtual 1937 and its row 1113 is 2137.
    const TieCase cases[] = {
        {{0, 1937}, {0, 2137}, 1937},
        {{0, 2137}, {0, 1937}, 2137},
        {{0, 1937}, {1, 1113}, 1937},
        {{0, 2137}, {1, 913}, 2137},
    };
    for (const uint32_t kind : {0u, 2u}) {
        for (const TieCase& tie : cases) {
            SCOPED_TRACE(testing::Message() << "kind " << kind << ", expected " << tie.expected);
            HandMadeDocument document;
            document.add_source(0, 1000);
            document.add_source(1024, 8976);
            document.add_hint(tie.first.source, tie.first.y, 1.0f, kind);
            document.add_hint(tie.second.source, tie.second.y, 1.0f, kind);
            EXPECT_EQ(document.choose(standard, 0, document_end), tie.expected);
        }
    }
}

TEST(ChoosePageBreakTest, EqualScoresAtDifferentDistancesKeepTheNearer) {
    // Both hints score exactly -0.5: 512 / 1024 - 1.0 and 256 / 1024 - 0.75.
    const PageLayout layout{1000, 1024, 500, 1600, 0, 0};
    for (const bool far_first : {true, false}) {
        SCOPED_TRACE(far_first ? "far hint listed first" : "near hint listed first");
        HandMadeDocument document;
        document.add_source(0, 5000);
        if (far_first) document.add_hint(0, 1536, 1.0f, 2);
        document.add_hint(0, 768, 0.75f, 2);
        if (!far_first) document.add_hint(0, 1536, 1.0f, 2);
        EXPECT_EQ(document.choose(layout, 0, 5000), 768u);
    }
}

TEST(ChoosePageBreakTest, GapEndWinsOnlyWhenClearlyNearer) {
    // Gap 200: the image end at 1900 scores -0.532744, its gap end at 2100 -0.549072.
    const PageLayout wide_gap{1440, 2037, 1629, 2444, 305, 200};
    HandMadeDocument wide;
    wide.add_source(0, 1900);
    wide.add_source(2100, 5000);
    EXPECT_EQ(wide.choose(wide_gap, 0, 7100), 2100u);

    // A gap end below the upper limit is dropped even where it would score
    // best: here 120 rows past the ideal end against its image end's 180 above.
    const PageLayout tall_gap{1000, 1000, 800, 1100, 300, 300};
    HandMadeDocument past_limit;
    past_limit.add_source(0, 820);
    past_limit.add_source(1120, 5000);
    EXPECT_EQ(past_limit.choose(tall_gap, 0, 6120), 820u);

    // The standard gap of 24 rows is never enough: the image end stays.
    HandMadeDocument narrow;
    narrow.add_source(0, 2030);
    narrow.add_source(2054, 5000);
    EXPECT_EQ(narrow.choose(standard, 0, 7054), 2030u);
}

TEST(ChoosePageBreakTest, HintStrengths) {
    struct Hint {
        uint32_t y;
        float strength;
        uint32_t kind;
    };
    struct StrengthCase {
        const char* name;
        std::vector<Hint> hints;
        uint64_t expected;
    };
    const StrengthCase cases[] = {
        {"zero", {{2100, 0.0f, 2}}, standard_ideal_end},
        {"negative", {{2100, -1.0f, 2}}, standard_ideal_end},
        {"NaN", {{2100, nan, 2}}, standard_ideal_end},
        {"NaN of kind 0", {{2100, nan, 0}}, standard_ideal_end},
        {"minus infinity", {{2100, -inf, 2}}, standard_ideal_end},
        {"plus infinity", {{2100, inf, 2}}, 2100},
        {"plus infinity of kind 0", {{2100, inf, 0}}, 2100},
        {"plus infinity beats a nearer full-strength hint", {{2040, 1.0f, 2}, {2444, inf, 2}}, 2444},
        {"NaN leaves the best score intact", {{2100, nan, 2}, {2200, 0.5f, 2}}, 2200},
        {"too weak for its distance", {{2100, 0.01f, 2}}, standard_ideal_end},
        // Kind factors: 1.0 for kind 2, 0.52 for kind 1, 0.42 for the rest.
        {"kind 1 outweighs kind 0 by 0.1", {{2037, 1.0f, 0}, {2137, 1.0f, 1}}, 2137},
        {"kind 7 weighs as kind 0", {{2037, 1.0f, 0}, {2137, 1.0f, 7}}, standard_ideal_end},
        {"kind 2 outweighs kind 1 by 0.48", {{2037, 1.0f, 1}, {2400, 1.0f, 2}}, 2400},
    };
    for (const StrengthCase& strength_case : cases) {
        SCOPED_TRACE(strength_case.name);
        HandMadeDocument document;
        document.add_source(0, document_end);
        for (const Hint& hint : strength_case.hints) document.add_hint(0, hint.y, hint.strength, hint.kind);
        EXPECT_EQ(document.choose(standard, 0, document_end), strength_case.expected);
    }
}

TEST(ChoosePageBreakTest, ScoresAreRoundedOperationByOperation) {
    // Two hints one row either side of the ideal end. In doubles rounded at
    // every step 231 x 0.52 is 120.12 and 286 x 0.42 one unit lower, so the
    // kind-1 hint scores lower and replaces the kind-0 one offered first.
    // A product kept in float, or fused into the subtraction, makes the two
    // scores equal and leaves the first in place.
    HandMadeDocument document;
    document.add_source(0, document_end);
    document.add_hint(0, 2036, 286.0f, 0);
    document.add_hint(0, 2038, 231.0f, 1);
    EXPECT_EQ(document.choose(standard, 0, document_end), 2038u);
}

TEST(ChoosePageBreakTest, DocumentEndCutsTheLimits) {
    // page_top 0, document_end 1800: limits and window 1629..1800, ideal end 1800.
    HandMadeDocument plain;
    plain.add_source(0, 1800);
    plain.add_hint(0, 1801, 1.0f, 2);
    EXPECT_EQ(plain.choose(standard, 0, 1800), 1800u);

    HandMadeDocument at_window_low;
    at_window_low.add_source(0, 1629);
    at_window_low.add_source(1653, 147);
    EXPECT_EQ(at_window_low.choose(standard, 0, 1800), 1629u);

    HandMadeDocument below_limit;
    below_limit.add_source(0, 1628);
    below_limit.add_source(1652, 148);
    EXPECT_EQ(below_limit.choose(standard, 0, 1800), 1800u);
}

TEST(ChoosePageBreakTest, SingleImageWithoutHintsEndsAtTheIdealEnd) {
    HandMadeDocument document;
    document.add_source(0, document_end);
    EXPECT_EQ(document.choose(standard, 0, document_end), standard_ideal_end);
    EXPECT_EQ(document.choose(standard, 3000, document_end), 3000 + standard_ideal_end);
}

TEST(ChoosePageBreakTest, WindowEdgesDoNotWrap) {
    // A tolerance so wide that ideal_end + tolerance passes 2^64 - 1: the
    // window reaches the upper limit and the image end at +1150 is offered.
    const PageLayout wide_window{1000, 1000, 800, 1200, UINT32_MAX, 0};
    const uint64_t page_top = UINT64_MAX - 1300;
    HandMadeDocument near_the_top;
    near_the_top.add_source(page_top, 1150);
    near_the_top.add_source(page_top + 1150, 150);
    EXPECT_EQ(near_the_top.choose(wide_window, page_top, UINT64_MAX), page_top + 1150);

    // A tolerance above the ideal end: the window starts at the page top and
    // is then raised to the lower limit, not wrapped below zero.
    const PageLayout tolerant{1000, 100, 50, 150, 200, 0};
    HandMadeDocument small;
    small.add_source(0, 60);
    small.add_source(60, 1000);
    EXPECT_EQ(small.choose(tolerant, 0, 1060), 60u);
}

TEST(ChoosePageBreakTest, HintFarBelowItsImageIsSkipped) {
    // Row 2^32 - 1 of a 1-row image scaled to 2^32 - 1 rows lies
    // (2^32 - 1)^2 rows down; from this top the sum wraps to virtual 2100,
    // inside the limits, where a full-strength hint would win.
    HandMadeDocument document;
    document.add_source(0, document_end);
    const uint64_t far_top = (uint64_t{1} << 33) + 2099;
    const size_t far = document.add_source(far_top, UINT32_MAX, 1);
    document.add_hint(far, UINT32_MAX, 1.0f, 2);
    EXPECT_EQ(document.choose(standard, 0, far_top + UINT32_MAX), standard_ideal_end);
}

}  // namespace
