// Row facts from pixels: gutters found, negatives refused.
#include "render/planning.h"
#include "render/rows.h"

#include <gtest/gtest.h>
#include <vips/vips.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <random>
#include <stdexcept>
#include <thread>

#include "tests/render/render_test_support.h"

namespace {

using render::SourceRows;
using render::SourceSize;
using render_testing::Rgb;
using render_testing::TempDir;

// Draws pictures whose gutters and art sit at known rows, saves them as PNG or JPEG, and checks
// what the row analysis reports. Most tests paint a Canvas, save it to a TempDir and read it back
// through analyse(), where a row value of 0 marks a gutter row. Bands that cross from one source
// to the next are settled afterwards by finish_row_facts, which takes the sources in document
// order and changes their rows in place. Later tests feed in damaged files, run several threads,
// and refine a coarse first read. Random seeds are fixed, so a failure can be repeated.
constexpr Rgb kBlack{0, 0, 0};
constexpr Rgb kWhite{255, 255, 255};

// Pixels drawn in the test and saved as PNG, or as JPEG at a quality.
struct Canvas {
    int width;
    int height;
    std::vector<uint8_t> rgb;

    // The buffer holds three bytes a pixel, row after row with no padding, which is the layout
    // save() hands to libvips.
    Canvas(int w, int h, Rgb colour) : width(w), height(h), rgb(static_cast<size_t>(w * h * 3)) {
        fill(0, 0, w, h, colour);
    }

    // Takes int channels so that callers may overshoot: values are clamped to 0..255 before the
    // cast, which would otherwise wrap -12 to 244. The coordinates are not checked and must lie
    // inside the canvas.
    void set(int x, int y, int r, int g, int b) {
        uint8_t* pixel = &rgb[static_cast<size_t>((y * width + x) * 3)];
        pixel[0] = static_cast<uint8_t>(std::clamp(r, 0, 255));
        pixel[1] = static_cast<uint8_t>(std::clamp(g, 0, 255));
        pixel[2] = static_cast<uint8_t>(std::clamp(b, 0, 255));
    }

    // Half-open on both axes: fill(0, 0, 128, 1, c) paints columns 0 to 127 of row 0. Equal bounds
    // paint nothing.
    void fill(int x0, int y0, int x1, int y1, Rgb colour) {
        for (int y = y0; y < y1; ++y) {
            for (int x = x0; x < x1; ++x) set(x, y, colour.r, colour.g, colour.b);
        }
    }

    // Busy art over whole rows: waves that drift slowly down the rows, so
    // neighbouring rows look alike, plus fine noise. `shift` darkens it.
    void art(int y0, int y1, unsigned seed, int shift = 0) {
        // One number is drawn per pixel, so the same seed, width and row range give the same noise
        // again.
        std::mt19937 random(seed);
        const double phase = seed;
        for (int y = y0; y < y1; ++y) {
            for (int x = 0; x < width; ++x) {
                // The waves use the absolute row, so they carry on unbroken through a strip that
                // is cut later. From one row to the next the first term moves by at most 60/40 =
                // 1.5 levels and the second by about 40/17 = 2.4, well below the noise. The seed
                // shifts the phase of the first term alone.
                const double wave = 60 * std::sin(x / 9.0 + y / 40.0 + phase) + 40 * std::sin(x / 23.0 - y / 17.0);
                // The random part spans -20..20 and the waves at most -100..100, so v stays within
                // 8..248 when shift is 0. Blue is v - 20 and can fall below 0, which set() clamps.
                const int v = 128 + static_cast<int>(wave) + static_cast<int>(random() % 41) - 20 - shift;
                set(x, y, v, v - 10, v - 20);
            }
        }
    }

    // Noise is drawn per byte, not per pixel, so the three channels drift apart and a grey pixel
    // picks up a slight tint. Call it after the drawing is done, since later fills would cover the
    // noise.
    void grain(int amount, unsigned seed) {
        std::mt19937 random(seed);
        std::uniform_int_distribution<int> noise(-amount, amount);
        for (uint8_t& value : rgb) value = static_cast<uint8_t>(std::clamp(value + noise(random), 0, 255));
    }

    // Frame lines `thickness` wide down both sides of the columns [x0, x1).
    void frame_sides(int x0, int x1, int y0, int y1, int thickness) {
        fill(x0, y0, x0 + thickness, y1, kBlack);
        fill(x1 - thickness, y0, x1, y1, kBlack);
    }

    SourceSize size() const { return {static_cast<uint32_t>(width), static_cast<uint32_t>(height)}; }

    // `quality` 0 saves a PNG.
    std::string save(const TempDir& dir, const std::string& name, int quality = 0) const {
        // libvips wraps this buffer without copying it, so the canvas has to outlive the image. It
        // does, as the image is saved and released before save() returns.
        VipsImage* image = vips_image_new_from_memory(rgb.data(), rgb.size(), width, height, 3, VIPS_FORMAT_UCHAR);
        if (image == nullptr) throw std::runtime_error(vips_error_buffer());
        const std::string path = dir.path() + "/" + name + (quality == 0 ? ".png" : ".jpg");
        const int failed = quality == 0 ? vips_pngsave(image, path.c_str(), nullptr)
                                        : vips_jpegsave(image, path.c_str(), "Q", quality, nullptr);
        // Released before the result is checked, so the throw below does not leak the image.
        g_object_unref(image);
        if (failed != 0) throw std::runtime_error(vips_error_buffer());
        return path;
    }
};

// Uses EXPECT because a gtest ASSERT cannot be used in a function that returns a value. A failure
// is recorded with its reason and the caller still gets whatever rows were filled.
SourceRows analyse(const std::string& path, SourceSize size) {
    SourceRows rows;
    std::string reason;
    EXPECT_TRUE(render::analyse_source_rows(path, size, &rows, &reason)) << reason;
    EXPECT_EQ(rows.rows.size(), size.height);
    return rows;
}

// Rows in [first, end) that are (or are not) 0, listed for the failure message.
std::vector<int> rows_where(const SourceRows& rows, int first, int end, bool zero) {
    std::vector<int> found;
    for (int y = first; y < end; ++y) {
        // Comparing the two booleans lets one loop serve both questions: zero = true collects the
        // gutter rows, zero = false collects the others.
        if ((rows.rows[static_cast<size_t>(y)] == 0) == zero) found.push_back(y);
    }
    return found;
}

// An empty list prints as "", so tests compare with "" and a failure names the offending rows,
// such as "102 103 ".
std::string print(const std::vector<int>& rows) {
    std::string text;
    for (const int y : rows) text += std::to_string(y) + " ";
    return text;
}

struct GutterCase {
    const char* name;
    Rgb colour;
    int quality;  // 0: PNG
    int grain;
    bool frame_lines;
};

// Holds no state; it exists to carry the GutterCase parameter into the test.
class GutterBandTest : public ::testing::TestWithParam<GutterCase> {};

// Art, a 40-row gutter at rows 100..139, art again. Two rows at each edge of
// the gutter may go either way (JPEG blocks and reduced decoding blur them).
TEST_P(GutterBandTest, GutterRowsAreZeroAndArtRowsAreNot) {
    const GutterCase& c = GetParam();
    // The canvas starts in the gutter colour, and the art then covers rows 0..99 and 140..239,
    // leaving the gutter as untouched background.
    Canvas canvas(400, 240, c.colour);
    canvas.art(0, 100, 1);
    canvas.art(140, 240, 2);
    if (c.frame_lines) canvas.frame_sides(0, 400, 0, 240, 4);  // 1% of the width at each side
    // Grain comes last so that it lies over gutter, art and frame lines alike, as scanning noise
    // would.
    if (c.grain > 0) canvas.grain(c.grain, 3);
    TempDir dir;
    std::vector<SourceRows> rows{analyse(canvas.save(dir, "page", c.quality), canvas.size())};
    std::vector<bool> joins;
    // With a single source there is no boundary to join, but the minimum band length still
    // applies. The 40-row gutter is well above it and has to survive.
    render::finish_row_facts({canvas.size()}, &rows, &joins);

    // Rows 98..101 and 138..141 go unchecked, which leaves two rows of slack on both sides of the
    // two edges.
    EXPECT_EQ(print(rows_where(rows[0], 102, 138, false)), "") << "gutter rows that are not 0";
    EXPECT_EQ(print(rows_where(rows[0], 0, 98, true)), "") << "art rows that are 0";
    EXPECT_EQ(print(rows_where(rows[0], 142, 240, true)), "") << "art rows that are 0";
}

INSTANTIATE_TEST_SUITE_P(Colours, GutterBandTest,
                         ::testing::Values(GutterCase{"White", kWhite, 0, 0, false},
                                           GutterCase{"Black", kBlack, 0, 0, false},
                                           GutterCase{"NeutralGrey", {128, 128, 128}, 90, 0, false},
                                           GutterCase{"PaperTone", {240, 230, 205}, 90, 0, false},
                                           GutterCase{"NoisyNearWhiteJpeg75", {246, 246, 244}, 75, 8, false},
                                           GutterCase{"NoisyBlackJpeg75", {12, 12, 12}, 75, 8, false},
                                           GutterCase{"WhiteWithFrameLinesAtTheEdges", kWhite, 90, 0, true}),
                         [](const auto& info) { return std::string(info.param.name); });

// A JPEG read at reduced scale whose height does not divide by the scale:
// the decoder rounds the reduced height, and the source rows it leaves out
// still get the facts of the row above, not a gutter's 0.
TEST(ReducedDecodeTest, OddHeightJpegCoversEveryRow) {
    // These heights leave a remainder at every JPEG reduction: divided by 8 they leave 1, 3 and 7,
    // and divided by 2 they leave 1.
    for (const int height : {241, 243, 247}) {
        Canvas canvas(400, height, kWhite);
        canvas.art(0, 100, 1);
        canvas.art(140, height, 2);
        TempDir dir;
        // The rows are checked as the analysis returns them, without finish_row_facts, so a wrong
        // 0 in the last rows cannot be hidden by the minimum band length.
        const SourceRows rows = analyse(canvas.save(dir, "odd", 90), canvas.size());
        // Stops the test on a short result, because the checks below index up to the last row.
        ASSERT_EQ(rows.rows.size(), static_cast<size_t>(height));
        EXPECT_EQ(print(rows_where(rows, 142, height, true)), "") << height;
        EXPECT_EQ(print(rows_where(rows, 102, 138, false)), "") << height;
    }
}

struct NegativeCase {
    const char* name;
    // A plain function pointer, which works because the lambdas in the table capture nothing.
    void (*draw)(Canvas*);
    int quality;
    // Rows that must not come out as gutter rows.
    int first;
    int end;
};

class NotGutterTest : public ::testing::TestWithParam<NegativeCase> {};

TEST_P(NotGutterTest, NoRowIsZero) {
    const NegativeCase& c = GetParam();
    Canvas canvas(400, 200, kWhite);
    c.draw(&canvas);
    TempDir dir;
    // finish_row_facts is left out on purpose of the check: the analysis itself must refuse these
    // rows, whatever the later step would do with short bands.
    const SourceRows rows = analyse(canvas.save(dir, "page", c.quality), canvas.size());
    EXPECT_EQ(print(rows_where(rows, c.first, c.end, true)), "");
}

// A panel with margins of 30 columns and a 3-pixel frame, filled flat.
void framed_panel(Canvas* canvas, Rgb fill) {
    // The black block goes down first and the fill is laid over it 3 pixels further in, so what
    // stays visible is the frame. Rows 0..19 and 180..199 remain white page margin, which is why
    // the cases using this panel check 20..180.
    canvas->fill(30, 20, 370, 180, kBlack);
    canvas->fill(33, 23, 367, 177, fill);
}

INSTANTIATE_TEST_SUITE_P(Negatives, NotGutterTest,
                         ::testing::Values(NegativeCase{"SaturatedFillInFramedPanel",
                                                        [](Canvas* c) {
                                                            framed_panel(c, {220, 30, 30});
                                                        },
                                                        90, 20, 180},
                                           NegativeCase{"WhiteFillInFramedPanel",
                                                        [](Canvas* c) { framed_panel(c, kWhite); }, 90, 20, 180},
                                           NegativeCase{"GreyFillInFramedPanel",
                                                        [](Canvas* c) {
                                                            // A neutral grey counts as a gutter when it spans
                                                            // the page, as the NeutralGrey case shows. Here the
                                                            // frame around it has to rule it out.
                                                            framed_panel(c, {200, 200, 200});
                                                        },
                                                        0, 20, 180},
                                           NegativeCase{"SaturatedFillFramedAtThePageEdges",
                                                        [](Canvas* c) {
                                                            c->fill(0, 0, 400, 200, {240, 210, 20});
                                                            // Drawn after the fill, which would otherwise cover
                                                            // the lines. They touch the page edges just as in
                                                            // the WhiteWithFrameLinesAtTheEdges gutter, so the
                                                            // colour between them is what differs.
                                                            c->frame_sides(0, 400, 0, 200, 4);
                                                        },
                                                        90, 0, 200},
                                           NegativeCase{"WhiteBalloonInTexturedPanel",
                                                        [](Canvas* c) {
                                                            c->art(0, 200, 4);
                                                            // The balloon covers columns 100..299, so 100
                                                            // columns of art remain on either side and rows
                                                            // 50..149 are not blank right across.
                                                            c->fill(100, 50, 300, 150, kWhite);
                                                        },
                                                        90, 0, 200},
                                           NegativeCase{"FlatBlueSky",
                                                        [](Canvas* c) {
                                                            c->fill(0, 0, 400, 200, {80, 140, 230});
                                                        },
                                                        75, 0, 200},
                                           NegativeCase{"PaleBlueSky",
                                                        [](Canvas* c) {
                                                            // Close to the paper tone that must pass as a
                                                            // gutter: there the channels spread over 240 - 205 =
                                                            // 35 levels, here over 250 - 200 = 50, with blue the
                                                            // strongest.
                                                            c->fill(0, 0, 400, 200, {200, 220, 250});
                                                        },
                                                        75, 0, 200}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(RowDetailTest, FlatSkyIsLowAndArtIsHigh) {
    Canvas canvas(400, 200, {80, 140, 230});
    canvas.art(100, 200, 5);
    TempDir dir;
    const SourceRows rows = analyse(canvas.save(dir, "page", 80), canvas.size());
    const auto detail = [&](int first, int end) {
        // Gives iterators to the lowest and the highest value in [first, end), so the range must
        // not be empty.
        return std::minmax_element(rows.rows.begin() + first, rows.rows.begin() + end);
    };
    // Art begins at row 100, inside the 8-row JPEG block 96..103, where the two blend. Both ranges
    // leave that block out.
    const auto sky = detail(0, 96);
    const auto art = detail(104, 200);
    // Flat colour that is not a gutter must stay at 1 or more, since 0 is kept for gutter rows.
    EXPECT_GE(*sky.first, 1);
    EXPECT_LE(*sky.second, 20);
    // Compares the quietest art row with the busiest sky row, so the two ranges may not overlap
    // and need a gap of more than 20.
    EXPECT_GT(*art.first, *sky.second + 20);
}

TEST(RowDetailTest, EdgesSampleTheFirstAndLastRows) {
    // Saved as PNG below, because JPEG would smear lines one row high into their neighbours.
    Canvas canvas(256, 64, kWhite);
    canvas.fill(0, 0, 128, 1, kBlack);      // top row: black then white
    canvas.fill(128, 63, 256, 64, kBlack);  // bottom row: white then black
    TempDir dir;
    const SourceRows rows = analyse(canvas.save(dir, "page"), canvas.size());
    // The loop below indexes both edges, so a wrong length has to end the test here.
    ASSERT_EQ(rows.top_edge.size(), render::kEdgeSamples);
    ASSERT_EQ(rows.bottom_edge.size(), render::kEdgeSamples);
    const size_t half = render::kEdgeSamples / 2;
    for (size_t k = 0; k < render::kEdgeSamples; ++k) {
        // The bottom row mirrors the top one, so swapped edges or samples taken right to left
        // would both fail.
        EXPECT_EQ(rows.top_edge[k], k < half ? 0 : 255) << k;
        EXPECT_EQ(rows.bottom_edge[k], k < half ? 255 : 0) << k;
    }
}

// Two files analysed and finished together.
struct Pair {
    std::vector<SourceRows> rows;
    std::vector<bool> joins;
};

Pair finish_pair(const Canvas& above, const Canvas& below, int quality) {
    TempDir dir;
    Pair pair;
    // The two names differ so that the second save does not overwrite the first file.
    pair.rows = {analyse(above.save(dir, "a", quality), above.size()),
                 analyse(below.save(dir, "b", quality), below.size())};
    render::finish_row_facts({above.size(), below.size()}, &pair.rows, &pair.joins);
    return pair;
}

// The halves of one picture, cut at `row`.
std::pair<Canvas, Canvas> cut(const Canvas& whole, int row) {
    Canvas top(whole.width, row, kWhite);
    Canvas bottom(whole.width, whole.height - row, kWhite);
    // Counted in bytes: a cut at row 150 of a 400-wide picture falls at 150 * 400 * 3 = 180000.
    const auto split = whole.rgb.begin() + static_cast<std::ptrdiff_t>(row * whole.width * 3);
    // Replaces the white pixels with exactly row * width * 3 bytes, so the buffer still matches
    // the canvas size.
    top.rgb.assign(whole.rgb.begin(), split);
    bottom.rgb.assign(split, whole.rgb.end());
    return {top, bottom};
}

TEST(JoinTest, ArtCutIntoTwoFilesRunsOn) {
    for (const int quality : {0, 85}) {
        Canvas strip(400, 300, kWhite);
        strip.art(0, 300, 6);
        const auto [top, bottom] = cut(strip, 150);
        const Pair pair = finish_pair(top, bottom, quality);
        // The first source has nothing before it to run on from.
        EXPECT_FALSE(pair.joins[0]);
        EXPECT_TRUE(pair.joins[1]) << "quality " << quality;
    }
}

TEST(JoinTest, UnrelatedPagesOrDifferentWidthsDoNotRunOn) {
    Canvas first(400, 150, kWhite);
    first.art(0, 150, 7);
    Canvas second(400, 150, kWhite);
    // Another seed moves the first wave by one radian and the shift darkens the page by 60 levels,
    // so the facing rows differ in both pattern and brightness.
    second.art(0, 150, 8, 60);
    EXPECT_FALSE(finish_pair(first, second, 85).joins[1]);

    Canvas strip(400, 300, kWhite);
    // The same art and cut that do join in the test above, so the width is what changes the
    // answer.
    strip.art(0, 300, 6);
    auto [top, bottom] = cut(strip, 150);
    Canvas wider(401, bottom.height, kWhite);
    for (int y = 0; y < bottom.height; ++y) {
        // Rows are copied one at a time because the strides differ: 1200 bytes in the source, 1203
        // in the wider copy. Column 400 stays white.
        std::copy_n(bottom.rgb.begin() + y * 400 * 3, 400 * 3, wider.rgb.begin() + y * 401 * 3);
    }
    EXPECT_FALSE(finish_pair(top, wider, 0).joins[1]);
}

// White rows at the bottom of one file and the top of the next make one band
// across the gap; only together do they reach kMinGutterRows.
TEST(JoinTest, GutterBandCountsAcrossTheBoundary) {
    for (const int each : {5, 3}) {
        Canvas above(400, 100, kWhite);
        above.art(0, 100 - each, 9);
        Canvas below(400, 100, kWhite);
        below.art(each, 100, 10);
        const Pair pair = finish_pair(above, below, 0);
        // A gutter that spans the boundary is not art running on, so the flag stays false whether
        // or not the band is kept.
        EXPECT_FALSE(pair.joins[1]);
        // With 5 rows on each side the band has 10 and is kept; with 3 it has 6 and is dropped.
        const bool kept = 2 * each >= static_cast<int>(render::kMinGutterRows);
        // Passing !kept turns the question round: for a kept band it lists rows that lost their 0,
        // for a dropped band rows that still have it. Either list must be empty.
        EXPECT_EQ(print(rows_where(pair.rows[0], 100 - each, 100, !kept)), "") << each;
        EXPECT_EQ(print(rows_where(pair.rows[1], 0, each, !kept)), "") << each;
        EXPECT_EQ(print(rows_where(pair.rows[0], 0, 100 - each, true)), "") << each;
    }
}

// Bands given directly: which rows keep 0 after the document-wide step.
TEST(FinishRowFactsTest, KeepsOnlyBandsOfTheMinimumLength) {
    // '.' a white gutter row, ',' a black one, '#' content.
    const auto values = [](const std::string& text) {
        SourceRows rows;
        for (const char c : text) {
            rows.rows.push_back(c == '#' ? 9 : 0);
            rows.tones.push_back(c == ',' ? 0 : 255);
        }
        return rows;
    };
    // The reverse of values(), with '1' added for a gutter row that was dropped. The tone is read
    // just for rows still at 0, where it separates white from black.
    const auto text = [](const SourceRows& rows) {
        std::string out;
        for (size_t y = 0; y < rows.rows.size(); ++y) {
            const uint8_t v = rows.rows[y];
            out += v == 0 ? (rows.tones[y] == 0 ? ',' : '.') : v == 1 ? '1' : '#';
        }
        return out;
    };
    struct Case {
        std::vector<std::string> before;
        std::vector<std::string> after;
    };
    // The first two entries fix the minimum at 8 rows. A band is a run of one tone: in the
    // "....,,,,...." entry 12 rows in a row are 0, yet all are dropped because no tone reaches 8.
    // The same tone does add up across sources, and an empty source does not break the run.
    const std::vector<Case> cases = {
        {{"#.......#"}, {"#1111111#"}},                        // 7 rows
        {{"#........#"}, {"#........#"}},                      // 8 rows
        {{"........"}, {"........"}},                          // the whole source
        {{"##....", "....##"}, {"##....", "....##"}},          // 4 + 4 across a boundary
        {{"##...", "....##"}, {"##111", "1111##"}},            // 3 + 4
        {{"##....", "", "....##"}, {"##....", "", "....##"}},  // an empty source between
        {{"#..#........#", "#"}, {"#11#........#", "#"}},
        // A black frame line beside a white gutter is a band of its own.
        {{"#....,,,,....#"}, {"#111111111111#"}},
        {{"#........,,,,#"}, {"#........1111#"}},
        {{",,,,", ",,,,##"}, {",,,,", ",,,,##"}},
    };
    for (const Case& c : cases) {
        std::vector<SourceRows> rows;
        std::vector<SourceSize> sizes;
        for (const std::string& source : c.before) {
            rows.push_back(values(source));
            // The widths are equal and the height is the string length, so an empty string becomes
            // a source of height 0.
            sizes.push_back({10, static_cast<uint32_t>(source.size())});
        }
        std::vector<bool> joins;
        render::finish_row_facts(sizes, &rows, &joins);
        // One flag per source is expected, with empty sources counted too.
        ASSERT_EQ(joins.size(), rows.size());
        for (size_t i = 0; i < rows.size(); ++i) EXPECT_EQ(text(rows[i]), c.after[i]) << c.before[i];
    }
}

struct BrokenCase {
    const char* name;
    // Writes a damaged file into the folder; returns its path and the size a
    // probe claimed.
    std::pair<std::string, SourceSize> (*make)(const TempDir&);
};

// Damages the file in place and returns the same path, so it can wrap save() directly. The start
// of the file is kept, so the damage lies in the missing second half.
std::string truncated(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The whole file is already in memory when this reopens and empties it. The temporary stream
    // closes at the end of the statement, so the shortened file is on disk before the path is
    // returned.
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes.substr(0, bytes.size() / 2);
    return path;
}

// 300 by 400, the size the broken cases below rely on when they write out a claimed size by hand.
Canvas art_page() {
    Canvas canvas(300, 400, kWhite);
    canvas.art(0, 400, 11);
    return canvas;
}

class BrokenSourceTest : public ::testing::TestWithParam<BrokenCase> {};

TEST_P(BrokenSourceTest, FailsWithAReason) {
    TempDir dir;
    const auto [path, size] = GetParam().make(dir);
    SourceRows rows;
    std::string reason;
    EXPECT_FALSE(render::analyse_source_rows(path, size, &rows, &reason));
    EXPECT_FALSE(reason.empty());
    // The reason must not contain the path followed by a colon; find() gives npos when it is
    // absent.
    EXPECT_EQ(reason.find(path + ":"), std::string::npos) << reason;
}

INSTANTIATE_TEST_SUITE_P(
    Damaged, BrokenSourceTest,
    ::testing::Values(BrokenCase{"TruncatedJpeg",
                                 [](const TempDir& dir) {
                                     const Canvas page = art_page();
                                     return std::make_pair(truncated(page.save(dir, "page", 90)), page.size());
                                 }},
                      BrokenCase{"TruncatedPng",
                                 [](const TempDir& dir) {
                                     const Canvas page = art_page();
                                     return std::make_pair(truncated(page.save(dir, "page")), page.size());
                                 }},
                      BrokenCase{"SizeUnlikeTheProbe",
                                 [](const TempDir& dir) {
                                     const Canvas page = art_page();
                                     // The file is sound but has 400 rows, two fewer than claimed,
                                     // and this must be refused rather than made up to size.
                                     return std::make_pair(page.save(dir, "page", 90), SourceSize{300, 402});
                                 }},
                      BrokenCase{"Missing",
                                 [](const TempDir& dir) {
                                     return std::make_pair(dir.path() + "/none.jpg", SourceSize{300, 400});
                                 }}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(AnalyseSourcesTest, ReadsEverySourceAndReportsOnTheCallingThread) {
    TempDir dir;
    std::vector<render::ImageSource> paths;
    std::vector<SourceSize> sizes;
    for (unsigned i = 0; i < 7; ++i) {
        Canvas canvas(200, 120, kWhite);
        canvas.art(0, 60, i);
        // Even sources are JPEG and odd ones PNG, so the threads work on both formats in one run.
        paths.push_back(canvas.save(dir, "p" + std::to_string(i), i % 2 == 0 ? 85 : 0));
        sizes.push_back(canvas.size());
    }
    std::vector<size_t> reported;
    const std::thread::id caller = std::this_thread::get_id();
    std::vector<SourceRows> rows;
    // 99 is no valid index here, so an index written by the call would stand out.
    size_t failed = 99;
    std::string reason;
    ASSERT_TRUE(render::analyse_sources(
        paths, sizes, 3,
        [&](size_t done) {
            EXPECT_EQ(std::this_thread::get_id(), caller);
            // The vector has no lock, which is fine only while the callback runs on the calling
            // thread, as the line above checks.
            reported.push_back(done);
        },
        &rows, &failed, &reason))
        << reason;
    ASSERT_FALSE(reported.empty());
    // Counts may repeat or skip, as is_sorted accepts equal neighbours, but they may not go back,
    // and the last must equal the number of sources.
    EXPECT_TRUE(std::is_sorted(reported.begin(), reported.end()));
    EXPECT_EQ(reported.back(), paths.size());
    ASSERT_EQ(rows.size(), paths.size());
    for (size_t i = 0; i < paths.size(); ++i) {
        // Reading each source alone gives the expected values, so this catches results stored
        // under the wrong index or changed by the threading.
        const SourceRows alone = analyse(paths[i].path, sizes[i]);
        EXPECT_EQ(rows[i].rows, alone.rows) << i;
        EXPECT_EQ(rows[i].top_edge, alone.top_edge) << i;
        EXPECT_EQ(rows[i].bottom_edge, alone.bottom_edge) << i;
    }
}

// Source 3 fails late, after decoding most of a large file; 5 and 8 fail at
// once, so on several threads they fail first in time.
TEST(AnalyseSourcesTest, ReportsTheLowestFailingSource) {
    TempDir dir;
    const Canvas page = art_page();
    Canvas large(1200, 3000, kWhite);
    large.art(0, 3000, 12);
    const std::string slow = large.save(dir, "large", 90);
    {
        std::ifstream in(slow, std::ios::binary);
        std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        // Keeps nine tenths of the bytes, so the decoder gets far into the picture before the data
        // runs out.
        std::ofstream(slow, std::ios::binary | std::ios::trunc) << bytes.substr(0, bytes.size() * 9 / 10);
    }
    std::vector<render::ImageSource> paths;
    std::vector<SourceSize> sizes;
    for (int i = 0; i < 9; ++i) {
        paths.push_back(i == 3             ? slow
                        : i == 5 || i == 8 ? dir.path() + "/missing.jpg"
                                           : page.save(dir, "p" + std::to_string(i), 90));
        sizes.push_back(i == 3 ? large.size() : page.size());
    }
    // One thread takes the sources without overlap, 4 lets the quick failures overtake the slow
    // one, and 16 is more than the 9 sources.
    for (const unsigned jobs : {1U, 4U, 16U}) {
        std::vector<SourceRows> rows;
        // Reset on every pass, so an index left from the previous thread count cannot satisfy the
        // check.
        size_t failed = 99;
        std::string reason;
        EXPECT_FALSE(render::analyse_sources(paths, sizes, jobs, nullptr, &rows, &failed, &reason));
        EXPECT_EQ(failed, 3U) << jobs;
        EXPECT_FALSE(reason.empty());
    }
}

}  // namespace

// A JPEG is read at 1/8 first, where a gutter shows only in the 8-row blocks
// it fills; read again where asked, at 1/2, an 11-row gutter that fills no
// block shows. The facts keep three bytes a source row.
TEST(DocumentFactsTest, CoarseReadIsRefinedWhereAsked) {
    TempDir dir;
    Canvas strip(400, 240, kWhite);
    strip.art(0, 97, 1);
    // The gutter is rows 97..107. Block 96..103 still holds art row 96 and block 104..111 holds
    // art from row 108, so neither is blank throughout.
    strip.art(108, 240, 2);
    Canvas other(400, 100, kWhite);
    other.art(0, 100, 3);
    const std::vector<render::ImageSource> paths{strip.save(dir, "strip", 95), other.save(dir, "other")};
    const std::vector<SourceSize> sizes{strip.size(), other.size()};

    render::DocumentFacts facts;
    std::string error;
    ASSERT_TRUE(render::analyse_images(paths, sizes, 2, {}, &facts, &error)) << error;
    EXPECT_FALSE(facts.sources[0].fine);
    EXPECT_TRUE(facts.sources[1].fine);  // a PNG is always read whole
    EXPECT_EQ(facts.bytes(), 3u * (240 + 100));
    // Counts gutter rows of source 0 in [first, end).
    const auto zeros = [&](size_t first, size_t end) {
        return static_cast<size_t>(std::count(facts.rows[0].begin() + static_cast<std::ptrdiff_t>(first),
                                              facts.rows[0].begin() + static_cast<std::ptrdiff_t>(end), 0));
    };
    // The first read must miss the narrow gutter, otherwise the refinement below would prove
    // nothing.
    EXPECT_EQ(zeros(0, 240), 0u);

    // The list names the sources to read again by index. Source 1 is left out, being fine already.
    ASSERT_TRUE(render::refine_images(paths, sizes, 2, {0}, {}, &facts, &error)) << error;
    EXPECT_TRUE(facts.sources[0].fine);
    // Only the middle of the gutter is required: 6 rows from 100 to 105, clear of the edges that a
    // half-scale read can blend with art.
    EXPECT_EQ(zeros(100, 106), 6u);
    // Both counts are unsigned, so a sum of 0 means neither stretch of art has a gutter row. Rows
    // 96..99 and 106..109 may go either way.
    EXPECT_EQ(zeros(0, 96) + zeros(110, 240), 0u);
}
