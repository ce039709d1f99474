// Double-page spreads drawn: split into halves in reading order, turned a
// quarter, or kept, by default as the page kind says; a plan printed with
// split spreads draws again as printed.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/render/support/render_test_support.h"

namespace {

using namespace render_testing;
using json = nlohmann::json;

bool near(const Rgb& have, const Rgb& want) {
    return std::abs(have.r - want.r) <= 12 && std::abs(have.g - want.g) <= 12 && std::abs(have.b - want.b) <= 12;
}

// A chapter folder: a green page, a spread red on its left and blue on its
// right (a JPEG, as spreads mostly are), a yellow page; pages 300 x 400.
class Spread : public ::testing::Test {
protected:
    void SetUp() override {
        chapter_ = dir_.path() + "/chapter";
        std::filesystem::create_directory(chapter_);
        write_solid(chapter_ + "/01.png", 300, 400, kGreen);
        write_oriented_jpeg(chapter_ + "/02.jpg", 600, 400, {kRed, kBlue, kRed, kBlue}, 1);
        write_solid(chapter_ + "/03.png", 300, 400, kYellow);
    }

    // The chapter drawn into page files with `options`; their count.
    size_t draw(const std::vector<std::string>& options, const std::string& name) {
        const std::string pages = dir_.path() + "/" + name;
        const ProcessResult drawn = run_render(joined(joined(options, {"--output", pages}), {chapter_}));
        EXPECT_EQ(drawn.exit_status, 0) << drawn.err;
        return folder_entries(pages).size();
    }

    Picture page(const std::string& name, size_t index) { return read_picture(page_file(dir_.path() + "/" + name, index)); }

    TempDir dir_;
    std::string chapter_;
};

// Each half is a page of its own, the left first unless the book reads
// right to left; no column of the other half shows on either.
TEST_F(Spread, SplitIntoHalvesInReadingOrder) {
    struct Case {
        std::vector<std::string> options;
        Rgb first;
        Rgb second;
    };
    const Case cases[] = {
        {{"--page", "300x400px"}, kRed, kBlue},
        {{"--page", "300x400px", "--rtl"}, kBlue, kRed},
        {{"--spreads", "split"}, kRed, kBlue},  // asked for on paper too
    };
    int run = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.options.front() + " " + c.options.back());
        const std::string name = "split" + std::to_string(run++);
        ASSERT_EQ(draw(c.options, name), 4u);
        // Page files of the sheet's proportion: 300 x 424 on A4, the pages
        // at their top.
        const Picture before = page(name, 0);
        ASSERT_EQ(before.width, 300);
        ASSERT_GE(before.height, 400);
        EXPECT_TRUE(pixel_is(before, 150, 200, kGreen));
        for (const auto& [index, colour] : {std::pair<size_t, Rgb>{1, c.first}, std::pair<size_t, Rgb>{2, c.second}}) {
            const Picture half = page(name, index);
            for (const int x : {0, 150, 299}) {
                for (const int y : {0, 200, 399}) {
                    EXPECT_TRUE(near(half.at(x, y), colour)) << "page " << index << " at " << x << ", " << y << ": "
                                                            << half.at(x, y);
                }
            }
        }
        EXPECT_TRUE(pixel_is(page(name, 3), 150, 200, kYellow));
    }
}

// Kept whole by default on paper, or when asked on a screen: one page
// holding both halves side by side.
TEST_F(Spread, KeptWholeOnPaperByDefault) {
    for (const std::vector<std::string>& options :
         {std::vector<std::string>{}, {"--page", "a5"}, {"--page", "300x400px", "--spreads", "keep"}}) {
        SCOPED_TRACE(options.empty() ? "a4" : options.back());
        const std::string name = "kept" + std::to_string(options.size());
        ASSERT_EQ(draw(options, name), 3u);
        // At the pages' width, 300: the spread 300 x 200.
        const Picture whole = page(name, 1);
        ASSERT_EQ(whole.width, 300);
        EXPECT_TRUE(near(whole.at(75, 100), kRed)) << whole.at(75, 100);
        EXPECT_TRUE(near(whole.at(225, 100), kBlue)) << whole.at(225, 100);
        EXPECT_TRUE(near(whole.at(150, 300), kWhite)) << whole.at(150, 300);
    }
}

// Turned a quarter anticlockwise: the spread's top along the page's left
// edge, its right half at the top of the page, so that a reader turning the
// device a quarter clockwise sees it upright. Its EXIF orientation is
// honoured first.
TEST_F(Spread, RotateTurnsItAnticlockwiseAfterItsOrientation) {
    const Rgb kStoredYellow{255, 255, 0};
    const std::vector<Rgb> stored = {kRed, kGreen, kBlue, kStoredYellow};  // top left, top right, bottom left, right
    struct Case {
        int orientation;
        std::vector<Rgb> upright;  // as the EXIF orientation turns the stored quadrants
    };
    const Case cases[] = {
        {1, {kRed, kGreen, kBlue, kStoredYellow}}, {2, {kGreen, kRed, kStoredYellow, kBlue}},
        {3, {kStoredYellow, kBlue, kGreen, kRed}}, {4, {kBlue, kStoredYellow, kRed, kGreen}},
        {5, {kRed, kBlue, kGreen, kStoredYellow}}, {6, {kBlue, kRed, kStoredYellow, kGreen}},
        {7, {kStoredYellow, kGreen, kBlue, kRed}}, {8, {kGreen, kStoredYellow, kRed, kBlue}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("orientation " + std::to_string(c.orientation));
        const bool turned = c.orientation >= 5;  // stored upright as 400 x 600: stored 600 x 400
        write_oriented_jpeg(chapter_ + "/02.jpg", turned ? 400 : 600, turned ? 600 : 400, stored, c.orientation);
        const std::string name = "rotated" + std::to_string(c.orientation);
        ASSERT_EQ(draw({"--page", "300x400px", "--spreads", "rotate"}, name), 3u);
        // 400 x 600 drawn at width 300: 300 x 450, at the top of a page file
        // of the screen's aspect at least 450 rows tall.
        const Picture rotated = page(name, 1);
        ASSERT_GE(rotated.height, 450);
        const int left = (rotated.width - 300) / 2;
        const std::vector<Rgb> quadrants = {rotated.at(left + 75, 112), rotated.at(left + 225, 112),
                                            rotated.at(left + 75, 337), rotated.at(left + 225, 337)};
        // Anticlockwise: the top right comes to the top left, the bottom
        // right to the top right, and so on.
        const std::vector<Rgb> expected = {c.upright[1], c.upright[3], c.upright[0], c.upright[2]};
        for (size_t q = 0; q < 4; ++q) EXPECT_TRUE(near(quadrants[q], expected[q])) << q << ": " << quadrants[q];
    }
}

// The printed plan names each half as a source of its own; drawn again with
// the same page it gives the same pages. Without --spreads, pageplan's plan
// of the images as given draws the spread whole.
TEST_F(Spread, APrintedPlanDrawsAgainAsPrinted) {
    const std::vector<std::string> screen = {"--page", "300x400px"};
    const ProcessResult printed = run_render(joined(joined(screen, {"--print-plan"}), {chapter_}));
    ASSERT_EQ(printed.exit_status, 0) << printed.err;
    const json plan = json::parse(printed.out);
    EXPECT_EQ(plan["sourceCount"], 4);
    EXPECT_EQ(plan["pageCount"], 4);
    ASSERT_EQ(draw(screen, "planned"), 4u);
    const std::string again = dir_.path() + "/again";
    const ProcessResult drawn =
        run_render(joined(joined(screen, {"--plan", dir_.write("plan.json", printed.out), "--output", again}),
                          {chapter_}));
    ASSERT_EQ(drawn.exit_status, 0) << drawn.err;
    for (size_t p = 0; p < 4; ++p) {
        EXPECT_EQ(file_bytes(page_file(again, p)), file_bytes(page_file(dir_.path() + "/planned", p))) << p;
    }

    const std::vector<std::string> images = {chapter_ + "/01.png", chapter_ + "/02.jpg", chapter_ + "/03.png"};
    const ProcessResult headers = run_pageplan(joined({"--width", "300"}, images));
    ASSERT_EQ(headers.exit_status, 0) << headers.err;
    const std::string whole = dir_.path() + "/whole";
    const ProcessResult kept =
        run_render(joined(joined(screen, {"--plan", dir_.write("pageplan.json", headers.out), "--output", whole}),
                          images));
    ASSERT_EQ(kept.exit_status, 0) << kept.err;
    const Picture spread = read_picture(page_file(whole, 1));
    EXPECT_TRUE(near(spread.at(spread.width / 4, 75), kRed)) << spread.at(spread.width / 4, 75);
    EXPECT_TRUE(near(spread.at(3 * spread.width / 4, 75), kBlue)) << spread.at(3 * spread.width / 4, 75);
}

}  // namespace
