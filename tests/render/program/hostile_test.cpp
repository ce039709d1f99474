// Hostile and faulty input: headers that claim huge images, plans built to
// exhaust memory or time, damaged pixel data, archives that unpack to
// gigabytes, names that are not files, and runs that are interrupted or
// collide. Every case is made small by the test; each run must end with its
// status and one error line, stay within the memory budget as the kernel
// measures it, leave nothing behind and keep the user's files as they were.
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <lcms2.h>
#include <zlib.h>

#include <array>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "tests/render/support/render_test_support.h"

namespace {

using namespace render_testing;
using json = nlohmann::json;

std::string le16(unsigned value) { return {static_cast<char>(value & 0xFF), static_cast<char>(value >> 8)}; }

std::string le32(uint32_t value) { return le16(value & 0xFFFF) + le16(value >> 16); }

// A GIF whose screen and single frame claim width x height; its LZW data
// is a few codes of one colour.
std::string claiming_gif(unsigned width, unsigned height) {
    return "GIF89a" + le16(width) + le16(height) + std::string("\x80\x00\x00", 3) + std::string("\x00\x00\x00", 3) +
           std::string("\xFF\xFF\xFF", 3) + "," + le16(0) + le16(0) + le16(width) + le16(height) + std::string(1, '\0') +
           std::string("\x02\x02\x44\x01\x00", 5) + ";";
}

// A lossless WebP header claiming width x height (at most 16384 a side),
// followed by bytes that are no image data.
std::string claiming_lossless_webp(uint32_t width, uint32_t height) {
    const uint32_t bits = (width - 1) | ((height - 1) << 14);
    std::string chunk = std::string(1, '\x2F') + le32(bits) + std::string(64, '\x55');
    const std::string body = "WEBPVP8L" + le32(static_cast<uint32_t>(chunk.size())) + chunk;
    return "RIFF" + le32(static_cast<uint32_t>(body.size())) + body;
}

// The JPEG with its frame header's height (and, if given, width) changed:
// the data then holds fewer rows than the header claims.
std::string with_frame_size(std::string jpeg, unsigned height, unsigned width = 0) {
    size_t at = 2;
    while (at + 9 < jpeg.size()) {
        const auto marker = static_cast<unsigned char>(jpeg[at + 1]);
        const size_t length =
            size_t{static_cast<unsigned char>(jpeg[at + 2])} * 256 + static_cast<unsigned char>(jpeg[at + 3]);
        if (marker == 0xC0 || marker == 0xC1 || marker == 0xC2) {
            jpeg[at + 5] = static_cast<char>(height >> 8);
            jpeg[at + 6] = static_cast<char>(height & 0xFF);
            if (width != 0) {
                jpeg[at + 7] = static_cast<char>(width >> 8);
                jpeg[at + 8] = static_cast<char>(width & 0xFF);
            }
            return jpeg;
        }
        at += 2 + length;
    }
    ADD_FAILURE() << "no frame header";
    return jpeg;
}

// A PNG claiming width x height, interlaced, whose data is a few rows' worth.
std::string claiming_interlaced_png(uint32_t width, uint32_t height) {
    const auto be32 = [](uint32_t v) {
        return std::string{static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8),
                           static_cast<char>(v)};
    };
    const auto crc = [](const std::string& bytes) {
        return static_cast<uint32_t>(
            crc32(0, reinterpret_cast<const Bytef*>(bytes.data()), static_cast<uInt>(bytes.size())));
    };
    const std::string ihdr = "IHDR" + be32(width) + be32(height) + std::string("\x08\x02\x00\x00\x01", 5);
    std::string rows(4096, '\0');
    uLongf size = compressBound(static_cast<uLong>(rows.size()));
    std::string data(size, '\0');
    compress(reinterpret_cast<Bytef*>(data.data()), &size, reinterpret_cast<const Bytef*>(rows.data()),
             static_cast<uLong>(rows.size()));
    data.resize(size);
    const std::string idat = "IDAT" + data;
    return std::string("\x89PNG\r\n\x1A\n", 8) + be32(13) + ihdr + be32(crc(ihdr)) +
           be32(static_cast<uint32_t>(data.size())) + idat + be32(crc(idat)) + be32(0) + "IEND" + be32(crc("IEND"));
}

// Under AddressSanitizer the renderer's memory is mostly the sanitizer's:
// its peaks say nothing of the budget there.
#ifdef __SANITIZE_ADDRESS__
constexpr bool kPeaksMeasureTheBudget = false;
#else
constexpr bool kPeaksMeasureTheBudget = true;
#endif

// A run and its peak resident size in KiB, measured from a process of its
// own (see peak_launcher.cpp).
struct MeasuredRun : ProcessResult {
    long peak_kib = -1;
};

MeasuredRun run_measured(const TempDir& dir, const std::vector<std::string>& arguments) {
    const std::string report = dir.path() + "/../" + std::to_string(getpid()) + "-peak";
    std::vector<std::string> argv = {"peak_launcher", report, PAGEPLAN_RENDER_BINARY};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    MeasuredRun run;
    static_cast<ProcessResult&>(run) = testing_support::run_process(PAGEPLAN_PEAK_LAUNCHER, argv);
    const std::string peak = file_bytes(report);
    std::filesystem::remove(report);
    if (!peak.empty()) run.peak_kib = std::stol(peak);
    return run;
}

struct HostileCase {
    std::string name;
    // Writes the inputs into the folder; returns the arguments after the options.
    std::function<std::vector<std::string>(const TempDir&)> make;
    std::vector<std::string> options;
    std::string error_start;  // the whole line when it ends without ": "
    uint64_t budget_mib = 1024;
};

class HostileInput : public ::testing::TestWithParam<HostileCase> {};

// Points TMPDIR at a folder of the test's own while it lives, so that what
// a run spills there can be seen.
class OwnTemporaryFolder {
public:
    OwnTemporaryFolder() {
        const char* old = std::getenv("TMPDIR");
        if (old != nullptr) old_ = old;
        had_ = old != nullptr;
        setenv("TMPDIR", folder_.path().c_str(), 1);
    }
    ~OwnTemporaryFolder() {
        if (had_) {
            setenv("TMPDIR", old_.c_str(), 1);
        } else {
            unsetenv("TMPDIR");
        }
    }
    OwnTemporaryFolder(const OwnTemporaryFolder&) = delete;
    OwnTemporaryFolder& operator=(const OwnTemporaryFolder&) = delete;
    const std::string& path() const { return folder_.path(); }

private:
    TempDir folder_;
    std::string old_;
    bool had_ = false;
};

TEST_P(HostileInput, FailsWithOneLineWithinTheBudgetAndLeavesNothing) {
    const HostileCase& c = GetParam();
    const TempDir dir;
    const OwnTemporaryFolder temporary;
    const std::vector<std::string> inputs = c.make(dir);
    const std::vector<std::string> before = folder_entries(dir.path());
    for (const std::string& output : {dir.path() + "/book.pdf", dir.path() + "/pages"}) {
        SCOPED_TRACE(output);
        std::vector<std::string> arguments = c.options;
        arguments.insert(arguments.end(), {"--output", output});
        arguments.insert(arguments.end(), inputs.begin(), inputs.end());
        const MeasuredRun result = run_measured(dir, arguments);
        EXPECT_EQ(result.exit_status, 1);
        ASSERT_FALSE(result.err.empty());
        EXPECT_EQ(result.err.find('\n'), result.err.size() - 1) << result.err;
        std::string expected = c.error_start;
        const size_t at = expected.find("DIR");
        if (at != std::string::npos) expected.replace(at, 3, dir.path());
        EXPECT_EQ(result.err.compare(0, expected.size(), expected), 0) << result.err;
        EXPECT_GT(result.peak_kib, 0);
        if (kPeaksMeasureTheBudget) {
            EXPECT_LT(result.peak_kib, static_cast<long>(c.budget_mib * 1024)) << "peak " << result.peak_kib << " KiB";
        }
        EXPECT_EQ(folder_entries(dir.path()), before);
        EXPECT_EQ(folder_entries(temporary.path()), std::vector<std::string>{});
    }
}

std::vector<std::string> one_png(const TempDir& dir, int width, int height) {
    const std::string path = dir.path() + "/one.png";
    write_solid(path, width, height, kBlue);
    return {path};
}

// A plan at width 100 over `count` images of 100 x `rows`, as pages of the
// given slices (source, sourceY, rows), each page `page_height` high.
std::string write_plan(const TempDir& dir, size_t count, uint32_t page_height,
                       const std::vector<std::vector<std::array<uint32_t, 3>>>& pages) {
    json plan;
    plan["sourceCount"] = count;
    plan["virtualHeight"] = uint64_t{page_height} * pages.size();
    plan["pageCount"] = pages.size();
    plan["pages"] = json::array();
    for (size_t p = 0; p < pages.size(); ++p) {
        json slices = json::array();
        uint32_t y = 0;
        for (const auto& [source, source_y, rows] : pages[p]) {
            slices.push_back({{"source", source}, {"sourceY", source_y}, {"sourceHeight", rows}, {"destinationY", y},
                              {"destinationHeight", rows}});
            y += rows;
        }
        plan["pages"].push_back(
            {{"index", p}, {"y", uint64_t{page_height} * p}, {"height", page_height}, {"slices", slices}});
    }
    return dir.write("plan.json", plan.dump());
}

std::vector<std::string> many_small(const TempDir& dir, size_t count, int rows) {
    std::vector<std::string> images;
    write_solid(dir.path() + "/s.png", 100, rows, kGreen);
    for (size_t i = 0; i < count; ++i) images.push_back(dir.path() + "/s.png");
    return images;
}

const HostileCase kHostileCases[] = {
    {"GifScreenOfSixtyThousandSquared",
     [](const TempDir& dir) { return std::vector<std::string>{dir.write("huge.gif", claiming_gif(60000, 60000))}; },
     {},
     "Cannot load DIR/huge.gif: its 60000 x 60000 pixels need "},
    {"GifOfTwentyThousandSquared",
     [](const TempDir& dir) { return std::vector<std::string>{dir.write("big.gif", claiming_gif(20000, 20000))}; },
     {"--width", "1440"},
     "Cannot load DIR/big.gif: its 20000 x 20000 pixels need "},
    {"ProgressiveJpegClaimingSixtyThousandSquared",
     [](const TempDir& dir) {
         const std::string small = dir.path() + "/small.jpg";
         write_jpeg(small, 64, 64, 16, {kRed, kBlue}, JpegKind::progressive);
         const std::string claimed = with_frame_size(file_bytes(small), 60000, 60000);
         std::filesystem::remove(small);
         return std::vector<std::string>{dir.write("huge.jpg", claimed.substr(0, 454))};
     },
     {"--width", "1440"},
     "Cannot load DIR/huge.jpg: its 60000 x 60000 pixels need "},
    {"LosslessWebpOfSixteenThousandSquared",
     [](const TempDir& dir) {
         return std::vector<std::string>{dir.write("big.webp", claiming_lossless_webp(16383, 16383))};
     },
     {"--width", "1440"},
     "Cannot load DIR/big.webp: its 16383 x 16383 pixels need "},
    {"InterlacedPngOfFortyThousandSquared",
     [](const TempDir& dir) {
         return std::vector<std::string>{dir.write("big.png", claiming_interlaced_png(40000, 40000))};
     },
     {"--width", "1440"},
     "Cannot load DIR/big.png: its 40000 x 40000 pixels need "},
    {"BmpWhoseSizeWrapsSixtyFourBits",
     [](const TempDir& dir) {
         // 2^30 x 2^30 pixels: a page-high band of them, held to be scaled,
         // is past 2^64 bytes, which must not wrap to a small figure.
         const uint32_t side = uint32_t{1} << 30;
         const std::string header = "BM" + le32(0) + le32(0) + le32(54) + le32(40) + le32(side) + le32(side) +
                                    le16(1) + le16(24) + le32(0) + le32(0) + le32(0) + le32(0) + le32(0) + le32(0);
         return std::vector<std::string>{dir.write("wrap.bmp", header + std::string(64, '\0'))};
     },
     {},
     "Cannot load DIR/wrap.bmp: its 1073741824 x 1073741824 pixels need "},
    {"RunLengthBmpOfSixHundredMegapixels",
     [](const TempDir& dir) {
         // Four bytes of run-length data stand for every pixel, decoded
         // whole: the header alone must refuse them, though the same
         // image uncompressed would stream in a few megabytes.
         const std::string header = "BM" + le32(0) + le32(0) + le32(1078) + le32(40) + le32(1440) + le32(400000) +
                                    le16(1) + le16(8) + le32(1) + le32(0) + le32(0) + le32(0) + le32(0) + le32(0);
         return std::vector<std::string>{
             dir.write("tall.bmp", header + std::string(1024, '\0') + std::string("\0\x01\0\0", 4))};
     },
     {"--width", "1440"},
     "Cannot load DIR/tall.bmp: its 1440 x 400000 pixels need "},
    {"PlanForWidthThirtyThousand",
     [](const TempDir& dir) {
         const std::vector<std::string> image = one_png(dir, 1, 1);
         const json plan = {{"sourceCount", 1},
                            {"virtualHeight", 30000},
                            {"pageCount", 1},
                            {"pages",
                             {{{"index", 0},
                               {"y", 0},
                               {"height", 30000},
                               {"slices",
                                {{{"source", 0},
                                  {"sourceY", 0},
                                  {"sourceHeight", 1},
                                  {"destinationY", 0},
                                  {"destinationHeight", 30000}}}}}}}};
         return std::vector<std::string>{"--plan", dir.write("plan.json", plan.dump()), image[0]};
     },
     {},
     "Cannot draw pages of 30000 x 30000 pixels: each needs "},
    {"GivenPlanAndPreviewOfAHugeGif",
     [](const TempDir& dir) {
         // The preview decodes before the pages do: the budget must come first.
         const std::string gif = dir.write("huge.gif", claiming_gif(60000, 60000));
         const json plan = {{"sourceCount", 1},
                            {"virtualHeight", 100},
                            {"pageCount", 1},
                            {"pages",
                             {{{"index", 0},
                               {"y", 0},
                               {"height", 100},
                               {"slices",
                                {{{"source", 0},
                                  {"sourceY", 0},
                                  {"sourceHeight", 60000},
                                  {"destinationY", 0},
                                  {"destinationHeight", 100}}}}}}}};
         return std::vector<std::string>{"--plan", dir.write("plan.json", plan.dump()), "--preview",
                                         dir.path() + "/cuts.png", gif};
     },
     {},
     "Cannot load DIR/huge.gif: its 60000 x 60000 pixels need "},
    {"PlanThatNeverEnds",
     [](const TempDir& dir) {
         const std::vector<std::string> image = one_png(dir, 100, 100);
         return std::vector<std::string>{"--plan", "/dev/zero", image[0]};
     },
     {},
     "Cannot read plan /dev/zero: it is longer than 1114112 bytes, more than a plan for 1 image can be"},
    {"PlanKeepingHundredImagesOpenAcrossAPageEnd",
     [](const TempDir& dir) {
         // Every image's first row on page 1 and its second on page 2.
         std::vector<std::vector<std::array<uint32_t, 3>>> pages(2);
         for (uint32_t s = 0; s < 100; ++s) {
             pages[0].push_back({s, 0, 1});
             pages[1].push_back({s, 1, 1});
         }
         std::vector<std::string> arguments = {"--width", "100", "--plan", write_plan(dir, 100, 120, pages)};
         const std::vector<std::string> images = many_small(dir, 100, 2);
         arguments.insert(arguments.end(), images.begin(), images.end());
         return arguments;
     },
     {},
     "Cannot use plan: it keeps 100 images open across the end of page 1 (at most 64)"},
    {"PlanRereadingAnImageFromTheTop",
     [](const TempDir& dir) {
         // The same top rows on 20 pages: each is a decode from the start.
         std::vector<std::vector<std::array<uint32_t, 3>>> pages(20, {{0, 0, 120}});
         std::vector<std::string> arguments = {"--width", "100", "--plan", write_plan(dir, 1, 120, pages)};
         const std::vector<std::string> images = many_small(dir, 1, 200);
         arguments.insert(arguments.end(), images.begin(), images.end());
         return arguments;
     },
     {},
     "Cannot use plan: it reads images from the top again 19 times (at most 16)"},
    {"JpegClaimingMoreRowsThanItHolds",
     [](const TempDir& dir) {
         const std::string jpeg = dir.path() + "/short.jpg";
         write_jpeg(jpeg, 400, 800, 100, {kRed, kBlue}, JpegKind::baseline);
         dir.write("short.jpg", with_frame_size(file_bytes(jpeg), 4000));
         return std::vector<std::string>{jpeg};
     },
     {"--width", "400"},
     "Cannot load DIR/short.jpg: "},
    {"ProgressiveJpegClaimingMoreRowsThanItHolds",
     [](const TempDir& dir) {
         const std::string jpeg = dir.path() + "/short.jpg";
         write_jpeg(jpeg, 400, 800, 100, {kRed, kBlue}, JpegKind::progressive);
         dir.write("short.jpg", with_frame_size(file_bytes(jpeg), 4000));
         return std::vector<std::string>{jpeg};
     },
     {"--cuts", "headers", "--width", "400"},
     "Cannot load DIR/short.jpg: "},
    {"TruncatedGif",
     [](const TempDir& dir) {
         const std::string gif = dir.path() + "/cut.gif";
         write_stripes(gif, 400, 600, 7, {kRed, kGreen, kBlue, kYellow});
         const std::string whole = file_bytes(gif);
         dir.write("cut.gif", whole.substr(0, whole.size() / 2));
         return std::vector<std::string>{gif};
     },
     {},
     "Cannot load DIR/cut.gif: "},
    {"TruncatedInterlacedPng",
     [](const TempDir& dir) {
         const std::string png = dir.path() + "/cut.png";
         // The committed interlaced sample, cut in half.
         const std::string whole = file_bytes(std::string(PAGEPLAN_SOURCE_DIR) + "/tests/data/interlaced.png");
         dir.write("cut.png", whole.substr(0, whole.size() / 2));
         return std::vector<std::string>{png};
     },
     {},
     "Cannot load DIR/cut.png: "},
    {"FifoNamedAsAnImage",
     [](const TempDir& dir) {
         const std::string fifo = dir.path() + "/pipe.png";
         EXPECT_EQ(mkfifo(fifo.c_str(), 0600), 0);
         return std::vector<std::string>{fifo};
     },
     {},
     "Cannot load DIR/pipe.png: it is a FIFO, not an image file"},
    {"NewlineInAName",
     [](const TempDir& dir) { return std::vector<std::string>{dir.path() + "/two\nlines.png"}; },
     {},
     "Cannot import DIR/two\\nlines.png: "},
    {"ZipBombEntry",
     [](const TempDir& dir) {
         // A 1 x 1 PNG followed by 96 MiB of zeros, deflated to a few hundred KiB.
         const std::string png = dir.path() + "/one.png";
         write_solid(png, 1, 1, kRed);
         std::string bytes = file_bytes(png);
         std::filesystem::remove(png);
         bytes.resize(bytes.size() + (size_t{96} << 20), '\0');
         const std::string cbz = dir.path() + "/bomb.cbz";
         write_zip(cbz, {{"../../1.png", bytes}});  // deflated: libzip's default
         return std::vector<std::string>{cbz};
     },
     {"--memory-limit", "64M"},
     "Cannot load DIR/bomb.cbz:../../1.png: it unpacks to 97 MiB, over the memory limit of 64 MiB (--memory-limit)",
     64},
    {"SevenZipBombEntry",
     [](const TempDir& dir) {
         // The same 97 MiB entry in a 7z of a few KiB, behind a page that
         // fits: read ahead, neither may fill memory or the temporary folder.
         const TempDir pages;
         write_solid(pages.path() + "/1.png", 100, 100, kRed);
         std::string bytes = file_bytes(pages.path() + "/1.png");
         bytes.resize(bytes.size() + (size_t{96} << 20), '\0');
         pages.write("2.png", bytes);
         const std::string cb7 = dir.path() + "/bomb.cb7";
         write_7z(cb7, pages.path(), {"1.png", "2.png"});
         return std::vector<std::string>{cb7};
     },
     {"--memory-limit", "64M"},
     "Cannot load DIR/bomb.cb7:2.png: it unpacks to more than 64 MiB, what the memory limit allows an image "
     "(--memory-limit)",
     64},
    {"RarEntryClaimingAnEnormousSize",
     [](const TempDir& dir) {
         const std::vector<std::string> page = one_png(dir, 100, 100);
         const std::string cbr = dir.path() + "/claims.cbr";
         write_rar5(cbr, {{"1.png", file_bytes(page[0]), RarEntryKind::stored, uint64_t{1} << 50}});
         std::filesystem::remove(page[0]);
         return std::vector<std::string>{cbr};
     },
     {"--memory-limit", "64M"},
     "Cannot load DIR/claims.cbr:1.png: it unpacks to more than 64 MiB, what the memory limit allows an image "
     "(--memory-limit)",
     64},
};

INSTANTIATE_TEST_SUITE_P(Cases, HostileInput, ::testing::ValuesIn(kHostileCases),
                         [](const ::testing::TestParamInfo<HostileCase>& info) { return info.param.name; });

// What fits in the budget is drawn, and the kernel's count of the run's
// memory agrees with the budget's.
TEST(MemoryBudget, HoldsWhatItAccepts) {
    const TempDir dir;
    // Two decoders that hold the whole image (libvips' GIF writer would leak
    // in the test process under LeakSanitizer; WebP stands for both).
    const std::string webp = dir.path() + "/big.webp";
    write_stripes(webp, 2000, 3000, 50, {kRed, kGreen, kBlue, kYellow});
    const std::string progressive = dir.path() + "/big.jpg";
    write_jpeg(progressive, 2000, 3000, 50, {kRed, kBlue}, JpegKind::progressive);
    for (const std::string& image : {webp, progressive}) {
        SCOPED_TRACE(image);
        const MeasuredRun result =
            run_measured(dir, {"--memory-limit", "200M", "--output", dir.path() + "/book.pdf", "--force", image});
        ASSERT_EQ(result.exit_status, 0) << result.err;
        if (kPeaksMeasureTheBudget) {
            EXPECT_LT(result.peak_kib, 200 * 1024);
        }
        // Half the limit is not enough: refused before decoding, far below it.
        const MeasuredRun refused =
            run_measured(dir, {"--memory-limit", "100M", "--output", dir.path() + "/small.pdf", image});
        EXPECT_EQ(refused.exit_status, 1);
        EXPECT_NE(refused.err.find("over the memory limit of 100 MiB (--memory-limit)"), std::string::npos)
            << refused.err;
        if (kPeaksMeasureTheBudget) {
            EXPECT_LT(refused.peak_kib, 100 * 1024);
        }
    }
}

std::string be32(uint32_t v) {
    return {static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8), static_cast<char>(v)};
}

std::string png_chunk(const std::string& type, const std::string& data) {
    const std::string body = type + data;
    const auto crc =
        static_cast<uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(body.data()), static_cast<uInt>(body.size())));
    return be32(static_cast<uint32_t>(data.size())) + body + be32(crc);
}

std::string deflated(const std::string& bytes) {
    uLongf size = compressBound(static_cast<uLong>(bytes.size()));
    std::string data(size, '\0');
    compress2(reinterpret_cast<Bytef*>(data.data()), &size, reinterpret_cast<const Bytef*>(bytes.data()),
              static_cast<uLong>(bytes.size()), 9);
    data.resize(size);
    return data;
}

// A green PNG of width x height with `chunks` between its header and its data.
std::string png_with_chunks(uint32_t width, uint32_t height, const std::string& chunks) {
    std::string row = std::string(1, '\0');
    for (uint32_t x = 0; x < width; ++x) row += std::string("\x1E\xB4\x3C", 3);  // kGreen
    std::string rows;
    for (uint32_t y = 0; y < height; ++y) rows += row;
    return std::string("\x89PNG\r\n\x1A\n", 8) +
           png_chunk("IHDR", be32(width) + be32(height) + std::string("\x08\x02\x00\x00\x00", 5)) + chunks +
           png_chunk("IDAT", deflated(rows)) + png_chunk("IEND", "");
}

// A JPEG with `segments` application segments of `bytes` each at `at`, by
// default after its start.
std::string jpeg_with_segments(const std::string& jpeg, int segments, size_t bytes, size_t at = 2) {
    std::string added;
    for (int i = 0; i < segments; ++i) {
        const char marker = i % 3 == 0 ? '\xE1' : i % 3 == 1 ? '\xE2' : '\xED';  // XMP, ICC_PROFILE, Photoshop
        const std::string name = i % 3 == 0 ? std::string("http://ns.adobe.com/xap/1.0/\0", 29)
                                 : i % 3 == 1 ? std::string("ICC_PROFILE\0\x01\xFF", 14)
                                              : std::string("Photoshop 3.0\0", 14);
        const std::string body = name + std::string(bytes - name.size(), 'x');
        added += std::string("\xFF", 1) + marker + static_cast<char>((body.size() + 2) >> 8) +
                 static_cast<char>((body.size() + 2) & 0xFF) + body;
    }
    return jpeg.substr(0, at) + added + jpeg.substr(at);
}

// A lookup-table profile of nearly 1 MiB, as a scanner's or camera's is, the
// most the filter keeps: a 55-point table from RGB to XYZ that holds sRGB's
// colours, beside a matrix of Display P3's. lcms converts by the table, so
// the pixels come out as stored; by the matrix they would not.
std::string table_profile() {
    cmsHPROFILE srgb = cmsCreate_sRGBProfile();
    cmsHPROFILE xyz = cmsCreateXYZProfile();
    cmsHTRANSFORM to_xyz =
        cmsCreateTransform(srgb, TYPE_RGB_16, xyz, TYPE_XYZ_16, INTENT_RELATIVE_COLORIMETRIC, cmsFLAGS_NOOPTIMIZE);
    const cmsCIExyY white{0.3127, 0.3290, 1.0};
    const cmsCIExyYTRIPLE p3{{0.680, 0.320, 1.0}, {0.265, 0.690, 1.0}, {0.150, 0.060, 1.0}};
    cmsToneCurve* linear = cmsBuildGamma(nullptr, 1.0);
    cmsToneCurve* curves[3] = {linear, linear, linear};
    cmsHPROFILE profile = cmsCreateRGBProfile(&white, &p3, curves);
    cmsSetProfileVersion(profile, 2.1);  // its table a lut16, lcms's way of a bare table
    cmsPipeline* table = cmsPipelineAlloc(nullptr, 3, 3);
    cmsStage* grid = cmsStageAllocCLut16bit(nullptr, 55, 3, 3, nullptr);
    const auto sample = [](const cmsUInt16Number in[], cmsUInt16Number out[], void* transform) -> cmsInt32Number {
        cmsDoTransform(static_cast<cmsHTRANSFORM>(transform), in, out, 1);
        return TRUE;
    };
    cmsStageSampleCLut16bit(grid, sample, to_xyz, 0);
    cmsPipelineInsertStage(table, cmsAT_BEGIN, grid);
    cmsWriteTag(profile, cmsSigAToB0Tag, table);
    cmsUInt32Number size = 0;
    std::string bytes;
    if (cmsSaveProfileToMem(profile, nullptr, &size) && size > 0) {
        bytes.resize(size);
        if (!cmsSaveProfileToMem(profile, bytes.data(), &size)) bytes.clear();
    }
    cmsPipelineFree(table);
    cmsFreeToneCurve(linear);
    cmsCloseProfile(profile);
    cmsDeleteTransform(to_xyz);
    cmsCloseProfile(xyz);
    cmsCloseProfile(srgb);
    return bytes;
}

// A JPEG's ICC_PROFILE segments holding `profile`, after its start.
std::string jpeg_with_profile(const std::string& jpeg, const std::string& profile) {
    constexpr size_t kPerSegment = 65519 - 14;
    const size_t count = (profile.size() + kPerSegment - 1) / kPerSegment;
    std::string added;
    for (size_t i = 0; i < count; ++i) {
        const std::string body = std::string("ICC_PROFILE\0", 12) + static_cast<char>(i + 1) +
                                 static_cast<char>(count) + profile.substr(i * kPerSegment, kPerSegment);
        added += std::string("\xFF\xE2", 2) + static_cast<char>((body.size() + 2) >> 8) +
                 static_cast<char>((body.size() + 2) & 0xFF) + body;
    }
    return jpeg.substr(0, 2) + added + jpeg.substr(2);
}

std::string le_riff32(size_t v) {
    return {static_cast<char>(v), static_cast<char>(v >> 8), static_cast<char>(v >> 16), static_cast<char>(v >> 24)};
}

std::string riff_chunk(const std::string& type, const std::string& data) {
    return type + le_riff32(data.size()) + data + (data.size() % 2 != 0 ? std::string(1, '\0') : "");
}

// A WebP of width x height with VP8X's `flags`, `before` its image chunk
// (taken from `webp`) and `after` it.
std::string webp_with_chunks(const std::string& webp, uint32_t width, uint32_t height, char flags,
                             const std::string& before, const std::string& after) {
    std::string image;
    for (size_t at = 12; at + 8 <= webp.size();) {
        const size_t size = static_cast<uint8_t>(webp[at + 4]) | size_t{static_cast<uint8_t>(webp[at + 5])} << 8 |
                            size_t{static_cast<uint8_t>(webp[at + 6])} << 16;
        const std::string type = webp.substr(at, 4);
        if (type == "VP8 " || type == "VP8L") image = riff_chunk(type, webp.substr(at + 8, size));
        at += 8 + size + size % 2;
    }
    const std::string canvas = le_riff32(width - 1).substr(0, 3) + le_riff32(height - 1).substr(0, 3);
    const std::string body =
        "WEBP" + riff_chunk("VP8X", std::string(1, flags) + std::string(3, '\0') + canvas) + before + image + after;
    return "RIFF" + le_riff32(body.size()) + body;
}

// A GIF extension of `label` holding `bytes` in sub-blocks, after `first`
// (an application's identifier).
std::string gif_extension(char label, const std::string& first, size_t bytes) {
    std::string out = std::string("\x21", 1) + label + first;
    for (size_t left = bytes; left > 0; left -= std::min<size_t>(left, 255)) {
        const size_t n = std::min<size_t>(left, 255);
        out += static_cast<char>(n) + std::string(n, 'c');
    }
    return out + std::string(1, '\0');
}

// `gif` with `extensions` after its screen and colour table.
std::string gif_with_extensions(const std::string& gif, const std::string& extensions) {
    const auto flags = static_cast<uint8_t>(gif[10]);
    const size_t at = 13 + ((flags & 0x80) != 0 ? size_t{3} << ((flags & 7) + 1) : 0);
    return gif.substr(0, at) + extensions + gif.substr(at);
}

// Metadata is no part of the budget's weighing of an image from its header,
// so the decoder is never shown more of it than a bound: a file of a few
// hundred KiB whose text chunks inflate to 800 MB, or one whose application
// segments libjpeg would keep, is drawn within a 64 MiB budget like the
// same picture without them. The colour profile kept is weighed with each
// image open: sixteen images drawn at once, each with the largest kept.
TEST(MemoryBudget, HoldsAgainstMetadata) {
    const TempDir dir;
    const std::string bomb = deflated(std::string(size_t{8} << 20, '\0'));
    std::string text;
    for (int i = 0; i < 100; ++i) text += png_chunk("zTXt", "note" + std::to_string(i) + std::string(2, '\0') + bomb);
    std::string unknown;
    for (int i = 0; i < 100; ++i) unknown += png_chunk("prVt", std::string(size_t{1} << 20, 'u'));
    // A profile chunk that inflates to 1 GiB: left out, the image taken as sRGB.
    const std::string profile = png_chunk("iCCP", std::string("bomb\0\0", 6) + deflated(std::string(size_t{1} << 30, '\0')));
    const std::string plain_jpeg = dir.path() + "/plain.jpg";
    write_jpeg(plain_jpeg, 400, 600, 600, {kGreen}, JpegKind::baseline);
    const std::string table = table_profile();
    ASSERT_GT(table.size(), size_t{900} << 10);  // near the 1 MiB kept
    ASSERT_LE(table.size(), size_t{1} << 20);
    // Segments between a progressive JPEG's first and second scans, which
    // libjpeg keeps as it reads them.
    const std::string progressive = dir.path() + "/progressive.jpg";
    write_jpeg(progressive, 400, 600, 600, {kGreen}, JpegKind::progressive);
    const std::string scans = file_bytes(progressive);
    const size_t second_scan = scans.find("\xFF\xDA", scans.find("\xFF\xDA") + 2);
    ASSERT_NE(second_scan, std::string::npos);
    const std::string tall_jpeg = dir.path() + "/tall.jpg";
    write_jpeg(tall_jpeg, 400, 4000, 4000, {kGreen}, JpegKind::baseline);
    // libvips keeps a WebP's EXIF, XMP and ICCP chunks of tens of MB two or
    // three times over, and holds a whole GIF while decoding it.
    const std::string plain_webp = dir.path() + "/plain.webp";
    write_solid(plain_webp, 400, 600, kGreen);
    const std::string big = std::string(size_t{20} << 20, 'm');
    const std::string webp = webp_with_chunks(file_bytes(plain_webp), 400, 600, '\x2C', riff_chunk("ICCP", big),
                                              riff_chunk("EXIF", "Exif" + std::string(2, '\0') + big) +
                                                  riff_chunk("XMP ", big) + riff_chunk("prVt", big));
    const std::string plain_gif = dir.path() + "/plain.gif";
    write_solid(plain_gif, 400, 600, kGreen);
    const std::string gif = gif_with_extensions(
        file_bytes(plain_gif), gif_extension('\xFE', "", size_t{40} << 20) +
                                   gif_extension('\xFF', std::string("\x0BXMP DataXMP", 12), size_t{40} << 20) +
                                   gif_extension('\x01', std::string("\x0C", 1) + std::string(12, '\0'), 1 << 20));
    const struct {
        std::string name;
        std::string bytes;
        int copies;  // more than one: a folder of them
    } cases[] = {
        {"text.png", png_with_chunks(400, 600, text), 1},
        {"unknown.png", png_with_chunks(400, 600, unknown), 1},
        {"profile.png", png_with_chunks(400, 600, profile), 1},
        {"segments.jpg", jpeg_with_segments(file_bytes(plain_jpeg), 1200, 60000), 1},
        {"table.png", png_with_chunks(400, 4000, png_chunk("iCCP", std::string("table\0\0", 7) + deflated(table))), 16},
        {"table.jpg", jpeg_with_profile(file_bytes(tall_jpeg), table), 16},
        {"between-scans.jpg", jpeg_with_segments(scans, 1600, 60000, second_scan), 1},
        {"chunks.webp", webp, 1},
        {"extensions.gif", gif, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string image = dir.write(c.name, c.bytes);
        if (c.copies > 1) {
            const std::string folder = dir.path() + "/copies";
            std::filesystem::create_directory(folder);
            for (int i = 0; i < c.copies; ++i) {
                std::filesystem::rename(image, folder + "/" + std::to_string(100 + i) + "-" + c.name);
                image = dir.write(c.name, c.bytes);
            }
            std::filesystem::remove(image);
            image = folder;
        }
        for (const std::string& output : {dir.path() + "/book.pdf", dir.path() + "/pages"}) {
            SCOPED_TRACE(output);
            const MeasuredRun result =
                run_measured(dir, {"--memory-limit", "64M", "--jobs", "16", "--output", output, "--force", image});
            ASSERT_EQ(result.exit_status, 0) << result.err;
            EXPECT_EQ(result.err, "");
            if (kPeaksMeasureTheBudget) {
                EXPECT_LT(result.peak_kib, 64 * 1024) << "peak " << result.peak_kib << " KiB";
            }
        }
        // Drawn as the picture it is.
        EXPECT_TRUE(pixel_is(read_picture(page_file(dir.path() + "/pages", 0)), 200, 300, kGreen, 3));
        std::filesystem::remove_all(image);
    }
}

// Harmless warnings do not fail a run: a PNG whose colour profile is not one.
TEST(StrictDecoding, LetsAnOddColourProfileThrough) {
    const TempDir dir;
    const auto be32 = [](uint32_t v) {
        return std::string{static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8),
                           static_cast<char>(v)};
    };
    const auto chunk = [&](const std::string& type, const std::string& body) {
        const std::string typed = type + body;
        return be32(static_cast<uint32_t>(body.size())) + typed +
               be32(static_cast<uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(typed.data()),
                                                static_cast<uInt>(typed.size()))));
    };
    const auto deflated = [](const std::string& data) {
        uLongf size = compressBound(static_cast<uLong>(data.size()));
        std::string out(size, '\0');
        compress(reinterpret_cast<Bytef*>(out.data()), &size, reinterpret_cast<const Bytef*>(data.data()),
                 static_cast<uLong>(data.size()));
        out.resize(size);
        return out;
    };
    std::string rows;
    for (int y = 0; y < 64; ++y) rows += std::string(1, '\0') + std::string(64 * 3, '\x80');
    const std::string png = std::string("\x89PNG\r\n\x1A\n", 8) +
                            chunk("IHDR", be32(64) + be32(64) + std::string("\x08\x02\x00\x00\x00", 5)) +
                            chunk("iCCP", std::string("odd\0\0", 5) + deflated("not a colour profile")) +
                            chunk("IDAT", deflated(rows)) + chunk("IEND", "");
    const std::string image = dir.write("odd.png", png);
    const ProcessResult result = run_render({"--output", dir.path() + "/odd.pdf", image});
    EXPECT_EQ(result.exit_status, 0) << result.err;

    // An RGB profile of other primaries whose tone curves claim 65530
    // entries and hold one: lcms refuses it, and the image is taken as sRGB.
    const auto fixed = [&](double v) { return be32(static_cast<uint32_t>(static_cast<int32_t>(std::lround(v * 65536)))); };
    const auto xyz = [&](double x, double y, double z) { return "XYZ " + std::string(4, '\0') + fixed(x) + fixed(y) + fixed(z); };
    const std::string curve = "curv" + std::string(4, '\0') + be32(65530) + std::string("\x01\x00", 2) + std::string(2, '\0');
    const std::pair<const char*, std::string> tags[] = {
        {"wtpt", xyz(0.9642, 1.0, 0.8249)}, {"rXYZ", xyz(0.6097, 0.3111, 0.0195)},
        {"gXYZ", xyz(0.2053, 0.6257, 0.0609)}, {"bXYZ", xyz(0.1492, 0.0632, 0.7446)},
        {"rTRC", curve}, {"gTRC", curve}, {"bTRC", curve}};
    std::string table = be32(7);
    std::string data;
    const uint32_t data_at = 128 + 4 + 12 * 7;
    for (const auto& [signature, body] : tags) {
        table += signature + be32(data_at + static_cast<uint32_t>(data.size())) + be32(static_cast<uint32_t>(body.size()));
        data += body;
    }
    std::string header(128, '\0');
    header.replace(8, 4, be32(0x02100000));
    header.replace(12, 12, "mntrRGB XYZ ");
    header.replace(36, 4, "acsp");
    std::string profile = header + table + data;
    profile.replace(0, 4, be32(static_cast<uint32_t>(profile.size())));
    std::string green;
    for (int y = 0; y < 64; ++y) {
        green += '\0';
        for (int x = 0; x < 64; ++x) green += std::string("\x00\xFF\x00", 3);
    }
    const std::string broken = std::string("\x89PNG\r\n\x1A\n", 8) +
                               chunk("IHDR", be32(64) + be32(64) + std::string("\x08\x02\x00\x00\x00", 5)) +
                               chunk("iCCP", std::string("bad\0\0", 5) + deflated(profile)) +
                               chunk("IDAT", deflated(green)) + chunk("IEND", "");
    const std::string curves = dir.write("curves.png", broken);
    const ProcessResult drawn = run_render({"--output", dir.path() + "/pages", curves});
    ASSERT_EQ(drawn.exit_status, 0) << drawn.err;
    EXPECT_TRUE(pixel_is(read_picture(page_file(dir.path() + "/pages", 0)), 20, 20, Rgb{0, 255, 0}, 0));
}

// The user's own files in an output folder survive a run that fails there.
TEST(UsersFiles, SurviveAFailedRunIntoTheirFolder) {
    const TempDir dir;
    const std::string image = dir.path() + "/tall.png";
    write_stripes(image, 400, 3000, 100, {kRed, kBlue});
    const std::string folder = dir.path() + "/dl";
    std::filesystem::create_directory(folder);
    dir.write("dl/page-001.png", "the user's first");
    dir.write("dl/page-002.png", "the user's second");
    std::filesystem::create_directory(folder + "/page-003.png");
    const ProcessResult result = run_render({"--force", "--width", "400", "--output", folder, image});
    EXPECT_EQ(result.exit_status, 1);
    EXPECT_EQ(result.err, "Cannot write " + folder + ": " + folder + "/page-003.png is not a file\n");
    EXPECT_EQ(file_bytes(folder + "/page-001.png"), "the user's first");
    EXPECT_EQ(file_bytes(folder + "/page-002.png"), "the user's second");
    EXPECT_EQ(folder_entries(folder), (std::vector<std::string>{"page-001.png", "page-002.png", "page-003.png"}));
}

// Two runs into one output: while one holds it the other fails at once;
// what a killed run left there is cleared by the next, and nothing else.
TEST(OutputLock, KeepsRunsApartAndClearsWhatADeadRunLeft) {
    const TempDir dir;
    const std::string image = dir.path() + "/a.png";
    write_solid(image, 400, 500, kBlue);
    const std::string pdf = dir.path() + "/book.pdf";

    const std::string lock_path = dir.path() + "/.book.pdf.lock";
    const int held = open(lock_path.c_str(), O_RDWR | O_CREAT, 0600);
    ASSERT_GE(held, 0);
    ASSERT_EQ(flock(held, LOCK_EX), 0);
    const ProcessResult refused = run_render({"--output", pdf, image});
    EXPECT_EQ(refused.exit_status, 1);
    EXPECT_EQ(refused.err, "Cannot write " + pdf + ": another run is writing it\n");
    EXPECT_FALSE(exists(pdf));
    close(held);

    dir.write(".book.pdf.Ab12Cd", "a dead run's page images");
    dir.write(".book.pdf.Ab12Cd.Ef34Gh", "a library's temporary of it");
    dir.write(".book.pdf.notes", "the user's own");
    const ProcessResult drawn = run_render({"--output", pdf, image});
    EXPECT_EQ(drawn.exit_status, 0) << drawn.err;
    EXPECT_EQ(folder_entries(dir.path()), (std::vector<std::string>{".book.pdf.notes", "a.png", "book.pdf"}));

    // A new folder of pages is made hidden and named at the end; a killed
    // run's is cleared by the next run into the same folder.
    std::filesystem::create_directory(dir.path() + "/.pages.Ab12Cd");
    dir.write(".pages.Ab12Cd/.page-001.png.Xy12Zw", "half a page");
    dir.write(".pages.Ab12Cd/page-001.png", "a page renamed before the kill");
    const ProcessResult pages = run_render({"--output", dir.path() + "/pages", image});
    EXPECT_EQ(pages.exit_status, 0) << pages.err;
    EXPECT_EQ(folder_entries(dir.path()),
              (std::vector<std::string>{".book.pdf.notes", "a.png", "book.pdf", "pages"}));
    EXPECT_EQ(folder_entries(dir.path() + "/pages"), std::vector<std::string>{"page-001.png"});
}

// Starts the renderer, waits until it has begun writing its output, sends
// the signal and returns the wait status.
int interrupted_run(const std::vector<std::string>& arguments, const std::string& folder, int signal_number) {
    const pid_t child = start_render(arguments, "/dev/null");
    if (child < 0) return -1;
    // A temporary beside the output or inside it means pages are being written.
    const auto writing = [&] {
        for (const std::string& where : {folder, folder + "/pages"}) {
            for (const std::string& name : folder_entries(where)) {
                if (name[0] == '.' && name.find(".lock") == std::string::npos) return true;
            }
        }
        return false;
    };
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!writing() && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    kill(child, signal_number);
    int status = 0;
    waitpid(child, &status, 0);
    return status;
}

TEST(Interruption, EndsByTheSignalAndLeavesNothing) {
    const TempDir dir;
    const std::string image = dir.path() + "/a.jpg";
    write_jpeg(image, 1000, 1400, 100, {kRed, kBlue}, JpegKind::baseline);
    // Many large pages, one thread: seconds of drawing to interrupt.
    std::vector<std::string> arguments = {"--jobs", "1", "--cuts", "headers", "--width", "3000", "--quality", "90"};
    for (const int signal_number : {SIGINT, SIGTERM, SIGHUP}) {
        for (const char* output : {"book.pdf", "pages", "book.cbz"}) {
            SCOPED_TRACE(std::string(output) + " signal " + std::to_string(signal_number));
            std::vector<std::string> run = arguments;
            run.insert(run.end(), {"--output", dir.path() + "/" + output});
            for (int i = 0; i < 60; ++i) run.push_back(image);
            const int status = interrupted_run(run, dir.path(), signal_number);
            EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signal_number) << status;
            EXPECT_EQ(folder_entries(dir.path()), std::vector<std::string>{"a.jpg"});
        }
    }
}

// A reader that stops reading ends the run as a failed write does: one
// line, status 1, the output (complete before the plan is printed) kept and
// nothing else left, the lock included.
TEST(BrokenPipe, EndsTheRunAndLeavesNothing) {
    const TempDir dir;
    const std::string image = dir.path() + "/a.jpg";
    write_jpeg(image, 1000, 1400, 100, {kRed, kBlue}, JpegKind::baseline);
    const std::string pdf = dir.path() + "/book.pdf";
    // `true` has gone before the plan is written: the run takes longer.
    const ProcessResult run = render_testing::run_tool(
        "bash", {"-c", "\"$0\" --print-plan --output \"$1\" \"$2\" 2>&1 | true; echo \"${PIPESTATUS[0]}\"",
                 PAGEPLAN_RENDER_BINARY, pdf, image});
    EXPECT_EQ(run.out, "1\n");
    EXPECT_EQ(folder_entries(dir.path()), (std::vector<std::string>{"a.jpg", "book.pdf"}));
    const ProcessResult plan_only = render_testing::run_tool(
        "bash", {"-c", "\"$0\" --print-plan \"$1\" | true; echo \"${PIPESTATUS[0]}\"",
                 PAGEPLAN_RENDER_BINARY, image});
    EXPECT_EQ(plan_only.out, "1\n");
    // As pageplan words a plan it cannot write.
    EXPECT_EQ(plan_only.err, "Cannot write page plan: I/O error\n");
}

// What a run writes never takes the place of what it reads, --force or not,
// and nothing it would replace without --force is touched: each refused
// before any image is read (a damaged image among the inputs is never
// reached), with the one line, every file left as it was.
TEST(UsersFiles, AreNeverTakenForOutputs) {
    const TempDir dir;
    const std::string chapter = dir.path() + "/ch";
    std::filesystem::create_directory(chapter);
    write_solid(chapter + "/001.png", 300, 400, kRed);
    write_solid(chapter + "/002.png", 300, 400, kBlue);
    const std::string image = chapter + "/001.png";
    const std::string archive = dir.path() + "/in.cbz";
    render_testing::write_zip(archive, {{"001.png", render_testing::file_bytes(image)}});
    const std::string damaged = dir.path() + "/damaged.png";
    dir.write("damaged.png", render_testing::file_bytes(image).substr(0, 200));
    const std::string preview = dir.write("cuts.png", "the user's own");
    const std::string book = dir.write("book.pdf", "an earlier book");
    const std::string epub = dir.write("book.epub", "an earlier book");
    struct Case {
        std::vector<std::string> arguments;
        std::string line;
    };
    const Case cases[] = {
        {{"--force", "--output", chapter, chapter}, "Cannot write " + chapter + ": it is an input folder"},
        {{"--force", "--output", dir.path() + "/./ch/", chapter},
         "Cannot write " + dir.path() + "/./ch/: it is an input folder"},
        {{"--force", "--output", archive, archive}, "Cannot write " + archive + ": it is one of the inputs"},
        {{"--output", chapter + "/book.pdf", chapter},
         "Cannot write " + chapter + "/book.pdf: it would lie among the images of an input folder"},
        {{"--force", "--preview", image, "--output", book, image},
         "Cannot write preview " + image + ": it is one of the inputs"},
        {{"--preview", preview, "--print-plan", chapter}, "Cannot write preview " + preview + ": it exists (--force replaces it)"},
        {{"--output", book, chapter, damaged}, "Cannot write " + book + ": it exists (--force replaces it)"},
        {{"--output", epub, chapter, damaged}, "Cannot write " + epub + ": it exists (--force replaces it)"},
        {{"--force", "--output", chapter + "/book.epub", chapter},
         "Cannot write " + chapter + "/book.epub: it would lie among the images of an input folder"},
    };
    const auto snapshot = [&] {
        std::vector<std::string> state;
        for (const std::string& folder : {dir.path(), chapter}) {
            for (const std::string& name : folder_entries(folder)) {
                state.push_back(name + "=" + render_testing::file_bytes(folder + "/" + name));
            }
        }
        return state;
    };
    const std::vector<std::string> before = snapshot();
    for (const Case& c : cases) {
        const ProcessResult result = run_render(c.arguments);
        EXPECT_EQ(result.exit_status, 1) << c.line;
        EXPECT_EQ(result.out, "") << c.line;
        EXPECT_EQ(result.err, c.line + "\n");
        EXPECT_EQ(snapshot(), before) << c.line;
    }
    // Asked to, the preview is replaced, written whole.
    const ProcessResult forced = run_render({"--force", "--preview", preview, "--print-plan", chapter});
    EXPECT_EQ(forced.exit_status, 0) << forced.err;
    EXPECT_EQ(read_picture(preview).height > 0, true);
}

// A 7z's coder may claim a dictionary of 4 GiB: liblzma reserves it but
// touches only what the entries fill, so the archive is read within a
// 64 MiB budget (under a ulimit the reservation fails, as libarchive says).
TEST(MemoryBudget, HoldsAgainstASevenZipDictionaryClaim) {
    const TempDir dir;
    const std::string pages = dir.path() + "/pages";
    std::filesystem::create_directory(pages);
    write_solid(pages + "/1.png", 800, 1200, kGreen);
    write_solid(pages + "/2.png", 800, 1200, kBlue);
    const std::string archive = dir.path() + "/book.cb7";
    write_7z(archive, pages, {"1.png", "2.png"});
    std::string bytes = file_bytes(archive);
    ASSERT_GE(bytes.size(), 32u);
    // The next header (bsdtar's, itself LZMA-coded) holds its coder's
    // properties: lc/lp/pb (0x5D) and the dictionary size, made 4 GiB.
    uint64_t offset = 0;
    uint64_t size = 0;
    std::memcpy(&offset, bytes.data() + 12, 8);
    std::memcpy(&size, bytes.data() + 20, 8);
    ASSERT_LE(32 + offset + size, bytes.size());
    const size_t header = static_cast<size_t>(32 + offset);
    ASSERT_EQ(bytes[header], '\x17') << "the next header is not coded";
    const size_t properties = bytes.find(std::string("\x5D\x00\x00", 3), header);
    ASSERT_NE(properties, std::string::npos);
    ASSERT_LT(properties + 5, header + size);
    bytes.replace(properties + 1, 4, "\xFF\xFF\xFF\xFF");
    const auto put_crc = [&](size_t at, size_t from, size_t length) {
        const auto crc = static_cast<uint32_t>(
            crc32(0, reinterpret_cast<const Bytef*>(bytes.data() + from), static_cast<uInt>(length)));
        for (int i = 0; i < 4; ++i) bytes[at + static_cast<size_t>(i)] = static_cast<char>((crc >> (8 * i)) & 0xFF);
    };
    put_crc(28, header, static_cast<size_t>(size));
    put_crc(8, 12, 20);
    dir.write("book.cb7", bytes);
    std::filesystem::remove_all(pages);
    const MeasuredRun result = run_measured(dir, {"--memory-limit", "64M", "--output", dir.path() + "/out", archive});
    ASSERT_EQ(result.exit_status, 0) << result.err;
    if (kPeaksMeasureTheBudget) {
        EXPECT_LT(result.peak_kib, 64 * 1024) << "peak " << result.peak_kib << " KiB";
    }
    EXPECT_TRUE(pixel_is(read_picture(page_file(dir.path() + "/out", 0)), 400, 600, kGreen, 3));
}

// Pages are weighed by the tallest the plan holds, and only when drawn: an
// image 20000 wide and 100 high is no page of 20000 x 34440, and its plan is
// printed whatever pages it would make.
TEST(MemoryBudget, WeighsOnlyPagesThatAreDrawn) {
    const TempDir dir;
    const std::string wide = dir.path() + "/wide.png";
    write_solid(wide, 20000, 100, kRed);
    const ProcessResult plan = run_render({"--print-plan", wide});
    EXPECT_EQ(plan.exit_status, 0) << plan.err;
    EXPECT_NE(plan.out.find("\"virtualHeight\": 100,"), std::string::npos) << plan.out;
    const ProcessResult drawn = run_render({"--output", dir.path() + "/wide.pdf", wide});
    EXPECT_EQ(drawn.exit_status, 0) << drawn.err;
}

// Under a memory ulimit the machine, not an image, is named: a thread the
// system refused says so, and a decoder that stops without a word is told
// to have met the ulimit as well as damage. Whether a run fails depends on
// the processors; every failure must say which.
TEST(MemoryUlimit, IsNamedRatherThanTheImage) {
    if (!kPeaksMeasureTheBudget) GTEST_SKIP() << "the sanitizer's own memory is past any ulimit";
    const TempDir dir;
    const std::string chapter = dir.path() + "/ch";
    std::filesystem::create_directory(chapter);
    for (int i = 1; i <= 24; ++i) {
        char name[16];
        std::snprintf(name, sizeof name, "/%03d.jpg", i);
        write_jpeg(chapter + name, 1440, 2000, 100, {kRed, kBlue}, JpegKind::baseline);
    }
    // Without --jobs a run takes as many jobs as the limit leaves address
    // space for: from 450 MB on it is drawn whatever the processors (it
    // failed at 600 MB with a job for each of 15).
    const struct {
        const char* kib;
        bool drawn;
    } limits[] = {{"300000", false}, {"450000", true}, {"600000", true}};
    for (const auto& [kib, drawn] : limits) {
        SCOPED_TRACE(kib);
        const ProcessResult run = render_testing::run_tool(
            "bash", {"-c", std::string("ulimit -v ") + kib + "; exec \"$0\" --output \"$1\" \"$2\"",
                     PAGEPLAN_RENDER_BINARY, dir.path() + "/book-" + kib + ".pdf", chapter});
        if (drawn) {
            EXPECT_EQ(run.exit_status, 0) << run.err;
        }
        if (run.exit_status == 0) continue;
        // GLib ends the process itself where its own allocation fails, in
        // its words: about memory too, if not ours.
        EXPECT_TRUE(run.err.find("the system refused a thread or memory") != std::string::npos ||
                    run.err.find("or the memory ulimit of ") != std::string::npos ||
                    (run.err.find("GLib-ERROR") != std::string::npos &&
                     run.err.find("failed to allocate memory") != std::string::npos))
            << run.err;
    }
}

}  // namespace

namespace {

// JPEGs narrower or shorter than the reading pass's shrink are read at a
// shrink they hold, not handed to a loader that aborts on them.
TEST(TinyJpeg, IsDrawnAsTheColourItHolds) {
    const TempDir dir;
    for (const auto& [width, height] : {std::pair{1, 1}, std::pair{7, 7}, std::pair{1, 40}, std::pair{40, 1}}) {
        const std::string name = std::to_string(width) + "x" + std::to_string(height);
        SCOPED_TRACE(name);
        const std::string jpeg = dir.path() + "/" + name + ".jpg";
        write_jpeg(jpeg, width, height, 1000, {kRed}, JpegKind::baseline);
        const std::string pages = dir.path() + "/" + name;
        const ProcessResult drawn = run_render({"--output", pages, jpeg});
        ASSERT_EQ(drawn.exit_status, 0) << drawn.err;
        const Picture page = read_picture(page_file(pages, 0));
        EXPECT_TRUE(pixel_is(page, 0, 0, kRed, 40));
    }
}

}  // namespace

namespace {

// --each over chapters with hostile names: each is a book of its own named
// after it, a name two chapters would share fails for the second alone, and
// the others are complete with nothing partial left beside them.
struct EachCase {
    std::string name;
    std::vector<std::string> chapters;  // folders of one image each, in the series
    std::vector<std::pair<std::string, std::string>> links;  // (link, what it points to) in the series
    std::vector<std::string> books;     // what the output folder holds afterwards
    std::string error;                  // the one line, DIR the test's folder; empty: status 0
};

TEST(EachOverHostileNames, MakesTheOtherBooksWhole) {
    const EachCase cases[] = {
        {"newline", {"ok", "two\nlines"}, {}, {"ok.pdf", "two\nlines.pdf"}, ""},
        {"not UTF-8", {"ok", "bad\xFF"}, {}, {"bad\xFF.pdf", "ok.pdf"}, ""},
        {"leading dash", {"-rf", "ok"}, {}, {"-rf.pdf", "ok.pdf"}, ""},
        {"a link to a chapter", {"ok"}, {{"again", "ok"}}, {"again.pdf", "ok.pdf"}, ""},
        // The books' folder by another name: no chapter, as the folder itself.
        {"a link to the output folder", {"ok"}, {{"z", "../out"}}, {"ok.pdf"}, ""},
    };
    for (const EachCase& c : cases) {
        SCOPED_TRACE(c.name);
        const TempDir dir;
        const OwnTemporaryFolder temporary;
        const std::string series = dir.path() + "/series";
        std::filesystem::create_directories(series);
        std::filesystem::create_directories(dir.path() + "/out");
        for (const std::string& chapter : c.chapters) {
            std::filesystem::create_directory(series + "/" + chapter);
            write_solid(series + "/" + chapter + "/1.png", 200, 280, kBlue);
        }
        for (const auto& [link, target] : c.links) std::filesystem::create_directory_symlink(target, series + "/" + link);
        const MeasuredRun run = run_measured(dir, {"--each", "pdf", "--output", dir.path() + "/out", series});
        std::string expected = c.error;
        if (!expected.empty()) expected.replace(expected.find("DIR"), 3, dir.path()).append("\n");
        EXPECT_EQ(run.exit_status, expected.empty() ? 0 : 1);
        EXPECT_EQ(run.err, expected);
        if (kPeaksMeasureTheBudget) {
            EXPECT_LT(run.peak_kib, 1024L * 1024);
        }
        EXPECT_EQ(folder_entries(dir.path() + "/out"), c.books);
        for (const std::string& book : c.books) {
            const ProcessResult checked = run_tool("qpdf", {"--check", dir.path() + "/out/" + book});
            EXPECT_EQ(checked.exit_status, 0) << book << checked.out;
        }
        EXPECT_EQ(folder_entries(temporary.path()), std::vector<std::string>{});
    }
    // A folder and an archive both named "ch" would make one book twice:
    // the second is refused, the first left as it was made.
    const TempDir dir;
    const std::string series = dir.path() + "/series";
    std::filesystem::create_directories(series + "/ch");
    write_solid(series + "/ch/1.png", 200, 280, kBlue);
    write_zip(series + "/ch.cbz", {{"1.png", file_bytes(series + "/ch/1.png")}});
    const ProcessResult run = run_render({"--each", "pdf", series});
    EXPECT_EQ(run.exit_status, 1);
    EXPECT_EQ(run.err, "Cannot write " + series + "/ch.pdf: another input's book has this name\n");
    EXPECT_EQ(folder_entries(series), (std::vector<std::string>{"ch", "ch.cbz", "ch.pdf"}));
    EXPECT_EQ(run_tool("qpdf", {"--check", series + "/ch.pdf"}).exit_status, 0);
}

}  // namespace

namespace {

// An EPUB's title and chapter names are text in its XML: specials and bytes
// that are not UTF-8 in them still make documents an XML parser reads.
TEST(EpubNames, MakeWellFormedXml) {
    const TempDir dir;
    const std::string series = dir.path() + "/series";
    const std::string odd = "a<&\"b>\xFF";
    for (const std::string& chapter : {odd, std::string("ok")}) {
        std::filesystem::create_directories(series + "/" + chapter);
        write_solid(series + "/" + chapter + "/1.png", 200, 280, kBlue);
    }
    const std::string epub = dir.path() + "/book.epub";
    const ProcessResult made = run_render({"--title", "T <&> \"x\" \xFE", "--output", epub, series});
    ASSERT_EQ(made.exit_status, 0) << made.err;
    for (const ZipRead& entry : read_zip(epub)) {
        const std::string ending = entry.name.substr(entry.name.find_last_of('.') + 1);
        if (ending != "xhtml" && ending != "opf" && ending != "xml") continue;
        SCOPED_TRACE(entry.name);
        const std::string file = dir.write("part.xml", entry.bytes);
        const ProcessResult parsed =
            run_tool("python3", {"-c", "import sys, xml.dom.minidom as m; m.parse(sys.argv[1])", file});
        EXPECT_EQ(parsed.exit_status, 0) << parsed.err;
    }
}

}  // namespace
