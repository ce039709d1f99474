// The renderer's own BMP decoder: every kind the Linux build read through
// libvips' magickload gives the same pixels and bands as that loader did,
// damaged files fail as they failed there, with a reason, and rows are read
// by their offset a few at a time.
#include "render/decode/bmp.h"

#include <gtest/gtest.h>
#include <vips/vips.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "render/decode/decode.h"
#include "render/inputs/source.h"
#include "tests/render/support/bmp_layout.h"
#include "tests/render/support/render_test_support.h"

namespace {

using render_testing::TempDir;
using render_testing::Bytes;
using Bmp = render_testing::BmpLayout;
using render_testing::bmp_file;
using render_testing::stored_bmp_rows;

// Values that reach every bit of a pixel over a few rows.
uint32_t noise(int x, int y) {
    auto v = static_cast<uint32_t>(x * 7919 + y * 104729 + 17);
    v ^= v << 13;
    v ^= v >> 17;
    v ^= v << 5;
    return v * 2654435761u;
}

// Colours as 0xRRGGBB.
std::vector<uint32_t> palette_of(int count) {
    std::vector<uint32_t> colours;
    for (int i = 0; i < count; ++i) {
        const uint32_t v = noise(i, 99);
        colours.push_back((v & 0xFF) << 16 | (v & 0xFF00) | (v >> 16 & 0xFF));
    }
    return colours;
}

Bmp palette_bmp(int width, int height, uint16_t bits, int colours, uint32_t colours_used = 0) {
    Bmp bmp;
    bmp.width = width;
    bmp.height = height;
    bmp.bits = bits;
    bmp.palette = palette_of(colours);
    bmp.colours_used = colours_used;
    const int rows = height < 0 ? -height : height;
    bmp.pixels = stored_bmp_rows(width, rows, bits, [&](int x, int y) { return noise(x, y) % static_cast<uint32_t>(colours); });
    return bmp;
}

Bmp masked_bmp(int width, int height, uint16_t bits, uint32_t header, uint32_t compression,
               std::vector<uint32_t> masks) {
    Bmp bmp;
    bmp.header = header;
    bmp.width = width;
    bmp.height = height;
    bmp.bits = bits;
    bmp.compression = compression;
    bmp.masks = std::move(masks);
    bmp.pixels = stored_bmp_rows(width, height < 0 ? -height : height, bits, noise);
    return bmp;
}

Bmp run_length_bmp(int width, int height, uint16_t bits, int colours, Bytes runs) {
    Bmp bmp;
    bmp.width = width;
    bmp.height = height;
    bmp.bits = bits;
    bmp.compression = bits == 8 ? 1 : 2;
    bmp.palette = palette_of(colours);
    bmp.colours_used = static_cast<uint32_t>(colours);
    bmp.pixels = std::move(runs);
    return bmp;
}

// An image's pixels at 8 bits a sample, alpha kept: what the drawing gets
// before it lays alpha on white. The old loader gave 16 bits for masks wider
// than 8; libvips takes their top 8.
struct Pixels {
    int width = 0;
    int height = 0;
    int bands = 0;
    Bytes samples;
};

bool pixels_of(VipsImage* image, Pixels* pixels, std::string* reason) {
    render::VipsImagePtr held(VIPS_IMAGE(g_object_ref(image)));
    VipsImage* out = nullptr;
    if ((vips_image_get_interpretation(held.get()) != VIPS_INTERPRETATION_sRGB ||
         vips_image_get_format(held.get()) != VIPS_FORMAT_UCHAR) &&
        !render::advance(&held, vips_colourspace(held.get(), &out, VIPS_INTERPRETATION_sRGB, nullptr), &out)) {
        *reason = render::take_vips_error();
        return false;
    }
    if (vips_image_get_format(held.get()) != VIPS_FORMAT_UCHAR &&
        !render::advance(&held, vips_cast(held.get(), &out, VIPS_FORMAT_UCHAR, "shift", TRUE, nullptr), &out)) {
        *reason = render::take_vips_error();
        return false;
    }
    size_t size = 0;
    const render::GBuffer memory(vips_image_write_to_memory(held.get(), &size));
    if (!memory) {
        *reason = render::take_vips_error();
        return false;
    }
    const auto* begin = static_cast<const uint8_t*>(memory.get());
    pixels->samples.assign(begin, begin + size);
    pixels->width = vips_image_get_width(held.get());
    pixels->height = vips_image_get_height(held.get());
    pixels->bands = vips_image_get_bands(held.get());
    return true;
}

// Through the renderer's door, as the drawing opens it; false with the
// reason, whether the header or the pixels failed.
bool decode(const std::string& path, Pixels* pixels, std::string* reason) {
    const render::VipsSourcePtr source = render::open_vips_source(render::ImageSource(path), reason);
    if (!source) return false;
    render::DecodeOptions options;
    options.strictness = render::Strictness::errors;
    render::Decoded decoded = render::decode_image(source.get(), options);
    if (!decoded.image) {
        *reason = decoded.reason;
        return false;
    }
    return pixels_of(decoded.image.get(), pixels, reason);
}

bool have_old_loader() { return vips_type_find("VipsOperation", "magickload") != 0; }

bool decode_with_old_loader(const std::string& path, Pixels* pixels, std::string* reason) {
    VipsImage* image = nullptr;
    if (vips_magickload(path.c_str(), &image, nullptr) != 0) {
        *reason = render::take_vips_error();
        return false;
    }
    const render::VipsImagePtr held(image);
    return pixels_of(image, pixels, reason);
}

class Bmps : public ::testing::Test {
    const render::ConcurrencyOfOne one_thread_per_pipeline_;
};

struct Kind {
    const char* name;
    Bmp bmp;
};

std::vector<Kind> every_kind() {
    std::vector<Kind> kinds = {
        {"1-bit, 13 wide", palette_bmp(13, 5, 1, 2)},
        {"4-bit, 7 wide", palette_bmp(7, 4, 4, 16)},
        {"4-bit, a palette of 5", palette_bmp(7, 4, 4, 5, 5)},
        {"8-bit, 5 wide", palette_bmp(5, 4, 8, 256)},
        {"8-bit, a palette of 20, top-down", palette_bmp(5, -4, 8, 20, 20)},
        {"16-bit 5-5-5", masked_bmp(3, 4, 16, 40, 0, {})},
        {"16-bit 5-6-5 masks after a 40-byte header", masked_bmp(3, 4, 16, 40, 3, {0xF800, 0x07E0, 0x001F})},
        {"16-bit 5-6-5, 56-byte header, no alpha", masked_bmp(5, 3, 16, 56, 3, {0xF800, 0x07E0, 0x001F, 0})},
        {"16-bit 4-4-4-4 with alpha, 108-byte header", masked_bmp(5, 3, 16, 108, 3, {0x0F00, 0x00F0, 0x000F, 0xF000})},
        {"16-bit 1-5-5-5 with alpha, 124-byte header", masked_bmp(5, -3, 16, 124, 3, {0x7C00, 0x03E0, 0x001F, 0x8000})},
        {"16-bit masks of odd widths", masked_bmp(9, 3, 16, 40, 3, {0xE000, 0x1FC0, 0x003F})},
        {"16-bit masks with holes", masked_bmp(9, 3, 16, 40, 3, {0x03E2, 0x3F08, 0x007D})},
        {"24-bit, 5 wide", masked_bmp(5, 3, 24, 40, 0, {})},
        {"24-bit, top-down", masked_bmp(3, -3, 24, 40, 0, {})},
        {"32-bit 8-8-8 masks after a 40-byte header", masked_bmp(3, 3, 32, 40, 3, {0xFF0000, 0xFF00, 0xFF})},
        {"32-bit BI_RGB, 124-byte header: the fourth byte unused", masked_bmp(3, 3, 32, 124, 0, {0, 0, 0, 0xFF000000})},
        {"32-bit with alpha, 56-byte header", masked_bmp(3, 3, 32, 56, 3, {0xFF0000, 0xFF00, 0xFF, 0xFF000000})},
        {"32-bit 10-10-10-2, 124-byte header",
         masked_bmp(4, -3, 32, 124, 3, {0x3FF00000, 0x000FFC00, 0x000003FF, 0xC0000000})},
        {"32-bit masks of 12, 8 and 4 bits, 108-byte header",
         masked_bmp(4, 3, 32, 108, 3, {0xFFF00000, 0x000FF000, 0x00000F00, 0})},
        {"OS/2 core, 24-bit", masked_bmp(3, 3, 24, 12, 0, {})},
        {"OS/2 core, 8-bit", palette_bmp(5, 3, 8, 256)},
        {"OS/2 core, 1-bit", palette_bmp(9, 3, 1, 2)},
        // The old loader drew a pixel past a one-colour palette in that colour.
        {"1-bit, a palette of 1", palette_bmp(9, 3, 1, 2, 1)},
        // Runs, absolute runs (odd ones padded), a delta, an end of line with
        // the row unfinished, a last row left unwritten, the end of bitmap.
        {"RLE8", run_length_bmp(7, 4, 8, 6,
                                {3, 1, 0, 3, 2, 3, 4, 0, 1, 5, 0, 0, 0, 2, 2, 1, 2, 3, 0, 0, 0, 4, 5, 4, 3, 2, 0, 1, 0, 0})},
        {"RLE8 top-down", run_length_bmp(5, -3, 8, 4, {5, 1, 0, 0, 2, 2, 0, 0, 0, 3, 1, 2, 3, 0, 2, 3, 0, 1})},
        // A run past a row's end wraps into the next; one past the image's
        // end stops there, and data after the last row is not read.
        {"RLE8 past the end of a row and of the image", run_length_bmp(4, 3, 8, 4, {6, 1, 0, 0, 9, 2, 0, 0, 7, 3, 0, 1})},
        {"RLE4", run_length_bmp(7, 3, 4, 16,
                                {3, 0x12, 0, 5, 0x34, 0x56, 0x70, 0, 0, 0, 0, 2, 1, 0, 4, 0xAB, 0, 3, 0xCD, 0xE0, 0, 1, 0, 0})},
        {"RLE4, a palette of 3", run_length_bmp(5, 2, 4, 3, {5, 0x12, 0, 0, 0, 3, 0x21, 0x00, 0, 1, 0, 0})},
    };
    // Fourth bytes all 0 are no alpha; one set makes them alpha.
    Bmp unused = masked_bmp(3, 2, 32, 40, 0, {});
    for (size_t i = 3; i < unused.pixels.size(); i += 4) unused.pixels[i] = 0;
    Bmp alpha = unused;
    alpha.pixels[3] = 200;
    alpha.pixels[7] = 1;
    kinds.push_back({"32-bit BI_RGB, fourth bytes all 0", unused});
    kinds.push_back({"32-bit BI_RGB, fourth bytes set", alpha});
    // The old loader took an alpha mask from the 4 bytes after a 52-byte
    // header, which belong to the pixels: zeros there.
    Bmp v2 = masked_bmp(5, 3, 16, 52, 3, {0xF800, 0x07E0, 0x001F});
    v2.gap = {0, 0, 0, 0};
    kinds.push_back({"16-bit 5-6-5, 52-byte header", v2});
    for (Kind& kind : kinds) {
        if (std::string(kind.name).rfind("OS/2", 0) == 0) kind.bmp.header = 12;
    }
    return kinds;
}

TEST_F(Bmps, EveryKindGivesTheOldLoadersPixels) {
    if (!have_old_loader()) GTEST_SKIP() << "libvips has no magickload here to compare with";
    const TempDir dir;
    for (const Kind& kind : every_kind()) {
        SCOPED_TRACE(kind.name);
        const std::string path = dir.write("kind.bmp", bmp_file(kind.bmp));
        Pixels ours;
        Pixels old;
        std::string reason;
        ASSERT_TRUE(decode(path, &ours, &reason)) << reason;
        ASSERT_TRUE(decode_with_old_loader(path, &old, &reason)) << reason;
        EXPECT_EQ(ours.width, old.width);
        EXPECT_EQ(ours.height, old.height);
        EXPECT_EQ(ours.bands, old.bands);
        EXPECT_TRUE(ours.samples == old.samples);
    }
}

// Where there is no old loader to ask: a few pixels worked out by hand.
TEST_F(Bmps, PixelsAsWorkedOut) {
    const TempDir dir;
    struct Case {
        const char* name;
        Bmp bmp;
        int bands;
        Bytes top_left;
    };
    Bmp rgb565 = masked_bmp(2, 1, 16, 40, 3, {0xF800, 0x07E0, 0x001F});
    rgb565.pixels = {0x10, 0x04, 0, 0, 0, 0, 0, 0};  // 0x0410: green 32 of 63, blue 16 of 31
    Bmp argb4444 = masked_bmp(1, 1, 16, 108, 3, {0x0F00, 0x00F0, 0x000F, 0xF000});
    argb4444.pixels = {0x3F, 0x8C, 0, 0};  // 0x8C3F: no widening to 255 at 4 bits
    Bmp unused = masked_bmp(1, 2, 32, 40, 0, {});
    unused.pixels = {10, 20, 30, 0, 40, 50, 60, 0};  // the top row is stored last
    Bmp alpha = unused;
    alpha.pixels[7] = 128;
    Bmp runs = run_length_bmp(3, 2, 8, 3, {3, 2, 0, 1, 0, 0});  // the top row left unwritten
    const Case cases[] = {
        {"5-6-5", rgb565, 3, {0, 130, 132}},
        {"4-4-4-4", argb4444, 4, {192, 48, 240, 128}},
        {"fourth bytes all 0", unused, 3, {60, 50, 40}},
        {"a fourth byte set", alpha, 4, {60, 50, 40, 128}},
        {"a row no run writes", runs, 3, {static_cast<uint8_t>(runs.palette[0] >> 16), static_cast<uint8_t>(runs.palette[0] >> 8), static_cast<uint8_t>(runs.palette[0])}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Pixels pixels;
        std::string reason;
        ASSERT_TRUE(decode(dir.write("known.bmp", bmp_file(c.bmp)), &pixels, &reason)) << reason;
        ASSERT_EQ(pixels.bands, c.bands);
        EXPECT_EQ(Bytes(pixels.samples.begin(), pixels.samples.begin() + c.bands), c.top_left);
    }
}

Bmp with_pixels(Bmp bmp, Bytes pixels) {
    bmp.pixels = std::move(pixels);
    return bmp;
}

// Damage fails the image with a reason, whether at its header or at its
// pixels, where the old loader failed it too. It never reads or writes out
// of bounds (the sanitizer build runs this).
TEST_F(Bmps, DamagedFilesFailWithAReason) {
    const Bmp rgb = masked_bmp(5, 3, 24, 40, 0, {});
    const Bmp eight = palette_bmp(4, 2, 8, 5, 5);
    const Bmp runs = run_length_bmp(4, 3, 8, 4, {4, 1, 0, 0, 4, 2, 0, 0, 4, 3, 0, 1});
    struct Case {
        const char* name;
        Bytes file;
        const char* reason;
    };
    const auto cut = [](Bytes file, size_t less) {
        file.resize(file.size() - less);
        return file;
    };
    const auto patched = [](Bytes file, size_t at, std::vector<uint8_t> bytes) {
        std::copy(bytes.begin(), bytes.end(), file.begin() + static_cast<std::ptrdiff_t>(at));
        return file;
    };
    Bmp past_palette = eight;
    past_palette.pixels[1] = 5;
    Bmp huge = rgb;
    huge.width = 60000;
    huge.height = 60000;
    Bmp claims = eight;
    claims.colours_used = 300;
    Bmp short_palette = eight;
    short_palette.colours_used = 0;  // 256 colours, far more than the file holds
    Bmp two_bits = eight;
    two_bits.bits = 2;
    Bmp jpeg = rgb;
    jpeg.compression = 4;
    Bmp rle_on_four = runs;
    rle_on_four.bits = 4;
    Bmp masks_on_eight = eight;
    masks_on_eight.compression = 3;
    masks_on_eight.masks = {0xE0, 0x1C, 0x03};
    const Case cases[] = {
        {"24-bit, the last row cut", cut(bmp_file(rgb), 5), "its pixel data is cut short"},
        {"24-bit, the last row's padding cut", cut(bmp_file(rgb), 1), "its pixel data is cut short"},
        {"pixel data past the end", patched(bmp_file(rgb), 10, {0xFF, 0xFF, 0, 0}), "its pixel data is cut short"},
        {"60000 x 60000 in a few bytes", bmp_file(huge), "its pixel data is cut short"},
        {"a colour past the palette", bmp_file(past_palette), "a pixel's colour is not in its palette"},
        {"RLE4, a colour past the palette", bmp_file(run_length_bmp(4, 1, 4, 3, {4, 0x13, 0, 1})),
         "a pixel's colour is not in its palette"},
        {"RLE8 ending in a run", bmp_file(with_pixels(runs, {4, 1, 0, 0, 4, 2, 0, 0, 4, 3})),
         "its run-length data is cut short"},
        {"RLE8 cut in an absolute run", bmp_file(with_pixels(runs, {4, 1, 0, 0, 0, 4, 1, 2})),
         "its run-length data is cut short"},
        // As the old loader had it: two more bytes must follow the marker.
        {"RLE8 ending at the end of bitmap with rows left", bmp_file(with_pixels(runs, {4, 1, 0, 0, 4, 2, 0, 1})),
         "its run-length data is cut short"},
        {"RLE8 data past the end", patched(bmp_file(runs), 10, {0xFF, 0xFF, 0, 0}), "its run-length data is cut short"},
        {"no planes", patched(bmp_file(rgb), 26, {0, 0}), "its BMP header is damaged"},
        {"pixel data inside the header", patched(bmp_file(rgb), 10, {20, 0, 0, 0}), "its BMP header is damaged"},
        {"2 bits a pixel", bmp_file(two_bits), "it has 2 bits a pixel, no BMP kind"},
        {"a JPEG inside", bmp_file(jpeg), "its compression (4) is not one this reads"},
        {"RLE8 on 4 bits", bmp_file(rle_on_four), "its run-length coding does not fit its 4 bits a pixel"},
        {"masks on 8 bits", bmp_file(masks_on_eight), "its colour masks do not fit its 8 bits a pixel"},
        {"300 colours", bmp_file(claims), "its palette claims 300 colours, more than 256"},
        {"a palette cut short", bmp_file(short_palette), "its palette is cut short"},
        {"a header of 200 bytes", patched(bmp_file(rgb), 14, {200, 0, 0, 0}), "its BMP header of 200 bytes is of no version this reads"},
        {"the header cut short", cut(bmp_file(rgb), bmp_file(rgb).size() - 30), "its BMP header is cut short"},
    };
    const TempDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir.write("damaged.bmp", c.file);
        Pixels pixels;
        std::string reason;
        EXPECT_FALSE(decode(path, &pixels, &reason));
        EXPECT_EQ(reason, c.reason);
        if (have_old_loader()) {
            EXPECT_FALSE(decode_with_old_loader(path, &pixels, &reason)) << "the old loader read it";
        }
    }
}

// A memory file that notes every read.
class CountedBytes final : public render::BmpBytes {
public:
    explicit CountedBytes(const Bytes& file) : memory_(file.data(), file.size()) {}
    uint64_t size() override { return memory_.size(); }
    bool read(uint64_t offset, uint8_t* into, size_t length) override {
        reads.push_back({offset, length});
        return memory_.read(offset, into, length);
    }
    struct Read {
        uint64_t offset;
        size_t length;
    };
    std::vector<Read> reads;

private:
    render::BmpMemory memory_;
};

// Rows asked for from a bottom-up file are one stretch of it, read at once
// and nothing more, in whatever order they are asked for; run-length data is
// decoded once, then rows are taken from it in any order too.
TEST(BmpRows, AreReadByOffsetAFewAtATime) {
    for (const bool top_down : {false, true}) {
        SCOPED_TRACE(top_down ? "top-down" : "bottom-up");
        const Bytes file = bmp_file(masked_bmp(33, top_down ? -400 : 400, 24, 40, 0, {}));
        CountedBytes bytes(file);
        render::BmpHeader header;
        std::string reason;
        ASSERT_TRUE(render::read_bmp_header(&bytes, &header, &reason)) << reason;
        const size_t row = 33 * 3;
        const uint64_t stride = 100;  // 99 bytes padded
        render::BmpDecoder whole_decoder(&bytes, header);
        Bytes whole(row * 400);
        ASSERT_TRUE(whole_decoder.read_rows(0, 400, whole.data(), &reason)) << reason;

        render::BmpDecoder decoder(&bytes, header);
        for (const uint32_t first : {300u, 17u, 392u, 0u}) {
            bytes.reads.clear();
            Bytes rows(row * 8);
            ASSERT_TRUE(decoder.read_rows(first, 8, rows.data(), &reason)) << reason;
            ASSERT_EQ(bytes.reads.size(), 1u);
            const uint64_t stored_first = top_down ? first : 400 - first - 8;
            EXPECT_EQ(bytes.reads[0].offset, header.pixels_at + stored_first * stride);
            EXPECT_EQ(bytes.reads[0].length, 8 * stride);
            EXPECT_TRUE(Bytes(whole.begin() + static_cast<std::ptrdiff_t>(first * row),
                              whole.begin() + static_cast<std::ptrdiff_t>((first + 8) * row)) == rows);
        }
        Bytes past(row);
        EXPECT_FALSE(decoder.read_rows(400, 1, past.data(), &reason));
    }

    const Bytes file = bmp_file(run_length_bmp(6, 3, 8, 4, {6, 1, 0, 0, 3, 2, 0, 2, 1, 1, 2, 3, 0, 1, 0, 0}));
    CountedBytes bytes(file);
    render::BmpHeader header;
    std::string reason;
    ASSERT_TRUE(render::read_bmp_header(&bytes, &header, &reason)) << reason;
    render::BmpDecoder decoder(&bytes, header);
    Bytes whole(6 * 3 * 3);
    ASSERT_TRUE(decoder.read_rows(0, 3, whole.data(), &reason)) << reason;
    const size_t reads = bytes.reads.size();
    for (const uint32_t row : {2u, 0u, 1u}) {
        Bytes one(6 * 3);
        ASSERT_TRUE(decoder.read_rows(row, 1, one.data(), &reason)) << reason;
        EXPECT_TRUE(Bytes(whole.begin() + row * 18, whole.begin() + (row + 1) * 18) == one) << row;
    }
    EXPECT_EQ(bytes.reads.size(), reads) << "run-length data decoded again";
}

// The budget weighs run-length files as decoded whole and the others as
// streamed, from the facts their headers give.
TEST(BmpRows, RunLengthFilesAreHeldWhole) {
    const TempDir dir;
    const std::string plain = dir.write("plain.bmp", bmp_file(masked_bmp(5, 3, 24, 40, 0, {})));
    const std::string runs = dir.write("runs.bmp", bmp_file(run_length_bmp(4, 1, 8, 2, {4, 1, 0, 1})));
    for (const auto& [path, whole] : {std::pair{plain, false}, std::pair{runs, true}}) {
        render::SourceSize size{4, 1};
        size.format = IMAGE_FORMAT_BMP;
        std::string reason;
        ASSERT_TRUE(render::read_header_facts(render::ImageSource(path), &size, &reason)) << reason;
        EXPECT_EQ(size.interlaced, whole) << path;
    }
}

}  // namespace
