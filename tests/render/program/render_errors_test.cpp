// Runs that must fail: plans that do not fit the images or the width, text
// that is not a plan, images that cannot be read, outputs that cannot be
// made, and wrong command lines. Each ends with status 1, nothing on standard
// output, one error line, and no file left behind.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "tests/render/support/render_test_support.h"

namespace {

using namespace render_testing;
using json = nlohmann::json;

// Three images whose plan at width 1440 has four pages; the third image lies
// on the last two, so a failure there comes after pages were written.
class FailingRun : public ::testing::Test {
protected:
    void SetUp() override {
        in_ = dir_.path() + "/in";
        out_ = dir_.path() + "/out";
        std::filesystem::create_directory(in_);
        std::filesystem::create_directory(out_);
        images_ = {in_ + "/a.png", in_ + "/b.png", in_ + "/c.png"};
        write_solid(images_[0], 1440, 1800, kRed);
        write_solid(images_[1], 1440, 3000, kBlue);
        write_stripes(images_[2], 1440, 3000, 50, {kRed, kGreen, kBlue, kYellow});

        const ProcessResult planned = run_pageplan(images_);
        ASSERT_EQ(planned.exit_status, 0) << planned.err;
        plan_ = json::parse(planned.out);
        plan_file_ = dir_.write("plan.json", planned.out);
        ASSERT_EQ(plan_["pageCount"], 4);
        ASSERT_EQ(plan_["pages"][2]["slices"].back()["source"], 2);
        ASSERT_EQ(plan_["pages"][2]["slices"].back()["sourceY"], 0);
    }

    std::string write_plan(const json& plan) { return dir_.write("changed.json", plan.dump(2)); }

    // Runs the renderer into a new folder, an existing empty folder and a
    // PDF; each run must fail with the one error line (`pdf_expected` for the
    // PDF when given) and leave nothing.
    void expect_clean_failure(const std::vector<std::string>& options, const std::vector<std::string>& images,
                              const std::string& expected, bool prefix_only = false,
                              const std::string& pdf_expected = "") {
        for (const std::string& output : {out_ + "/pages", out_ + "/existing", out_ + "/book.pdf"}) {
            SCOPED_TRACE(output);
            const bool existing = output == out_ + "/existing";
            const std::string& wanted = output.ends_with(".pdf") && !pdf_expected.empty() ? pdf_expected : expected;
            if (existing) std::filesystem::create_directory(output);
            const ProcessResult result = run_render(joined(joined(options, {"--output", output}), images));
            EXPECT_EQ(result.exit_status, 1);
            EXPECT_EQ(result.out, "");
            ASSERT_FALSE(result.err.empty());
            EXPECT_EQ(result.err.find('\n'), result.err.size() - 1) << result.err;  // one line
            const std::string line = result.err.substr(0, result.err.size() - 1);
            if (prefix_only) {
                EXPECT_EQ(line.substr(0, wanted.size()), wanted) << line;
            } else {
                EXPECT_EQ(line, wanted);
            }
            std::vector<std::string> left;
            if (existing) left.push_back("existing");
            EXPECT_EQ(folder_entries(out_), left);
            EXPECT_EQ(folder_entries(out_ + "/existing"), std::vector<std::string>{});
            std::filesystem::remove(out_ + "/existing");
        }
    }

    TempDir dir_;
    std::string in_;
    std::string out_;
    std::vector<std::string> images_;
    json plan_;
    std::string plan_file_;
};

TEST_F(FailingRun, PlanThatDoesNotFitTheImagesOrTheWidth) {
    const uint64_t first_height = plan_["pages"][0]["height"];
    const uint64_t virtual_height = plan_["virtualHeight"];
    struct Case {
        const char* name;
        std::function<void(json&)> change;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {"source band runs past the image's last row",
         [](json& plan) { plan.at("pages").at(0).at("slices").at(0).at("sourceHeight") = 1801; },
         "Cannot use plan: page 0, slice 0: lies outside source 0 (1440 x 1800)"},
        {"band runs past the page's foot",
         [](json& plan) { plan.at("pages").at(3).at("slices").at(0).at("destinationHeight") = 5000; },
         "Cannot use plan: page 3, slice 0: lies outside its page (rows 0 to 5000 of " +
             std::to_string(plan_["pages"][3]["height"].get<uint32_t>()) + ")"},
        {"slice names a source there is not",
         [](json& plan) { plan.at("pages").at(1).at("slices").at(0).at("source") = 3; },
         "Cannot use plan: page 1, slice 0: source 3 does not exist (sourceCount 3)"},
        {"page starts below where the one before ends",
         [](json& plan) { plan.at("pages").at(1).at("y") = plan["pages"][1]["y"].get<uint64_t>() + 1; },
         "Cannot use plan: page 1: y is " + std::to_string(first_height + 1) + ", not " +
             std::to_string(first_height) + " where page 0 ends"},
        {"pages do not add up to the document",
         [](json& plan) { plan.at("virtualHeight") = plan["virtualHeight"].get<uint64_t>() + 1; },
         "Cannot use plan: the pages end at row " + std::to_string(virtual_height) + ", not at virtualHeight " +
             std::to_string(virtual_height + 1)},
        {"page count disagrees", [](json& plan) { plan.at("pageCount") = 5; },
         "Cannot use plan: pageCount is 5 but \"pages\" holds 4"},
        {"page index out of place", [](json& plan) { plan.at("pages").at(2).at("index") = 7; },
         "Cannot use plan: page 2: index is 7"},
        {"empty page", [](json& plan) { plan.at("pages").at(3).at("height") = 0; },
         "Cannot use plan: page 3: height is 0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        json plan = plan_;
        c.change(plan);
        expect_clean_failure({"--plan", write_plan(plan)}, images_, c.expected);
    }

    expect_clean_failure({"--plan", plan_file_}, {images_[0], images_[1]},
                         "Cannot use plan: sourceCount is 3 but 2 images were given");

    // A plan for another width: its pages are too tall for a narrower one,
    // too short for a wider one. Page files take A4's proportion; a PDF's
    // pages that of its printable area, 5 mm in from every edge.
    const std::string too_tall = "Cannot use plan: page 0: height " + std::to_string(first_height) + " is more than ";
    expect_clean_failure({"--width", "600", "--plan", plan_file_}, images_,
                         too_tall + "1018, the tallest page at width 600", false,
                         too_tall + "1033, the tallest page at width 600");
    const ProcessResult narrow = run_pageplan(joined({"--width", "600"}, images_));
    ASSERT_EQ(narrow.exit_status, 0) << narrow.err;
    // Its first page ends between two images, where a page may be short (a
    // chapter's last page); its second does not. The shortest page is the
    // renderer's own, 60 % of the printable area's proportion.
    const uint64_t narrow_height = json::parse(narrow.out)["pages"][1]["height"];
    const std::string too_short =
        "Cannot use plan: page 1: height " + std::to_string(narrow_height) + " is less than ";
    expect_clean_failure({"--width", "1440", "--plan", dir_.write("narrow.json", narrow.out)}, images_,
                         too_short + "1222, the shortest page but the last at width 1440", false,
                         too_short + "1239, the shortest page but the last at width 1440");
    // Pages that would fit the width given, but images scaled for another:
    // drawn, they would be stretched.
    const ProcessResult wider = run_pageplan(joined({"--width", "1500"}, images_));
    ASSERT_EQ(wider.exit_status, 0) << wider.err;
    expect_clean_failure({"--width", "1440", "--plan", dir_.write("wider.json", wider.out)}, images_,
                         "Cannot use plan: it was made for width 1500, not 1440");
}

// pageplan's plan has one source per image; asked to split the spread, the
// images make one more.
TEST_F(FailingRun, PlanForSpreadsWholeWhenSplitIsAsked) {
    const std::vector<std::string> images = {in_ + "/p1.png", in_ + "/spread.png", in_ + "/p2.png"};
    write_solid(images[0], 300, 400, kRed);
    write_solid(images[1], 600, 400, kBlue);
    write_solid(images[2], 300, 400, kGreen);
    const ProcessResult planned = run_pageplan(joined({"--width", "300"}, images));
    ASSERT_EQ(planned.exit_status, 0) << planned.err;
    expect_clean_failure({"--spreads", "split", "--page", "300x400px", "--plan", dir_.write("whole.json", planned.out)},
                         images,
                         "Cannot use plan: sourceCount is 3 but the 3 images given make 4 sources, their spreads "
                         "split in halves (--spreads)");
}

// Without --width a given plan is drawn at the width it was made for.
TEST_F(FailingRun, PlanWithoutWidthIsDrawnAtItsOwn) {
    for (const char* width : {"600", "1500"}) {
        const ProcessResult planned = run_pageplan(joined({"--width", width}, images_));
        ASSERT_EQ(planned.exit_status, 0) << planned.err;
        const std::string out = dir_.path() + "/pages-" + width;
        const ProcessResult result = run_render(joined({"--plan", dir_.write("plan.json", planned.out), "--output", out}, images_));
        ASSERT_EQ(result.exit_status, 0) << result.err;
        EXPECT_EQ(read_picture(out + "/page-001.png").width, std::stoi(width));
    }
}

TEST_F(FailingRun, TextThatIsNotAPlan) {
    const std::string text = plan_.dump(2);
    const std::string missing = dir_.path() + "/missing.json";
    expect_clean_failure({"--plan", missing}, images_, "Cannot read plan " + missing + ": No such file or directory");
    expect_clean_failure({"--plan", in_}, images_, "Cannot read plan " + in_ + ": Is a directory");
    // Standard input is /dev/null here: no plan at all.
    expect_clean_failure({"--plan", "-"}, images_, "Cannot parse plan: parse error at line 1, column 1:", true);
    expect_clean_failure({"--plan", dir_.write("cut.json", text.substr(0, text.size() / 2))}, images_,
                         "Cannot parse plan: parse error at line ", true);
    expect_clean_failure({"--plan", dir_.write("prose.json", "pages: 4\n")}, images_,
                         "Cannot parse plan: parse error at line 1, column ", true);
    // A lenient reader would let the later of two values win.
    ASSERT_EQ(text.substr(0, 16), "{\n  \"pageCount\":");
    expect_clean_failure({"--plan", dir_.write("twice.json", "{\n  \"pageCount\": 5," + text.substr(1))}, images_,
                         "Cannot parse plan: duplicate key \"pageCount\" at line 3, column 3");

    struct Case {
        const char* name;
        std::function<void(json&)> change;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {"array", [](json& plan) { plan = json::array({plan}); }, "Cannot parse plan: not a JSON object"},
        {"missing member", [](json& plan) { plan.erase("virtualHeight"); },
         "Cannot parse plan: missing \"virtualHeight\""},
        {"extra member", [](json& plan) { plan.at("pages").at(1)["note"] = "x"; },
         "Cannot parse plan: page 1: unexpected member \"note\""},
        {"negative row", [](json& plan) { plan.at("pages").at(1).at("y") = -1; },
         "Cannot parse plan: page 1: \"y\" is not an unsigned integer"},
        {"fraction", [](json& plan) { plan.at("pages").at(2).at("slices").at(1).at("destinationHeight") = 300.5; },
         "Cannot parse plan: page 2, slice 1: \"destinationHeight\" is not an unsigned integer"},
        {"row beyond 32 bits",
         [](json& plan) { plan.at("pages").at(0).at("slices").at(0).at("sourceY") = 4294967296u; },
         "Cannot parse plan: page 0, slice 0: \"sourceY\" is larger than 4294967295"},
        {"slices not a list", [](json& plan) { plan.at("pages").at(2).at("slices") = json::object(); },
         "Cannot parse plan: page 2: \"slices\" is not an array"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        json plan = plan_;
        c.change(plan);
        expect_clean_failure({"--plan", write_plan(plan)}, images_, c.expected);
    }
}

TEST_F(FailingRun, ImageThatCannotBeRead) {
    const std::string missing = in_ + "/missing.png";
    expect_clean_failure({"--plan", plan_file_}, {images_[0], missing, images_[2]},
                         "Cannot import " + missing + ": not found");

    // The header measures as before, but the pixel data stops half way: the
    // damage shows only while the third page is drawn, after two were written.
    const std::vector<uint8_t> whole = testing_support::read_file(images_[2]);
    const std::vector<uint8_t> half(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(whole.size() / 2));
    const std::string cut = dir_.write("in/cut.png", half);
    expect_clean_failure({"--plan", plan_file_}, {images_[0], images_[1], cut}, "Cannot load " + cut + ": ", true);
}

// A gap as tall as a page would make pages of white alone.
TEST_F(FailingRun, GapAsTallAsAPage) {
    for (const char* cuts : {"content", "headers"}) {
        SCOPED_TRACE(cuts);
        expect_clean_failure({"--cuts", cuts, "--width", "1440", "--gap", "5000"}, images_,
                             "--gap 5000 is as tall as a page: pages 1440 wide take a gap of at most ", true);
    }
}

// Pages too small for the core to cut say so and name the options that
// make them, rather than the core's "invalid argument".
TEST_F(FailingRun, PagesTooSmallToCut) {
    const std::string dot = in_ + "/dot.png";
    render_testing::write_solid(dot, 1, 1, render_testing::kRed);
    expect_clean_failure({"--cuts", "headers"}, {dot},
                         "Cannot paginate document: pages of 1 x 1 pixels are too small to cut (--width, --page)");
}

// The longest name that leaves room for the temporaries beside it is
// written; one byte more is refused before anything is drawn, naming the bound.
TEST_F(FailingRun, OutputNameLongerThanItsTemporariesLeaveRoomFor) {
    const std::string longest = out_ + "/" + std::string(236, 'b') + ".cbz";
    const ProcessResult written = run_render(joined({"--plan", plan_file_, "--output", longest}, images_));
    EXPECT_EQ(written.exit_status, 0) << written.err;
    EXPECT_EQ(folder_entries(out_), std::vector<std::string>{std::string(236, 'b') + ".cbz"});
    std::filesystem::remove(longest);
    const std::string longer = out_ + "/" + std::string(237, 'b') + ".cbz";
    const ProcessResult refused = run_render(joined({"--plan", plan_file_, "--output", longer}, images_));
    EXPECT_EQ(refused.exit_status, 1);
    EXPECT_EQ(refused.err, "Cannot write " + longer +
                               ": its name is 241 bytes long, more than the 240 that leave room for its temporaries "
                               "beside it\n");
    EXPECT_EQ(folder_entries(out_), std::vector<std::string>{});
}

// A RAR or 7z is read whole before anything else: an entry it cannot give
// is named with the reason, the archive where no entry is to blame.
TEST_F(FailingRun, ArchiveReadAheadThatCannotBeRead) {
    const std::string page = file_bytes(images_[0]);
    const std::string locked = in_ + "/locked.cbr";
    write_rar4(locked, {{"1.png", page}, {"2.png", page, RarEntryKind::encrypted}});
    expect_clean_failure({}, {locked}, "Cannot load " + locked + ":2.png: it is encrypted");
    // RAR 5 says so in the entry's header alone, which libarchive does not read.
    const std::string locked5 = in_ + "/locked5.cbr";
    write_rar5(locked5, {{"1.png", page}, {"2.png", page, RarEntryKind::encrypted}});
    expect_clean_failure({}, {locked5}, "Cannot load " + locked5 + ":2.png: it is encrypted");
    const std::string packed = in_ + "/packed.cbr";
    write_rar5(packed, {{"1.png", page, RarEntryKind::unknown_compression}});
    expect_clean_failure({}, {packed}, "Cannot load " + packed + ":1.png: Compression method not supported: 0x6");
    const std::string cb7 = in_ + "/cut.cb7";
    write_7z(cb7, in_, {"a.png", "b.png"});
    std::string cut = file_bytes(cb7);
    cut.resize(cut.size() - 20);
    dir_.write("in/cut.cb7", cut);
    expect_clean_failure({}, {cb7}, "Cannot read archive " + cb7 + ": Malformed 7-Zip archive");
}

// A JPEG damaged inside its scan fails with the same line whether it is
// drawn (page files) or would be kept as it is (a PDF of its one page).
TEST_F(FailingRun, DamagedJpegFailsAlikeDrawnOrKept) {
    const std::string path = in_ + "/damaged.jpg";
    write_jpeg(path, 400, 600, 7, {kRed, kGreen, kBlue, kYellow}, JpegKind::baseline);
    const std::vector<uint8_t> whole = testing_support::read_file(path);
    std::string line;
    // 40 bytes from the middle flipped; some such damage decodes without a
    // complaint, so the place moves on until the drawing reports it.
    for (size_t shift = 0; shift < 24 && line.empty(); ++shift) {
        std::vector<uint8_t> bytes = whole;
        const size_t middle = bytes.size() / 2 + shift * 97;
        for (size_t i = middle - 20; i < middle + 20; ++i) bytes[i] ^= 0x55;
        dir_.write("in/damaged.jpg", bytes);
        const ProcessResult drawn = run_render({"--output", out_ + "/pages", path});
        if (drawn.exit_status != 0) line = drawn.err.substr(0, drawn.err.size() - 1);
        std::filesystem::remove_all(out_ + "/pages");
    }
    ASSERT_EQ(line.rfind("Cannot load " + path + ": ", 0), 0u) << line;
    expect_clean_failure({}, {path}, line);
}

// A CBZ's entry that cannot be read says why before anything decodes:
// encrypted, or compressed in a way libzip here does not read, where it
// read "I/O error". The archive is written, then its entry's flags or method
// changed in both of its headers.
TEST_F(FailingRun, ArchiveEntryThatCannotBeRead) {
    const std::string page = file_bytes(images_[0]);
    const auto patched = [&](const std::string& name, size_t local_offset, size_t central_offset, uint8_t value) {
        const std::string path = in_ + "/" + name;
        render_testing::write_zip(path, {{"1.png", page}});
        std::string bytes = file_bytes(path);
        bytes[bytes.find("PK\x03\x04") + local_offset] = static_cast<char>(value);
        bytes[bytes.find("PK\x01\x02") + central_offset] = static_cast<char>(value);
        dir_.write("in/" + name, bytes);
        return path;
    };
    const std::string locked = patched("locked.cbz", 6, 8, 0x01);  // general purpose bit 0: encrypted
    expect_clean_failure({}, {locked}, "Cannot load " + locked + ":1.png: it is encrypted");
    const std::string deflate64 = patched("deflate64.cbz", 8, 10, 9);
    expect_clean_failure({}, {deflate64},
                         "Cannot load " + deflate64 + ":1.png: it is compressed with Deflate64, which this build does "
                         "not read");
}

TEST_F(FailingRun, OutputThatCannotBeMade) {
    for (const std::string& output : {out_ + "/none/book.pdf", out_ + "/none/pages"}) {
        const ProcessResult result = run_render(joined({"--plan", plan_file_, "--output", output}, images_));
        EXPECT_EQ(result.exit_status, 1);
        EXPECT_EQ(result.out, "");
        EXPECT_EQ(result.err, "Cannot write " + output + ": No such file or directory\n");
        EXPECT_EQ(folder_entries(out_), std::vector<std::string>{});
    }
    const std::string file = dir_.write("out/taken", "mine");
    const ProcessResult result = run_render(joined({"--plan", plan_file_, "--output", file}, images_));
    EXPECT_EQ(result.exit_status, 1);
    EXPECT_EQ(result.err, "Cannot write " + file + ": Not a directory\n");
    EXPECT_EQ(folder_entries(out_), std::vector<std::string>{"taken"});
    EXPECT_EQ(testing_support::read_file(file), (std::vector<uint8_t>{'m', 'i', 'n', 'e'}));
}

// --each: a book that cannot be made fails alone, its line among the
// others' at the end.
TEST_F(FailingRun, EachBookThatCannotBeMade) {
    const std::string taken = dir_.write("out/taken", "mine");
    ProcessResult result = run_render({"--each", "pdf", "--output", taken, in_});
    EXPECT_EQ(result.exit_status, 1);
    EXPECT_EQ(result.err, "Cannot write " + taken + ": it is not a folder\n");

    // Two folders of one name would make one book; an archive's book of its
    // own kind beside it would be the archive.
    const std::string other = dir_.path() + "/other/in";
    std::filesystem::create_directories(other);
    write_solid(other + "/a.png", 100, 100, kRed);
    write_zip(dir_.path() + "/book.cbz", {{"a.png", file_bytes(other + "/a.png")}});
    result = run_render({"--each", "cbz", "--output", out_ + "/books", other, in_, dir_.path() + "/book.cbz"});
    EXPECT_EQ(result.exit_status, 1);
    EXPECT_EQ(result.err, "Cannot write " + out_ + "/books/in.cbz: another input's book has this name\n");
    EXPECT_EQ(folder_entries(out_ + "/books"), (std::vector<std::string>{"book.cbz", "in.cbz"}));
    result = run_render({"--each", "cbz", dir_.path() + "/book.cbz"});
    EXPECT_EQ(result.err,
              "Cannot write " + dir_.path() + "/book.cbz: it is the input (--output DIR puts it elsewhere)\n");
}

// A volume of one page is the least --max-size can make.
TEST_F(FailingRun, MaxSizeSmallerThanAPage) {
    const std::string book = out_ + "/book.pdf";
    const ProcessResult result = run_render(joined({"--max-size", "1000", "--output", book}, images_));
    EXPECT_EQ(result.exit_status, 1);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err.rfind("Cannot write " + book + ": page 1 alone makes a volume of ", 0), 0u) << result.err;
    EXPECT_NE(result.err.find(" bytes, more than --max-size 1000\n"), std::string::npos) << result.err;
    EXPECT_EQ(folder_entries(out_), std::vector<std::string>{});
}

// Printed on standard output, since it is what was asked for.
TEST(CommandLine, DeviceListPrintsTheProfiles) {
    const ProcessResult result = run_render({"--device", "list", "a.png"});
    EXPECT_EQ(result.exit_status, 0);
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.out.rfind("eink-6       1072x1448  pdf  6-inch e-ink, 300 ppi\n", 0), 0u) << result.out;
    EXPECT_EQ(std::count(result.out.begin(), result.out.end(), '\n'), 9);
}

std::string usage_text() {
    const ProcessResult help = run_render({"--help"});
    EXPECT_EQ(help.exit_status, 0);
    return help.err;
}

TEST(CommandLine, HelpPrintsTheUsageOnStandardError) {
    const std::string usage = usage_text();
    EXPECT_EQ(usage.rfind("Usage: pageplan-render [OPTIONS] INPUT [INPUT ...]\n", 0), 0u)
        << usage;
    for (const std::vector<std::string>& arguments :
         {std::vector<std::string>{"-h"}, {"--width", "600", "--help", "a.png"}, {"--output", "x", "-h"}}) {
        const ProcessResult result = run_render(arguments);
        EXPECT_EQ(result.exit_status, 0);
        EXPECT_EQ(result.out, "");
        EXPECT_EQ(result.err, usage);
    }
}

TEST(CommandLine, WrongUseGivesAReasonAndTheUsage) {
    const std::string usage = usage_text();
    const TempDir dir;
    const std::string out = dir.path() + "/pages";
    struct Case {
        std::vector<std::string> arguments;
        std::string reason;
    };
    const std::vector<Case> cases = {
        {{"--output", "single.png", "a.png"}, "--output single.png names an image: pages go to a PDF (.pdf) or a folder"},
        {{"--output", "x/Page.JPEG", "a.png"}, "--output x/Page.JPEG names an image: pages go to a PDF (.pdf) or a folder"},
        {{"--output", out}, "No image given"},
        {{"--width", "0", "--output", out, "a.png"}, "Invalid --width value"},
        {{"--width", "12px", "--output", out, "a.png"}, "Invalid --width value"},
        {{"--output", out, "--width"}, "Invalid --width value"},
        {{"--output", out, "--plan"}, "Missing value for --plan"},
        {{"--output"}, "Missing value for --output"},
        {{"--format", "png", "--output", "book.cbz", "a.png"},
         "--format is for a folder of pages, not a CBZ, whose pages are JPEG"},
        {{"--lossless", "--output", "book.CBZ", "a.png"},
         "--lossless is for a PDF or an EPUB, not a CBZ, whose pages are JPEG"},
        {{"--format", "jpeg", "--output", "book.Epub", "a.png"},
         "--format is for a folder of pages, not an EPUB, whose pages are JPEG (PNG with --lossless)"},
        {{"--margin", "5", "--output", "book.epub", "a.png"}, "--margin is for a PDF's sheets: page files get none"},
        {{"--title", "", "--output", out, "a.png"}, "Missing value for --title"},
        {{"--output", out, "--title"}, "Missing value for --title"},
        {{"--frobnicate", "--output", out, "a.png"}, "Unknown option --frobnicate"},
        {{"--output", out, "-", "a.png"}, "Unknown option -"},
        {{"--cuts", "panels", "--output", out, "a.png"}, "Invalid --cuts value"},
        {{"--gap", "-1", "--output", out, "a.png"}, "Invalid --gap value"},
        {{"--gap", "10001", "--output", out, "a.png"}, "Invalid --gap value"},
        {{"--memory-limit", "63M", "--output", out, "a.png"}, "Invalid --memory-limit value: bytes, or a number with K, M or G, at least 64M"},
        {{"--memory-limit", "99999999999999G", "--output", out, "a.png"}, "Invalid --memory-limit value: bytes, or a number with K, M or G, at least 64M"},
        {{"--memory-limit", "1T", "--output", out, "a.png"}, "Invalid --memory-limit value: bytes, or a number with K, M or G, at least 64M"},
        {{"--gap", "", "--output", out, "a.png"}, "Invalid --gap value"},
        {{"--output", out, "--preview", "", "a.png"}, "Missing value for --preview"},
        {{"--jobs", "0", "--output", out, "a.png"}, "Invalid --jobs value"},
        {{"--jobs", "1025", "--output", out, "a.png"}, "Invalid --jobs value"},
        {{"--jobs", "-2", "--output", out, "a.png"}, "Invalid --jobs value"},
        {{"--output", out, "--jobs"}, "Missing value for --jobs"},
        {{"--quality", "0", "--output", out, "a.png"}, "Invalid --quality value"},
        {{"--quality", "101", "--output", out, "a.png"}, "Invalid --quality value"},
        {{"--quality", "9x", "--output", out, "a.png"}, "Invalid --quality value"},
        {{"--quality", "80", "--lossless", "--output", out, "a.png"}, "--quality cannot be used with --lossless"},
        {{"--list", "--output", out, "a.png"}, "--list cannot be used with --output, --print-plan or --preview"},
        {{"--format", "gif", "--output", out, "a.png"}, "Invalid --format value"},
        {{"--page", "a3", "--output", out, "a.png"}, "Invalid --page value"},
        {{"--page", "210x297", "--output", out, "a.png"}, "Invalid --page value"},
        {{"--page", "0x297mm", "--output", out, "a.png"}, "Invalid --page value"},
        {{"--page", "210.55x297mm", "--output", out, "a.png"}, "Invalid --page value"},
        {{"--page", "1072.5x1448px", "--output", out, "a.png"}, "Invalid --page value"},
        {{"--page", "x1448px", "--output", out, "a.png"}, "Invalid --page value"},
        {{"--page", "0.1x0.1mm", "--output", out, "a.png"}, "--page sides must be at least 50 mm"},
        {{"--page", "49.9x297mm", "--output", out, "a.png"}, "--page sides must be at least 50 mm"},
        {{"--page", "1072x99px", "--output", out, "a.png"}, "--page sides must be at least 100 px"},
        {{"--output", "-", "--print-plan", "a.png"},
         "--output - is not a file: the plan goes to standard output with --print-plan alone"},
        {{"--margin", "-1", "--output", "b.pdf", "a.png"}, "Invalid --margin value"},
        {{"--margin", "5.25", "--output", "b.pdf", "a.png"}, "Invalid --margin value"},
        {{"--margin", "5.", "--output", "b.pdf", "a.png"}, "Invalid --margin value"},
        {{"--margin", ".5", "--output", "b.pdf", "a.png"}, "Invalid --margin value"},
        {{"--margin", "5mm", "--output", "b.pdf", "a.png"}, "Invalid --margin value"},
        {{"--margin", "", "--output", "b.pdf", "a.png"}, "Invalid --margin value"},
        {{"--margin", "1000000", "--output", "b.pdf", "a.png"}, "Invalid --margin value"},
        {{"--output", "b.pdf", "--margin"}, "Missing value for --margin"},
        // Page files are for screens: they have no margin to give.
        {{"--margin", "5", "--output", out, "a.png"}, "--margin is for a PDF's sheets: page files get none"},
        {{"--margin", "0", "--output", "b.cbz", "a.png"}, "--margin is for a PDF's sheets: page files get none"},
        {{"--format", "jpeg", "--output", "b.PDF", "a.png"}, "--format is for a folder of pages, not a PDF"},
        {{"--format", "png", "a.png"}, "--format is for a folder of pages, not a PDF"},
        {{"--list", "--print-plan", "a.png"}, "--list cannot be used with --output, --print-plan or --preview"},
        // A given plan already fixes where pages end and where images lie.
        {{"--plan", "p.json", "--cuts", "headers", "--output", out, "a.png"}, "--cuts cannot be used with --plan"},
        {{"--gap", "0", "--plan", "-", "--print-plan", "a.png"}, "--gap cannot be used with --plan"},
        // A device's screen is the page, and no page is drawn wider.
        {{"--device", "eink-5", "--output", out, "a.png"}, "Invalid --device value"},
        {{"--device", "tablet", "--page", "a5", "--output", out, "a.png"},
         "--device cannot be used with --page: the device sets the page"},
        {{"--device", "eink-6-167", "--width", "601", "--output", out, "a.png"},
         "--width 601 is wider than the eink-6-167 screen (600 pixels)"},
        {{"--device", "eink-7", "--width", "auto", "--output", out, "a.png"},
         "--width auto cannot be used with --device, which draws at the screen's width"},
    };
    for (const Case& c : cases) {
        const ProcessResult result = run_render(c.arguments);
        EXPECT_EQ(result.exit_status, 1) << c.reason;
        EXPECT_EQ(result.out, "");
        EXPECT_EQ(result.err, c.reason + "\n" + usage);
    }
    EXPECT_FALSE(exists(out));
}

// A margin may take up to a third of the sheet's smaller side; a px size's
// sheet is as wide as A4.
TEST(CommandLine, MarginIsAtMostAThirdOfTheSmallerSide) {
    const TempDir dir;
    const std::string image = dir.path() + "/a.png";
    write_solid(image, 20, 20, kRed);
    struct Case {
        std::vector<std::string> page;
        const char* most;
        const char* over;
    };
    for (const Case& c : {Case{{}, "70", "70.1"}, Case{{"--page", "a5"}, "49.3", "49.4"},
                          Case{{"--page", "100x50mm"}, "16.6", "16.7"},
                          Case{{"--page", "1000x500px"}, "35", "35.1"},
                          Case{{"--page", "500x1000px"}, "70", "70.1"}}) {
        std::vector<std::string> arguments = c.page;
        arguments.insert(arguments.end(), {"--list", "--margin", c.most, image});
        const ProcessResult most = run_render(arguments);
        EXPECT_EQ(most.exit_status, 0) << c.most << ": " << most.err;
        arguments[arguments.size() - 2] = c.over;
        const ProcessResult over = run_render(arguments);
        EXPECT_EQ(over.exit_status, 1) << c.over;
        EXPECT_EQ(over.err.rfind("Invalid --margin value\n", 0), 0u) << c.over << ": " << over.err;
    }
}

// The width is read by the planner's rules, so a width one accepts the other does.
TEST(CommandLine, WidthIsAcceptedExactlyWhenThePlannerAcceptsIt) {
    const TempDir dir;
    const std::string image = dir.path() + "/a.png";
    write_solid(image, 20, 20, kRed);
    for (const char* width : {"600", "+600", " 600", "0600", "-4294966696", "4294967295", "0", "-0", "4294967296",
                              "", "6e2", "600 ", "0x258"}) {
        const bool planner_accepts = run_pageplan({"--width", width, image}).exit_status == 0;
        const ProcessResult result = run_render({"--width", width, "--print-plan", image});
        const bool renderer_accepts = result.err.rfind("Invalid --width value\n", 0) != 0;
        EXPECT_EQ(renderer_accepts, planner_accepts) << "width \"" << width << "\": " << result.err;
    }
}

}  // namespace
