#include "tests/render/support/bmp_layout.h"

namespace render_testing {
namespace {

void put16(Bytes* out, uint32_t value) {
    out->push_back(static_cast<uint8_t>(value & 0xFF));
    out->push_back(static_cast<uint8_t>((value >> 8) & 0xFF));
}

void put32(Bytes* out, uint32_t value) {
    put16(out, value & 0xFFFF);
    put16(out, value >> 16);
}

}  // namespace

Bytes bmp_file(const BmpLayout& bmp) {
    Bytes info;
    put32(&info, bmp.header);
    if (bmp.header == 12) {
        put16(&info, static_cast<uint32_t>(bmp.width));
        put16(&info, static_cast<uint32_t>(bmp.height));
        put16(&info, 1);
        put16(&info, bmp.bits);
    } else {
        put32(&info, static_cast<uint32_t>(bmp.width));
        put32(&info, static_cast<uint32_t>(bmp.height));
        put16(&info, 1);
        put16(&info, bmp.bits);
        put32(&info, bmp.compression);
        put32(&info, static_cast<uint32_t>(bmp.pixels.size()));
        put32(&info, 2835);
        put32(&info, 2835);
        put32(&info, bmp.colours_used);
        put32(&info, 0);
        for (const uint32_t mask : bmp.masks) put32(&info, mask);
        if (bmp.header > 40) info.resize(bmp.header, 0);
    }
    for (const uint32_t colour : bmp.palette) {
        put16(&info, colour & 0xFFFF);  // blue, green
        info.push_back(static_cast<uint8_t>(colour >> 16));
        if (bmp.header != 12) info.push_back(0);
    }
    info.insert(info.end(), bmp.gap.begin(), bmp.gap.end());
    Bytes file = {'B', 'M'};
    const auto offset = static_cast<uint32_t>(14 + info.size());
    put32(&file, static_cast<uint32_t>(offset + bmp.pixels.size()));
    put32(&file, 0);
    put32(&file, offset);
    file.insert(file.end(), info.begin(), info.end());
    file.insert(file.end(), bmp.pixels.begin(), bmp.pixels.end());
    return file;
}

Bytes stored_bmp_rows(int width, int rows, int bits, const std::function<uint32_t(int, int)>& value) {
    Bytes out;
    for (int y = 0; y < rows; ++y) {
        uint32_t pending = 0;
        int filled = 0;
        const size_t row_start = out.size();
        for (int x = 0; x < width; ++x) {
            const uint32_t v = value(x, y);
            if (bits < 8) {
                pending = pending << bits | (v & ((1u << bits) - 1));
                filled += bits;
                if (filled == 8) {
                    out.push_back(static_cast<uint8_t>(pending));
                    pending = 0;
                    filled = 0;
                }
            } else {
                for (int byte = 0; byte < bits / 8; ++byte) out.push_back(static_cast<uint8_t>(v >> (8 * byte)));
            }
        }
        if (filled != 0) out.push_back(static_cast<uint8_t>(pending << (8 - filled)));
        while ((out.size() - row_start) % 4 != 0) out.push_back(0);
    }
    return out;
}

}  // namespace render_testing
