// Every committed image, damaged: cut short at every length up to 64 bytes
// and around every JPEG segment boundary, and with each of its first 64 bytes
// flipped. The probe must measure each variant or refuse it with one of its
// statuses, and the binary must print a plan or one error line: never crash,
// hang or trip a sanitizer. Then the paths that are not plain image files.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstdint>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "paginate/paginate.h"
#include "probe/probe.h"
#include "tests/support/plan_check.h"
#include "tests/support/test_support.h"

namespace {

using testing_support::ProcessResult;
using testing_support::run_process;
using testing_support::TempDir;
using Bytes = std::vector<uint8_t>;

constexpr size_t kDamagedPrefix = 64;

struct Variant {
    std::string label;
    Bytes bytes;
    bool truncated;  // a prefix of the file, not a changed copy
};

struct CommittedImage {
    std::string path;
    Bytes bytes;
};

std::vector<CommittedImage> committed_images() {
    std::vector<CommittedImage> images;
    for (const char* folder : {"/tests/data", "/examples"}) {
        for (const auto& entry : std::filesystem::directory_iterator(std::string(PAGEPLAN_SOURCE_DIR) + folder)) {
            if (!entry.is_regular_file() || entry.path().extension() == ".md") continue;
            images.push_back({entry.path().string(), testing_support::read_file(entry.path().string())});
        }
    }
    std::sort(images.begin(), images.end(), [](const auto& a, const auto& b) { return a.path < b.path; });
    return images;
}

// Offsets at and just after each marker of the JPEG's segment chain up to the
// start of scan: cuts inside markers, length fields and frame headers.
std::vector<size_t> jpeg_cut_points(const Bytes& file) {
    std::vector<size_t> cuts;
    if (file.size() < 2 || file[0] != 0xFF || file[1] != 0xD8) return cuts;
    size_t at = 2;
    while (at + 4 <= file.size() && file[at] == 0xFF) {
        for (size_t offset = 0; offset < 10; ++offset) cuts.push_back(at + offset);
        const uint8_t code = file[at + 1];
        if (code == 0xDA || code == 0xD9) break;  // entropy-coded data or the end follow
        at += 2 + (size_t{file[at + 2]} << 8 | file[at + 3]);
    }
    return cuts;
}

std::vector<Variant> damaged_variants(const Bytes& file) {
    std::vector<Variant> variants;
    std::vector<size_t> lengths;
    for (size_t length = 0; length <= kDamagedPrefix; ++length) lengths.push_back(length);
    for (size_t cut : jpeg_cut_points(file)) {
        if (cut > kDamagedPrefix) lengths.push_back(cut);
    }
    for (size_t length : lengths) {
        if (length >= file.size()) continue;
        variants.push_back({"cut at " + std::to_string(length),
                            Bytes(file.begin(), file.begin() + static_cast<std::ptrdiff_t>(length)), true});
    }
    for (size_t i = 0; i < kDamagedPrefix && i < file.size(); ++i) {
        Bytes flipped = file;
        flipped[i] = static_cast<uint8_t>(~flipped[i]);
        variants.push_back({"byte " + std::to_string(i) + " flipped", flipped, false});
    }
    return variants;
}

struct Probed {
    Status status;
    ImageInfo info;
};

Probed probe(const std::string& path) {
    Probed probed{STATUS_OK, {}};
    probed.status = image_probe_file(path.c_str(), &probed.info);
    return probed;
}

// In process, so valgrind can watch every header read (see .ci/valgrind.sh).
TEST(DamagedFiles, ProbeMeasuresOrRefusesEveryVariant) {
    const TempDir dir;
    size_t variants_probed = 0;
    for (const CommittedImage& image : committed_images()) {
        SCOPED_TRACE(image.path);
        const Probed whole = probe(image.path);
        ASSERT_EQ(whole.status, STATUS_OK);
        for (const Variant& variant : damaged_variants(image.bytes)) {
            SCOPED_TRACE(variant.label);
            const Probed damaged = probe(dir.write("damaged", variant.bytes));
            ++variants_probed;
            if (damaged.status == STATUS_OK) {
                EXPECT_GE(damaged.info.format, IMAGE_FORMAT_PNG);
                EXPECT_LE(damaged.info.format, IMAGE_FORMAT_WEBP);
                EXPECT_NE(damaged.info.width, 0u);
                EXPECT_NE(damaged.info.height, 0u);
                // A cut file is measured from the same header bytes or not at all.
                if (variant.truncated) {
                    EXPECT_EQ(damaged.info.format, whole.info.format);
                    EXPECT_EQ(damaged.info.width, whole.info.width);
                    EXPECT_EQ(damaged.info.height, whole.info.height);
                }
            } else {
                EXPECT_TRUE(damaged.status == STATUS_UNSUPPORTED_FORMAT || damaged.status == STATUS_CORRUPT_IMAGE)
                    << status_message(damaged.status);
            }
        }
    }
    std::printf("[ damaged  ] %zu variants probed\n", variants_probed);
}

// The probe starts the JPEG walk in the header bytes it has read, where
// jpeg_read_frame_size seeks back to offset 2: both must reach the same
// verdict on every JPEG variant, whole files included.
TEST(DamagedFiles, JpegWalkFromTheHeaderMatchesTheWalkFromOffsetTwo) {
    const TempDir dir;
    size_t variants_compared = 0;
    for (const CommittedImage& image : committed_images()) {
        if (image.bytes.size() < 2 || image.bytes[0] != 0xFF || image.bytes[1] != 0xD8) continue;
        SCOPED_TRACE(image.path);
        std::vector<Variant> variants = damaged_variants(image.bytes);
        variants.push_back({"whole", image.bytes, true});
        for (const Variant& variant : variants) {
            if (variant.bytes.size() < 2 || variant.bytes[0] != 0xFF || variant.bytes[1] != 0xD8) continue;
            SCOPED_TRACE(variant.label);
            const std::string path = dir.write("damaged.jpg", variant.bytes);
            const Probed probed = probe(path);

            FILE* stream = std::fopen(path.c_str(), "rb");
            ASSERT_NE(stream, nullptr);
            ImageInfo walked{IMAGE_FORMAT_UNKNOWN, 0, 0};
            const Status status = jpeg_read_frame_size(stream, &walked);
            std::fclose(stream);

            ++variants_compared;
            EXPECT_EQ(probed.status, status);
            if (status == STATUS_OK) {
                EXPECT_EQ(probed.info.width, walked.width);
                EXPECT_EQ(probed.info.height, walked.height);
            }
        }
    }
    EXPECT_GT(variants_compared, 100u);
}

// One run of the binary on a damaged file, and what the probe made of it.
struct BinaryRun {
    std::string image;
    std::string label;
    std::string path;
    Probed expected;
};

// The binary ends as the probe's verdict says: the probe's own error line, or
// a plan (or, for a size pagination cannot map, the pagination line).
void check_binary_run(const BinaryRun& run, const PageLayout& layout) {
    SCOPED_TRACE(run.image + ", " + run.label);
    const ProcessResult result = run_process(PAGEPLAN_BINARY, {"pageplan", run.path});
    if (run.expected.status != STATUS_OK) {
        EXPECT_EQ(result.exit_status, 1);
        EXPECT_EQ(result.out, "");
        EXPECT_EQ(result.err, "Cannot import " + run.path + ": " + status_message(run.expected.status) + "\n");
        return;
    }
    const uint64_t width = run.expected.info.width;
    const uint64_t scaled_height = (uint64_t{layout.page_width} * run.expected.info.height + width - 1) / width;
    if (scaled_height > UINT32_MAX || (result.exit_status == 1 && width < layout.page_width)) {
        // Too tall to place, or scaled up so far that a page boundary can
        // leave a band without a whole source row.
        EXPECT_EQ(result.exit_status, 1);
        EXPECT_EQ(result.out, "");
        EXPECT_EQ(result.err, "Cannot paginate document: integer overflow\n");
        return;
    }
    EXPECT_EQ(result.exit_status, 0) << result.err;
    EXPECT_EQ(result.err, "");
    testing_support::ReportedPlan plan;
    ASSERT_EQ(testing_support::read_plan_report(result.out, &plan), "");
    EXPECT_EQ(plan.source_count, 1u);
    EXPECT_EQ(testing_support::find_plan_violation(plan.view(), {run.expected.info.height}, layout), "");
}

// Runs on every core: a sanitizer build spends most of a run starting and
// checking for leaks at exit.
TEST(DamagedFiles, BinaryPrintsAPlanOrOneErrorLine) {
    const TempDir dir;
    std::vector<BinaryRun> runs;
    for (const CommittedImage& image : committed_images()) {
        for (const Variant& variant : damaged_variants(image.bytes)) {
            const std::string path = dir.write("damaged-" + std::to_string(runs.size()), variant.bytes);
            runs.push_back({image.path, variant.label, path, probe(path)});
        }
    }
    PageLayout layout{};
    page_layout_for_width(&layout, DEFAULT_PAGE_WIDTH);
    std::atomic<size_t> next{0};
    std::vector<std::thread> workers(std::max(2u, std::thread::hardware_concurrency()));
    for (std::thread& worker : workers) {
        worker = std::thread([&] {
            for (size_t i = next++; i < runs.size(); i = next++) check_binary_run(runs[i], layout);
        });
    }
    for (std::thread& worker : workers) worker.join();
    std::printf("[ damaged  ] %zu runs of the binary\n", runs.size());
}

void expect_import_line(const std::string& path, const std::string& message) {
    SCOPED_TRACE(path.size() > 100 ? path.substr(0, 100) + "..." : path);
    const ProcessResult result = run_process(PAGEPLAN_BINARY, {"pageplan", path});
    EXPECT_EQ(result.exit_status, 1);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, "Cannot import " + path + ": " + message + "\n");
}

TEST(DamagedFiles, PathsThatAreNotImagesEndWithTheProbesLine) {
    const TempDir dir;
    expect_import_line(dir.write("empty.png", Bytes{}), "unsupported image format");
    expect_import_line(dir.path(), "I/O error");
    expect_import_line("/dev/null", "unsupported image format");
    expect_import_line(dir.path() + "/no\nsuch.png", "not found");

    // A name too long for the file system, though it leads to a real image.
    ASSERT_EQ(probe(dir.write("image.png", testing_support::png_header(100, 50))).status, STATUS_OK);
    std::string too_long = dir.path();
    while (too_long.size() <= PATH_MAX) too_long += "/.";
    expect_import_line(too_long + "/image.png", "not found");
}

TEST(DamagedFiles, NewlineInAPathIsJustAByte) {
    const TempDir dir;
    const ProcessResult result =
        run_process(PAGEPLAN_BINARY, {"pageplan", dir.write("new\nline.png", testing_support::png_header(1440, 10))});
    EXPECT_EQ(result.exit_status, 0);
    EXPECT_EQ(result.err, "");
    testing_support::ReportedPlan plan;
    EXPECT_EQ(testing_support::read_plan_report(result.out, &plan), "");
}

TEST(DamagedFiles, TenThousandArgumentsNamingOneFile) {
    const TempDir dir;
    constexpr size_t count = 10000;
    constexpr uint32_t height = 100;  // at the page width: never scaled up, never cut inside a row
    const std::string image = dir.write("same.png", testing_support::png_header(DEFAULT_PAGE_WIDTH, height));
    std::vector<std::string> argv(count + 1, image);
    argv[0] = "pageplan";
    const ProcessResult result = run_process(PAGEPLAN_BINARY, argv);
    ASSERT_EQ(result.exit_status, 0) << result.err;
    EXPECT_EQ(result.err, "");
    testing_support::ReportedPlan plan;
    ASSERT_EQ(testing_support::read_plan_report(result.out, &plan), "");
    EXPECT_EQ(plan.source_count, count);
    PageLayout layout{};
    page_layout_for_width(&layout, DEFAULT_PAGE_WIDTH);
    EXPECT_EQ(testing_support::find_plan_violation(plan.view(), std::vector<uint32_t>(count, height), layout), "");
}

}  // namespace
