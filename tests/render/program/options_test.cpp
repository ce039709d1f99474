// The command line read in process: every option's values, the rules
// between options, the defaults they leave, and the usage text.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <climits>
#include <cstdlib>

#include <string>
#include <vector>

#include "render/program/options.h"
#include "tests/render/support/render_test_support.h"

namespace {

using render::Options;
using render::ParsedCommandLine;
using Outcome = render::ParsedCommandLine::Outcome;

// The usage text as the renderer has always printed it, byte for byte.
TEST(UsageText, IsTheTextHelpHasAlwaysPrinted) {
    const std::string expected =
        "Usage: prog/pageplan-render [OPTIONS] INPUT [INPUT ...]\n\n"
        "Cuts the images, stacked at the page width, into A4 pages and draws them. An INPUT\n"
        "is an image file, a folder, which stands for the images in it in natural order\n"
        "(2 before 10; subfolders and hidden files left out), or an archive (.cbz, .zip,\n"
        ".cbr, .rar, .cb7, .7z), which stands for its images the same way, its folders\n"
        "flattened. The page ends are chosen from the pixels so that they fall in the\n"
        "gutters between panels, or taken from a plan made by pageplan.\n\n"
        "  --output OUT         a PDF when OUT ends in .pdf, a CBZ of JPEG pages and a\n"
        "                       ComicInfo.xml when it ends in .cbz, a fixed-layout EPUB when\n"
        "                       it ends in .epub, else a folder of page-001.png, ...\n"
        "                       (default: the first INPUT's name with .pdf, beside it)\n"
        "  --force              replace an existing output (a PDF, a CBZ, an EPUB, or a\n"
        "                       folder's page files), once the new one is complete\n"
        "  --print-plan         print the plan as pageplan's JSON on standard output; with no\n"
        "                       --output nothing is drawn\n"
        "  --page SIZE          a4 (default), a5, b5, letter, legal, WxHmm, or WxHpx for a\n"
        "                       screen (that aspect on a sheet A4 wide): the pages' proportion\n"
        "                       and the PDF's sheet\n"
        "  --device NAME        a screen class (\"list\" prints them): its pixels are the page,\n"
        "                       drawn at its width or a narrower --width, and its format (pdf\n"
        "                       or cbz) names the default output. Not with --page\n"
        "  --margin MM          white border on every side of a PDF sheet, in millimetres, up\n"
        "                       to a third of its smaller side (default 5, or 0 for a px size);\n"
        "                       page files, for screens, get none\n"
        "  --width PIXELS|auto  page width (default auto: the width whose images cover the most\n"
        "                       rows, the larger of a tie; with --plan, the plan's own)\n"
        "  --cuts content|headers\n"
        "                       where pages end: in the gutters the pixels show (default), or\n"
        "                       exactly where pageplan ends them\n"
        "  --gap PIXELS|auto    blank rows between images, at most 10000; auto (default): the\n"
        "                       width / 60 where the art stops, none where it runs on across\n"
        "                       files (with --cuts headers: everywhere, as pageplan)\n"
        "  --plan FILE          draw this plan instead (\"-\": standard input); the INPUTs are\n"
        "                       the images it was made for, in the same order\n"
        "  --list               print the images the INPUTs stand for, in order, one a line;\n"
        "                       nothing else is done\n"
        "  --preview FILE.png   a picture of the whole document in columns with every page end\n"
        "                       marked, red where it cuts through drawn content\n"
        "  --format png|jpeg    the page files of a folder (default png)\n"
        "  --quality N          JPEG quality of drawn pages, 1 to 100 (default 90); without\n"
        "                       it, a PDF page that is one whole source JPEG, unscaled, is\n"
        "                       that file as it is\n"
        "  --lossless           PDF pages drawn are compressed without loss (whole source JPEGs\n"
        "                       are still kept as they are); an EPUB's pages are PNG\n"
        "  --grey               pages of 8-bit grey (Rec. 601 luma): smaller files for screens\n"
        "                       that show no colour\n"
        "  --contrast           stretch each page's levels gently, for faded scans: its darkest\n"
        "                       and lightest 1 % towards black and white\n"
        "  --jobs N             threads to draw with (default: the processors this process may\n"
        "                       run on, as many as a memory ulimit holds), fewer where the memory\n"
        "                       limit holds fewer\n"
        "  --memory-limit SIZE  the memory the run may take, in bytes or with K, M or G\n"
        "                       (default 1G, or half the machine's memory if less): an image\n"
        "                       or page that would need more is refused before decoding\n"
        "  --spreads split|rotate|keep\n"
        "                       double-page spreads among portrait pages: each half a page (the\n"
        "                       default for a px size), turned a quarter anticlockwise onto one\n"
        "                       page, or kept whole (the default for paper)\n"
        "  --title TEXT         the book's title in a PDF, CBZ or EPUB (default: the first\n"
        "                       INPUT's name without its extension)\n"
        "  --rtl                the book is read right to left: marked so in a PDF, CBZ or\n"
        "                       EPUB, and split spreads start with their right half\n"
        "  --each pdf|cbz|epub  one book of this kind per INPUT, or per chapter of a series\n"
        "                       folder, beside it or in the folder --output names; books newer\n"
        "                       than their images are skipped (--force redoes them), and a\n"
        "                       failing one does not stop the others\n"
        "  --max-size SIZE      the largest a PDF, CBZ or EPUB may be, in bytes or with K, M\n"
        "                       or G: a larger book is cut into volumes NAME-01, NAME-02, ...\n"
        "                       where chapters begin, or between pages inside a chapter\n"
        "  --version            the version\n"
        "  -h, --help           this text\n";
    EXPECT_EQ(render::usage_text("prog/pageplan-render"), expected);
}

ParsedCommandLine parse(const std::vector<std::string>& arguments) { return render::parse_command_line(arguments); }

Options plain_book_options() { return parse({"--output", "b.epub", "a.png"}).options; }

TEST(CommandLine, RefusedWithTheLineAboveTheUsage) {
    struct Case {
        std::vector<std::string> arguments;
        const char* line;
    };
    const Case cases[] = {
        {{}, "No image given"},
        {{"--force"}, "No image given"},
        {{"--width"}, "Invalid --width value"},
        {{"--width", "0", "a.png"}, "Invalid --width value"},
        {{"--width", "12px", "a.png"}, "Invalid --width value"},
        {{"--gap"}, "Missing value for --gap"},
        {{"--gap", "10001", "a.png"}, "Invalid --gap value"},
        {{"--gap", "-1", "a.png"}, "Invalid --gap value"},
        {{"--cuts", "pixels", "a.png"}, "Invalid --cuts value"},
        {{"--spreads", "halves", "a.png"}, "Invalid --spreads value"},
        {{"--spreads"}, "Missing value for --spreads"},
        {{"--jobs", "0", "a.png"}, "Invalid --jobs value"},
        {{"--jobs", "1025", "a.png"}, "Invalid --jobs value"},
        {{"--quality", "101", "a.png"}, "Invalid --quality value"},
        {{"--format", "gif", "a.png"}, "Invalid --format value"},
        {{"--page", "a3", "a.png"}, "Invalid --page value"},
        {{"--page", "10.5x20px", "a.png"}, "Invalid --page value"},
        {{"--page", "0x20mm", "a.png"}, "Invalid --page value"},
        {{"--margin", "1.25", "a.png"}, "Invalid --margin value"},
        {{"--memory-limit", "63M", "a.png"}, "Invalid --memory-limit value: bytes, or a number with K, M or G, at least 64M"},
        {{"--preview", "", "a.png"}, "Missing value for --preview"},
        {{"--bogus", "a.png"}, "Unknown option --bogus"},
        {{"-", "a.png"}, "Unknown option -"},
        // Options end at the first image: a later one is an image's name.
        {{"--plan", "p.json", "--cuts", "headers", "a.png"}, "--cuts cannot be used with --plan"},
        {{"--gap", "auto", "--plan", "p.json", "a.png"}, "--gap cannot be used with --plan"},
        {{"--lossless", "--quality", "80", "a.png"}, "--quality cannot be used with --lossless"},
        {{"--list", "--preview", "p.png", "a.png"}, "--list cannot be used with --output, --print-plan or --preview"},
        {{"--format", "png", "a.png"}, "--format is for a folder of pages, not a PDF"},
        {{"--format", "jpeg", "--output", "b.CBZ", "a.png"},
         "--format is for a folder of pages, not a CBZ, whose pages are JPEG"},
        {{"--lossless", "--output", "b.cbz", "a.png"},
         "--lossless is for a PDF or an EPUB, not a CBZ, whose pages are JPEG"},
        {{"--format", "png", "--output", "b.EPUB", "a.png"},
         "--format is for a folder of pages, not an EPUB, whose pages are JPEG (PNG with --lossless)"},
        {{"--margin", "0", "--output", "b.epub", "a.png"}, "--margin is for a PDF's sheets: page files get none"},
        {{"--title", "", "a.png"}, "Missing value for --title"},
        {{"--output", "b.jpg", "a.png"}, "--output b.jpg names an image: pages go to a PDF (.pdf) or a folder"},
        {{"--margin", "5", "--output", "pages", "a.png"}, "--margin is for a PDF's sheets: page files get none"},
        // At most a third of the sheet's smaller side; a px sheet is A4 wide.
        {{"--page", "a5", "--margin", "49.4", "a.png"}, "Invalid --margin value"},
        {{"--page", "1000x100px", "--margin", "7.1", "a.png"}, "Invalid --margin value"},
        // A device's screen is the page, and no page is drawn wider.
        {{"--device", "kindle", "a.png"}, "Invalid --device value"},
        {{"--device", "EINK-6", "a.png"}, "Invalid --device value"},
        {{"--device"}, "Missing value for --device"},
        {{"--device", "eink-6", "--page", "a4", "a.png"}, "--device cannot be used with --page: the device sets the page"},
        {{"--page", "1072x1448px", "--device", "eink-6", "a.png"},
         "--device cannot be used with --page: the device sets the page"},
        {{"--device", "eink-6", "--width", "1073", "a.png"}, "--width 1073 is wider than the eink-6 screen (1072 pixels)"},
        {{"--width", "auto", "--device", "phone", "a.png"},
         "--width auto cannot be used with --device, which draws at the screen's width"},
        {{"--device", "eink-8", "--format", "png", "a.png"},
         "--format is for a folder of pages, not a CBZ, whose pages are JPEG"},
        {{"--device", "eink-6", "--margin", "5", "--output", "pages", "a.png"},
         "--margin is for a PDF's sheets: page files get none"},
        // --each: books of one kind, each planned and named from its own images.
        {{"--each", "png", "a"}, "Invalid --each value"},
        {{"--each", "PDF", "a"}, "Invalid --each value"},
        {{"--each", "pdf", "--output", "books.pdf", "a"},
         "--output with --each names the folder the books go to, not a book"},
        {{"--each", "cbz", "--plan", "p.json", "a"}, "--plan cannot be used with --each"},
        {{"--each", "cbz", "--print-plan", "a"}, "--print-plan cannot be used with --each"},
        {{"--each", "cbz", "--preview", "p.png", "a"}, "--preview cannot be used with --each"},
        {{"--each", "cbz", "--title", "T", "a"}, "--title cannot be used with --each"},
        // The kind named stands for the output's name in the rules between options.
        {{"--each", "cbz", "--lossless", "a"}, "--lossless is for a PDF or an EPUB, not a CBZ, whose pages are JPEG"},
        {{"--each", "pdf", "--format", "png", "a"}, "--format is for a folder of pages, not a PDF"},
        {{"--each", "epub", "--margin", "5", "a"}, "--margin is for a PDF's sheets: page files get none"},
        // --max-size: sizes as --memory-limit reads them, for a book in one file.
        {{"--max-size", "0", "a.png"}, "Invalid --max-size value"},
        {{"--max-size", "12X", "a.png"}, "Invalid --max-size value"},
        {{"--max-size", "1M", "--output", "pages", "a.png"},
         "--max-size is for a PDF, a CBZ or an EPUB, not a folder of pages"},
    };
    for (const Case& c : cases) {
        const ParsedCommandLine parsed = parse(c.arguments);
        ASSERT_EQ(parsed.outcome, Outcome::usage_error) << c.line;
        EXPECT_EQ(render::failure_line(parsed.failure), c.line);
    }
}

TEST(CommandLine, HelpAndVersionEndTheReadingWhereTheyStand) {
    EXPECT_EQ(parse({"-h", "--bogus"}).outcome, Outcome::help);
    EXPECT_EQ(parse({"--force", "--help"}).outcome, Outcome::help);
    EXPECT_EQ(parse({"--version", "--width", "0"}).outcome, Outcome::version);
    EXPECT_EQ(parse({"--width", "0", "--help"}).outcome, Outcome::usage_error);
}

TEST(CommandLine, DefaultsFollowTheOutput) {
    const Options plain = parse({"scans/001.png", "b.png"}).options;
    EXPECT_EQ(plain.inputs, (std::vector<std::string>{"scans/001.png", "b.png"}));
    EXPECT_EQ(plain.output, "scans/001.pdf");
    EXPECT_EQ(plain.margin, 50u);  // 5 mm on paper
    EXPECT_FALSE(plain.width);
    EXPECT_FALSE(plain.gap);
    EXPECT_FALSE(plain.plan_path);
    EXPECT_EQ(plain.cuts, render::Cuts::content);
    EXPECT_EQ(plain.page, render::PageSize{});

    // Page files and screens get no margin; a plan printed alone is drawn nowhere.
    EXPECT_EQ(parse({"--output", "pages", "a.png"}).options.margin, 0u);
    EXPECT_EQ(parse({"--page", "1080x1920px", "a.png"}).options.margin, 0u);
    const Options printed = parse({"--print-plan", "a.png"}).options;
    EXPECT_EQ(printed.output, "");
    EXPECT_EQ(printed.margin, 50u);
    EXPECT_EQ(parse({"--list", "a.png"}).options.output, "");

    // Each book is named after its own input: no output is set for them.
    const Options each = parse({"--each", "epub", "series"}).options;
    EXPECT_EQ(each.each, "epub");
    EXPECT_EQ(each.output, "");
    EXPECT_EQ(each.margin, 0u);
    EXPECT_EQ(parse({"--each", "pdf", "series"}).options.margin, 50u);
    EXPECT_EQ(parse({"--each", "pdf", "--output", "books", "series"}).options.output, "books");
    EXPECT_EQ(parse({"--max-size", "3M", "a.png"}).options.max_size, 3u << 20);
    EXPECT_EQ(parse({"--each", "cbz", "--max-size", "700", "a"}).options.max_size, 700u);
}

// Split on a screen's pages, kept on paper, unless --spreads says.
TEST(CommandLine, SpreadsFollowThePageKind) {
    struct Case {
        std::vector<std::string> arguments;
        render::Spreads spreads;
    };
    const Case cases[] = {
        {{"a.png"}, render::Spreads::keep},
        {{"--page", "letter", "a.png"}, render::Spreads::keep},
        {{"--page", "100x150mm", "a.png"}, render::Spreads::keep},
        {{"--output", "pages", "a.png"}, render::Spreads::keep},  // page files of A4's proportion
        {{"--page", "1072x1448px", "a.png"}, render::Spreads::split},
        {{"--page", "1072x1448px", "--spreads", "keep", "a.png"}, render::Spreads::keep},
        {{"--page", "1072x1448px", "--spreads", "rotate", "a.png"}, render::Spreads::rotate},
        {{"--spreads", "split", "a.png"}, render::Spreads::split},
        {{"--spreads", "rotate", "--spreads", "keep", "a.png"}, render::Spreads::keep},
    };
    for (const Case& c : cases) {
        const ParsedCommandLine parsed = parse(c.arguments);
        ASSERT_EQ(parsed.outcome, Outcome::run) << render::failure_line(parsed.failure);
        EXPECT_EQ(render::spreads_for(parsed.options), c.spreads) << c.arguments[1];
    }
    EXPECT_FALSE(parse({"a.png"}).options.rtl);
    EXPECT_TRUE(parse({"--rtl", "a.png"}).options.rtl);
}

// Each profile: the page its screen makes, the width it draws at, the
// default output's extension; a narrower --width and a given --output win.
TEST(CommandLine, DeviceSetsThePageTheWidthAndTheDefaultOutput) {
    struct Case {
        std::vector<std::string> arguments;
        render::PageSize page;
        uint32_t width;
        std::string output;
    };
    const Case cases[] = {
        {{"--device", "eink-6", "ch/"}, {1072, 1448, true}, 1072, "ch.pdf"},
        {{"--device", "eink-6-212", "ch"}, {758, 1024, true}, 758, "ch.pdf"},
        {{"--device", "eink-6-167", "ch"}, {600, 800, true}, 600, "ch.pdf"},
        {{"--device", "eink-7", "ch"}, {1264, 1680, true}, 1264, "ch.pdf"},
        {{"--device", "eink-8", "scans/001.png"}, {1440, 1920, true}, 1440, "scans/001.cbz"},
        {{"--device", "eink-10", "ch"}, {1404, 1872, true}, 1404, "ch.pdf"},
        {{"--device", "eink-10-300", "ch"}, {1860, 2480, true}, 1860, "ch.pdf"},
        {{"--device", "phone", "ch.cbz"}, {1080, 2400, true}, 1080, "ch.pdf"},
        {{"--device", "tablet", "ch"}, {1600, 2560, true}, 1600, "ch.pdf"},
        {{"--device", "eink-8", "--width", "1440", "ch"}, {1440, 1920, true}, 1440, "ch.cbz"},
        {{"--width", "800", "--device", "eink-8", "ch"}, {1440, 1920, true}, 800, "ch.cbz"},
        {{"--device", "eink-8", "--output", "book.pdf", "ch"}, {1440, 1920, true}, 1440, "book.pdf"},
        {{"--device", "eink-6", "--output", "pages", "ch"}, {1072, 1448, true}, 1072, "pages"},
    };
    for (const Case& c : cases) {
        const ParsedCommandLine parsed = parse(c.arguments);
        ASSERT_EQ(parsed.outcome, Outcome::run) << c.output << ": " << render::failure_line(parsed.failure);
        EXPECT_EQ(parsed.options.page, c.page) << c.output;
        EXPECT_EQ(parsed.options.width, c.width) << c.output;
        EXPECT_EQ(parsed.options.output, c.output);
        EXPECT_EQ(parsed.options.margin, 0u) << c.output;  // a screen has edges of its own
    }
    // Every profile is in the table above, and in the list.
    EXPECT_EQ(render::device_profiles().size(), std::size(cases) - 4);
    EXPECT_EQ(parse({"--device", "eink-6", "--print-plan", "a.png"}).options.output, "");
    const Options tones = parse({"--grey", "--contrast", "a.png"}).options;
    EXPECT_TRUE(tones.grey);
    EXPECT_TRUE(tones.contrast);
    EXPECT_FALSE(parse({"a.png"}).options.grey);
    EXPECT_FALSE(parse({"a.png"}).options.contrast);
}

// "list" is an answer, like --help: it ends the reading where it stands.
TEST(CommandLine, DeviceListPrintsEveryProfileOneALine) {
    EXPECT_EQ(parse({"--device", "list"}).outcome, Outcome::device_list);
    EXPECT_EQ(parse({"--width", "9", "--device", "list", "--bogus"}).outcome, Outcome::device_list);
    EXPECT_EQ(render::device_list_text(),
              "eink-6       1072x1448  pdf  6-inch e-ink, 300 ppi\n"
              "eink-6-212   758x1024   pdf  6-inch e-ink, 212 ppi\n"
              "eink-6-167   600x800    pdf  6-inch e-ink, 167 ppi\n"
              "eink-7       1264x1680  pdf  7-inch e-ink, 300 ppi\n"
              "eink-8       1440x1920  cbz  8-inch e-ink, 300 ppi\n"
              "eink-10      1404x1872  pdf  10.3-inch e-ink, 227 ppi\n"
              "eink-10-300  1860x2480  pdf  10.2-inch e-ink, 300 ppi\n"
              "phone        1080x2400  pdf  phone, FHD+ 20:9\n"
              "tablet       1600x2560  pdf  tablet, 16:10 WQXGA\n");
}

TEST(CommandLine, ValuesAsGivenAndTheLastOfARepeatWins) {
    // "--" is not an option the renderer knows.
    EXPECT_EQ(parse({"--", "a.png"}).outcome, Outcome::usage_error);
    const ParsedCommandLine parsed =
        parse({"--width", "800", "--width", "1200", "--gap", "12", "--page", "148.5x210mm", "--jobs", "3",
               "--quality", "1", "--memory-limit", "2G", "--force", "--format", "jpeg", "--output", "out", "--preview",
               "p.png", "a.png"});
    ASSERT_EQ(parsed.outcome, Outcome::run) << render::failure_line(parsed.failure);
    const Options& given = parsed.options;
    EXPECT_EQ(given.width, 1200u);
    EXPECT_EQ(given.gap, 12u);
    EXPECT_EQ(given.page, (render::PageSize{1485, 2100, false}));
    EXPECT_EQ(given.jobs, 3u);
    EXPECT_EQ(given.quality, 1);
    EXPECT_EQ(given.memory_limit, uint64_t{2} << 30);
    EXPECT_TRUE(given.force);
    EXPECT_EQ(given.format, render::FolderFormat::jpeg);
    EXPECT_EQ(given.output, "out");
    EXPECT_EQ(given.preview, "p.png");
    // A PDF's margin is kept in tenths of a millimetre.
    EXPECT_EQ(parse({"--margin", "2.5", "a.png"}).options.margin, 25u);
    EXPECT_FALSE(parse({"--gap", "12", "--gap", "auto", "a.png"}).options.gap);
    EXPECT_FALSE(parse({"--width", "800", "--width", "auto", "a.png"}).options.width);
    EXPECT_EQ(parse({"--plan", "-", "a.png"}).options.plan_path, "-");
    // The book's title as given, and its direction; an EPUB's pages may be lossless.
    const Options book = parse({"--title", "A & B", "--rtl", "--lossless", "--output", "b.epub", "a.png"}).options;
    EXPECT_EQ(book.title, "A & B");
    EXPECT_TRUE(book.rtl);
    EXPECT_TRUE(book.lossless);
    EXPECT_FALSE(plain_book_options().title);
    EXPECT_FALSE(plain_book_options().rtl);
}

TEST(DefaultOutput, APdfNamedAfterTheFirstInputBesideIt) {
    const render_testing::TempDir dir;
    ASSERT_EQ(mkdir((dir.path() + "/book").c_str(), 0755), 0);
    ASSERT_EQ(mkdir((dir.path() + "/book/ch1").c_str(), 0755), 0);
    char real[PATH_MAX];
    ASSERT_NE(realpath(dir.path().c_str(), real), nullptr);
    const std::string folder = real;
    struct Case {
        std::string input;
        std::string output;
    };
    const Case cases[] = {
        {"chapter", "chapter.pdf"},
        {"chapter/", "chapter.pdf"},
        {"chapter.cbz", "chapter.pdf"},
        {"books/chapter.ZIP", "books/chapter.pdf"},
        {"scans/001.png", "scans/001.pdf"},
        {"scans/notes.txt", "scans/notes.txt.pdf"},  // not an image's extension: kept
        {"/", "pages.pdf"},
        // A folder named by "." or "..": its own name, from its full path.
        {dir.path() + "/book/.", folder + "/book.pdf"},
        {dir.path() + "/book/ch1/..//", folder + "/book.pdf"},
    };
    for (const Case& c : cases) EXPECT_EQ(render::default_output(c.input), c.output) << c.input;
}

}  // namespace
