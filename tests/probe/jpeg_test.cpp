// The JPEG marker walk: through the probe on files, and directly on streams
// where the kind of stream matters.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "probe/probe.h"
#include "probe/probe_internal.h"
#include "tests/probe/probe_bytes.h"

namespace {

using namespace probe_testing;

const Bytes SOI = {0xFF, 0xD8};

Bytes segment(uint8_t code, const Bytes& body) {
    return join({{0xFF, code}, be16(static_cast<uint32_t>(body.size() + 2)), body});
}

// A complete three-component frame header.
Bytes frame(uint8_t code, uint32_t width, uint32_t height) {
    return segment(code, join({{8}, be16(height), be16(width), {3, 1, 0x22, 0, 2, 0x11, 1, 3, 0x11, 1}}));
}

Bytes app0() { return segment(0xE0, join({text("JFIF"), {0, 1, 1, 0, 0, 1, 0, 1, 0, 0}})); }

void expect_cases(const std::vector<HeaderCase>& cases) { expect_header_cases(cases, IMAGE_FORMAT_JPEG); }

TEST(JpegScan, SegmentsBeforeTheFrameHeaderAreSkippedByLength) {
    // An embedded thumbnail carries its own, earlier frame header.
    const Bytes exif_with_thumbnail =
        segment(0xE1, join({text("Exif"), {0, 0}, SOI, frame(0xC0, 160, 120), {0xFF, 0xD9}}));
    // Repeated decoy frame headers filling the largest possible segment body.
    Bytes largest_body;
    while (largest_body.size() < 65533) {
        for (uint8_t byte : frame(0xC0, 1, 1)) largest_body.push_back(byte);
    }
    largest_body.resize(65533);
    // A length field and a body that is a whole decoy frame header.
    const Bytes decoy = frame(0xC0, 1, 1);
    const Bytes hidden_decoy = join({be16(static_cast<uint32_t>(2 + decoy.size())), decoy});

    expect_cases({
        {"baseline after APP0", join({SOI, app0(), frame(0xC0, 641, 479)}), STATUS_OK, 641, 479},
        {"APP1 holding a thumbnail", join({SOI, exif_with_thumbnail, app0(), frame(0xC0, 641, 479)}),
         STATUS_OK, 641, 479},
        {"tables, restart interval, comment",
         join({SOI, segment(0xDB, Bytes(65, 1)), segment(0xDD, {0, 4}), segment(0xFE, text("hi")),
               frame(0xC1, 33, 65535)}),
         STATUS_OK, 33, 65535},
        {"segment of the largest length", join({SOI, segment(0xE2, largest_body), frame(0xC0, 7, 3)}),
         STATUS_OK, 7, 3},
        {"empty segment body (length 2)", join({SOI, {0xFF, 0xEF, 0x00, 0x02}, frame(0xC0, 7, 3)}), STATUS_OK,
         7, 3},
        // 0x00 and a second SOI are no standalone markers: their length hides the decoy.
        {"marker code 0x00 has a length", join({SOI, {0xFF, 0x00}, hidden_decoy, frame(0xC0, 7, 3)}),
         STATUS_OK, 7, 3},
        {"marker code 0xD8 has a length", join({SOI, {0xFF, 0xD8}, hidden_decoy, frame(0xC0, 7, 3)}),
         STATUS_OK, 7, 3},
    });
}

TEST(JpegScan, FillBytesStrayBytesAndStandaloneMarkers) {
    std::vector<HeaderCase> cases = {
        {"fill bytes before the frame code", join({SOI, {0xFF, 0xFF}, frame(0xC0, 7, 3)}), STATUS_OK, 7, 3},
        {"fill bytes between segments", join({SOI, app0(), {0xFF, 0xFF, 0xFF}, frame(0xC2, 7, 3)}), STATUS_OK,
         7, 3},
        {"stray bytes after SOI and between segments",
         join({SOI, {0x00, 0x12, 0xFE}, app0(), {0xAB}, frame(0xC0, 7, 3)}), STATUS_OK, 7, 3},
    };
    // Reading a length after one of these would swallow the next marker.
    for (const uint8_t code : Bytes{0x01, 0xD0, 0xD1, 0xD2, 0xD3, 0xD4, 0xD5, 0xD6, 0xD7}) {
        cases.push_back({"standalone marker", join({SOI, {0xFF, code}, frame(0xC0, 7, 3)}), STATUS_OK, 7, 3});
    }
    expect_cases(cases);
}

// Exactly these codes of 0xC0..0xCF open a frame header; DHT, JPG and DAC
// segments share the range and are skipped like any other.
TEST(JpegScan, FrameHeaderCodes) {
    const std::vector<unsigned> frame_codes = {0xC0, 0xC1, 0xC2, 0xC3, 0xC5, 0xC6, 0xC7,
                                               0xC9, 0xCA, 0xCB, 0xCD, 0xCE, 0xCF};
    for (unsigned code = 0xC0; code <= 0xCF; ++code) {
        SCOPED_TRACE(testing::Message() << std::hex << "code 0x" << code);
        const bool is_frame = std::find(frame_codes.begin(), frame_codes.end(), code) != frame_codes.end();
        // The first segment looks like a frame header of 13 x 11 either way.
        const Bytes bytes = join({SOI, segment(static_cast<uint8_t>(code), {8, 0, 11, 0, 13, 1, 1, 0x11, 0}),
                                  frame(0xC0, 17, 19)});
        const ProbeResult result = probe_bytes(bytes);
        ASSERT_EQ(result.status, STATUS_OK);
        EXPECT_EQ(result.info.width, is_frame ? 13u : 17u);
        EXPECT_EQ(result.info.height, is_frame ? 11u : 19u);
    }
}

TEST(JpegScan, DamagedFiles) {
    const Bytes sof_fields = {0x08, 0x00, 0x05, 0x00, 0x07};
    expect_cases({
        {"SOI alone", SOI, STATUS_CORRUPT_IMAGE},
        {"SOI then EOI", {0xFF, 0xD8, 0xFF, 0xD9}, STATUS_CORRUPT_IMAGE},
        {"SOI then SOS", {0xFF, 0xD8, 0xFF, 0xDA}, STATUS_CORRUPT_IMAGE},
        {"EOI before a frame header", join({SOI, {0xFF, 0xD9}, frame(0xC0, 7, 3)}), STATUS_CORRUPT_IMAGE},
        {"scan before a frame header", join({SOI, segment(0xDA, Bytes(10, 0)), frame(0xC0, 7, 3)}),
         STATUS_CORRUPT_IMAGE},
        {"segment length 0", join({SOI, {0xFF, 0xE0, 0x00, 0x00}, frame(0xC0, 7, 3)}), STATUS_CORRUPT_IMAGE},
        {"segment length 1", join({SOI, {0xFF, 0xE0, 0x00, 0x01}, frame(0xC0, 7, 3)}), STATUS_CORRUPT_IMAGE},
        {"segment length past the end", join({SOI, {0xFF, 0xE1, 0xFF, 0xFF}, frame(0xC0, 7, 3)}),
         STATUS_CORRUPT_IMAGE},
        {"frame header length 6", join({SOI, {0xFF, 0xC0, 0x00, 0x06}, sof_fields}), STATUS_CORRUPT_IMAGE},
        {"frame header length 2", join({SOI, {0xFF, 0xC2, 0x00, 0x02}, sof_fields}), STATUS_CORRUPT_IMAGE},
        {"frame header length 7", join({SOI, {0xFF, 0xC0, 0x00, 0x07}, sof_fields}), STATUS_OK, 7, 5},
        {"zero lines (height left to DNL)", join({SOI, frame(0xC0, 7, 0)}), STATUS_CORRUPT_IMAGE},
        {"zero samples per line", join({SOI, frame(0xC3, 0, 3)}), STATUS_CORRUPT_IMAGE},
        {"ends in stray bytes", join({SOI, {0x00, 0x00}}), STATUS_CORRUPT_IMAGE},
        {"ends between fill bytes", join({SOI, app0(), {0xFF, 0xFF, 0xFF}}), STATUS_CORRUPT_IMAGE},
        {"ends inside a length field", join({SOI, {0xFF, 0xE0, 0x00}}), STATUS_CORRUPT_IMAGE},
        {"ends inside a segment body", join({SOI, {0xFF, 0xE0, 0x00, 0x10, 'J', 'F'}}), STATUS_CORRUPT_IMAGE},
        {"ends inside the frame fields", join({SOI, {0xFF, 0xC0, 0x00, 0x11}, prefix(sof_fields, 4)}),
         STATUS_CORRUPT_IMAGE},
    });
}

// ---------------------------------------------------------------------------
// Direct calls on streams of other kinds.

FILE* stream_holding(const Bytes& bytes) {
    FILE* stream = std::tmpfile();
    if (stream == nullptr) return nullptr;
    std::fwrite(bytes.data(), 1, bytes.size(), stream);
    return stream;
}

// A read-only stream over a pipe that already holds the bytes and is closed
// for writing; such a stream cannot seek.
FILE* pipe_holding(const Bytes& bytes) {
    int ends[2];
    if (pipe(ends) != 0) return nullptr;
    const ssize_t written = write(ends[1], bytes.data(), bytes.size());
    close(ends[1]);
    if (written != static_cast<ssize_t>(bytes.size())) {
        close(ends[0]);
        return nullptr;
    }
    return fdopen(ends[0], "rb");
}

const Bytes SMALL_JPEG = join({SOI, app0(), frame(0xC0, 641, 479)});

TEST(JpegReadFrameSize, FailedOpeningSeekIsAReadError) {
    FILE* check = pipe_holding(SMALL_JPEG);
    ASSERT_NE(check, nullptr);
    EXPECT_NE(std::fseek(check, 2, SEEK_SET), 0) << "expected a pipe not to seek";
    std::fclose(check);

    FILE* stream = pipe_holding(SMALL_JPEG);
    ASSERT_NE(stream, nullptr);
    ImageInfo info{IMAGE_FORMAT_UNKNOWN, 0, 0};
    EXPECT_EQ(jpeg_read_frame_size(stream, &info), STATUS_IO_ERROR);
    std::fclose(stream);
}

// The probe walks on from the header it has read, so it never seeks back:
// a JPEG arriving through a pipe is measured, segments shorter and longer
// than the stream's buffer alike (the long one read through, as the pipe
// cannot seek over it).
TEST(JpegReadFrameSize, ProbeMeasuresAJpegThroughAPipe) {
    const std::vector<HeaderCase> files = {
        {"short segments", SMALL_JPEG, STATUS_OK, 641, 479},
        {"segment longer than the buffer", join({SOI, segment(0xE1, Bytes(10000, 0x5A)), frame(0xC0, 33, 17)}),
         STATUS_OK, 33, 17},
    };
    for (const HeaderCase& file : files) {
        SCOPED_TRACE(file.name);
        FILE* stream = pipe_holding(file.bytes);
        ASSERT_NE(stream, nullptr);
        ImageInfo info{IMAGE_FORMAT_UNKNOWN, 0, 0};
        EXPECT_EQ(image_probe_stream(stream, &info), file.status);
        EXPECT_EQ(info.format, IMAGE_FORMAT_JPEG);
        EXPECT_EQ(info.width, file.width);
        EXPECT_EQ(info.height, file.height);
        std::fclose(stream);
    }
}

// A buffer-backed stream refuses seeks past its end: inside the walk that
// failure is damage like any other, not a read error.
TEST(JpegReadFrameSize, FailedSkipIsDamage) {
    Bytes buffer = join({SOI, {0xFF, 0xE1, 0x10, 0x00}, frame(0xC0, 7, 3)});
    FILE* check = fmemopen(buffer.data(), buffer.size(), "rb");
    ASSERT_NE(check, nullptr);
    EXPECT_NE(std::fseek(check, 0x1000, SEEK_SET), 0) << "expected no seek past the buffer's end";
    std::fclose(check);

    FILE* stream = fmemopen(buffer.data(), buffer.size(), "rb");
    ASSERT_NE(stream, nullptr);
    ImageInfo info{IMAGE_FORMAT_UNKNOWN, 0, 0};
    EXPECT_EQ(jpeg_read_frame_size(stream, &info), STATUS_CORRUPT_IMAGE);
    std::fclose(stream);
}

// The walk starts at offset 2 wherever the stream stands, reads nothing of
// the frame header beyond its first five bytes, and leaves the stream open.
TEST(JpegReadFrameSize, StartsPastSoiAndStopsAfterTheFrameFields) {
    FILE* stream = stream_holding(SMALL_JPEG);
    ASSERT_NE(stream, nullptr);
    ASSERT_EQ(std::fseek(stream, 0, SEEK_END), 0);

    ImageInfo info{IMAGE_FORMAT_UNKNOWN, 0, 0};
    ASSERT_EQ(jpeg_read_frame_size(stream, &info), STATUS_OK);
    EXPECT_EQ(info.format, IMAGE_FORMAT_JPEG);
    EXPECT_EQ(info.width, 641u);
    EXPECT_EQ(info.height, 479u);

    const long frame_fields_end = static_cast<long>(SOI.size() + app0().size() + 4 + 5);
    EXPECT_EQ(std::ftell(stream), frame_fields_end);
    std::fclose(stream);
}

TEST(JpegReadFrameSize, MissingStreamOrRecord) {
    ImageInfo info{IMAGE_FORMAT_GIF, 7, 9};
    EXPECT_EQ(jpeg_read_frame_size(nullptr, &info), STATUS_INVALID_ARGUMENT);
    EXPECT_EQ(info.format, IMAGE_FORMAT_GIF);

    FILE* stream = stream_holding(SMALL_JPEG);
    ASSERT_NE(stream, nullptr);
    EXPECT_EQ(jpeg_read_frame_size(stream, nullptr), STATUS_INVALID_ARGUMENT);
    std::fclose(stream);
}

}  // namespace
