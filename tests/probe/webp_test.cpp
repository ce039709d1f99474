// The WebP first-chunk reader, called directly on header buffers of exactly
// the stated length so that any read past it is a heap overflow.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "probe/probe.h"
#include "tests/probe/probe_bytes.h"

namespace {

using namespace probe_testing;

// Hands the reader the first `length` bytes of `bytes`, so one whole header serves for each
// shorter length too. `length` may not exceed bytes.size(), since the copy takes that many bytes
// from it.
Status read_header(const Bytes& bytes, size_t length, ImageInfo* info) {
    // A heap block of exactly `length` bytes: the sanitizer build catches an over-read.
    std::unique_ptr<unsigned char[]> exact(new unsigned char[length == 0 ? 1 : length]);
    // An empty vector's data() may be null, and memcpy wants valid pointers even for a count of 0.
    if (length > 0) std::memcpy(exact.get(), bytes.data(), length);
    return webp_read_header(exact.get(), length, info);
}

// The size fields go in as whole 16-bit values, so a case can set the two scale bits above the
// 14-bit size. The payload is 3 + 3 + 2 + 2 = 10 bytes whatever `chunk_size` claims, which lets a
// case falsify the claim alone.
Bytes lossy(uint32_t width_field, uint32_t height_field, uint32_t chunk_size = 10,
            const Bytes& start_code = {0x9D, 0x01, 0x2A}) {
    return webp_file("VP8 ", chunk_size,
                     join({{0x50, 0x05, 0x00}, start_code, le16(width_field), le16(height_field)}));
}

// One signature byte and four size bytes make the default chunk size of 5; no padding byte
// follows, so the header ends at byte 25.
Bytes lossless(const Bytes& size_bytes, uint32_t chunk_size = 5, uint8_t signature = 0x2F) {
    return webp_file("VP8L", chunk_size, join({{signature}, size_bytes}));
}

// This form stores each size less one in 24 bits: 44 and 28 stand for 45 x 29. The three bytes
// between the flags and the width are 0xFF, so a reader that took one of them into the width would
// return a wrong size.
Bytes extended(uint32_t width_minus_one, uint32_t height_minus_one, uint8_t flags = 0x10) {
    return webp_file("VP8X", 10,
                     join({{flags, 0xFF, 0xFF, 0xFF}, le24(width_minus_one), le24(height_minus_one)}));
}

TEST(WebpReadHeader, ThreeFormsAndTheirLimits) {
    // Width 37 and height 21 in the lossless bit packing, with alpha hint and
    // version bits set on top.
    const uint32_t packed = 36u | 20u << 14 | 0xFu << 28;
    // The first 12 bytes are the container's: RIFF, the file size and WEBP. With them zeroed the
    // chunk is intact, so 44 + 1 by 28 + 1 must still come out.
    Bytes foreign_container = extended(44, 28);
    std::fill(foreign_container.begin(), foreign_container.begin() + 12, 0x00);

    // 640 | 0xC000 is 0xC280, and its low 14 bits are 0x0280, 640 again. A chunk size of
    // 0xFFFFFFFF would be -1 if signed and fall below the 10 bytes needed.
    const std::vector<HeaderCase> cases = {
        {"lossy", lossy(640, 480), STATUS_OK, 640, 480},
        {"lossy, scale bits dropped", lossy(640 | 0xC000, 480 | 0x4000), STATUS_OK, 640, 480},
        {"lossy, largest", lossy(0x3FFF, 0xFFFF), STATUS_OK, 0x3FFF, 0x3FFF},
        {"lossy, width 0", lossy(0, 480), STATUS_CORRUPT_IMAGE},
        {"lossy, height only scale bits", lossy(640, 0x4000), STATUS_CORRUPT_IMAGE},
        {"lossy, chunk size 9", lossy(640, 480, 9), STATUS_CORRUPT_IMAGE},
        {"lossy, chunk size compared unsigned", lossy(640, 480, 0xFFFFFFFF), STATUS_OK, 640, 480},
        {"lossy, start code byte 1", lossy(640, 480, 10, {0x9C, 0x01, 0x2A}), STATUS_CORRUPT_IMAGE},
        {"lossy, start code byte 2", lossy(640, 480, 10, {0x9D, 0x00, 0x2A}), STATUS_CORRUPT_IMAGE},
        {"lossy, start code byte 3", lossy(640, 480, 10, {0x9D, 0x01, 0x2B}), STATUS_CORRUPT_IMAGE},
        {"lossless, 1 x 1", lossless({0, 0, 0, 0}), STATUS_OK, 1, 1},
        {"lossless, 16384 x 16384", lossless({0xFF, 0xFF, 0xFF, 0xFF}), STATUS_OK, 16384, 16384},
        {"lossless, bit packing", lossless(le32(packed)), STATUS_OK, 37, 21},
        {"lossless, signature", lossless({0, 0, 0, 0}, 5, 0x2E), STATUS_CORRUPT_IMAGE},
        {"lossless, chunk size 4", lossless({0, 0, 0, 0}, 4), STATUS_CORRUPT_IMAGE},
        {"extended, 16777216 x 16777216", extended(0xFFFFFF, 0xFFFFFF, 0xFF), STATUS_OK, 16777216, 16777216},
        {"extended, byte order", extended(0x0A0B0C, 0x010203), STATUS_OK, 0x0A0B0D, 0x010204},
        {"extended, chunk size 9", webp_file("VP8X", 9, Bytes(10, 0)), STATUS_CORRUPT_IMAGE},
        {"RIFF size 0 has no effect", webp_file("VP8X", 10, Bytes(10, 0), 0), STATUS_OK, 1, 1},
        {"container bytes are not looked at again", foreign_container, STATUS_OK, 45, 29},
        {"alpha chunk first", webp_file("ALPH", 10, Bytes(10, 0)), STATUS_CORRUPT_IMAGE},
        {"vp8x in lower case", webp_file("vp8x", 10, Bytes(10, 0)), STATUS_CORRUPT_IMAGE},
        {"VP8l in mixed case", webp_file("VP8l", 5, {0x2F, 0, 0, 0, 0}), STATUS_CORRUPT_IMAGE},
        {"VP8 with a NUL for its space",
         webp_file(std::string("VP8\0", 4), 10, {0x50, 0x05, 0x00, 0x9D, 0x01, 0x2A, 1, 0, 1, 0}),
         STATUS_CORRUPT_IMAGE},
    };
    for (const HeaderCase& c : cases) {
        SCOPED_TRACE(c.name);
        ImageInfo info{IMAGE_FORMAT_UNKNOWN, 0, 0};
        ASSERT_EQ(read_header(c.bytes, c.bytes.size(), &info), c.status);
        // A refused header has no sizes to compare.
        if (c.status != STATUS_OK) continue;
        EXPECT_EQ(info.format, IMAGE_FORMAT_WEBP);
        EXPECT_EQ(info.width, c.width);
        EXPECT_EQ(info.height, c.height);
    }
}

// Each valid header is exactly as long as its form needs; one byte less, or
// anything shorter, is damage, and the record stays as it was.
TEST(WebpReadHeader, EveryShorterHeaderIsDamage) {
    // The lengths are 12 container bytes, 8 of chunk name and size, and the payload: 20 + 10 = 30,
    // or 20 + 5 = 25 for the lossless form.
    const std::vector<Bytes> headers = {lossy(640, 480), lossless({0, 0, 0, 0}), extended(3, 4)};
    const std::vector<size_t> needed = {30, 25, 30};
    for (size_t i = 0; i < headers.size(); ++i) {
        // Pins the length first: with a longer header the loop below would stop well before the
        // last byte that matters.
        ASSERT_EQ(headers[i].size(), needed[i]);
        for (size_t length = 0; length < needed[i]; ++length) {
            SCOPED_TRACE(std::to_string(i) + ": " + std::to_string(length) + " bytes");
            ImageInfo info{IMAGE_FORMAT_GIF, 7, 9};
            EXPECT_EQ(read_header(headers[i], length, &info), STATUS_CORRUPT_IMAGE);
            EXPECT_EQ(info.format, IMAGE_FORMAT_GIF);
            EXPECT_EQ(info.width, 7u);
        }
    }
}

// The length of 30 would be enough for each of the three forms, so the first refusal can come from
// the null buffer alone, and it must differ from the status for damage.
TEST(WebpReadHeader, MissingBufferOrRecord) {
    const Bytes header = extended(3, 4);
    ImageInfo info{IMAGE_FORMAT_GIF, 7, 9};
    EXPECT_EQ(webp_read_header(nullptr, 30, &info), STATUS_INVALID_ARGUMENT);
    EXPECT_EQ(info.format, IMAGE_FORMAT_GIF);
    EXPECT_EQ(webp_read_header(header.data(), header.size(), nullptr), STATUS_INVALID_ARGUMENT);
}

}  // namespace
