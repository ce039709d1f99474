// The sinks in process: a few small pages given to each kind of output, read
// back; the output is at its name only once committed, a sink dropped before
// that leaves nothing, and an existing output is kept unless replacing.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <zip.h>

#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "render/outputs/output.h"
#include "render/outputs/sinks.h"
#include "tests/render/support/render_test_support.h"

namespace {

using namespace render_testing;
using render::FolderFormat;

constexpr uint32_t kPageWidth = 40;
constexpr uint32_t kPageHeight = 60;

struct Kind {
    const char* what;
    const char* output;  // under the test's folder
    FolderFormat format;
    bool lossless = false;
};
const Kind kKinds[] = {
    {"CBZ", "book.cbz", FolderFormat::png},
    {"EPUB", "book.epub", FolderFormat::png},
    {"folder of PNG", "pages", FolderFormat::png},
    {"folder of JPEG", "pages", FolderFormat::jpeg},
    {"PDF", "book.pdf", FolderFormat::png},
    {"lossless PDF", "book.pdf", FolderFormat::png, true},
};

bool is_folder(const Kind& kind) { return std::string(kind.output) == "pages"; }
bool is_pdf(const Kind& kind) { return std::string(kind.output) == "book.pdf"; }

const std::vector<Rgb> kColours{kRed, kGreen, kBlue};

render::PageImage solid_page(Rgb colour) {
    render::PageImage page;
    page.width = kPageWidth;
    page.height = kPageHeight;
    for (uint32_t i = 0; i < kPageWidth * kPageHeight; ++i) {
        page.pixels.insert(page.pixels.end(), {static_cast<uint8_t>(colour.r), static_cast<uint8_t>(colour.g),
                                               static_cast<uint8_t>(colour.b)});
    }
    return page;
}

render::OutputOptions options_for(const std::string& path, const Kind& kind, bool replace = false) {
    render::OutputOptions options;
    options.path = path;
    options.page_count = kColours.size();
    options.page_width = kPageWidth;
    options.tallest_page = kPageHeight;
    options.folder_format = kind.format;
    options.replace = replace;
    options.lossless = kind.lossless;
    return options;
}

// Pages are compressed on whichever thread drew them, in any order, and
// added in order: encoded last first here.
void give_pages(render::PageSink* sink) {
    std::vector<render::EncodedPage> encoded(kColours.size());
    render::Failure error;
    for (size_t i = kColours.size(); i-- > 0;) {
        ASSERT_TRUE(sink->encode(i, solid_page(kColours[i]), &encoded[i], &error)) << render::failure_line(error);
    }
    for (size_t i = 0; i < kColours.size(); ++i) {
        ASSERT_TRUE(sink->add_page(i, &encoded[i], &error)) << render::failure_line(error);
    }
}

// What a reader finds in the output: the names of its page files (a PDF's
// pages have none) and the colour at each page's middle.
struct ReadBack {
    std::vector<std::string> names;
    std::vector<Rgb> colours;
};

Rgb middle(const Picture& picture) { return picture.at(picture.width / 2, picture.height / 2); }

ReadBack read_back(const Kind& kind, const std::string& output, const std::string& scratch) {
    ReadBack back;
    if (is_folder(kind)) {
        back.names = folder_entries(output);
        for (const std::string& name : back.names) {
            if (name != "notes.txt") back.colours.push_back(middle(read_picture(output + "/" + name)));
        }
    } else if (std::string(kind.what) == "EPUB") {
        for (const ZipRead& entry : read_zip(output)) {
            back.names.push_back(entry.name);
            if (entry.name.rfind("OEBPS/images/", 0) != 0) continue;
            const std::string path = scratch + "/" + entry.name.substr(13);
            std::ofstream(path, std::ios::binary) << entry.bytes;
            back.colours.push_back(middle(read_picture(path)));
        }
    } else if (std::string(kind.what) == "CBZ") {
        int code = 0;
        zip_t* archive = zip_open(output.c_str(), ZIP_RDONLY, &code);
        EXPECT_NE(archive, nullptr) << output;
        if (archive == nullptr) return back;
        for (zip_int64_t i = 0; i < zip_get_num_entries(archive, 0); ++i) {
            const std::string name = zip_get_name(archive, static_cast<zip_uint64_t>(i), 0);
            back.names.push_back(name);
            if (name == "ComicInfo.xml") continue;
            zip_stat_t stat;
            zip_stat_index(archive, static_cast<zip_uint64_t>(i), 0, &stat);
            std::string bytes(stat.size, '\0');
            zip_file_t* file = zip_fopen_index(archive, static_cast<zip_uint64_t>(i), 0);
            EXPECT_EQ(zip_fread(file, bytes.data(), stat.size), static_cast<zip_int64_t>(stat.size));
            zip_fclose(file);
            const std::string path = scratch + "/" + name;
            std::ofstream(path, std::ios::binary) << bytes;
            back.colours.push_back(middle(read_picture(path)));
        }
        zip_close(archive);
    } else {
        const ProcessResult info = run_tool("pdfinfo", {output});
        const size_t at = info.out.find("Pages:");
        EXPECT_NE(at, std::string::npos) << info.out << info.err;
        if (at == std::string::npos) return back;
        const int pages = std::stoi(info.out.substr(at + 6));
        for (int page = 1; page <= pages; ++page) {
            // A name of its own for each: libvips would give a name read before from its cache.
            back.colours.push_back(middle(rasterise(output, page, scratch + "/sheet-" + std::to_string(page))));
        }
    }
    return back;
}

std::vector<std::string> page_names(const Kind& kind) {
    if (is_pdf(kind)) return {};
    if (std::string(kind.what) == "CBZ") return {"page-001.jpg", "page-002.jpg", "page-003.jpg", "ComicInfo.xml"};
    if (std::string(kind.what) == "EPUB") {
        return {"mimetype", "META-INF/container.xml", "OEBPS/content.opf", "OEBPS/nav.xhtml",
                "OEBPS/pages/page-001.xhtml", "OEBPS/pages/page-002.xhtml", "OEBPS/pages/page-003.xhtml",
                "OEBPS/images/page-001.jpg", "OEBPS/images/page-002.jpg", "OEBPS/images/page-003.jpg"};
    }
    if (kind.format == FolderFormat::jpeg) return {"page-001.jpg", "page-002.jpg", "page-003.jpg"};
    return {"page-001.png", "page-002.png", "page-003.png"};
}

void expect_colours(const std::vector<Rgb>& colours, const char* what) {
    ASSERT_EQ(colours.size(), kColours.size()) << what;
    for (size_t i = 0; i < colours.size(); ++i) {
        EXPECT_NEAR(colours[i].r, kColours[i].r, 12) << what << " page " << i + 1;
        EXPECT_NEAR(colours[i].g, kColours[i].g, 12) << what << " page " << i + 1;
        EXPECT_NEAR(colours[i].b, kColours[i].b, 12) << what << " page " << i + 1;
    }
}

TEST(Sinks, OutputIsInPlaceWholeOnlyOnceCommitted) {
    for (const Kind& kind : kKinds) {
        const TempDir dir;
        const TempDir scratch;
        const std::string output = dir.path() + "/" + kind.output;
        render::Failure error;
        const std::unique_ptr<render::PageSink> sink = render::open_output(options_for(output, kind), &error);
        ASSERT_NE(sink, nullptr) << kind.what << ": " << render::failure_line(error);
        give_pages(sink.get());
        EXPECT_FALSE(exists(output)) << kind.what;
        ASSERT_TRUE(sink->commit(&error)) << kind.what << ": " << render::failure_line(error);
        // Only the output, no temporary beside it.
        EXPECT_EQ(folder_entries(dir.path()), std::vector<std::string>{kind.output}) << kind.what;
        const ReadBack back = read_back(kind, output, scratch.path());
        EXPECT_EQ(back.names, page_names(kind)) << kind.what;
        expect_colours(back.colours, kind.what);
    }
}

TEST(Sinks, DroppedBeforeCommitLeaveNothing) {
    for (const Kind& kind : kKinds) {
        for (const bool with_pages : {false, true}) {
            const TempDir dir;
            const std::string output = dir.path() + "/" + kind.output;
            render::Failure error;
            std::unique_ptr<render::PageSink> sink = render::open_output(options_for(output, kind), &error);
            ASSERT_NE(sink, nullptr) << kind.what << ": " << render::failure_line(error);
            if (with_pages) give_pages(sink.get());
            sink.reset();
            EXPECT_EQ(folder_entries(dir.path()), std::vector<std::string>{}) << kind.what << " pages " << with_pages;
        }
    }
}

// An earlier output: a file, or a folder of an earlier run's four pages
// beside a file of the user's.
void make_earlier_output(const Kind& kind, const std::string& output) {
    if (!is_folder(kind)) {
        std::ofstream(output) << "earlier";
        return;
    }
    ASSERT_EQ(mkdir(output.c_str(), 0755), 0);
    for (const char* name : {"page-001.png", "page-002.png", "page-003.jpg", "page-004.png", "notes.txt"}) {
        std::ofstream(output + "/" + name) << "earlier";
    }
}

TEST(Sinks, AnEarlierOutputIsRefusedWithoutReplaceAndReplacedWithIt) {
    for (const Kind& kind : kKinds) {
        const TempDir dir;
        const TempDir scratch;
        const std::string output = dir.path() + "/" + kind.output;
        make_earlier_output(kind, output);
        const std::vector<std::string> earlier = folder_entries(output);
        render::Failure error;
        EXPECT_EQ(render::open_output(options_for(output, kind), &error), nullptr) << kind.what;
        EXPECT_EQ(render::failure_line(error), "Cannot write " + output + ": it exists (--force replaces it)")
            << kind.what;
        EXPECT_EQ(folder_entries(dir.path()), std::vector<std::string>{kind.output}) << kind.what;
        EXPECT_EQ(folder_entries(output), earlier) << kind.what;

        const std::unique_ptr<render::PageSink> sink =
            render::open_output(options_for(output, kind, /*replace=*/true), &error);
        ASSERT_NE(sink, nullptr) << kind.what << ": " << render::failure_line(error);
        give_pages(sink.get());
        if (!is_folder(kind)) {
            EXPECT_EQ(file_bytes(output), "earlier") << kind.what;
        }
        ASSERT_TRUE(sink->commit(&error)) << kind.what << ": " << render::failure_line(error);
        EXPECT_EQ(folder_entries(dir.path()), std::vector<std::string>{kind.output}) << kind.what;
        const ReadBack back = read_back(kind, output, scratch.path());
        expect_colours(back.colours, kind.what);
        if (is_folder(kind)) {
            // Every earlier page goes, whatever its format; the user's file stays.
            std::vector<std::string> names = page_names(kind);
            names.insert(names.begin(), "notes.txt");
            EXPECT_EQ(back.names, names) << kind.what;
        }
    }
}

// A folder holding no page files is no earlier output: pages go in beside
// what is there.
TEST(Sinks, AFolderWithoutPagesIsWrittenInto) {
    const Kind kind = kKinds[2];
    const TempDir dir;
    const TempDir scratch;
    const std::string output = dir.path() + "/pages";
    ASSERT_EQ(mkdir(output.c_str(), 0755), 0);
    std::ofstream(output + "/notes.txt") << "mine";
    std::ofstream(output + "/page-one.png") << "mine";
    render::Failure error;
    const std::unique_ptr<render::PageSink> sink = render::open_output(options_for(output, kind), &error);
    ASSERT_NE(sink, nullptr) << render::failure_line(error);
    give_pages(sink.get());
    EXPECT_EQ(folder_entries(output).size(), 5u);  // the two and the pages' temporaries
    ASSERT_TRUE(sink->commit(&error)) << render::failure_line(error);
    EXPECT_EQ(folder_entries(output), (std::vector<std::string>{"notes.txt", "page-001.png", "page-002.png",
                                                                "page-003.png", "page-one.png"}));
}

// Without --force a file that appeared at the name while the pages were
// written is not replaced: the run fails and leaves it as it is.
TEST(Sinks, AFileThatAppearsMeanwhileIsNotReplaced) {
    for (const Kind& kind : {kKinds[0], kKinds[1], kKinds[4]}) {
        const TempDir dir;
        const std::string output = dir.path() + "/" + kind.output;
        render::Failure error;
        std::unique_ptr<render::PageSink> sink = render::open_output(options_for(output, kind), &error);
        ASSERT_NE(sink, nullptr) << kind.what << ": " << render::failure_line(error);
        give_pages(sink.get());
        std::ofstream(output) << "appeared";
        EXPECT_FALSE(sink->commit(&error)) << kind.what;
        EXPECT_EQ(render::failure_line(error), "Cannot write " + output + ": it exists (--force replaces it)")
            << kind.what;
        sink.reset();
        EXPECT_EQ(file_bytes(output), "appeared") << kind.what;
        EXPECT_EQ(folder_entries(dir.path()), std::vector<std::string>{kind.output}) << kind.what;
    }
}

// Names and titles reach ComicInfo and EPUB files as XML text: markup
// escaped, characters XML forbids left out, bytes of no UTF-8 character
// shown as U+FFFD, so the file stays well formed whatever a folder is named.
TEST(XmlText, KeepsEveryFileWellFormed) {
    const struct {
        std::string in;
        std::string out;
    } cases[] = {
        {"Tom & Jerry <1> \"q\" 'a'", "Tom &amp; Jerry &lt;1&gt; &quot;q&quot; &apos;a&apos;"},
        {"caf\xC3\xA9 \xF0\x9F\x98\x80", "caf\xC3\xA9 \xF0\x9F\x98\x80"},
        {"a\tb\nc\rd", "a\tb\nc\rd"},
        {std::string("a\0b\x01\x1F", 5), "ab"},
        {"Lat\xE9n", "Lat\xEF\xBF\xBDn"},
        {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // a surrogate
        {"\xC3", "\xEF\xBF\xBD"},                                          // cut short at the end
    };
    for (const auto& c : cases) EXPECT_EQ(render::xml_text(c.in), c.out) << c.in;
}

}  // namespace
