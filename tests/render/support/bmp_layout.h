// BMP files laid out by hand, field by field, so that tests can make every
// kind the decoder reads, and the damaged ones it must refuse, without a
// writer of their own.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

namespace render_testing {

using Bytes = std::vector<uint8_t>;

// A BMP as its fields say; the file's offsets and sizes are filled in.
struct BmpLayout {
    uint32_t header = 40;  // 12: the OS/2 core header
    int32_t width = 1;
    int32_t height = 1;  // negative: stored top-down
    uint16_t bits = 24;
    uint32_t compression = 0;       // 1 RLE8, 2 RLE4, 3 bit fields
    std::vector<uint32_t> masks;    // inside a header of more than 40 bytes, else after it
    std::vector<uint32_t> palette;  // 0xRRGGBB
    uint32_t colours_used = 0;      // as stated: 0 means as many as the bits allow
    Bytes gap;                      // between the palette and the pixels
    Bytes pixels;                   // as stored
};

Bytes bmp_file(const BmpLayout& bmp);

// Rows of `bits`-wide values in the order stored, each padded to 4 bytes;
// `value(x, stored_row)` is masked to the bits.
Bytes stored_bmp_rows(int width, int rows, int bits, const std::function<uint32_t(int, int)>& value);

}  // namespace render_testing
