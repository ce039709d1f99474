#include <gtest/gtest.h>

#include <cstdint>

#include "paginate/paginate.h"

namespace {

struct GeometryCase {
    uint32_t width;
    uint32_t page_height;
    uint32_t min_page_height;
    uint32_t max_page_height;
    uint32_t break_tolerance;
    uint32_t source_gap;
};

// Widths where rounding, saturation or the first non-zero gap changes.
constexpr GeometryCase geometry_cases[] = {
    {0, 0, 0, 0, 0, 0},
    {1, 1, 0, 1, 0, 0},
    {2, 3, 2, 3, 0, 0},
    {35, 49, 39, 58, 7, 0},      // 49.5 rounds down
    {105, 148, 118, 177, 22, 1}, // 148.5 rounds down
    {59, 83, 66, 99, 12, 0},
    {60, 85, 68, 102, 12, 1},
    {210, 297, 237, 356, 44, 3},
    {1000, 1414, 1131, 1696, 212, 16},
    {1440, 2037, 1629, 2444, 305, 24},
    {2480, 3507, 2805, 4208, 526, 41},
    {2530704635, 3579139412, 2863311529, 4294967294, 536870911, 42178410},
    {2530704636, 3579139414, 2863311531, 4294967295, 536870912, 42178410},  // 120 % saturates
    {3036845562, 4294967295, 3435973836, 4294967295, 644245094, 50614092},  // exactly 2^32 - 1
    {3036845563, 4294967295, 3435973836, 4294967295, 644245094, 50614092},  // page height saturates
    {4294967295, 4294967295, 3435973836, 4294967295, 644245094, 71582788},
};

TEST(PageLayoutTest, DerivesEveryFieldFromTheWidth) {
    for (const GeometryCase& expected : geometry_cases) {
        SCOPED_TRACE(expected.width);
        // Every field is overwritten, none read first.
        PageLayout layout{0xDEADBEEF, 0xDEADBEEF, 0xDEADBEEF, 0xDEADBEEF, 0xDEADBEEF, 0xDEADBEEF};
        page_layout_for_width(&layout, expected.width);
        EXPECT_EQ(layout.page_width, expected.width);
        EXPECT_EQ(layout.page_height, expected.page_height);
        EXPECT_EQ(layout.min_page_height, expected.min_page_height);
        EXPECT_EQ(layout.max_page_height, expected.max_page_height);
        EXPECT_EQ(layout.break_tolerance, expected.break_tolerance);
        EXPECT_EQ(layout.source_gap, expected.source_gap);
    }
}

TEST(PageLayoutTest, NullRecordIsIgnored) {
    page_layout_for_width(nullptr, DEFAULT_PAGE_WIDTH);
    page_layout_for_width(nullptr, 0);
    page_layout_for_proportion(nullptr, DEFAULT_PAGE_WIDTH, 210, 297);
}

// Any proportion: A4's in millimetres or tenths gives the A4 layout exactly,
// others the ideal height rounded to nearest (a half down), then the same
// limits; a zero sheet side leaves the record as it was.
TEST(PageLayoutTest, AnyProportionRoundsAsA4Does) {
    for (const GeometryCase& a4 : geometry_cases) {
        for (const uint32_t scale : {1U, 10U}) {
            PageLayout layout{};
            page_layout_for_proportion(&layout, a4.width, 210 * scale, 297 * scale);
            EXPECT_EQ(layout.page_height, a4.page_height) << a4.width << " at scale " << scale;
            EXPECT_EQ(layout.max_page_height, a4.max_page_height) << a4.width;
        }
    }
    struct Case {
        uint32_t width, sheet_width, sheet_height, page_height;
    };
    for (const Case c : {Case{1440, 148, 210, 2043},     // A5: 2043.24
                         Case{1440, 2159, 2794, 1864},   // letter: 1863.53
                         Case{1000, 2159, 3556, 1647},   // legal: 1647.05
                         Case{1072, 1072, 1448, 1448},   // an e-reader screen, pixel for pixel
                         Case{3, 2, 3, 4},               // 4.5 rounds down
                         Case{4294967295, 1, 4294967295, 4294967295}}) {  // saturates
        PageLayout layout{};
        page_layout_for_proportion(&layout, c.width, c.sheet_width, c.sheet_height);
        EXPECT_EQ(layout.page_width, c.width);
        EXPECT_EQ(layout.page_height, c.page_height) << c.sheet_width << " x " << c.sheet_height;
        EXPECT_EQ(layout.min_page_height, static_cast<uint32_t>(uint64_t{c.page_height} * 80 / 100));
        EXPECT_EQ(layout.source_gap, c.width / 60);
    }
    PageLayout untouched{1, 2, 3, 4, 5, 6};
    page_layout_for_proportion(&untouched, 1440, 0, 297);
    page_layout_for_proportion(&untouched, 1440, 210, 0);
    EXPECT_EQ(untouched.page_height, 2u);
}

// Pages drawn at one scale on a sheet: the ideal height (as for the
// proportion) is also the longest, the shortest is 60 % of it rounded down
// and never below one row; the other fields are the proportion's.
TEST(PageLayoutTest, SheetPagesNeverTallerThanTheSheet) {
    struct Case {
        uint32_t width, sheet_width, sheet_height, page_height, min_page_height;
    };
    for (const Case c : {Case{1440, 210, 297, 2037, 1222},  // 1222.2
                         Case{1440, 2159, 2794, 1864, 1118},  // letter: 1118.4
                         Case{1072, 1072, 1448, 1448, 868},   // 868.8
                         Case{10, 1, 1, 10, 6},
                         Case{3, 2, 3, 4, 2},                 // 2.4
                         Case{2, 210, 297, 3, 1},             // 1.8
                         Case{1, 210, 297, 1, 1},             // 0.6, raised to a row
                         Case{4294967295, 1, 4294967295, 4294967295, 2576980377}}) {
        SCOPED_TRACE(testing::Message() << c.width << " on " << c.sheet_width << " x " << c.sheet_height);
        PageLayout proportion{};
        page_layout_for_proportion(&proportion, c.width, c.sheet_width, c.sheet_height);
        PageLayout sheet{0xDEADBEEF, 0xDEADBEEF, 0xDEADBEEF, 0xDEADBEEF, 0xDEADBEEF, 0xDEADBEEF};
        page_layout_for_sheet(&sheet, c.width, c.sheet_width, c.sheet_height);
        EXPECT_EQ(sheet.page_width, c.width);
        EXPECT_EQ(sheet.page_height, c.page_height);
        EXPECT_EQ(sheet.max_page_height, c.page_height);
        EXPECT_EQ(sheet.min_page_height, c.min_page_height);
        EXPECT_EQ(sheet.page_height, proportion.page_height);
        EXPECT_EQ(sheet.break_tolerance, proportion.break_tolerance);
        EXPECT_EQ(sheet.source_gap, proportion.source_gap);
    }
    page_layout_for_sheet(nullptr, 1440, 210, 297);
    PageLayout untouched{1, 2, 3, 4, 5, 6};
    page_layout_for_sheet(&untouched, 1440, 0, 297);
    page_layout_for_sheet(&untouched, 1440, 210, 0);
    EXPECT_EQ(untouched.page_width, 1u);
    EXPECT_EQ(untouched.page_height, 2u);
    EXPECT_EQ(untouched.min_page_height, 3u);
    EXPECT_EQ(untouched.max_page_height, 4u);
}

}  // namespace
