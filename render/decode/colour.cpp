#include "render/decode/colour.h"

#include <cmath>
#include <cstdint>
#include <cstring>

#include "probe/header_bytes.h"

namespace render {
namespace {

// An XYZ tag's first value, or false when the profile has none.
bool read_xyz(const uint8_t* profile, size_t size, const char* signature, double xyz[3]) {
    if (size < 132) return false;
    const uint32_t count = read_be32(profile + 128);
    for (uint64_t i = 0; i < count && 132 + 12 * (i + 1) <= size; ++i) {
        const uint8_t* entry = profile + 132 + 12 * i;
        if (std::memcmp(entry, signature, 4) != 0) continue;
        const uint64_t offset = read_be32(entry + 4);
        if (offset + 20 > size || std::memcmp(profile + offset, "XYZ ", 4) != 0) return false;
        for (int c = 0; c < 3; ++c) {
            xyz[c] = static_cast<int32_t>(read_be32(profile + offset + 8 + 4 * static_cast<uint64_t>(c))) / 65536.0;
        }
        return true;
    }
    return false;
}

// sRGB's primaries adapted to D50, as every sRGB profile states them (to
// the rounding of their fixed-point numbers).
bool has_srgb_primaries(const uint8_t* profile, size_t size) {
    static const char* const kTags[3] = {"rXYZ", "gXYZ", "bXYZ"};
    static const double kSrgb[3][3] = {{0.4361, 0.2225, 0.0139}, {0.3851, 0.7169, 0.0971}, {0.1431, 0.0606, 0.7141}};
    for (int t = 0; t < 3; ++t) {
        double xyz[3];
        if (!read_xyz(profile, size, kTags[t], xyz)) return false;
        for (int c = 0; c < 3; ++c) {
            if (std::fabs(xyz[c] - kSrgb[t][c]) > 0.003) return false;
        }
    }
    return true;
}

}  // namespace

bool has_foreign_rgb_profile(VipsImage* image) {
    if (vips_image_get_typeof(image, VIPS_META_ICC_NAME) == 0) return false;
    const void* data = nullptr;
    size_t size = 0;
    if (vips_image_get_blob(image, VIPS_META_ICC_NAME, &data, &size) != 0) {
        vips_error_clear();  // unreadable: taken as none
        return false;
    }
    const auto* profile = static_cast<const uint8_t*>(data);
    if (size < 132 || std::memcmp(profile + 16, "RGB ", 4) != 0) return false;
    const VipsInterpretation interpretation = vips_image_get_interpretation(image);
    if (interpretation != VIPS_INTERPRETATION_sRGB && interpretation != VIPS_INTERPRETATION_RGB16) return false;
    return !has_srgb_primaries(profile, size);
}

bool convert_profile_to_srgb(VipsImagePtr* image) {
    if (!has_foreign_rgb_profile(image->get())) return true;
    const int depth = vips_image_get_format(image->get()) == VIPS_FORMAT_UCHAR ? 8 : 16;
    VipsImage* out = nullptr;
    // libvips' own sRGB profile; the embedded one is the input. Relative
    // colorimetric, as colour-managed viewers show matrix profiles: colours
    // outside sRGB are clipped.
    if (vips_icc_transform(image->get(), &out, "srgb", "embedded", TRUE, "depth", depth, "intent",
                           VIPS_INTENT_RELATIVE, nullptr) != 0) {
        // A profile the colour engine cannot read (a corrupted tag, say) is
        // left out, as one past the bound is: the image is taken as sRGB,
        // as viewers take it, rather than failing the book.
        vips_error_clear();
        return true;
    }
    return advance(image, 0, &out);
}

}  // namespace render
