// Whole libraries: a series folder of chapters made into one book, and
// --each making one book per chapter, skipping current ones, going on past a
// failing one, and finishing what a killed run left.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "tests/render/support/render_test_support.h"

namespace {

using namespace render_testing;
using json = nlohmann::json;
namespace fs = std::filesystem;

// Sets the file's time this far from now, so that "newer than its images"
// does not hang on the second the test happens to run in.
void set_age(const std::string& path, std::chrono::seconds from_now) {
    fs::last_write_time(path, fs::file_time_type::clock::now() + from_now);
}

// A series: chapter folders ch1 (two images) and ch10 (one), an archive
// ch2.cbz (one), and what is not a chapter: a hidden folder, a text file.
// The images are short, so that without chapters they would share a page.
class Series : public ::testing::Test {
protected:
    void SetUp() override {
        series_ = dir_.path() + "/series";
        for (const char* folder : {"series", "series/ch1", "series/ch10", "series/.hidden"}) {
            fs::create_directory(dir_.path() + "/" + folder);
        }
        write_solid(series_ + "/ch1/1.png", 1440, 400, kRed);
        write_solid(series_ + "/ch1/2.png", 1440, 400, kGreen);
        write_solid(series_ + "/ch10/1.png", 1440, 400, kBlue);
        write_solid(series_ + "/.hidden/1.png", 1440, 400, kYellow);
        write_solid(dir_.path() + "/yellow.png", 1440, 400, kYellow);
        write_zip(series_ + "/ch2.cbz", {{"1.png", file_bytes(dir_.path() + "/yellow.png")}});
        dir_.write("series/notes.txt", "not a chapter");
        age_images(std::chrono::seconds(-100));
    }

    void age_images(std::chrono::seconds from_now) {
        for (const char* image : {"ch1/1.png", "ch1/2.png", "ch10/1.png", "ch2.cbz"}) {
            set_age(series_ + "/" + image, from_now);
        }
    }

    TempDir dir_;
    std::string series_;
};

int page_count(const std::string& pdf) {
    const ProcessResult shown = run_tool("qpdf", {"--show-npages", pdf});
    EXPECT_EQ(shown.exit_status, 0) << shown.err;
    return std::stoi(shown.out);
}

TEST_F(Series, OneBookWithAChapterOnItsOwnPagesEach) {
    const ProcessResult listed = run_render({"--list", series_});
    EXPECT_EQ(listed.exit_status, 0) << listed.err;
    EXPECT_EQ(listed.out, series_ + "/ch1/1.png\n" + series_ + "/ch1/2.png\n" + series_ + "/ch2.cbz:1.png\n" +
                              series_ + "/ch10/1.png\n");

    const std::string pdf = dir_.path() + "/series.pdf";
    const ProcessResult made = run_render({series_});
    ASSERT_EQ(made.exit_status, 0) << made.err;
    using Items = std::vector<std::pair<std::string, int>>;
    EXPECT_EQ(pdf_outlines(pdf), (Items{{"ch1", 1}, {"ch2", 2}, {"ch10", 3}}));
    EXPECT_EQ(page_count(pdf), 3);
    // The yellow chapter is a page of its own, not the foot of ch1's.
    const Picture second = rasterise(pdf, 2, dir_.path() + "/p");
    EXPECT_TRUE(pixel_is(second, 149, 40, kYellow, 12));

    // The EPUB's navigation lists the chapters in the same order.
    const std::string epub = dir_.path() + "/series.epub";
    ASSERT_EQ(run_render({"--output", epub, series_}).exit_status, 0);
    std::string nav;
    for (const ZipRead& entry : read_zip(epub)) {
        if (entry.name == "OEBPS/nav.xhtml") nav = entry.bytes;
    }
    const size_t ch1 = nav.find(">ch1<");
    const size_t ch2 = nav.find(">ch2<");
    const size_t ch10 = nav.find(">ch10<");
    EXPECT_TRUE(ch1 != std::string::npos && ch1 < ch2 && ch2 < ch10 && ch10 != std::string::npos) << nav;
}

TEST_F(Series, OnlyAFolderWithoutImagesIsASeriesAndOnlyOneLevelDeep) {
    struct Case {
        const char* name;
        std::vector<std::string> images;  // made in the case's folder, "sub/" ones in a subfolder
        int status;
        std::string listed;  // the images, relative to the folder, or the error line's reason
    };
    const Case cases[] = {
        // Images beside subfolders: the images alone, as ever.
        {"mixed", {"1.png", "sub/2.png"}, 0, "1.png\n"},
        // A chapter holding only a folder is no series of its own.
        {"deep", {"sub/inner/1.png"}, 1, "Cannot read folder $/sub: no image in it\n"},
        {"empty", {}, 1, "Cannot read folder $: no image in it\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string folder = dir_.path() + "/" + c.name;
        fs::create_directories(folder);
        for (const std::string& image : c.images) {
            fs::create_directories(fs::path(folder + "/" + image).parent_path());
            write_solid(folder + "/" + image, 100, 100, kRed);
        }
        const ProcessResult listed = run_render({"--list", folder});
        EXPECT_EQ(listed.exit_status, c.status);
        std::string expected = c.listed;
        if (c.status == 0) {
            expected = folder + "/" + expected;
            EXPECT_EQ(listed.out, expected);
        } else {
            expected.replace(expected.find('$'), 1, folder);
            EXPECT_EQ(listed.err, expected);
        }
    }
}

TEST_F(Series, EachMakesABookPerChapterAndSkipsCurrentOnes) {
    const ProcessResult listed = run_render({"--each", "pdf", "--list", series_});
    EXPECT_EQ(listed.out, series_ + "/ch1\n" + series_ + "/ch2.cbz\n" + series_ + "/ch10\n");

    const ProcessResult made = run_render({"--each", "pdf", series_});
    ASSERT_EQ(made.exit_status, 0) << made.err;
    EXPECT_EQ(made.err, "");
    const std::vector<std::string> books = {series_ + "/ch1.pdf", series_ + "/ch2.pdf", series_ + "/ch10.pdf"};
    for (const std::string& book : books) EXPECT_EQ(page_count(book), 1) << book;
    const auto skipped = [](const std::string& book) {
        return "Skipped " + book + ": newer than its images (--force redoes it)\n";
    };

    const ProcessResult again = run_render({"--each", "pdf", series_});
    EXPECT_EQ(again.exit_status, 0);
    EXPECT_EQ(again.err, skipped(books[0]) + skipped(books[1]) + skipped(books[2]));

    // An image written after its book makes that book stale, and only it;
    // the books' folder is not the test, the images' times are.
    for (const std::string& book : books) set_age(book, std::chrono::seconds(-50));
    set_age(series_ + "/ch1/2.png", std::chrono::seconds(-10));
    const ProcessResult stale = run_render({"--each", "pdf", series_});
    EXPECT_EQ(stale.exit_status, 0);
    EXPECT_EQ(stale.err, skipped(books[1]) + skipped(books[2]));
    // An archive's own time stands for its entries.
    set_age(series_ + "/ch2.cbz", std::chrono::seconds(-5));
    EXPECT_EQ(run_render({"--each", "pdf", series_}).err, skipped(books[0]) + skipped(books[2]));

    const ProcessResult forced = run_render({"--force", "--each", "pdf", series_});
    EXPECT_EQ(forced.exit_status, 0);
    EXPECT_EQ(forced.err, "");

    // Into a folder, made if missing, each book named after its chapter; a
    // second folder given makes a book of its own.
    const std::string out = dir_.path() + "/out";
    const std::string solo = dir_.path() + "/solo";
    fs::create_directory(solo);
    write_solid(solo + "/1.png", 1440, 400, kRed);
    const ProcessResult into = run_render({"--each", "cbz", "--output", out, series_, solo});
    ASSERT_EQ(into.exit_status, 0) << into.err;
    EXPECT_EQ(folder_entries(out), (std::vector<std::string>{"ch1.cbz", "ch10.cbz", "ch2.cbz", "solo.cbz"}));
    EXPECT_EQ(read_zip(out + "/ch10.cbz").size(), 2u);  // a page and ComicInfo.xml

    // A books' folder inside the series is no chapter of it when run again.
    const std::string inside = series_ + "/books";
    ASSERT_EQ(run_render({"--each", "pdf", "--output", inside, series_}).exit_status, 0);
    const ProcessResult rerun = run_render({"--each", "pdf", "--output", inside, series_});
    EXPECT_EQ(rerun.exit_status, 0) << rerun.err;
    EXPECT_EQ(rerun.err, skipped(inside + "/ch1.pdf") + skipped(inside + "/ch2.pdf") + skipped(inside + "/ch10.pdf"));
}

TEST_F(Series, AFailingChapterDoesNotStopTheOthers) {
    fs::create_directory(series_ + "/ch3");
    // Measures as an image, but holds no pixels.
    dir_.write("series/ch3/1.png", testing_support::png_header(1440, 400));
    // An archive's book of its own kind beside it would be the archive.
    const ProcessResult made = run_render({"--each", "cbz", series_});
    EXPECT_EQ(made.exit_status, 1);
    EXPECT_EQ(made.out, "");
    const std::string lines = made.err;
    EXPECT_EQ(lines.find("Cannot write " + series_ + "/ch2.cbz: it is the input (--output DIR puts it elsewhere)\n"),
              0u)
        << lines;
    EXPECT_NE(lines.find("\nCannot load " + series_ + "/ch3/1.png: "), std::string::npos) << lines;
    // Two lines, in the chapters' order, and nothing else.
    EXPECT_EQ(std::count(lines.begin(), lines.end(), '\n'), 2) << lines;
    EXPECT_TRUE(exists(series_ + "/ch1.cbz"));
    EXPECT_TRUE(exists(series_ + "/ch10.cbz"));
    for (const std::string& name : folder_entries(series_)) {
        EXPECT_TRUE(name == "ch1" || name == "ch10" || name == "ch2.cbz" || name == "ch3" || name == "notes.txt" ||
                    name == "ch1.cbz" || name == "ch10.cbz" || name == ".hidden")
            << name;
    }
    // Given again, the series lists the CBZs made beside their folders: they
    // are those chapters' books, current, not chapters of their own.
    const ProcessResult again = run_render({"--each", "cbz", series_});
    EXPECT_EQ(again.exit_status, 1);
    EXPECT_EQ(again.err.rfind("Skipped " + series_ + "/ch1.cbz: newer than its images (--force redoes it)\n"
                              "Skipped " + series_ + "/ch10.cbz: newer than its images (--force redoes it)\n"
                              "Cannot write " + series_ + "/ch2.cbz: it is the input",
                              0),
              0u)
        << again.err;
    EXPECT_EQ(std::count(again.err.begin(), again.err.end(), '\n'), 4) << again.err;
}

// A run killed part way leaves nothing that looks finished; the next run
// skips what was made and makes the rest.
TEST(EachKilled, TheRerunFinishesWhatIsMissing) {
    const TempDir dir;
    const std::string library = dir.path() + "/library";
    const std::string out = dir.path() + "/out";
    std::vector<std::string> chapters;
    for (int i = 1; i <= 4; ++i) {
        const std::string chapter = library + "/" + std::to_string(i);
        fs::create_directories(chapter);
        // Narrow and tall, drawn ten times wider: a second or so each on one thread.
        write_stripes(chapter + "/1.png", 144, 12000, 100, {kRed, kGreen, kBlue, kYellow});
        set_age(chapter + "/1.png", std::chrono::seconds(-100));
    }
    const std::vector<std::string> arguments = {"--jobs", "1", "--width", "1440", "--each", "pdf",
                                                "--output", out, library};
    const pid_t child = start_render(arguments, "/dev/null");
    ASSERT_GT(child, 0);
    // Killed once the first book is in and before the last is.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!exists(out + "/1.pdf") && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    kill(child, SIGKILL);
    int status = 0;
    waitpid(child, &status, 0);
    ASSERT_TRUE(WIFSIGNALED(status));
    ASSERT_FALSE(exists(out + "/4.pdf")) << "the run ended before it was killed";
    std::vector<std::string> finished;
    for (const std::string& name : folder_entries(out)) {
        if (name[0] == '.') continue;  // a dead run's temporaries, hidden
        finished.push_back(name);
        EXPECT_EQ(run_tool("qpdf", {"--check", out + "/" + name}).exit_status, 0) << name;
    }
    ASSERT_FALSE(finished.empty());

    const ProcessResult rerun = run_render(arguments);
    ASSERT_EQ(rerun.exit_status, 0) << rerun.err;
    for (const std::string& name : finished) {
        EXPECT_NE(rerun.err.find("Skipped " + out + "/" + name + ":"), std::string::npos) << rerun.err;
    }
    EXPECT_EQ(folder_entries(out), (std::vector<std::string>{"1.pdf", "2.pdf", "3.pdf", "4.pdf"}));
    for (const std::string& name : folder_entries(out)) {
        EXPECT_EQ(run_tool("qpdf", {"--check", out + "/" + name}).exit_status, 0) << name;
    }
}

}  // namespace

namespace {

// A series of three chapters of page-shaped images whose pages are large
// (fine stripes compress poorly): 3, 2 and 3 pages.
class Volumes : public ::testing::Test {
protected:
    void SetUp() override {
        series_ = dir_.path() + "/series";
        const std::vector<std::pair<const char*, int>> chapters = {{"ch1", 3}, {"ch2", 2}, {"ch3", 3}};
        int seed = 0;
        for (const auto& [name, images] : chapters) {
            fs::create_directories(series_ + "/" + name);
            for (int i = 1; i <= images; ++i) {
                ++seed;
                const std::string image = series_ + "/" + name + "/" + std::to_string(i) + ".png";
                write_stripes(image, 720, 1000, 1 + seed % 3, {kRed, kBlue, kWhite, kGreen, kYellow});
                set_age(image, std::chrono::seconds(-100));
            }
        }
        out_ = dir_.path() + "/out";
        fs::create_directory(out_);
    }

    // The size of the book the arguments make alone, at `path`.
    uint64_t book_size(const std::vector<std::string>& inputs, const std::string& path) {
        std::vector<std::string> arguments = {"--output", path};
        arguments.insert(arguments.end(), inputs.begin(), inputs.end());
        const ProcessResult made = run_render(arguments);
        EXPECT_EQ(made.exit_status, 0) << made.err;
        return fs::file_size(path);
    }

    // The volumes made into out/ with the cap, by name, each checked whole
    // and no larger than the cap.
    std::vector<std::string> volumes(uint64_t cap, const std::vector<std::string>& inputs) {
        std::vector<std::string> arguments = {"--force", "--max-size", std::to_string(cap), "--output",
                                              out_ + "/book.pdf"};
        arguments.insert(arguments.end(), inputs.begin(), inputs.end());
        const ProcessResult made = run_render(arguments);
        EXPECT_EQ(made.exit_status, 0) << made.err;
        const std::vector<std::string> names = folder_entries(out_);
        for (const std::string& name : names) {
            EXPECT_EQ(run_tool("qpdf", {"--check", out_ + "/" + name}).exit_status, 0) << name;
            EXPECT_LE(fs::file_size(out_ + "/" + name), cap) << name;
        }
        return names;
    }

    TempDir dir_;
    std::string series_;
    std::string out_;
};

TEST_F(Volumes, CutWhereChaptersBeginOrBetweenPagesAndNeverOverTheCap) {
    const uint64_t whole = book_size({series_}, dir_.path() + "/whole.pdf");
    const uint64_t first = book_size({series_ + "/ch1"}, dir_.path() + "/ch1.pdf");
    const uint64_t third = book_size({series_ + "/ch3"}, dir_.path() + "/ch3.pdf");
    using Items = std::vector<std::pair<std::string, int>>;

    // A book within the cap keeps its name, and is the book made without one.
    EXPECT_EQ(volumes(whole, {series_}), std::vector<std::string>{"book.pdf"});
    EXPECT_TRUE(file_bytes(out_ + "/book.pdf") == file_bytes(dir_.path() + "/whole.pdf"));

    // Room for the larger of the three-page chapters (and its bookmark), not
    // for one more page: a volume a chapter, each opening at its bookmark.
    const uint64_t chapter_cap = std::max(first, third) + 2000;
    ASSERT_LT(chapter_cap, first + 60000) << "a page is smaller than the test supposes";
    EXPECT_EQ(volumes(chapter_cap, {series_}),
              (std::vector<std::string>{"book-01.pdf", "book-02.pdf", "book-03.pdf"}));
    const int pages[] = {3, 2, 3};
    const char* titles[] = {"ch1", "ch2", "ch3"};
    for (int i = 0; i < 3; ++i) {
        const std::string volume = out_ + "/book-0" + std::to_string(i + 1) + ".pdf";
        EXPECT_EQ(page_count(volume), pages[i]);
        EXPECT_EQ(pdf_outlines(volume), (Items{{titles[i], 1}})) << volume;
    }

    // One chapter larger than the cap is cut between pages; the earlier
    // volumes of the larger cap are gone, replaced.
    const std::vector<std::string> halves = volumes(first * 2 / 3, {series_ + "/ch1"});
    EXPECT_EQ(halves, (std::vector<std::string>{"book-01.pdf", "book-02.pdf"}));
    EXPECT_EQ(page_count(out_ + "/book-01.pdf") + page_count(out_ + "/book-02.pdf"), 3);

    // --each finds a book made in volumes by its first, renamed into place last.
    const std::vector<std::string> each = {"--each", "pdf", "--max-size", std::to_string(first * 2 / 3),
                                           "--output", dir_.path() + "/each", series_};
    ASSERT_EQ(run_render(each).exit_status, 0);
    EXPECT_TRUE(exists(dir_.path() + "/each/ch1-02.pdf"));
    const ProcessResult again = run_render(each);
    EXPECT_EQ(again.err.rfind("Skipped " + dir_.path() + "/each/ch1-01.pdf: newer than its images", 0), 0u)
        << again.err;
    EXPECT_EQ(again.err.find("Cannot"), std::string::npos) << again.err;
}

TEST_F(Volumes, ACapSmallerThanAPageIsRefusedAndLeavesNothing) {
    const std::string book = out_ + "/book.pdf";
    const ProcessResult made = run_render({"--max-size", "10K", "--output", book, series_});
    EXPECT_EQ(made.exit_status, 1);
    EXPECT_EQ(made.err.rfind("Cannot write " + book + ": page 1 alone makes a volume of ", 0), 0u) << made.err;
    EXPECT_NE(made.err.find(" bytes, more than --max-size 10240\n"), std::string::npos) << made.err;
    EXPECT_EQ(folder_entries(out_), std::vector<std::string>{});
}

}  // namespace
