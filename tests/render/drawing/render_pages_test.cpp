// Pages drawn from real plans: the planner's plan for images of known
// colours, rendered to PNG files and to PDF, read back pixel by pixel.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "paginate/paginate.h"
#include "render/outputs/output.h"
#include "tests/render/support/render_test_support.h"

namespace {

using namespace render_testing;
using json = nlohmann::json;

// Where a page's image lies on its sheet, in points, from the page's
// content stream ("q W 0 0 H LEFT BOTTOM cm /Im0 Do Q"), which is not
// compressed.
struct Placement {
    double width;
    double height;
    double left;
    double bottom;
};
std::vector<Placement> placements(const std::string& pdf) {
    const ProcessResult pages = run_tool("qpdf", {"--json", "--json-key=pages", pdf});
    EXPECT_EQ(pages.exit_status, 0) << pages.err;
    const json document = json::parse(pages.out);
    std::vector<Placement> found;
    for (const json& page : document["pages"]) {
        const std::string object = page["contents"][0];  // "8 0 R"
        const ProcessResult content =
            run_tool("qpdf", {"--show-object=" + object.substr(0, object.find(' ')), "--raw-stream-data", pdf});
        std::smatch match;
        if (!std::regex_match(content.out, match,
                              std::regex("q (\\S+) 0 0 (\\S+) (\\S+) (\\S+) cm /Im0 Do Q\n"))) {
            ADD_FAILURE() << "page " << found.size() + 1 << " draws " << content.out;
            return found;
        }
        found.push_back({std::stod(match[1]), std::stod(match[2]), std::stod(match[3]), std::stod(match[4])});
    }
    return found;
}

const std::vector<Rgb> kStripeColours = {
    {200, 40, 40}, {40, 160, 40}, {40, 40, 200}, {200, 200, 40}, {40, 200, 200}, {200, 40, 200},
};

// The three images of the planner's documentation: 1440 x 1700 red,
// 720 x 150 green (a JPEG), and 2880 x 6000 with a new stripe colour every
// 1000 rows. At width 1440 the plan has pages of 2024, 2037 and 987 rows.
class ExampleDocument : public ::testing::Test {
protected:
    void SetUp() override {
        images_ = {dir_.path() + "/1-red.png", dir_.path() + "/2-green.jpg", dir_.path() + "/3-stripes.png"};
        write_solid(images_[0], 1440, 1700, kRed);
        write_solid(images_[1], 720, 150, kGreen);
        write_stripes(images_[2], 2880, 6000, 1000, kStripeColours);
        const ProcessResult planned = run_pageplan(images_);
        ASSERT_EQ(planned.exit_status, 0) << planned.err;
        plan_file_ = dir_.write("plan.json", planned.out);
        plan_ = json::parse(planned.out);
        ASSERT_EQ(plan_["pageCount"], 3);
        ASSERT_EQ(plan_["pages"][0]["height"], 2024);
        ASSERT_EQ(plan_["pages"][1]["height"], 2037);
        ASSERT_EQ(plan_["pages"][2]["height"], 987);
    }

    ProcessResult render(const std::string& output, const std::vector<std::string>& options = {}) const {
        return render_plan(plan_file_, images_, output, options);
    }

    TempDir dir_;
    std::vector<std::string> images_;
    std::string plan_file_;
    json plan_;
};

TEST_F(ExampleDocument, PngPagesHoldEachBandWhereThePlanPutsIt) {
    const std::string out = dir_.path() + "/pages";
    const ProcessResult result = render(out);
    ASSERT_EQ(result.exit_status, 0) << result.err;
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(folder_entries(out), (std::vector<std::string>{"page-001.png", "page-002.png", "page-003.png"}));

    const Picture first = read_picture(page_file(out, 0));
    const Picture second = read_picture(page_file(out, 1));
    const Picture third = read_picture(page_file(out, 2));
    // Each the size of the tallest, A4's proportion at the page width.
    for (const Picture* page : {&first, &second, &third}) {
        EXPECT_EQ(page->width, 1440);
        EXPECT_EQ(page->height, 2037);
    }

    // Page 0: the red image at its own size, the 24-row gap, the green one doubled.
    for (const int y : {0, 850, 1699}) EXPECT_TRUE(row_is(first, y, kRed)) << "row " << y;
    for (const int y : {1700, 1711, 1723}) EXPECT_TRUE(row_is(first, y, kWhite, 0)) << "row " << y;
    for (const int y : {1724, 1874, 2023}) EXPECT_TRUE(row_is(first, y, kGreen, 4)) << "row " << y;
    for (const int y : {2024, 2036}) EXPECT_TRUE(row_is(first, y, kWhite, 0)) << "row " << y;

    // Page 1 starts inside the gap below the green image; then source rows
    // 0..4025 of the stripes, halved: stripe k from page row 24 + 500 k.
    for (const int y : {0, 12, 23}) EXPECT_TRUE(row_is(second, y, kWhite, 0)) << "row " << y;
    for (int k = 0; k < 4; ++k) {
        for (const int offset : {4, 250, 495}) {
            const int y = 24 + 500 * k + offset;
            EXPECT_TRUE(row_is(second, y, kStripeColours[static_cast<size_t>(k)])) << "row " << y;
        }
    }
    for (const int y : {2030, 2036}) EXPECT_TRUE(row_is(second, y, kStripeColours[4])) << "row " << y;

    // Page 2: source rows 4026..5999; stripe 4 ends at source row 5000, page row 487.
    for (const int y : {0, 240, 482}) EXPECT_TRUE(row_is(third, y, kStripeColours[4])) << "row " << y;
    for (const int y : {492, 700, 986}) EXPECT_TRUE(row_is(third, y, kStripeColours[5])) << "row " << y;
    for (const int y : {987, 2036}) EXPECT_TRUE(row_is(third, y, kWhite, 0)) << "row " << y;
}

TEST_F(ExampleDocument, PdfHasOneA4SheetPerPageWithItsImageAtTheTop) {
    const std::string pdf = dir_.path() + "/book.pdf";
    const ProcessResult result = render(pdf);
    ASSERT_EQ(result.exit_status, 0) << result.err;
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(folder_entries(dir_.path()),
              (std::vector<std::string>{"1-red.png", "2-green.jpg", "3-stripes.png", "book.pdf", "plan.json"}));

    const ProcessResult info = run_tool("pdfinfo", {"-f", "1", "-l", "3", pdf});
    ASSERT_EQ(info.exit_status, 0) << info.err;
    EXPECT_TRUE(std::regex_search(info.out, std::regex("\nPages: +3\n"))) << info.out;
    EXPECT_TRUE(std::regex_search(info.out, std::regex("\nProducer: +pageplan-render " PAGEPLAN_VERSION "\n"))) << info.out;
    for (int page = 1; page <= 3; ++page) {
        const std::regex size("\nPage +" + std::to_string(page) + " size: +595\\.276 x 841\\.89 pts \\(A4\\)\n");
        EXPECT_TRUE(std::regex_search(info.out, size)) << info.out;
    }

    const ProcessResult images = run_tool("pdfimages", {"-list", pdf});
    ASSERT_EQ(images.exit_status, 0) << images.err;
    const auto rows = listed_images(images.out);
    ASSERT_EQ(rows.size(), 3u) << images.out;
    for (size_t i = 0; i < rows.size(); ++i) {
        ASSERT_GE(rows[i].size(), 9u) << images.out;
        EXPECT_EQ(rows[i][0], std::to_string(i + 1)) << images.out;  // one image on each page
        EXPECT_EQ(rows[i][3], "1440") << images.out;
        EXPECT_EQ(rows[i][8], "jpeg") << images.out;
    }
    EXPECT_EQ(rows[1][4], "2037") << images.out;

    // No page is taller than the printable area's proportion, so every one
    // spans its width, 5 mm (14.17 points) in from the sheet's edges, at one
    // scale, from the top of the printable area down.
    const std::vector<Placement> drawn = placements(pdf);
    ASSERT_EQ(drawn.size(), 3u);
    const int heights[3] = {2024, 2037, 987};
    for (size_t p = 0; p < drawn.size(); ++p) {
        EXPECT_NEAR(drawn[p].left, 14.1732, 0.001) << "page " << p;
        EXPECT_NEAR(drawn[p].width, 566.9291, 0.001) << "page " << p;
        EXPECT_NEAR(drawn[p].height, heights[p] * 566.9291 / 1440, 0.001) << "page " << p;
        EXPECT_NEAR(drawn[p].bottom + drawn[p].height, 841.8898 - 14.1732, 0.001) << "page " << p;
    }

    // The first page from the margin down: red above, green at the bottom.
    const Picture first = rasterise(pdf, 1, dir_.path() + "/sheet1");
    ASSERT_EQ(first.width, 298);
    ASSERT_EQ(first.height, 421);
    for (const int y : {2, 416}) EXPECT_TRUE(row_is(first, y, kWhite, 0)) << "sheet row " << y;
    EXPECT_TRUE(pixel_is(first, 3, 200, kWhite, 0));
    EXPECT_TRUE(pixel_is(first, 294, 200, kWhite, 0));
    for (const int x : {9, 149, 288}) {
        EXPECT_TRUE(pixel_is(first, x, 9, kRed, 12)) << "sheet column " << x;
        EXPECT_TRUE(pixel_is(first, x, 402, kGreen, 12)) << "sheet column " << x;
    }
    // The short last page takes the top 403 of the sheet's 842 points.
    const Picture last = rasterise(pdf, 3, dir_.path() + "/sheet3");
    EXPECT_TRUE(pixel_is(last, 149, 9, kStripeColours[4], 12));
    EXPECT_TRUE(pixel_is(last, 149, 190, kStripeColours[5], 12));
    for (const int y : {210, 300, 420}) EXPECT_TRUE(row_is(last, y, kWhite, 0)) << "sheet row " << y;
}

TEST_F(ExampleDocument, LosslessPdfEmbedsEachPageWithoutJpeg) {
    const std::string pdf = dir_.path() + "/book.pdf";
    const ProcessResult result = render(pdf, {"--lossless"});
    ASSERT_EQ(result.exit_status, 0) << result.err;

    const ProcessResult images = run_tool("pdfimages", {"-list", pdf});
    ASSERT_EQ(images.exit_status, 0) << images.err;
    const auto rows = listed_images(images.out);
    ASSERT_EQ(rows.size(), 3u) << images.out;
    for (size_t i = 0; i < rows.size(); ++i) {
        ASSERT_GE(rows[i].size(), 9u) << images.out;
        EXPECT_EQ(rows[i][0], std::to_string(i + 1)) << images.out;
        EXPECT_NE(rows[i][8], "jpeg") << images.out;
    }
    const Picture first = rasterise(pdf, 1, dir_.path() + "/sheet1");
    EXPECT_TRUE(pixel_is(first, 149, 9, kRed, 1));
}

// The page files' canvas: the sheet's proportion around the widest and
// tallest page, a page within half a row of the proportion as it is.
TEST(PageCanvas, TakesTheSheetsProportionAroundThePages) {
    struct Case {
        const char* name;
        uint32_t page_width, tallest_page, sheet_width, sheet_height;
        render::PageCanvas canvas;
    };
    for (const Case& c : {
             Case{"shorter than A4's proportion: taller canvas", 1440, 2000, 2100, 2970, {1440, 2037}},
             Case{"A4's ideal height rounded up: as it is", 1440, 2037, 2100, 2970, {1440, 2037}},
             Case{"a row more: a column wider", 1440, 2038, 2100, 2970, {1441, 2038}},
             Case{"taller: wider canvas, centred", 1440, 2400, 2100, 2970, {1697, 2400}},
             Case{"exactly a screen's aspect", 1072, 1448, 1072, 1448, {1072, 1448}},
             Case{"taller than a screen's aspect", 1440, 2400, 1000, 1400, {1714, 2400}},
             Case{"landscape sheet", 1440, 800, 2970, 2100, {1440, 1018}},
         }) {
        EXPECT_EQ(render::page_canvas(c.page_width, c.tallest_page, c.sheet_width, c.sheet_height), c.canvas)
            << c.name;
    }
}

// Three pages at width 1440, the middle one taller than A4's proportion
// (pages may be 120 % of the ideal height) and a whole source JPEG, which a
// PDF holds as it is.
class UnevenPages : public ::testing::Test {
protected:
    void SetUp() override {
        images_ = {dir_.path() + "/1.png", dir_.path() + "/2.jpg", dir_.path() + "/3.png"};
        write_solid(images_[0], 1440, 2000, kRed);
        write_jpeg(images_[1], 1440, 2400, 2400, {kBlue}, JpegKind::baseline);
        write_solid(images_[2], 1440, 1000, kGreen);
        json pages = json::array();
        int y = 0;
        for (int p = 0; p < 3; ++p) {
            const int height = kHeights[p];
            pages.push_back({{"index", p},
                             {"y", y},
                             {"height", height},
                             {"slices",
                              {{{"source", p}, {"sourceY", 0}, {"sourceHeight", height}, {"destinationY", 0},
                                {"destinationHeight", height}}}}});
            y += height;
        }
        plan_file_ = dir_.write(
            "plan.json", json{{"sourceCount", 3}, {"virtualHeight", y}, {"pageCount", 3}, {"pages", pages}}.dump());
    }

    ProcessResult render(const std::string& output, const std::vector<std::string>& options = {}) const {
        return render_plan(plan_file_, images_, output, options);
    }

    static constexpr int kHeights[3] = {2000, 2400, 1000};
    TempDir dir_;
    std::vector<std::string> images_;
    std::string plan_file_;
};

// Every page at one scale, the largest at which the tall page fits the
// printable area whole: each centred across it, from its top.
TEST_F(UnevenPages, PdfDrawsEveryPageAtOneScaleInsideTheMargins) {
    struct Case {
        std::vector<std::string> options;
        double sheet_width;
        double sheet_height;
        double margin;
    };
    const double a4_width = 595.2756;
    const double a4_height = 841.8898;
    for (const Case& c : {Case{{}, a4_width, a4_height, 14.1732},  // 5 mm on paper unless asked
                          Case{{"--margin", "0"}, a4_width, a4_height, 0},
                          Case{{"--margin", "12.5"}, a4_width, a4_height, 35.4331},
                          Case{{"--page", "a5"}, 419.5276, 595.2756, 14.1732},
                          Case{{"--page", "1000x1400px"}, a4_width, 833.3858, 0},  // none on a screen's sheet
                          Case{{"--page", "1000x1400px", "--margin", "10"}, a4_width, 833.3858, 28.3465}}) {
        std::string name;
        for (const std::string& option : c.options) name += option + " ";
        SCOPED_TRACE(name);
        const std::string pdf = dir_.path() + "/book.pdf";
        const ProcessResult result = render(pdf, joined({"--force"}, c.options));
        ASSERT_EQ(result.exit_status, 0) << result.err;
        const std::vector<Placement> drawn = placements(pdf);
        ASSERT_EQ(drawn.size(), 3u);
        const double scale = drawn[1].height / kHeights[1];
        // The tall page spans the printable height; the width would allow more.
        EXPECT_NEAR(drawn[1].height, c.sheet_height - 2 * c.margin, 0.001);
        EXPECT_NEAR(drawn[1].bottom, c.margin, 0.001);
        EXPECT_GT(drawn[1].left, c.margin);
        for (size_t p = 0; p < drawn.size(); ++p) {
            EXPECT_NEAR(drawn[p].width, 1440 * scale, 0.001) << "page " << p;
            EXPECT_NEAR(drawn[p].height, kHeights[p] * scale, 0.001) << "page " << p;
            EXPECT_NEAR(drawn[p].left, (c.sheet_width - drawn[p].width) / 2, 0.001) << "page " << p;
            EXPECT_NEAR(drawn[p].bottom + drawn[p].height, c.sheet_height - c.margin, 0.001) << "page " << p;
        }
    }

    // As drawn, on the default A4: 7 white rows of margin above every page
    // (5 mm at 36 dots an inch), white beside the tall page and below the
    // short one; the tall page is the source JPEG's own bytes.
    const std::string pdf = dir_.path() + "/a4.pdf";
    ASSERT_EQ(render(pdf).exit_status, 0);
    const Picture first = rasterise(pdf, 1, dir_.path() + "/sheet1");
    const Picture tall = rasterise(pdf, 2, dir_.path() + "/sheet2");
    const Picture last = rasterise(pdf, 3, dir_.path() + "/sheet3");
    ASSERT_EQ(tall.height, 421);
    for (const Picture* sheet : {&first, &tall, &last}) {
        EXPECT_TRUE(row_is(*sheet, 5, kWhite, 0));
        EXPECT_TRUE(pixel_is(*sheet, 149, 9, sheet == &first ? kRed : sheet == &tall ? kBlue : kGreen, 12));
        EXPECT_TRUE(pixel_is(*sheet, 20, 200, kWhite, 0));  // the page's left edge is 26.8 dots in
        EXPECT_TRUE(pixel_is(*sheet, 277, 200, kWhite, 0));
    }
    EXPECT_TRUE(pixel_is(tall, 149, 412, kBlue, 12));
    EXPECT_TRUE(pixel_is(tall, 149, 416, kWhite, 0));
    EXPECT_TRUE(pixel_is(first, 149, 340, kRed, 12));  // 2000 rows of the tall page's 2400: to dot 346
    EXPECT_TRUE(pixel_is(first, 149, 350, kWhite, 0));
    EXPECT_TRUE(pixel_is(last, 149, 170, kGreen, 12));  // to dot 177
    EXPECT_TRUE(pixel_is(last, 149, 185, kWhite, 0));
    const ProcessResult pages = run_tool("qpdf", {"--json", "--json-key=pages", pdf});
    const std::string image = json::parse(pages.out)["pages"][1]["images"][0]["object"];
    const ProcessResult stream =
        run_tool("qpdf", {"--show-object=" + image.substr(0, image.find(' ')), "--raw-stream-data", pdf});
    EXPECT_TRUE(stream.out == file_bytes(images_[1]));
}

// Page files are all one size, the sheet's proportion around the tall page,
// each page at the top, centred across, white elsewhere; they have no margin.
TEST_F(UnevenPages, PageFilesAreAllOneSizeWithWhiteAroundShorterPages) {
    struct Case {
        const char* output;
        std::vector<std::string> options;
        int width;
        int height;
    };
    for (const Case& c : {Case{"png", {}, 1697, 2400}, Case{"jpeg", {"--format", "jpeg"}, 1697, 2400},
                          Case{"book.cbz", {}, 1697, 2400}, Case{"screen", {"--page", "1000x1400px"}, 1714, 2400}}) {
        SCOPED_TRACE(c.output);
        const std::string output = dir_.path() + "/" + c.output;
        const ProcessResult result = render(output, c.options);
        ASSERT_EQ(result.exit_status, 0) << result.err;
        const bool cbz = output.ends_with(".cbz");
        const bool jpeg = cbz || c.options == std::vector<std::string>{"--format", "jpeg"};
        std::vector<Picture> pages;
        for (size_t p = 0; p < 3; ++p) {
            const std::string name = "page-00" + std::to_string(p + 1) + (jpeg ? ".jpg" : ".png");
            pages.push_back(read_picture(cbz ? dir_.write(name, run_tool("unzip", {"-p", output, name}).out)
                                             : output + "/" + name));
        }
        // PNG pages hold the decoded sources exactly, and exact white.
        const int tolerance = jpeg ? 12 : 2;
        const int white_tolerance = jpeg ? 12 : 0;
        const int left = (c.width - 1440) / 2;
        const Rgb colours[3] = {kRed, kBlue, kGreen};
        for (size_t p = 0; p < 3; ++p) {
            SCOPED_TRACE("page " + std::to_string(p + 1));
            ASSERT_EQ(pages[p].width, c.width);
            ASSERT_EQ(pages[p].height, c.height);
            const int rows = kHeights[p];
            for (const int y : {0, rows - 1}) {
                EXPECT_TRUE(pixel_is(pages[p], left + 2, y, colours[p], tolerance)) << "row " << y;
                EXPECT_TRUE(pixel_is(pages[p], left + 1437, y, colours[p], tolerance)) << "row " << y;
                EXPECT_TRUE(pixel_is(pages[p], left - 3, y, kWhite, white_tolerance)) << "row " << y;
                EXPECT_TRUE(pixel_is(pages[p], left + 1442, y, kWhite, white_tolerance)) << "row " << y;
            }
            if (rows < c.height) {
                EXPECT_TRUE(row_is(pages[p], rows + 3, kWhite, white_tolerance));
                EXPECT_TRUE(row_is(pages[p], c.height - 1, kWhite, white_tolerance));
            }
        }
    }
}

// The planner gives a source row that a page boundary cuts to the later page.
// With the boundary exactly at a colour edge in the source, a renderer that
// drew the cut row on the earlier page would show the later colour there.
TEST(CutSourceRow, IsDrawnOnTheLaterPageOnly) {
    const TempDir dir;
    const std::string image = dir.path() + "/narrow.png";
    write_solid(image, 144, 300, kBlue);  // drawn ten times larger
    const ProcessResult placeholder = run_pageplan({image});
    ASSERT_EQ(placeholder.exit_status, 0) << placeholder.err;
    const json plan = json::parse(placeholder.out);
    ASSERT_GE(plan["pageCount"].get<int>(), 2);
    const int first_height = plan["pages"][0]["height"];
    ASSERT_NE(first_height % 10, 0) << "the first page must end inside a source row";
    const int cut_row = plan["pages"][1]["slices"][0]["sourceY"];
    ASSERT_EQ(cut_row, first_height / 10);

    write_bands(image, 144, {{cut_row, kBlue}, {300 - cut_row, kYellow}});
    const ProcessResult planned = run_pageplan({image});
    ASSERT_EQ(planned.out, placeholder.out);
    const std::string plan_file = dir.write("plan.json", planned.out);
    const std::string out = dir.path() + "/pages";
    const ProcessResult result = run_render({"--plan", plan_file, "--output", out, image});
    ASSERT_EQ(result.exit_status, 0) << result.err;

    const Picture first = read_picture(page_file(out, 0));
    const Picture second = read_picture(page_file(out, 1));
    for (const int y : {first_height - 5, first_height - 1}) EXPECT_TRUE(row_is(first, y, kBlue)) << "row " << y;
    for (const int y : {0, 5}) EXPECT_TRUE(row_is(second, y, kYellow)) << "row " << y;
}

// Every format the planner measures is decoded; the animated GIF shows its
// first frame, transparency lies on white, 16-bit grey becomes 8-bit RGB.
TEST(SourceFormats, EachIsDecodedToTheColoursItHolds) {
    const TempDir dir;
    struct Expectation {
        size_t source;
        uint32_t row;
        Rgb colour;
        int tolerance;
    };
    const std::vector<std::string> images = {
        dir.path() + "/a.jpg", dir.path() + "/b.gif",  dir.path() + "/c.bmp",
        dir.path() + "/d.webp", dir.path() + "/e.png", dir.path() + "/f.png",
    };
    write_solid(images[0], 360, 240, kRed);
    write_animated_gif(images[1], 360, 240, {kGreen, kBlue});
    write_solid(images[2], 360, 240, kBlue);
    write_solid(images[3], 360, 240, kYellow);
    write_bands(images[4], 360, {{120, Rgb{0, 0, 0}, 0}, {120, kBlue}});
    write_grey16_png(images[5], 360, 240, 0x8080);
    const std::vector<Expectation> expectations = {
        {0, 120, kRed, 6},   {1, 120, kGreen, 6},  {2, 120, kBlue, 0},           {3, 120, kYellow, 0},
        {4, 60, kWhite, 0},  {4, 180, kBlue, 0},   {5, 120, Rgb{128, 128, 128}, 1},
    };

    std::vector<std::string> plan_arguments = {"--width", "720"};
    plan_arguments.insert(plan_arguments.end(), images.begin(), images.end());
    const ProcessResult planned = run_pageplan(plan_arguments);
    ASSERT_EQ(planned.exit_status, 0) << planned.err;
    const json plan = json::parse(planned.out);
    const std::string plan_file = dir.write("plan.json", planned.out);
    const std::string out = dir.path() + "/pages";
    std::vector<std::string> arguments = {"--width", "720", "--plan", plan_file, "--output", out};
    arguments.insert(arguments.end(), images.begin(), images.end());
    const ProcessResult result = run_render(arguments);
    ASSERT_EQ(result.exit_status, 0) << result.err;
    EXPECT_EQ(result.err, "");

    for (const Expectation& expected : expectations) {
        const Spot spot = locate(plan, expected.source, expected.row);
        const Picture page = read_picture(page_file(out, spot.page));
        EXPECT_TRUE(row_is(page, spot.row, expected.colour, expected.tolerance))
            << images[expected.source] << " row " << expected.row;
    }
}

// Standard input holds a plan only when "--plan -" says so; without --plan
// the renderer plans by itself and never reads it.
TEST(PlanInput, IsReadFromStandardInputOnlyWithADash) {
    const TempDir dir;
    const std::string image = dir.path() + "/red.png";
    write_solid(image, 1440, 1000, kRed);
    const ProcessResult planned = run_pageplan({image});
    ASSERT_EQ(planned.exit_status, 0);
    const std::string plan_file = dir.write("plan.json", planned.out);
    const std::string not_a_plan = dir.write("not-a-plan.txt", "this is no plan");

    struct Case {
        std::vector<std::string> options;
        std::string input;
    };
    for (const Case& c : {Case{{"--plan", "-"}, plan_file}, Case{{}, not_a_plan}}) {
        const std::string out = dir.path() + "/pages" + std::to_string(c.options.size());
        std::vector<std::string> arguments = c.options;
        arguments.insert(arguments.end(), {"--output", out, image});
        const ProcessResult result = run_render_with_input(c.input, arguments);
        ASSERT_EQ(result.exit_status, 0) << result.err;
        EXPECT_EQ(result.out, "");
        EXPECT_EQ(result.err, "");
        const Picture page = read_picture(page_file(out, 0));
        EXPECT_EQ(page.height, 2037);  // A4's proportion at width 1440, white below the image
        EXPECT_TRUE(row_is(page, 500, kRed));
        EXPECT_TRUE(row_is(page, 1500, kWhite, 0));
    }
    // The plan printed from standard input is the plan given, in the planner's bytes.
    const ProcessResult echoed = run_render_with_input(plan_file, {"--plan", "-", "--print-plan", image});
    ASSERT_EQ(echoed.exit_status, 0) << echoed.err;
    EXPECT_EQ(echoed.out, planned.out);
}

// The preview comes with a plan printed, with a given plan and with a render,
// and never changes the plan.
TEST(Preview, IsWrittenBesideWhateverElseTheRunDoes) {
    const TempDir dir;
    std::vector<std::string> images;
    for (int i = 0; i < 3; ++i) {
        images.push_back(dir.path() + "/" + std::to_string(i) + ".png");
        write_stripes(images.back(), 1440, 3000, 400, {kRed, kWhite, kBlue});
    }
    const auto with_images = [&](std::vector<std::string> arguments) {
        arguments.insert(arguments.end(), images.begin(), images.end());
        return arguments;
    };
    const ProcessResult plain = run_render(with_images({"--print-plan"}));
    ASSERT_EQ(plain.exit_status, 0) << plain.err;
    const std::string plan_file = dir.write("plan.json", plain.out);

    struct Case {
        std::vector<std::string> options;
        bool prints;
    };
    for (const Case& c : {Case{{"--print-plan"}, true}, Case{{"--plan", plan_file, "--print-plan"}, true},
                          Case{{"--output", dir.path() + "/book.pdf"}, false}}) {
        const std::string preview = dir.path() + "/preview.png";
        std::filesystem::remove(preview);
        std::vector<std::string> arguments = c.options;
        arguments.insert(arguments.begin(), {"--preview", preview});
        const ProcessResult result = run_render(with_images(arguments));
        ASSERT_EQ(result.exit_status, 0) << result.err;
        EXPECT_EQ(result.out, c.prints ? plain.out : "");
        const Picture picture = read_picture(preview);
        EXPECT_GT(picture.width, 0);
        EXPECT_LE(picture.width, 4096);
        EXPECT_LE(picture.height, 2048);
    }
}

// A hand-made plan may ask for a source's rows above those it has read.
// Sources are read sequentially, so the renderer must open it again.
TEST(SequentialSource, RowsAskedForAgainFromHigherUpAreReadAfresh) {
    const TempDir dir;
    const std::string image = dir.path() + "/two.png";
    write_bands(image, 1440, {{2000, kRed}, {2000, kBlue}});
    auto page = [](int index, int source_y) {
        return json{{"index", index},
                    {"y", index * 2000},
                    {"height", 2000},
                    {"slices",
                     {{{"source", 0}, {"sourceY", source_y}, {"sourceHeight", 2000}, {"destinationY", 0},
                       {"destinationHeight", 2000}}}}};
    };
    const json plan = {{"sourceCount", 1}, {"virtualHeight", 6000}, {"pageCount", 3},
                       {"pages", {page(0, 2000), page(1, 0), page(2, 1000)}}};
    const std::string plan_file = dir.write("plan.json", plan.dump());
    const std::string out = dir.path() + "/pages";
    const ProcessResult result = run_render({"--plan", plan_file, "--output", out, image});
    ASSERT_EQ(result.exit_status, 0) << result.err;

    const Picture first = read_picture(page_file(out, 0));
    const Picture second = read_picture(page_file(out, 1));
    const Picture third = read_picture(page_file(out, 2));
    for (const int y : {0, 1999}) {
        EXPECT_TRUE(row_is(first, y, kBlue)) << "row " << y;
        EXPECT_TRUE(row_is(second, y, kRed)) << "row " << y;
    }
    EXPECT_TRUE(row_is(third, 500, kRed));
    EXPECT_TRUE(row_is(third, 1500, kBlue));
}

// Page files sort by name: past 999 pages the numbers get a fourth digit.
TEST(PageFiles, NumbersGrowADigitPastNineHundredNinetyNinePages) {
    const TempDir dir;
    const std::string image = dir.path() + "/thin.png";
    write_stripes(image, 10, 16500, 7, {kRed, kBlue});  // pages of at most 16 rows at width 10
    const ProcessResult planned = run_pageplan({"--width", "10", image});
    ASSERT_EQ(planned.exit_status, 0) << planned.err;
    const size_t pages = json::parse(planned.out)["pageCount"];
    ASSERT_GE(pages, 1000u);
    const std::string plan_file = dir.write("plan.json", planned.out);
    const std::string out = dir.path() + "/pages";
    const ProcessResult result = run_render({"--width", "10", "--plan", plan_file, "--output", out, image});
    ASSERT_EQ(result.exit_status, 0) << result.err;

    const std::vector<std::string> names = folder_entries(out);
    ASSERT_EQ(names.size(), pages);
    char last[32];
    std::snprintf(last, sizeof last, "page-%04zu.png", pages);
    EXPECT_EQ(names.front(), "page-0001.png");
    EXPECT_EQ(names.back(), last);
}

// Runs the renderer with its standard error on a pseudo-terminal and
// returns what the terminal received.
std::string run_on_terminal(const std::vector<std::string>& arguments, int* exit_status) {
    const int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) {
        ADD_FAILURE() << "no pseudo-terminal";
        return "";
    }
    const pid_t child = start_render(arguments, ptsname(master));
    if (child < 0) {
        close(master);
        ADD_FAILURE() << "cannot start the renderer";
        return "";
    }
    std::string received;
    char buffer[4096];
    for (;;) {
        pollfd ready{master, POLLIN, 0};
        if (poll(&ready, 1, 60000) <= 0) {
            kill(child, SIGKILL);
            break;
        }
        const ssize_t got = read(master, buffer, sizeof buffer);
        if (got <= 0) break;  // EIO once the child's side has closed
        received.append(buffer, static_cast<size_t>(got));
    }
    int status = 0;
    waitpid(child, &status, 0);
    close(master);
    *exit_status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return received;
}

TEST(Progress, ShowsOnATerminalOnceTheWorkTakesAWhileAndIsClearedAtTheEnd) {
    const TempDir dir;
    // 144 x 16000 drawn ten times larger on one thread: about eighty full
    // pages, seconds of work.
    const std::string image = dir.path() + "/narrow.png";
    write_stripes(image, 144, 16000, 100, kStripeColours);
    const ProcessResult planned = run_pageplan({image});
    ASSERT_EQ(planned.exit_status, 0) << planned.err;
    const size_t pages = json::parse(planned.out)["pageCount"];
    const std::string plan_file = dir.write("plan.json", planned.out);

    int status = -1;
    const std::string terminal =
        run_on_terminal({"--jobs", "1", "--plan", plan_file, "--output", dir.path() + "/book.pdf", image}, &status);
    EXPECT_EQ(status, 0) << terminal;
    const std::string last = "\rpage " + std::to_string(pages) + " of " + std::to_string(pages);
    EXPECT_NE(terminal.find(last), std::string::npos) << terminal;
    EXPECT_EQ(terminal.find('\n'), std::string::npos) << terminal;
    ASSERT_FALSE(terminal.empty());
    EXPECT_EQ(terminal.back(), '\r');  // the line is blanked out, the cursor back at its start
}


// A folder is its images in natural order: --list shows them, and the pages
// are those of the files given one by one in that order.
TEST(FolderInput, IsDrawnAsItsImagesInNaturalOrder) {
    const TempDir dir;
    const std::string folder = dir.path() + "/chapter";
    ASSERT_EQ(mkdir(folder.c_str(), 0777), 0);
    write_solid(folder + "/10.png", 1440, 900, kRed);
    write_solid(folder + "/2.png", 1440, 900, kBlue);
    write_solid(folder + "/1.png", 1440, 900, kGreen);
    dir.write("chapter/notes.txt", "not an image");

    const ProcessResult listed = run_render({"--list", folder});
    ASSERT_EQ(listed.exit_status, 0) << listed.err;
    EXPECT_EQ(listed.out, folder + "/1.png\n" + folder + "/2.png\n" + folder + "/10.png\n");
    EXPECT_EQ(listed.err, "");

    const std::string from_folder = dir.path() + "/folder.pdf";
    const std::string from_files = dir.path() + "/files.pdf";
    // One title for both: without it each is named after its first input.
    ASSERT_EQ(run_render({"--title", "chapter", "--output", from_folder, folder}).exit_status, 0);
    ASSERT_EQ(run_render({"--title", "chapter", "--output", from_files, folder + "/1.png", folder + "/2.png",
                          folder + "/10.png"})
                  .exit_status,
              0);
    EXPECT_TRUE(file_bytes(from_folder) == file_bytes(from_files));
    const Picture first = rasterise(from_folder, 1, dir.path() + "/sheet");
    EXPECT_TRUE(pixel_is(first, 149, 10, kGreen, 12));
}


// A CBZ is read in place as its folder would be: the same images in the
// same order make the same PDF, byte for byte.
TEST(ArchiveInput, IsDrawnAsTheFolderItWasMadeFrom) {
    const TempDir dir;
    const std::string folder = dir.path() + "/chapter";
    ASSERT_EQ(mkdir(folder.c_str(), 0777), 0);
    write_solid(folder + "/10.png", 1440, 900, kRed);
    write_jpeg(folder + "/2.jpg", 1440, 2000, 200, {kBlue, kWhite}, JpegKind::baseline);
    write_solid(folder + "/1.png", 1440, 900, kGreen);
    const std::string cbz = dir.path() + "/chapter.cbz";
    write_zip(cbz, {{"chapter/", ""},
                    {"chapter/10.png", file_bytes(folder + "/10.png")},
                    {"chapter/2.jpg", file_bytes(folder + "/2.jpg")},
                    {"chapter/1.png", file_bytes(folder + "/1.png")},
                    {"__MACOSX/chapter/._1.png", "resource fork"}});

    const ProcessResult listed = run_render({"--list", cbz});
    ASSERT_EQ(listed.exit_status, 0) << listed.err;
    EXPECT_EQ(listed.out, cbz + ":chapter/1.png\n" + cbz + ":chapter/2.jpg\n" + cbz + ":chapter/10.png\n");

    const std::string from_folder = dir.path() + "/folder.pdf";
    const ProcessResult drawn = run_render({"--output", from_folder, folder});
    ASSERT_EQ(drawn.exit_status, 0) << drawn.err;
    const ProcessResult from_archive = run_render({cbz});  // named after it: chapter.pdf
    ASSERT_EQ(from_archive.exit_status, 0) << from_archive.err;
    EXPECT_TRUE(file_bytes(from_folder) == file_bytes(dir.path() + "/chapter.pdf"));

    // A damaged entry is named as ARCHIVE:ENTRY and nothing is written.
    std::string truncated = file_bytes(folder + "/2.jpg");
    truncated.resize(truncated.size() / 2);
    const std::string damaged = dir.path() + "/damaged.zip";
    write_zip(damaged, {{"1.png", file_bytes(folder + "/1.png")}, {"2.jpg", truncated}});
    const ProcessResult failed = run_render({"--output", dir.path() + "/damaged.pdf", damaged});
    EXPECT_EQ(failed.exit_status, 1);
    EXPECT_EQ(failed.err.rfind("Cannot load " + damaged + ":2.jpg: ", 0), 0u) << failed.err;
    EXPECT_EQ(std::count(failed.err.begin(), failed.err.end(), '\n'), 1) << failed.err;
    EXPECT_FALSE(exists(dir.path() + "/damaged.pdf"));
}

// A CBR and a CB7 are read once and drawn as their folder: the same PDF,
// byte for byte, whether their entries are held in memory or, past a
// quarter of the memory limit (18 MiB of 72), spilled to disk: the second
// BMP of 10 MB is.
TEST(ArchiveInput, ReadAheadIsDrawnAsTheFolderItWasMadeFrom) {
    const TempDir dir;
    const std::string folder = dir.path() + "/chapter";
    ASSERT_EQ(mkdir(folder.c_str(), 0777), 0);
    write_solid(folder + "/10.bmp", 720, 4800, kRed);
    write_jpeg(folder + "/2.jpg", 720, 1000, 200, {kBlue, kWhite}, JpegKind::baseline);
    write_stripes(folder + "/1.bmp", 720, 4800, 40, {kGreen, kWhite});
    const std::vector<std::string> names = {"10.bmp", "2.jpg", "1.bmp"};
    std::vector<RarEntry> entries;
    for (const std::string& name : names) entries.push_back({"chapter/" + name, file_bytes(folder + "/" + name)});
    const std::string cbr = dir.path() + "/chapter.cbr";
    write_rar5(cbr, entries);
    const std::string cb7 = dir.path() + "/chapter.cb7";
    write_7z(cb7, folder, names);

    const std::string from_folder = dir.path() + "/folder.pdf";
    const ProcessResult drawn = run_render({"--output", from_folder, folder});
    ASSERT_EQ(drawn.exit_status, 0) << drawn.err;
    const std::string expected = file_bytes(from_folder);
    for (const std::string& archive : {cbr, cb7}) {
        for (const std::vector<std::string>& limit : {std::vector<std::string>{}, {"--memory-limit", "72M"}}) {
            SCOPED_TRACE(archive + (limit.empty() ? "" : " --memory-limit 72M"));
            const std::string pdf = dir.path() + "/from-archive.pdf";
            std::vector<std::string> arguments = limit;
            for (const std::string& more : {std::string("--force"), std::string("--output"), pdf, archive}) {
                arguments.push_back(more);
            }
            const ProcessResult from_archive = run_render(arguments);
            ASSERT_EQ(from_archive.exit_status, 0) << from_archive.err;
            EXPECT_TRUE(file_bytes(pdf) == expected);
        }
    }
    const ProcessResult listed = run_render({"--list", cb7});
    EXPECT_EQ(listed.out, cb7 + ":1.bmp\n" + cb7 + ":2.jpg\n" + cb7 + ":10.bmp\n");
}

// A photo is drawn upright as its EXIF orientation says, planned with its
// upright size; a plan made from the stored size draws it as stored.
TEST(ExifOrientation, TurnsAndMirrorsTheImageUpright) {
    const TempDir dir;
    const Rgb kYellow{255, 255, 0};
    const std::vector<Rgb> stored = {kRed, kGreen, kBlue, kYellow};  // top left, top right, bottom left, bottom right
    struct Case {
        int orientation;
        std::vector<Rgb> upright;
    };
    const Case cases[] = {
        {1, {kRed, kGreen, kBlue, kYellow}}, {2, {kGreen, kRed, kYellow, kBlue}},
        {3, {kYellow, kBlue, kGreen, kRed}}, {4, {kBlue, kYellow, kRed, kGreen}},
        {5, {kRed, kBlue, kGreen, kYellow}}, {6, {kBlue, kRed, kYellow, kGreen}},
        {7, {kYellow, kGreen, kBlue, kRed}}, {8, {kGreen, kYellow, kRed, kBlue}},
    };
    // The quadrants of an image `width` wide drawn at the top of page 1,
    // centred across it: a photo taller than the sheet's proportion lies on
    // a wider page.
    const auto quadrants = [](const Picture& page, int width, int height) {
        const int left = (page.width - width) / 2;
        return std::vector<Rgb>{page.at(left + width / 4, height / 4), page.at(left + 3 * width / 4, height / 4),
                                page.at(left + width / 4, 3 * height / 4),
                                page.at(left + 3 * width / 4, 3 * height / 4)};
    };
    const auto near = [](const std::vector<Rgb>& have, const std::vector<Rgb>& want) {
        for (size_t i = 0; i < want.size(); ++i) {
            if (std::abs(have[i].r - want[i].r) > 12 || std::abs(have[i].g - want[i].g) > 12 ||
                std::abs(have[i].b - want[i].b) > 12) {
                return false;
            }
        }
        return true;
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("orientation " + std::to_string(c.orientation));
        const std::string image = dir.path() + "/photo" + std::to_string(c.orientation) + ".jpg";
        write_oriented_jpeg(image, 600, 400, stored, c.orientation);
        const bool turned = c.orientation >= 5;
        const int upright_width = turned ? 400 : 600;
        const int upright_height = turned ? 600 : 400;

        const ProcessResult planned = run_render({"--print-plan", image});
        ASSERT_EQ(planned.exit_status, 0) << planned.err;
        EXPECT_EQ(json::parse(planned.out)["virtualHeight"].get<int>(), upright_height);  // at its own width

        const std::string pages = dir.path() + "/pages" + std::to_string(c.orientation);
        const ProcessResult drawn = run_render({"--output", pages, image});
        ASSERT_EQ(drawn.exit_status, 0) << drawn.err;
        const Picture page = read_picture(page_file(pages, 0));
        ASSERT_EQ(page.width, turned ? 424 : 600);  // 400 x 600 on A4's proportion: 424 x 600
        EXPECT_TRUE(near(quadrants(page, upright_width, upright_height), c.upright));
    }

    // The planner reads headers only: its plan fits the photo as stored.
    const std::string sideways = dir.path() + "/photo6.jpg";
    const ProcessResult plan = run_pageplan({"--width", "600", sideways});
    ASSERT_EQ(plan.exit_status, 0) << plan.err;
    const std::string pages = dir.path() + "/as-stored";
    const ProcessResult drawn = render_plan(dir.write("plan.json", plan.out), {sideways}, pages, {});
    ASSERT_EQ(drawn.exit_status, 0) << drawn.err;
    const Picture page = read_picture(page_file(pages, 0));
    ASSERT_EQ(page.width, 600);
    EXPECT_TRUE(near(quadrants(page, 600, 400), stored));
}

// Without --output the PDF is named after the first input, beside it.
TEST(DefaultOutput, IsAPdfNamedAfterTheFirstInput) {
    const TempDir dir;
    const std::string folder = dir.path() + "/chapter";
    ASSERT_EQ(mkdir(folder.c_str(), 0777), 0);
    write_solid(folder + "/01.png", 200, 300, kRed);
    ASSERT_EQ(run_render({folder + "/"}).exit_status, 0);
    EXPECT_TRUE(exists(dir.path() + "/chapter.pdf"));
    ASSERT_EQ(run_render({folder + "/01.png"}).exit_status, 0);
    EXPECT_TRUE(exists(folder + "/01.pdf"));

    const ProcessResult version = run_render({"--version"});
    EXPECT_EQ(version.exit_status, 0);
    EXPECT_TRUE(std::regex_match(version.out, std::regex("pageplan-render [0-9]+\\.[0-9]+\\.[0-9]+\n"))) << version.out;
}

// An earlier output is kept unless --force, and then replaced only by a
// complete new one: a PDF whole, a folder's page files all together, with
// the user's other files left alone.
TEST(ExistingOutput, IsReplacedOnlyWithForceAndOnlyWhenTheNewOneIsComplete) {
    const TempDir dir;
    std::vector<std::string> four;
    for (int i = 1; i <= 4; ++i) {
        four.push_back(dir.path() + "/long-" + std::to_string(i) + ".png");
        write_solid(four.back(), 1440, 2000, kBlue);
    }
    const std::string short_image = dir.path() + "/short.png";
    write_solid(short_image, 1440, 1000, kGreen);
    // Measured fine, fails while drawn: after the new output was begun.
    const std::string broken = dir.path() + "/broken.png";
    write_stripes(broken, 1440, 3000, 40, kStripeColours);
    const std::string whole = file_bytes(broken);
    dir.write("broken.png", whole.substr(0, whole.size() / 3));

    for (const std::string& output : {dir.path() + "/book.pdf", dir.path() + "/pages", dir.path() + "/book.cbz"}) {
        std::vector<std::string> first = {"--output", output};
        first.insert(first.end(), four.begin(), four.end());
        ASSERT_EQ(run_render(first).exit_status, 0) << output;
        const bool folder = output.back() == 's';
        if (folder) dir.write("pages/notes.txt", "the user's own");
        const auto snapshot = [&] {
            std::string all;
            for (const std::string& name : folder ? folder_entries(output) : std::vector<std::string>{""}) {
                all += name + "=" + file_bytes(folder ? output + "/" + name : output) + ";";
            }
            return all;
        };
        const std::string before = snapshot();
        const std::vector<std::string> entries = folder_entries(dir.path());

        const ProcessResult refused = run_render({"--output", output, short_image});
        EXPECT_EQ(refused.exit_status, 1);
        EXPECT_EQ(refused.err, "Cannot write " + output + ": it exists (--force replaces it)\n");
        EXPECT_EQ(snapshot(), before);

        const ProcessResult failed = run_render({"--force", "--output", output, short_image, broken});
        EXPECT_EQ(failed.exit_status, 1);
        EXPECT_EQ(snapshot(), before) << failed.err;

        ASSERT_EQ(run_render({"--force", "--output", output, short_image}).exit_status, 0);
        if (folder) {
            EXPECT_EQ(folder_entries(output), (std::vector<std::string>{"notes.txt", "page-001.png"}));
            EXPECT_EQ(file_bytes(output + "/notes.txt"), "the user's own");
        } else if (output.back() == 'z') {
            const ProcessResult listed = run_tool("unzip", {"-Z1", output});
            EXPECT_EQ(listed.out, "page-001.jpg\nComicInfo.xml\n");
        } else {
            const ProcessResult info = run_tool("pdfinfo", {output});
            EXPECT_TRUE(std::regex_search(info.out, std::regex("\nPages: +1\n"))) << info.out;
        }
        EXPECT_EQ(folder_entries(dir.path()), entries);  // no temporary file left
    }
}


// --format jpeg: the folder gets JPEG page files at the quality asked for.
// A CBZ holds the pages a JPEG folder would, byte for byte, under names
// that sort in page order, and a ComicInfo.xml that names the program and
// counts them.
TEST(ComicBookArchive, HoldsTheJpegPagesInOrderAndTheirCount) {
    const TempDir dir;
    std::vector<std::string> images;
    for (int i = 0; i < 3; ++i) {
        images.push_back(dir.path() + "/" + std::to_string(i) + ".png");
        write_bands(images.back(), 1440, {{1500, kRed}, {1500, i == 1 ? kGreen : kBlue}});
    }
    const std::string folder = dir.path() + "/pages";
    const std::string cbz = dir.path() + "/book.cbz";
    for (const std::vector<std::string>& output :
         {std::vector<std::string>{"--format", "jpeg", "--quality", "80", "--output", folder},
          std::vector<std::string>{"--quality", "80", "--output", cbz}}) {
        std::vector<std::string> arguments = output;
        arguments.insert(arguments.end(), images.begin(), images.end());
        const ProcessResult result = run_render(arguments);
        ASSERT_EQ(result.exit_status, 0) << result.err;
    }
    const std::vector<std::string> pages = folder_entries(folder);
    ASSERT_GT(pages.size(), 3u);
    std::string names;
    for (const std::string& page : pages) names += page + "\n";
    const ProcessResult listed = run_tool("unzip", {"-Z1", cbz});
    ASSERT_EQ(listed.exit_status, 0) << listed.err;
    EXPECT_EQ(listed.out, names + "ComicInfo.xml\n");
    for (const std::string& page : pages) {
        const ProcessResult entry = run_tool("unzip", {"-p", cbz, page});
        EXPECT_TRUE(entry.out == file_bytes(folder + "/" + page)) << page;
    }
    const ProcessResult info = run_tool("unzip", {"-p", cbz, "ComicInfo.xml"});
    EXPECT_NE(info.out.find("  <Notes>Made by pageplan-render " PAGEPLAN_VERSION "</Notes>\n  <PageCount>" +
                            std::to_string(pages.size()) + "</PageCount>"),
              std::string::npos)
        << info.out;
    EXPECT_EQ(run_tool("unzip", {"-tq", cbz}).exit_status, 0);
}

// The book's title, series, volume, number and direction, from the inputs'
// names and --rtl, in each output that carries them; chapters are the
// EPUB's navigation.
TEST(BookMetadata, EachOutputCarriesTheTitleSeriesAndDirection) {
    const TempDir dir;
    std::vector<std::string> chapters;
    for (const char* name : {"Series Name v03 c012", "Series Name v03 c013"}) {
        chapters.push_back(dir.path() + "/" + name);
        ASSERT_EQ(mkdir(chapters.back().c_str(), 0777), 0);
        write_bands(chapters.back() + "/1.png", 1440, {{1500, kRed}, {1500, kBlue}});
    }
    const auto render_to = [&](const std::string& name, std::vector<std::string> arguments) {
        const std::string output = dir.path() + "/" + name;
        arguments.insert(arguments.end(), {"--output", output});
        arguments.insert(arguments.end(), chapters.begin(), chapters.end());
        const ProcessResult result = run_render(arguments);
        EXPECT_EQ(result.exit_status, 0) << result.err;
        return output;
    };
    const std::string pdf = render_to("book.pdf", {"--rtl"});
    EXPECT_NE(run_tool("pdfinfo", {pdf}).out.find("Title:           Series Name v03 c012\n"), std::string::npos);
    const ProcessResult json = run_tool("qpdf", {"--json", pdf});
    EXPECT_TRUE(std::regex_search(json.out, std::regex(R"re("/ViewerPreferences": \{\s*"/Direction": "/R2L")re")));
    EXPECT_EQ(run_tool("qpdf", {"--json", render_to("plain.pdf", {})}).out.find("/Direction"), std::string::npos);

    // Two chapters of one volume: no one number; the title as given.
    const std::string cbz = render_to("book.cbz", {"--rtl", "--title", "Tom & Jerry"});
    EXPECT_NE(run_tool("unzip", {"-p", cbz, "ComicInfo.xml"})
                  .out.find("  <Title>Tom &amp; Jerry</Title>\n  <Series>Series Name</Series>\n  <Volume>3</Volume>\n"
                            "  <Notes>Made by pageplan-render " PAGEPLAN_VERSION "</Notes>\n"
                            "  <PageCount>4</PageCount>\n"
                            "  <Manga>YesAndRightToLeft</Manga>\n</ComicInfo>\n"),
              std::string::npos);
    chapters.pop_back();
    const std::string one = render_to("one.cbz", {});
    const std::string info = run_tool("unzip", {"-p", one, "ComicInfo.xml"}).out;
    EXPECT_NE(info.find("<Series>Series Name</Series>\n  <Number>12</Number>\n  <Volume>3</Volume>\n"),
              std::string::npos)
        << info;
    EXPECT_EQ(info.find("<Manga>"), std::string::npos) << info;
}

// An EPUB of two folders: one navigation entry per chapter at its first
// page, pages right to left, and the same book from one thread or several.
TEST(EpubOutput, ChaptersAreItsNavigationAndThreadsChangeNoByte) {
    const TempDir dir;
    std::vector<std::string> arguments{"--rtl"};
    for (const char* name : {"first", "second"}) {
        const std::string folder = dir.path() + "/" + name;
        ASSERT_EQ(mkdir(folder.c_str(), 0777), 0);
        write_bands(folder + "/1.png", 1440, {{1500, kRed}, {1500, kBlue}});
        arguments.push_back(folder);
    }
    std::vector<std::string> books;
    for (const char* jobs : {"1", "4"}) {
        books.push_back(dir.path() + "/book" + jobs + ".epub");
        std::vector<std::string> run_arguments{"--jobs", jobs, "--output", books.back()};
        run_arguments.insert(run_arguments.end(), arguments.begin(), arguments.end());
        const ProcessResult result = run_render(run_arguments);
        ASSERT_EQ(result.exit_status, 0) << result.err;
    }
    EXPECT_TRUE(file_bytes(books[0]) == file_bytes(books[1]));
    const std::string nav = run_tool("unzip", {"-p", books[0], "OEBPS/nav.xhtml"}).out;
    EXPECT_NE(nav.find("<li><a href=\"pages/page-001.xhtml\">first</a></li>\n"
                       "      <li><a href=\"pages/page-003.xhtml\">second</a></li>\n    </ol>"),
              std::string::npos)
        << nav;
    const std::string package = run_tool("unzip", {"-p", books[0], "OEBPS/content.opf"}).out;
    EXPECT_NE(package.find("<dc:title>first</dc:title>"), std::string::npos) << package;
    EXPECT_NE(package.find("<spine page-progression-direction=\"rtl\">"), std::string::npos) << package;
    ProcessResult checked;
    if (!run_epubcheck(books[0], &checked)) GTEST_SKIP() << "epubcheck is not installed (Debian package epubcheck)";
    EXPECT_EQ(checked.exit_status, 0) << checked.out << checked.err;
}

TEST(PageFiles, AreJpegWhenAskedAtTheQualityAsked) {
    const TempDir dir;
    const std::string image = dir.path() + "/a.png";
    write_bands(image, 1440, {{1000, kRed}, {1000, kBlue}});
    std::vector<size_t> sizes;
    for (const char* quality : {"30", "95"}) {
        const std::string out = dir.path() + "/q" + quality;
        const ProcessResult result = run_render({"--format", "jpeg", "--quality", quality, "--output", out, image});
        ASSERT_EQ(result.exit_status, 0) << result.err;
        EXPECT_EQ(folder_entries(out), std::vector<std::string>{"page-001.jpg"});
        const std::string bytes = file_bytes(out + "/page-001.jpg");
        ASSERT_GT(bytes.size(), 2u);
        EXPECT_EQ(bytes.substr(0, 2), "\xFF\xD8");
        const Picture page = read_picture(out + "/page-001.jpg");
        EXPECT_TRUE(row_is(page, 500, kRed, 12));
        EXPECT_TRUE(row_is(page, 1500, kBlue, 12));
        sizes.push_back(bytes.size());
    }
    EXPECT_LT(sizes[0], sizes[1]);
}


// Several folders are chapters: the PDF gets a bookmark for each, at the
// page where its first image begins; one folder alone gets none.
TEST(FolderInput, SeveralFoldersGetABookmarkEach) {
    const TempDir dir;
    for (const char* chapter : {"ch1", "ch2"}) ASSERT_EQ(mkdir((dir.path() + "/" + chapter).c_str(), 0777), 0);
    for (const char* name : {"ch1/1.png", "ch1/2.png", "ch1/3.png", "ch2/1.png", "ch2/2.png"}) {
        write_solid(dir.path() + "/" + name, 1440, 2000, kBlue);
    }
    const auto outlines = [&](const std::vector<std::string>& inputs) {
        const std::string pdf = dir.path() + "/book.pdf";
        std::vector<std::string> arguments = {"--force", "--output", pdf};
        arguments.insert(arguments.end(), inputs.begin(), inputs.end());
        const ProcessResult result = run_render(arguments);
        EXPECT_EQ(result.exit_status, 0) << result.err;
        return pdf_outlines(pdf);
    };
    using Items = std::vector<std::pair<std::string, int>>;
    EXPECT_EQ(outlines({dir.path() + "/ch1/", dir.path() + "/ch2"}), (Items{{"ch1", 1}, {"ch2", 4}}));
    // An archive is a chapter too, named without its extension.
    write_zip(dir.path() + "/Chapter 3.cbz", {{"1.png", file_bytes(dir.path() + "/ch2/1.png")}});
    EXPECT_EQ(outlines({dir.path() + "/ch2", dir.path() + "/Chapter 3.cbz"}), (Items{{"ch2", 1}, {"Chapter 3", 3}}));
    EXPECT_EQ(outlines({dir.path() + "/ch2"}), Items{});
}


// --page sets both the pages' proportion and the PDF's sheet.
TEST(PageSize, SetsThePagesProportionAndTheSheet) {
    const TempDir dir;
    const std::string image = dir.path() + "/tall.png";
    write_stripes(image, 1440, 8000, 500, kStripeColours);
    struct Case {
        const char* page;
        int ideal_height;  // where a page of one tall image ends
        const char* sheet;
    };
    for (const Case& c : {Case{"a4", 2037, "595.276 x 841.89"}, Case{"letter", 1864, "612 x 792"},
                          Case{"a5", 2043, "419.528 x 595.276"}, Case{"215.9x279.4mm", 1864, "612 x 792"},
                          Case{"1072x1448px", 1945, "595.276 x 804.067"}}) {
        const ProcessResult planned = run_render({"--page", c.page, "--cuts", "headers", "--print-plan", image});
        ASSERT_EQ(planned.exit_status, 0) << planned.err;
        EXPECT_EQ(json::parse(planned.out)["pages"][0]["height"].get<int>(), c.ideal_height) << c.page;

        const std::string pdf = dir.path() + "/book.pdf";
        ASSERT_EQ(run_render({"--force", "--page", c.page, "--output", pdf, image}).exit_status, 0);
        const ProcessResult info = run_tool("pdfinfo", {pdf});
        EXPECT_NE(info.out.find(std::string("Page size:       ") + c.sheet + " pts"), std::string::npos)
            << c.page << "\n" << info.out;
    }
}

}  // namespace
