// Runs the cross-built pageplan-render.exe under Wine on chapters made here,
// and checks what it writes with the build machine's own tools and against
// the Linux build of the same program: a plan must be the Linux plan byte for
// byte (with CR LF line ends), and the pages it draws the same pixels. Where
// Windows differs, in the names it keeps for devices, its path lengths, its
// case-blind names and its consoles, the program must too.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "tests/render/support/bmp_layout.h"
#include "tests/render/support/chapter_maker.h"
#include "tests/render/support/render_test_support.h"
#include "tests/support/test_support.h"
#include "tests/windows/wine_support.h"

namespace {

namespace fs = std::filesystem;
using render_testing::Picture;
using testing_support::ProcessResult;
using testing_support::TempDir;
using wine_testing::with_crlf;

const std::string kWine = PAGEPLAN_WINE;
const std::string kWineServer = PAGEPLAN_WINESERVER;
// The programs as built, unless the environment names others (the ones
// unpacked from the release zip, say).
std::string program(const char* variable, const char* built) {
    const char* given = std::getenv(variable);
    return given != nullptr && *given != '\0' ? given : built;
}
const std::string kRender = program("PAGEPLAN_TEST_RENDER_EXE", PAGEPLAN_RENDER_EXE);
const std::string kPlanner = program("PAGEPLAN_TEST_EXE", PAGEPLAN_EXE);
const std::string kCtrlLauncher = PAGEPLAN_CTRL_LAUNCHER;
const std::string kConsoleLauncher = PAGEPLAN_CONSOLE_LAUNCHER;

class WineSession : public ::testing::Environment {
public:
    void SetUp() override { wine_testing::start_wine_session(kWine, kWineServer, {kRender, "--version"}); }
};
[[maybe_unused]] const auto* const kWineSession = ::testing::AddGlobalTestEnvironment(new WineSession);

ProcessResult run_exe(const std::string& exe, const std::vector<std::string>& arguments) {
    std::vector<std::string> argv = {kWine, exe};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    ProcessResult result = testing_support::run_process(kWine, argv);
    // Wine 8 loses a client now and then after a long session (the Unix
    // process ended by a signal, or a failure with not a word, which the
    // programs never end with): such a run is Wine's, and is made once more.
    // A failure of the program's own shows again.
    const bool lost = result.exit_status == -1 || (result.exit_status != 0 && result.err.empty());
    if (!lost) return result;
    result = testing_support::run_process(kWine, argv);
    // Lost after its output was put in place, which happens only once the
    // output is complete: the run had finished, and what it wrote is for
    // the test to check, as any run's.
    const auto output = std::find(arguments.begin(), arguments.end(), "--output");
    if (result.exit_status == 1 && output != arguments.end() && output + 1 != arguments.end() &&
        result.err == "Cannot write " + *(output + 1) + ": it exists (--force replaces it)\r\n") {
        ProcessResult finished;
        finished.exit_status = 0;
        return finished;
    }
    return result;
}

ProcessResult run_windows_render(const std::vector<std::string>& arguments) { return run_exe(kRender, arguments); }

// A strip chapter of a few PNG files cut in the gutters, and one whose files
// are cut through the art, as webtoons are.
chapter_maker::Chapter make_png_chapter(const std::string& folder, uint64_t seed, bool cut_through_art) {
    fs::create_directories(folder);
    chapter_maker::Rng rng(seed);
    chapter_maker::StripConfig config;
    config.width = 720;
    config.panels = 9;
    config.panel_min_rows = 300;
    config.panel_max_rows = 1100;
    config.gutters = {chapter_maker::Background::white, chapter_maker::Background::black};
    if (cut_through_art) {
        config.file_rows = 1280;
        config.art_across_cuts = true;
    }
    return chapter_maker::write_chapter(folder, {chapter_maker::random_strip(config, rng)},
                                        chapter_maker::Format::png);
}

size_t pdf_pages(const std::string& pdf) {
    const ProcessResult info = render_testing::run_tool("pdfinfo", {pdf});
    const size_t at = info.out.find("Pages:");
    return at == std::string::npos ? 0 : std::stoul(info.out.substr(at + 6));
}

size_t plan_pages(const std::string& plan) { return nlohmann::json::parse(plan).at("pageCount").get<size_t>(); }

std::vector<std::string> sorted_entries(const std::string& folder) { return render_testing::folder_entries(folder); }

std::string name_of(const std::string& path) { return fs::path(path).filename().string(); }

// The names in lower case, sorted: what a case-blind file system tells apart.
std::vector<std::string> folded_entries(const std::string& folder) {
    std::vector<std::string> names = sorted_entries(folder);
    for (std::string& name : names) {
        for (char& c : name) c = c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
    }
    std::sort(names.begin(), names.end());
    return names;
}

// The one name in the folder that is `name` but for case.
std::string entry_named(const std::string& folder, const std::string& name) {
    std::string found;
    for (const std::string& entry : sorted_entries(folder)) {
        if (entry.size() == name.size() &&
            std::equal(entry.begin(), entry.end(), name.begin(), [](char a, char b) {
                return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
            })) {
            EXPECT_EQ(found, "") << "two names for " << name;
            found = entry;
        }
    }
    return folder + "/" + found;
}

// Both programs write the same pages of a chapter: the PDF passes qpdf's
// check and has the plan's pages; the CBZ tests whole and holds a JPEG a page
// and its ComicInfo; the page files have the Linux build's names, sizes and
// pixels.
TEST(WindowsRender, DrawsAChapterToEveryOutput) {
    const TempDir dir;
    const std::string chapter = dir.path() + "/chapter";
    make_png_chapter(chapter, 7, false);
    const ProcessResult plan = run_windows_render({"--print-plan", chapter});
    ASSERT_EQ(plan.exit_status, 0) << plan.err;
    const size_t pages = plan_pages(plan.out);
    ASSERT_GT(pages, 1u);

    const std::string pdf = dir.path() + "/book.pdf";
    const ProcessResult drew_pdf = run_windows_render({"--output", pdf, chapter});
    ASSERT_EQ(drew_pdf.exit_status, 0) << drew_pdf.err;
    EXPECT_EQ(render_testing::run_tool("qpdf", {"--check", pdf}).exit_status, 0);
    EXPECT_EQ(pdf_pages(pdf), pages);

    const std::string cbz = dir.path() + "/book.cbz";
    const ProcessResult drew_cbz = run_windows_render({"--output", cbz, chapter});
    ASSERT_EQ(drew_cbz.exit_status, 0) << drew_cbz.err;
    EXPECT_EQ(render_testing::run_tool("unzip", {"-tq", cbz}).exit_status, 0);
    const ProcessResult listing = render_testing::run_tool("unzip", {"-Z1", cbz});
    EXPECT_EQ(static_cast<size_t>(std::count(listing.out.begin(), listing.out.end(), '\n')), pages + 1);
    EXPECT_NE(listing.out.find("ComicInfo.xml"), std::string::npos);

    const std::string windows_pages = dir.path() + "/pages-windows";
    const std::string linux_pages = dir.path() + "/pages-linux";
    const ProcessResult drew_pages = run_windows_render({"--output", windows_pages, chapter});
    ASSERT_EQ(drew_pages.exit_status, 0) << drew_pages.err;
    ASSERT_EQ(render_testing::run_render({"--output", linux_pages, chapter}).exit_status, 0);
    ASSERT_EQ(sorted_entries(windows_pages), sorted_entries(linux_pages));
    EXPECT_EQ(sorted_entries(windows_pages).size(), pages);
    for (size_t page = 0; page < pages; ++page) {
        const Picture drawn = render_testing::read_picture(render_testing::page_file(windows_pages, page));
        const Picture expected = render_testing::read_picture(render_testing::page_file(linux_pages, page));
        ASSERT_EQ(drawn.width, expected.width) << "page " << page;
        ASSERT_EQ(drawn.height, expected.height) << "page " << page;
        EXPECT_TRUE(drawn.rgb == expected.rgb) << "page " << page << " differs from the Linux build's";
    }
}

// With the cuts taken from the headers the renderer prints the planner's
// plan, and pageplan.exe prints the same bytes.
TEST(WindowsRender, HeaderCutsPrintThePlannersPlan) {
    const TempDir dir;
    const chapter_maker::Chapter chapter = make_png_chapter(dir.path() + "/chapter", 3, false);
    std::vector<std::string> arguments = {"--print-plan", "--cuts", "headers"};
    const std::vector<std::string> images = chapter.paths();
    arguments.insert(arguments.end(), images.begin(), images.end());
    const ProcessResult rendered = run_windows_render(arguments);
    ASSERT_EQ(rendered.exit_status, 0) << rendered.err;
    std::vector<std::string> planner_arguments = {"--width", "720"};
    planner_arguments.insert(planner_arguments.end(), images.begin(), images.end());
    const ProcessResult planned = run_exe(kPlanner, planner_arguments);
    ASSERT_EQ(planned.exit_status, 0) << planned.err;
    EXPECT_EQ(rendered.out, planned.out);
    EXPECT_NE(rendered.out.find("\r\n"), std::string::npos);
}

// Content cuts read decoded pixels; PNG decodes exactly alike everywhere, so
// the plan is the Linux build's byte for byte, for chapters cut in the
// gutters and through the art, and for two chapters given at once.
TEST(WindowsRender, ContentCutsOfPngChaptersAreTheLinuxPlan) {
    const TempDir dir;
    make_png_chapter(dir.path() + "/gutters", 11, false);
    make_png_chapter(dir.path() + "/across", 12, true);
    const std::vector<std::vector<std::string>> cases = {
        {dir.path() + "/gutters"},
        {dir.path() + "/across"},
        {dir.path() + "/gutters", dir.path() + "/across"},
        {"--gap", "0", dir.path() + "/across"},
        {"--page", "1072x1448px", dir.path() + "/gutters"},
    };
    for (const std::vector<std::string>& inputs : cases) {
        std::vector<std::string> arguments = {"--print-plan"};
        arguments.insert(arguments.end(), inputs.begin(), inputs.end());
        const ProcessResult windows = run_windows_render(arguments);
        const ProcessResult linux = render_testing::run_render(arguments);
        ASSERT_EQ(linux.exit_status, 0) << linux.err;
        EXPECT_EQ(windows.exit_status, 0) << windows.err;
        EXPECT_EQ(windows.out, with_crlf(linux.out)) << inputs.back();
        EXPECT_EQ(windows.err, "") << inputs.back();
    }
}

// Names in accented Latin, Japanese and an emoji outside the Basic
// Multilingual Plane, for the images, their folder and the outputs.
TEST(WindowsRender, NonAsciiNamesInAndOut) {
    const TempDir dir;
    const std::string folder = dir.path() + "/chapitre \xC3\xA9t\xC3\xA9";  // chapitre été
    fs::create_directories(folder);
    // In the Linux build's order too.
    const std::vector<std::string> names = {"grin-\xF0\x9F\x98\x80.png",
                                            "\xE3\x83\x9A\xE3\x83\xBC\xE3\x82\xB8 1.png",  // ページ 1
                                            "\xE3\x83\x9A\xE3\x83\xBC\xE3\x82\xB8 2.png"};
    for (size_t i = 0; i < names.size(); ++i) {
        render_testing::write_solid(folder + "/" + names[i], 600, 900, {static_cast<int>(40 * i), 120, 200});
    }
    const ProcessResult listed = run_windows_render({"--list", folder});
    ASSERT_EQ(listed.exit_status, 0) << listed.err;
    // Listed as given, joined by the system's separator.
    EXPECT_EQ(listed.out, with_crlf(folder + "\\" + names[0] + "\n" + folder + "\\" + names[1] + "\n" + folder +
                                    "\\" + names[2] + "\n"));
    const ProcessResult linux_listed = render_testing::run_render({"--list", folder});
    EXPECT_EQ(linux_listed.out, folder + "/" + names[0] + "\n" + folder + "/" + names[1] + "\n" + folder + "/" +
                                    names[2] + "\n");

    const std::string pdf = dir.path() + "/\xE6\x97\xA5\xE6\x9C\xAC-\xF0\x9F\x98\x80.pdf";  // 日本-😀.pdf
    const ProcessResult drew = run_windows_render({"--output", pdf, folder});
    ASSERT_EQ(drew.exit_status, 0) << drew.err;
    EXPECT_EQ(pdf_pages(pdf), 3u);

    // No --output: the PDF is named after the folder, beside it.
    const ProcessResult beside = run_windows_render({folder});
    ASSERT_EQ(beside.exit_status, 0) << beside.err;
    EXPECT_TRUE(render_testing::exists(folder + ".pdf"));

    const std::string pages = dir.path() + "/pages \xC3\xA9t\xC3\xA9";
    ASSERT_EQ(run_windows_render({"--output", pages, folder + "/" + names[0]}).exit_status, 0);
    EXPECT_EQ(sorted_entries(pages), std::vector<std::string>{"page-001.png"});
}

// An existing output is kept without --force and replaced with it; a failed
// run leaves the folder as it was, the earlier output included.
TEST(WindowsRender, OutputsReplacedOnlyWhenAskedAndComplete) {
    const TempDir dir;
    const std::string image = dir.path() + "/a.png";
    render_testing::write_solid(image, 600, 900, {200, 40, 40});
    const std::string pdf = dir.path() + "/book.pdf";
    ASSERT_EQ(run_windows_render({"--output", pdf, image}).exit_status, 0);
    const std::string first = render_testing::file_bytes(pdf);

    const ProcessResult refused = run_windows_render({"--page", "a5", "--output", pdf, image});
    EXPECT_EQ(refused.exit_status, 1);
    EXPECT_EQ(refused.err, with_crlf("Cannot write " + pdf + ": it exists (--force replaces it)\n"));
    EXPECT_EQ(render_testing::file_bytes(pdf), first);

    const std::string damaged = dir.path() + "/damaged.png";
    const std::string whole = render_testing::file_bytes(image);
    dir.write("damaged.png", whole.substr(0, whole.size() / 2));
    const std::vector<std::string> before = sorted_entries(dir.path());
    const ProcessResult failed = run_windows_render({"--force", "--output", pdf, image, damaged});
    EXPECT_EQ(failed.exit_status, 1);
    EXPECT_EQ(failed.err.rfind("Cannot load " + damaged + ": ", 0), 0u) << failed.err;
    EXPECT_EQ(sorted_entries(dir.path()), before);
    EXPECT_EQ(render_testing::file_bytes(pdf), first);

    const ProcessResult replaced = run_windows_render({"--force", "--page", "a5", "--output", pdf, image});
    EXPECT_EQ(replaced.exit_status, 0) << replaced.err;
    EXPECT_NE(render_testing::file_bytes(pdf), first);
    EXPECT_EQ(sorted_entries(dir.path()), before);
}

// Interrupted by Ctrl+C part way through drawing, the run removes its
// temporaries and its lock and leaves no output. (Ctrl+Break and the console
// closed reach the same handler; Wine sends neither.)
TEST(WindowsRender, InterruptedRunLeavesNothing) {
    const TempDir dir;
    const std::string chapter = dir.path() + "/chapter";
    fs::create_directories(chapter);
    for (int i = 1; i <= 40; ++i) {
        char name[16];
        std::snprintf(name, sizeof name, "/%03d.png", i);
        render_testing::write_stripes(chapter + name, 1440, 4000, 7, {{250, 250, 250}, {20, 20, 20}, {200, 30, 30}});
    }
    const std::string pdf = dir.path() + "/book.pdf";
    // Sent once the output's temporary is there: the run is under way.
    const std::string temporary = wine_testing::windows_path(dir.path()) + "\\.book.pdf.*";
    const ProcessResult run = testing_support::run_process(
        kWine, {kWine, kCtrlLauncher, temporary, kRender, "pageplan-render", "--jobs", "2", "--lossless", "--output",
                pdf, chapter});
    EXPECT_EQ(run.err.find("ctrl_launcher:"), std::string::npos) << run.err;
    EXPECT_NE(run.exit_status, 0);
    EXPECT_EQ(sorted_entries(dir.path()), std::vector<std::string>{"chapter"});
}

// Page files drawn by both builds from the same input, into folders named
// after `label` in `dir`: the same names, and each page the same size and
// pixels. Each call needs a label of its own: libvips keeps what it read
// from a file name, and would give it again.
void expect_linux_pages(const std::string& dir, const std::string& label, const std::string& input,
                        const std::vector<std::string>& options = {}) {
    const std::string windows_pages = dir + "/" + label + "-windows";
    const std::string linux_pages = dir + "/" + label + "-linux";
    std::vector<std::string> windows_arguments = options;
    std::vector<std::string> linux_arguments = options;
    for (const std::string& argument : {std::string("--output"), windows_pages, input}) windows_arguments.push_back(argument);
    for (const std::string& argument : {std::string("--output"), linux_pages, input}) linux_arguments.push_back(argument);
    const ProcessResult windows = run_windows_render(windows_arguments);
    const ProcessResult linux = render_testing::run_render(linux_arguments);
    ASSERT_EQ(linux.exit_status, 0) << linux.err;
    ASSERT_EQ(windows.exit_status, 0) << windows.err;
    const std::vector<std::string> names = sorted_entries(windows_pages);
    ASSERT_EQ(names, sorted_entries(linux_pages));
    ASSERT_FALSE(names.empty());
    for (size_t page = 0; page < names.size(); ++page) {
        const Picture drawn = render_testing::read_picture(render_testing::page_file(windows_pages, page));
        const Picture expected = render_testing::read_picture(render_testing::page_file(linux_pages, page));
        ASSERT_EQ(drawn.width, expected.width) << "page " << page;
        ASSERT_EQ(drawn.height, expected.height) << "page " << page;
        EXPECT_TRUE(drawn.rgb == expected.rgb) << "page " << page << " differs from the Linux build's";
    }
}

using render_testing::Bytes;
using Bmp = render_testing::BmpLayout;

// The picture every kind stores: bands of art between plain gutters, so
// that pages end in a gutter, with runs of every length across a row.
constexpr int kBmpWidth = 301;  // rows of every depth padded
constexpr int kBmpHeight = 900;

bool in_gutter(int y) { return y % 150 >= 130; }

// A palette index below `colours`; 0 in the gutters.
uint32_t index_at(int x, int y, uint32_t colours) {
    if (in_gutter(y)) return 0;
    const auto run = static_cast<uint32_t>(1 + (y / 3) % 7);  // runs of 1 to 7 pixels
    return 1 + (static_cast<uint32_t>(x) / run + static_cast<uint32_t>(y) * 5) % (colours - 1);
}

// Eight bits a channel, every value reached over the picture.
uint32_t colour_at(int x, int y) {
    if (in_gutter(y)) return 0xFFFFFF;
    auto v = static_cast<uint32_t>(x * 7919 + y * 104729 + 17);
    v ^= v << 13;
    v ^= v >> 17;
    v ^= v << 5;
    return (v * 2654435761u) >> 8;
}

std::vector<uint32_t> test_palette(uint32_t colours) {
    std::vector<uint32_t> palette = {0xFFFFFF};
    for (uint32_t i = 1; i < colours; ++i) palette.push_back(colour_at(static_cast<int>(i) * 13, static_cast<int>(i)));
    return palette;
}

// Rows in the order stored, each value `bits` wide, each row padded to 4 bytes.
Bytes stored_rows(int bits, bool top_down, const std::function<uint32_t(int, int)>& value) {
    return render_testing::stored_bmp_rows(kBmpWidth, kBmpHeight, bits, [&](int x, int stored) {
        return value(x, top_down ? stored : kBmpHeight - 1 - stored);
    });
}

Bmp palette_bmp(uint16_t bits, bool top_down = false) {
    Bmp bmp;
    bmp.width = kBmpWidth;
    bmp.height = top_down ? -kBmpHeight : kBmpHeight;
    bmp.bits = bits;
    const uint32_t colours = bits == 1 ? 2 : bits == 4 ? 16 : 200;
    bmp.palette = test_palette(colours);
    bmp.colours_used = colours;
    bmp.pixels = stored_rows(bits, top_down, [&](int x, int y) { return index_at(x, y, colours); });
    return bmp;
}

// `channel` turns 0xRRGGBB into a stored pixel.
Bmp direct_bmp(uint16_t bits, uint32_t header, uint32_t compression, std::vector<uint32_t> masks,
               const std::function<uint32_t(uint32_t, int, int)>& channel, bool top_down = false) {
    Bmp bmp;
    bmp.header = header;
    bmp.width = kBmpWidth;
    bmp.height = top_down ? -kBmpHeight : kBmpHeight;
    bmp.bits = bits;
    bmp.compression = compression;
    bmp.masks = std::move(masks);
    bmp.pixels = stored_rows(bits, top_down, [&](int x, int y) { return channel(colour_at(x, y), x, y); });
    return bmp;
}

uint32_t as_555(uint32_t rgb, int, int) { return (rgb >> 9 & 0x7C00) | (rgb >> 6 & 0x03E0) | (rgb >> 3 & 0x001F); }
uint32_t as_565(uint32_t rgb, int, int) { return (rgb >> 8 & 0xF800) | (rgb >> 5 & 0x07E0) | (rgb >> 3 & 0x001F); }
uint32_t as_is(uint32_t rgb, int, int) { return rgb; }
// Alpha from clear to opaque across the width, laid on white when drawn.
uint32_t with_alpha(uint32_t rgb, int x, int) { return rgb | static_cast<uint32_t>(x * 255 / (kBmpWidth - 1)) << 24; }

// Run-length rows bottom-up: runs of two or more, absolute stretches of
// three or more (padded to a 16-bit boundary), single pixels as runs of
// one, an end of line after each row and the end of the bitmap after the
// last. At `skip_row` a delta jumps over 40 pixels and down a row.
Bmp run_length_bmp(uint16_t bits, int skip_row) {
    Bmp bmp;
    bmp.width = kBmpWidth;
    bmp.height = kBmpHeight;
    bmp.bits = bits;
    bmp.compression = bits == 8 ? 1 : 2;
    const uint32_t colours = bits == 8 ? 200 : 16;
    bmp.palette = test_palette(colours);
    bmp.colours_used = colours;
    const auto push = [&](uint32_t byte) { bmp.pixels.push_back(static_cast<uint8_t>(byte & 0xFF)); };
    const auto packed = [&](uint32_t v) { return bits == 8 ? v : v << 4 | v; };
    for (int y = kBmpHeight - 1; y >= 0; --y) {
        int x = 0;
        if (y == skip_row) {
            for (const uint32_t byte : {0u, 2u, 40u, 1u}) push(byte);
            --y;
            x = 40;
        }
        while (x < kBmpWidth) {
            const uint32_t v = index_at(x, y, colours);
            int run = 1;
            while (x + run < kBmpWidth && run < 255 && index_at(x + run, y, colours) == v) ++run;
            if (run >= 2) {
                push(static_cast<uint32_t>(run));
                push(packed(v));
                x += run;
                continue;
            }
            // Pixels up to the next pair of equal ones.
            int count = 1;
            while (x + count < kBmpWidth && count < 254 &&
                   !(x + count + 1 < kBmpWidth && index_at(x + count, y, colours) == index_at(x + count + 1, y, colours))) {
                ++count;
            }
            if (count < 3) {
                for (int i = 0; i < count; ++i) {
                    push(1);
                    push(packed(index_at(x + i, y, colours)));
                }
            } else {
                push(0);
                push(static_cast<uint32_t>(count));
                Bytes literal;
                for (int i = 0; i < count; ++i) {
                    const uint32_t value = index_at(x + i, y, colours);
                    if (bits == 8) {
                        literal.push_back(static_cast<uint8_t>(value));
                    } else if (i % 2 == 0) {
                        literal.push_back(static_cast<uint8_t>(value << 4));
                    } else {
                        literal.back() = static_cast<uint8_t>(literal.back() | value);
                    }
                }
                if (literal.size() % 2 != 0) literal.push_back(0);
                bmp.pixels.insert(bmp.pixels.end(), literal.begin(), literal.end());
            }
            x += count;
        }
        push(0);
        push(y == 0 ? 1 : 0);
    }
    return bmp;
}

// Every kind of BMP the renderer reads, a few hundred pixels each way: the
// Windows build decodes them with the same decoder, reading rows by offset
// through its own file handles, and must draw the Linux build's pages.
TEST(WindowsRender, EveryBmpKindDrawsTheLinuxPages) {
    struct Kind {
        const char* name;
        Bmp bmp;
    };
    Bmp os2 = direct_bmp(24, 12, 0, {}, as_is);
    Bmp os2_palette = palette_bmp(8);
    os2_palette.header = 12;
    const std::vector<Kind> kinds = {
        {"1-bit palette", palette_bmp(1)},
        {"4-bit palette", palette_bmp(4)},
        {"8-bit palette", palette_bmp(8)},
        {"8-bit palette, top-down", palette_bmp(8, true)},
        {"16-bit 5-5-5", direct_bmp(16, 40, 0, {}, as_555)},
        {"16-bit 5-6-5 bit fields", direct_bmp(16, 40, 3, {0xF800, 0x07E0, 0x001F}, as_565)},
        {"24-bit", direct_bmp(24, 40, 0, {}, as_is)},
        {"24-bit, top-down", direct_bmp(24, 40, 0, {}, as_is, true)},
        {"32-bit, no alpha", direct_bmp(32, 40, 0, {}, as_is)},
        {"32-bit with alpha, 108-byte header",
         direct_bmp(32, 108, 3, {0xFF0000, 0xFF00, 0xFF, 0xFF000000}, with_alpha)},
        {"RLE8", run_length_bmp(8, -1)},
        {"RLE8 with a delta", run_length_bmp(8, 400)},
        {"RLE4", run_length_bmp(4, -1)},
        {"OS/2 core header, 24-bit", os2},
        {"OS/2 core header, 8-bit palette", os2_palette},
    };
    const TempDir dir;
    for (const Kind& kind : kinds) {
        SCOPED_TRACE(kind.name);
        const std::string label = "kind-" + std::to_string(&kind - kinds.data());
        const std::string image = dir.write(label + ".bmp", render_testing::bmp_file(kind.bmp));
        expect_linux_pages(dir.path(), label, image);
        // Drawn, not blank: a gutter's white and the art's colours.
        const Picture page =
            render_testing::read_picture(render_testing::page_file(dir.path() + "/" + label + "-windows", 0));
        std::set<uint32_t> seen;
        for (size_t i = 0; i + 2 < page.rgb.size(); i += 3) {
            seen.insert(uint32_t{page.rgb[i]} << 16 | uint32_t{page.rgb[i + 1]} << 8 | page.rgb[i + 2]);
        }
        EXPECT_GE(seen.size(), 2u);
    }
}

// The Wine prefix's temporary folders (GetTempPathW's), as the build machine
// sees them, and the spill files of RAR and 7z entries in them.
std::vector<std::string> wine_temporary_folders() {
    const char* prefix = std::getenv("WINEPREFIX");
    const char* home = std::getenv("HOME");
    const std::string root = prefix != nullptr && *prefix != '\0' ? prefix : std::string(home != nullptr ? home : "") + "/.wine";
    std::vector<std::string> found;
    std::error_code error;
    for (const fs::directory_entry& user : fs::directory_iterator(root + "/drive_c/users", error)) {
        for (const char* temp : {"/AppData/Local/Temp", "/Temp"}) {
            if (fs::is_directory(user.path().string() + temp)) found.push_back(user.path().string() + temp);
        }
    }
    return found;
}

std::vector<std::string> spill_files() {
    std::vector<std::string> spills;
    for (const std::string& folder : wine_temporary_folders()) {
        for (const std::string& name : sorted_entries(folder)) {
            if (name.rfind("pageplan-render-", 0) == 0) spills.push_back(folder + "/" + name);
        }
    }
    return spills;
}

// A chapter of PNG files and two BMPs of 10 MB, as a CB7 and a CBR: read by
// libarchive through a wide path, they draw the Linux build's pages, their
// entries held in memory or, past a quarter of --memory-limit, spilled to
// the temporary folder, which holds no spill file after the run. Then
// Ctrl+C while a larger CB7's entries are spilled: the run ends as Ctrl+C
// ends it, its spill files gone. One test, so that no other run's spill
// files are there to be seen.
TEST(WindowsRender, CbrAndCb7ChaptersDrawTheLinuxPagesAndLeaveNoSpill) {
    const std::vector<std::string> temporary = wine_temporary_folders();
    ASSERT_FALSE(temporary.empty());
    const std::vector<std::string> spills_before = spill_files();
    const TempDir dir;
    const std::string chapter = dir.path() + "/chapter";
    const chapter_maker::Chapter made = make_png_chapter(chapter, 31, false);
    std::vector<std::string> names;
    for (const std::string& path : made.paths()) names.push_back(name_of(path));
    for (const char* bmp : {"900.bmp", "901.bmp"}) {
        render_testing::write_stripes(chapter + "/" + bmp, 720, 4800, 60, {{250, 250, 250}, {30, 60, 200}});
        names.push_back(bmp);
    }
    std::vector<render_testing::RarEntry> entries;
    for (const std::string& name : names) entries.push_back({name, render_testing::file_bytes(chapter + "/" + name)});
    const std::string cbr = dir.path() + "/chapter.cbr";
    render_testing::write_rar5(cbr, entries);
    const std::string cb7 = dir.path() + "/chapter.cb7";
    render_testing::write_7z(cb7, chapter, names);
    expect_linux_pages(dir.path(), "cbr", cbr);
    expect_linux_pages(dir.path(), "cb7", cb7);
    expect_linux_pages(dir.path(), "cbr-spilled", cbr, {"--memory-limit", "80M"});
    expect_linux_pages(dir.path(), "cb7-spilled", cb7, {"--memory-limit", "80M"});
    EXPECT_EQ(spill_files(), spills_before);

    const std::string pages = dir.path() + "/big";
    fs::create_directories(pages);
    std::vector<std::string> big;
    for (int i = 1; i <= 12; ++i) {
        big.push_back(std::to_string(i) + ".bmp");
        render_testing::write_stripes(pages + "/" + big.back(), 720, 4800, 9, {{250, 250, 250}, {20, 20, 20}});
    }
    const std::string big_cb7 = dir.path() + "/big.cb7";
    render_testing::write_7z(big_cb7, pages, big);
    const std::string pattern = wine_testing::windows_path(temporary[0]) + "\\pageplan-render-*";
    const std::string pdf = dir.path() + "/big.pdf";
    const ProcessResult run = testing_support::run_process(
        kWine, {kWine, kCtrlLauncher, pattern, kRender, "pageplan-render", "--jobs", "2", "--memory-limit", "80M",
                "--lossless", "--output", pdf, big_cb7});
    EXPECT_EQ(run.err.find("ctrl_launcher:"), std::string::npos) << run.err;
    EXPECT_NE(run.exit_status, 0);
    EXPECT_EQ(spill_files(), spills_before);
    EXPECT_FALSE(fs::exists(pdf));
}

// A name Windows keeps for a device, in any folder of the path and with any
// extension, is refused before anything is made: the long-path prefix would
// otherwise make a file of that name, which other programs cannot open.
// Names that only look like devices' are written.
TEST(WindowsRender, DeviceNamesAreRefusedAndNothingIsWritten) {
    const TempDir dir;
    const std::string folder = wine_testing::windows_path(dir.path());
    const std::string image = folder + "\\a.png";
    render_testing::write_solid(dir.path() + "/a.png", 600, 900, {30, 90, 200});
    // The name is refused, not the file: this one exists.
    render_testing::write_solid(dir.path() + "/aux.png", 600, 900, {30, 90, 200});
    fs::create_directories(dir.path() + "/out");
    const std::string pdf = folder + "\\book.pdf";
    struct Case {
        std::vector<std::string> arguments;
        std::string line;
    };
    const auto write = [&](const std::string& name, const std::string& device) {
        return "Cannot write " + folder + "\\" + name + ": " + device + " is a device name on Windows";
    };
    const std::vector<Case> cases = {
        {{"--output", folder + "\\CON.pdf", image}, write("CON.pdf", "CON")},
        {{"--output", folder + "\\out\\nul.txt\\x.pdf", image}, write("out\\nul.txt\\x.pdf", "nul")},
        // Spaces before the extension are dropped by the system.
        {{"--output", folder + "\\prn .pdf", image}, write("prn .pdf", "prn")},
        {{"--output", folder + "\\Lpt3.cbz", image}, write("Lpt3.cbz", "Lpt3")},
        {{"--output", folder + "\\COM1", image}, write("COM1", "COM1")},
        // The system reads superscript one to three as digits here.
        {{"--output", folder + "\\COM\xC2\xB9.pdf", image}, write("COM\xC2\xB9.pdf", "COM\xC2\xB9")},
        {{"--output", folder + "\\lpt\xC2\xB3\\x.pdf", image}, write("lpt\xC2\xB3\\x.pdf", "lpt\xC2\xB3")},
        {{"--preview", folder + "\\aux.png", "--output", pdf, image},
         "Cannot write preview " + folder + "\\aux.png: aux is a device name on Windows"},
        {{"--output", pdf, folder + "\\aux.png"}, "Cannot import " + folder + "\\aux.png: aux is a device name on Windows"},
        {{"--output", pdf, image, folder + "\\CON\\a.png"},
         "Cannot import " + folder + "\\CON\\a.png: CON is a device name on Windows"},
        {{"--print-plan", "--output", folder + "\\nul.pdf", image}, write("nul.pdf", "nul")},
    };
    const std::vector<std::string> before = sorted_entries(dir.path());
    for (const Case& refused : cases) {
        SCOPED_TRACE(refused.line);
        const ProcessResult run = run_windows_render(refused.arguments);
        EXPECT_EQ(run.exit_status, 1);
        EXPECT_EQ(run.err, with_crlf(refused.line + "\n"));
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(sorted_entries(dir.path()), before);
        EXPECT_EQ(sorted_entries(dir.path() + "/out"), std::vector<std::string>{});
    }
    // COM0 is no device; superscript four is no digit to the system.
    for (const std::string name : {"CONSOLE.pdf", "COM0.pdf", "LPT10.pdf", "nul-1.pdf", "COM\xE2\x81\xB4.pdf"}) {
        const ProcessResult run = run_windows_render({"--output", folder + "\\out\\" + name, image});
        EXPECT_EQ(run.exit_status, 0) << run.err;
        EXPECT_EQ(pdf_pages(dir.path() + "/out/" + name), 1u) << name;
    }
}

// An input folder and outputs in folders nested past the 260 characters of
// a path without the long-path prefix: a PDF, a CBZ (libzip's own Windows
// file source) and page files with the Linux build's pixels.
TEST(WindowsRender, PathsPastTwoHundredAndSixtyCharacters) {
    const TempDir dir;
    std::string deep = dir.path();
    for (const char letter : {'a', 'b', 'c'}) deep += "/" + std::string(100, letter);
    const std::string chapter = deep + "/chapter";
    make_png_chapter(chapter, 5, false);
    const std::string out = deep + "/" + std::string(100, 'd');
    fs::create_directories(out);
    const std::string pdf = wine_testing::windows_path(out + "/book.pdf");
    ASSERT_GT(pdf.size(), 400u);
    const ProcessResult plan = render_testing::run_render({"--print-plan", chapter});
    ASSERT_EQ(plan.exit_status, 0) << plan.err;
    const size_t pages = plan_pages(plan.out);

    const ProcessResult drew = run_windows_render({"--output", pdf, "--preview", out + "/preview.png", chapter});
    ASSERT_EQ(drew.exit_status, 0) << drew.err;
    EXPECT_EQ(render_testing::run_tool("qpdf", {"--check", out + "/book.pdf"}).exit_status, 0);
    EXPECT_EQ(pdf_pages(out + "/book.pdf"), pages);
    EXPECT_GT(render_testing::read_picture(out + "/preview.png").width, 0);

    const ProcessResult zipped = run_windows_render({"--output", out + "/book.cbz", chapter});
    ASSERT_EQ(zipped.exit_status, 0) << zipped.err;
    EXPECT_EQ(render_testing::run_tool("unzip", {"-tq", out + "/book.cbz"}).exit_status, 0);
    // And read back as an input from there.
    EXPECT_EQ(run_windows_render({"--print-plan", out + "/book.cbz"}).exit_status, 0);
    EXPECT_EQ(sorted_entries(out), (std::vector<std::string>{"book.cbz", "book.pdf", "preview.png"}));

    expect_linux_pages(out, "pages", chapter);
}

// Windows names match without case. An output that exists under another
// case is kept without --force and replaced with it, leaving one file; an
// output named as one of the inputs is refused with the line the Linux build
// gives when named exactly.
TEST(WindowsRender, NamesMatchWithoutCase) {
    const TempDir dir;
    const std::string image = dir.path() + "/a.png";
    render_testing::write_solid(image, 600, 900, {200, 40, 40});
    ASSERT_EQ(run_windows_render({"--output", dir.path() + "/book.pdf", image}).exit_status, 0);
    const std::string first = render_testing::file_bytes(dir.path() + "/book.pdf");
    const std::vector<std::string> before = sorted_entries(dir.path());

    const std::string upper = dir.path() + "/BOOK.PDF";
    const ProcessResult refused = run_windows_render({"--page", "a5", "--output", upper, image});
    EXPECT_EQ(refused.exit_status, 1);
    EXPECT_EQ(refused.err, with_crlf("Cannot write " + upper + ": it exists (--force replaces it)\n"));
    EXPECT_EQ(sorted_entries(dir.path()), before);
    EXPECT_EQ(render_testing::file_bytes(dir.path() + "/book.pdf"), first);
    const ProcessResult replaced = run_windows_render({"--force", "--page", "a5", "--output", upper, image});
    EXPECT_EQ(replaced.exit_status, 0) << replaced.err;
    EXPECT_EQ(folded_entries(dir.path()), before);
    EXPECT_NE(render_testing::file_bytes(entry_named(dir.path(), "book.pdf")), first);

    // Earlier page files under another case are pages of this output.
    const std::string pages = dir.path() + "/pages";
    fs::create_directories(pages);
    render_testing::write_solid(pages + "/PAGE-001.png", 60, 90, {0, 0, 0});
    const std::string earlier = render_testing::file_bytes(pages + "/PAGE-001.png");
    const ProcessResult kept = run_windows_render({"--output", dir.path() + "/Pages", image});
    EXPECT_EQ(kept.exit_status, 1);
    EXPECT_EQ(kept.err, with_crlf("Cannot write " + dir.path() + "/Pages: it exists (--force replaces it)\n"));
    EXPECT_EQ(render_testing::file_bytes(pages + "/PAGE-001.png"), earlier);
    ASSERT_EQ(run_windows_render({"--force", "--output", dir.path() + "/Pages", image}).exit_status, 0);
    EXPECT_EQ(folded_entries(pages), std::vector<std::string>{"page-001.png"});
    ASSERT_EQ(render_testing::run_render({"--output", dir.path() + "/linux-pages", image}).exit_status, 0);
    EXPECT_TRUE(render_testing::read_picture(entry_named(pages, "page-001.png")).rgb ==
                render_testing::read_picture(dir.path() + "/linux-pages/page-001.png").rgb);

    // The Linux build refuses these outputs named as they are given as inputs.
    ASSERT_EQ(run_windows_render({"--output", dir.path() + "/book.cbz", image}).exit_status, 0);
    const std::string archive = render_testing::file_bytes(dir.path() + "/book.cbz");
    const std::string chapter = dir.path() + "/chapter";
    fs::create_directories(chapter);
    render_testing::write_solid(chapter + "/page-001.png", 600, 900, {20, 160, 60});
    struct Case {
        std::string input;
        std::string other_case;
    };
    const std::vector<Case> cases = {
        {dir.path() + "/book.cbz", dir.path() + "/Book.CBZ"},
        {chapter, dir.path() + "/CHAPTER"},
        {image, dir.path() + "/A.PNG"},
    };
    const std::vector<std::string> all = sorted_entries(dir.path());
    for (const Case& named : cases) {
        SCOPED_TRACE(named.other_case);
        const ProcessResult linux = render_testing::run_render({"--output", named.input, named.input});
        ASSERT_EQ(linux.exit_status, 1);
        std::string line = linux.err.substr(0, linux.err.find('\n'));
        const size_t at = line.find(named.input);
        ASSERT_NE(at, std::string::npos) << line;
        line.replace(at, named.input.size(), named.other_case);
        const ProcessResult windows = run_windows_render({"--output", named.other_case, named.input});
        EXPECT_EQ(windows.exit_status, 1);
        EXPECT_EQ(windows.err.substr(0, windows.err.find('\n') + 1), with_crlf(line + "\n"));
        EXPECT_EQ(sorted_entries(dir.path()), all);
        EXPECT_EQ(sorted_entries(chapter), std::vector<std::string>{"page-001.png"});
        EXPECT_EQ(render_testing::file_bytes(dir.path() + "/book.cbz"), archive);
    }
    // Nor with --force: the archive is told to be the input by its file ID,
    // whatever the case of its name.
    const ProcessResult forced =
        run_windows_render({"--force", "--page", "a5", "--output", dir.path() + "/Book.CBZ", dir.path() + "/book.cbz"});
    EXPECT_EQ(forced.exit_status, 1);
    EXPECT_EQ(forced.err, with_crlf("Cannot write " + dir.path() + "/Book.CBZ: it is one of the inputs\n"));
    EXPECT_EQ(render_testing::file_bytes(entry_named(dir.path(), "book.cbz")), archive);
    EXPECT_EQ(folded_entries(dir.path()), all);

    // Chapters named but for case make one book: the second is refused,
    // not skipped as made already.
    const std::string series = dir.path() + "/series";
    for (const char* name : {"/Same", "/same"}) {
        fs::create_directories(series + name);
        render_testing::write_solid(series + name + "/1.png", 600, 900, {20, 60, 160});
    }
    const std::string books = dir.path() + "/books";
    const ProcessResult each = run_windows_render({"--each", "pdf", "--output", books, series});
    EXPECT_EQ(each.exit_status, 1);
    EXPECT_NE(each.err.find(": another input's book has this name\r\n"), std::string::npos) << each.err;
    EXPECT_EQ(each.err.find('\n'), each.err.size() - 1) << each.err;
    EXPECT_EQ(folded_entries(books), std::vector<std::string>{"same.pdf"});
}

// JPEG chapters decode with Debian 12's libjpeg-turbo 2.1.5 on Linux and
// with the Windows libvips DLL's own mozjpeg 5.0.0, a fork of libjpeg-turbo
// that decodes to the same pixels: the plans are the Linux build's byte for
// byte and the pages the same pixels, for chroma halved (quality below 90)
// and kept whole, cut in the gutters and through the art, progressive, grey
// and turned by EXIF. A CMYK file is turned to RGB by each build's libvips
// and lcms2 (8.14.1 and 2.14 on Linux, 8.18.6 and 2.19.1 in the DLL), and its
// pixels differ by up to 23 levels a channel: its plan is still the Linux
// build's, the pages are not compared.
TEST(WindowsRender, JpegChaptersAreTheLinuxPlanAndPages) {
    const TempDir dir;
    struct Chapter {
        uint64_t seed;
        bool across_art;
        int quality;
    };
    std::vector<std::string> inputs;
    for (const Chapter& made : {Chapter{21, false, 85}, Chapter{22, true, 60}, Chapter{23, false, 95}}) {
        chapter_maker::Rng rng(made.seed);
        chapter_maker::StripConfig config;
        config.width = 720;
        config.panels = 10;
        config.panel_min_rows = 300;
        config.panel_max_rows = 1100;
        config.gutters = {chapter_maker::Background::white, chapter_maker::Background::grain,
                          chapter_maker::Background::rough};
        config.flat_fill_share = 0.2;
        config.wash_share = 0.2;
        if (made.across_art) {
            config.file_rows = 1280;
            config.art_across_cuts = true;
        }
        inputs.push_back(dir.path() + "/chapter-" + std::to_string(made.seed));
        fs::create_directories(inputs.back());
        chapter_maker::write_chapter(inputs.back(), {chapter_maker::random_strip(config, rng)},
                                     chapter_maker::Format::jpeg, made.quality);
    }
    using render_testing::JpegKind;
    const std::vector<render_testing::Rgb> stripes = {{250, 250, 250}, {20, 20, 20}, {200, 30, 30}, {30, 90, 200}};
    for (const auto& [name, kind] : {std::pair{"progressive", JpegKind::progressive}, std::pair{"grey", JpegKind::grey},
                                     std::pair{"turned", JpegKind::turned}, std::pair{"cmyk", JpegKind::cmyk}}) {
        inputs.push_back(dir.path() + "/" + name + ".jpg");
        // Turned, it stands 700 wide as the others do.
        const bool turned = kind == JpegKind::turned;
        render_testing::write_jpeg(inputs.back(), turned ? 2300 : 700, turned ? 700 : 2300, 37, stripes, kind);
    }
    for (const std::string& input : inputs) {
        SCOPED_TRACE(input);
        const ProcessResult windows = run_windows_render({"--print-plan", input});
        const ProcessResult linux = render_testing::run_render({"--print-plan", input});
        ASSERT_EQ(linux.exit_status, 0) << linux.err;
        EXPECT_EQ(windows.exit_status, 0) << windows.err;
        EXPECT_GT(plan_pages(linux.out), 1u);
        EXPECT_EQ(windows.out, with_crlf(linux.out));
        if (input.find("cmyk") == std::string::npos) expect_linux_pages(dir.path(), name_of(input), input);
    }
}

// Started on a console of its own (files dropped on the program in
// Explorer), a failed run says why and waits for a key before its console
// closes, and ends with its status once a key is pressed; a run that
// succeeds ends at once. On a console another process shares (a command
// prompt) a failed run ends at once too, its line on that console.
TEST(WindowsRender, OwnConsoleWaitsForAKeyAfterAnError) {
    const TempDir dir;
    const std::string image = dir.path() + "/a.png";
    render_testing::write_solid(image, 600, 900, {40, 120, 200});
    const std::string missing = dir.path() + "/missing.png";
    const auto on_console = [&](const char* console, const std::vector<std::string>& arguments) {
        std::vector<std::string> argv = {kWine, kConsoleLauncher, console, kRender, "pageplan-render"};
        argv.insert(argv.end(), arguments.begin(), arguments.end());
        const ProcessResult run = testing_support::run_process(kWine, argv);
        EXPECT_EQ(run.exit_status, 0) << run.err;
        return run.out;
    };
    const std::string error = "Cannot import " + missing + ": not found";
    EXPECT_EQ(on_console("new", {"--output", dir.path() + "/a.pdf", missing}),
              "asked for a key\nended with status 1\nerrors: " + error + "|Press a key to close this window.|\n");
    EXPECT_EQ(on_console("new", {"--output", dir.path() + "/b.pdf", image}), "ended with status 0\nerrors: \n");
    EXPECT_EQ(on_console("shared", {"--output", dir.path() + "/c.pdf", missing}),
              "ended with status 1\nscreen: " + error + "\n");
    EXPECT_EQ(sorted_entries(dir.path()), (std::vector<std::string>{"a.png", "b.pdf"}));
}

}  // namespace
