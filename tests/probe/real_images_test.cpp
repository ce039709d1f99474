// Files written by real encoders, probed for their true sizes. Each fixture
// is first checked for the feature it is here for, so a regenerated file
// that lost it fails loudly instead of testing nothing.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "probe/probe.h"
#include "tests/probe/probe_bytes.h"
#include "tests/support/test_support.h"

namespace {

using namespace probe_testing;

struct RealImage {
    const char* file;
    ImageFormat format;
    uint32_t width;
    uint32_t height;
    std::vector<Bytes> features;  // byte strings the file holds, in this order
};

bool holds_in_order(const Bytes& file, const std::vector<Bytes>& features) {
    auto from = file.begin();
    for (const Bytes& feature : features) {
        from = std::search(from, file.end(), feature.begin(), feature.end());
        if (from == file.end()) return false;
        from += static_cast<std::ptrdiff_t>(feature.size());
    }
    return true;
}

void expect_probed(const std::string& folder, const std::vector<RealImage>& images) {
    for (const RealImage& image : images) {
        SCOPED_TRACE(image.file);
        const std::string path = folder + "/" + image.file;
        ASSERT_TRUE(holds_in_order(testing_support::read_file(path), image.features));

        const ProbeResult result = probe_path(path);
        ASSERT_EQ(result.status, STATUS_OK);
        EXPECT_EQ(result.info.format, image.format);
        EXPECT_EQ(result.info.width, image.width);
        EXPECT_EQ(result.info.height, image.height);
    }
}

TEST(RealImages, TestData) {
    const Bytes sof0 = {0xFF, 0xC0, 0x00, 0x11, 0x08};
    const Bytes sof2 = {0xFF, 0xC2, 0x00, 0x11, 0x08};
    expect_probed(
        PAGEPLAN_SOURCE_DIR "/tests/data",
        {
            {"progressive.jpg", IMAGE_FORMAT_JPEG, 45, 29, {join({sof2, be16(29), be16(45)})}},
            // The thumbnail's frame header comes first in the file.
            {"exif-thumbnail.jpg",
             IMAGE_FORMAT_JPEG,
             63,
             41,
             {text("Exif"), join({sof0, be16(9), be16(15)}), join({sof0, be16(41), be16(63)})}},
            {"lossless.webp", IMAGE_FORMAT_WEBP, 37, 21, {text("WEBPVP8L")}},
            {"alpha.webp", IMAGE_FORMAT_WEBP, 51, 33, {text("WEBPVP8X"), text("ALPH"), text("VP8 ")}},
            {"lossy.webp", IMAGE_FORMAT_WEBP, 57, 35, {text("WEBPVP8 ")}},
            {"core.bmp", IMAGE_FORMAT_BMP, 27, 19, {join({le32(12), le16(27), le16(19)})}},
            {"top-down.bmp", IMAGE_FORMAT_BMP, 33, 17, {join({le32(40), le32(33), le32(0xFFFFFFEF)})}},
            // Two frames, each smaller than the 61 x 43 logical screen.
            {"animated.gif",
             IMAGE_FORMAT_GIF,
             61,
             43,
             {join({{0x2C}, le16(5), le16(7), le16(20), le16(15)}),
              join({{0x2C}, le16(30), le16(20), le16(25), le16(11)})}},
            // Interlace method 1 follows depth, colour type, compression, filter.
            {"interlaced.png",
             IMAGE_FORMAT_PNG,
             49,
             31,
             {join({text("IHDR"), be32(49), be32(31), {8, 2, 0, 0, 1}})}},
        });
}

// The demo's images: every file in examples/ must probe, at the size its
// README states.
TEST(RealImages, Examples) {
    const std::string folder = PAGEPLAN_SOURCE_DIR "/examples";
    const std::vector<RealImage> images = {
        {"01-cover.png", IMAGE_FORMAT_PNG, 1440, 1700, {}},
        {"02-banner.jpg", IMAGE_FORMAT_JPEG, 720, 150, {}},
        {"03-chart.gif", IMAGE_FORMAT_GIF, 480, 640, {}},
        {"04-diagram.bmp", IMAGE_FORMAT_BMP, 600, 400, {}},
        {"05-photo.webp", IMAGE_FORMAT_WEBP, 1200, 1000, {}},
    };
    std::set<std::string> listed;
    for (const RealImage& image : images) listed.insert(image.file);
    std::set<std::string> present;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        if (entry.path().extension() != ".md") present.insert(entry.path().filename().string());
    }
    EXPECT_EQ(present, listed);
    expect_probed(folder, images);
}

}  // namespace
