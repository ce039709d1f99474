#include "render/decode/decode.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <vector>

#include "render/decode/bmp_image.h"
#include "render/decode/colour.h"
#include "render/decode/gif_frame.h"
#include "render/decode/metadata_filter.h"

namespace render {
namespace {

// Held from a failing open to the taking of its text, and by every taker, so
// no other thread takes the text between the two.
std::mutex& error_text_mutex() {
    static std::mutex mutex;
    return mutex;
}

// libvips copies and clears its buffer under its own lock, so no text added
// between the two is lost.
std::string take_first_line() {
    const GBuffer copy(vips_error_buffer_copy());
    std::string text = copy ? static_cast<const char*>(copy.get()) : "";
    const size_t end = text.find('\n');
    if (end != std::string::npos) text.erase(end);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\r')) text.pop_back();
    return text.empty() ? kNoVipsReason : text;
}

VipsFailOn fail_on_for(Strictness strictness) {
    switch (strictness) {
        case Strictness::lenient:
            return VIPS_FAIL_ON_NONE;
        case Strictness::errors:
            return VIPS_FAIL_ON_ERROR;
        case Strictness::warnings:
            break;
    }
    return VIPS_FAIL_ON_WARNING;
}

// The same as a loader's option string: a thumbnail's own fail_on does not
// reach every loader when it reads a source.
const char* fail_on_option(Strictness strictness) {
    switch (strictness) {
        case Strictness::lenient:
            return "fail_on=none";
        case Strictness::errors:
            return "fail_on=error";
        case Strictness::warnings:
            break;
    }
    return "fail_on=warning";
}

bool starts_with(VipsSource* source, const unsigned char* signature, size_t length) {
    const auto* start = static_cast<const unsigned char*>(vips_source_sniff(source, length));
    return start != nullptr && std::memcmp(start, signature, length) == 0;
}

struct Fit {
    int width;
    int height;
};

// The width the whole upright image is fitted to, for a part of it
// `fit_width` wide: in proportion, and never narrower than the part.
uint32_t whole_fit_width(const DecodeOptions& options) {
    if (options.crop_width == 0) return options.fit_width;
    const uint64_t whole =
        (uint64_t{options.fit_width} * options.whole_width + options.crop_width / 2) / options.crop_width;
    return static_cast<uint32_t>(std::clamp<uint64_t>(whole, options.fit_width, vips_largest_side()));
}

// The size asked for, before the turn upright (and the whole image's, for a
// part of it).
Fit fit_as_stored(const DecodeOptions& options) {
    const bool turned = turns_quarter(options.orientation);
    const uint32_t width = whole_fit_width(options);
    return {static_cast<int>(turned ? options.fit_height : width),
            static_cast<int>(turned ? width : options.fit_height)};
}

// Our own decoder's image of a BMP, fitted where asked. Damage fails it
// whatever the strictness, as it failed the loader before.
VipsImage* open_bmp_image(VipsSource* source, const DecodeOptions& options) {
    VipsImage* image = open_bmp(source);
    if (image == nullptr || options.fit_width == 0 || options.fit_height == 0) return image;
    const Fit stored = fit_as_stored(options);
    VipsImage* out = nullptr;
    const int failed = vips_thumbnail_image(image, &out, stored.width, "height", stored.height, "size", VIPS_SIZE_FORCE,
                                            "no_rotate", TRUE, nullptr);
    g_object_unref(image);
    return failed == 0 ? out : nullptr;
}

// The loader's image as stored, or null with libvips' error text set.
VipsImage* open_loader(VipsSource* source, const DecodeOptions& options, int* shrink) {
    static constexpr unsigned char kBmpStart[] = {'B', 'M'};
    if (starts_with(source, kBmpStart, sizeof kBmpStart)) return open_bmp_image(source, options);
    VipsImage* out = nullptr;
    const VipsFailOn fail_on = fail_on_for(options.strictness);
    if (options.fit_width != 0 && options.fit_height != 0) {
        // Shrunk as stored, then turned upright.
        const Fit stored = fit_as_stored(options);
        if (vips_thumbnail_source(source, &out, stored.width, "height", stored.height, "size", VIPS_SIZE_FORCE,
                                  "no_rotate", TRUE, "fail_on", fail_on, "option_string",
                                  fail_on_option(options.strictness), nullptr) != 0) {
            return nullptr;
        }
        return out;
    }
    const VipsAccess access =
        options.access == Access::sequential && options.orientation <= 2 ? VIPS_ACCESS_SEQUENTIAL : VIPS_ACCESS_RANDOM;
    // JPEG and PNG go straight to their loaders: asking libvips which loader
    // fits would try them all.
    static constexpr unsigned char kJpegStart[] = {0xFF, 0xD8};
    static constexpr unsigned char kPngStart[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    if (starts_with(source, kJpegStart, sizeof kJpegStart)) {
        if (vips_jpegload_source(source, &out, "shrink", options.jpeg_shrink, "access", access, "fail_on", fail_on,
                                 nullptr) != 0) {
            return nullptr;
        }
        *shrink = options.jpeg_shrink;
        return out;
    }
    if (starts_with(source, kPngStart, sizeof kPngStart)) {
        return vips_pngload_source(source, &out, "access", access, "fail_on", fail_on, nullptr) == 0 ? out : nullptr;
    }
    return vips_image_new_from_source(source, "", "access", access, "fail_on", fail_on, nullptr);
}

// Turns and mirrors the image as its orientation says; a no-op for 1.
bool apply_orientation(VipsImagePtr* image, uint8_t orientation) {
    if (orientation <= 1 || orientation > 8) return true;
    // Orientation as EXIF numbers it: 2 mirrored, 3 upside down, 4 flipped,
    // 5 to 8 the quarter turns, with 5 and 7 mirrored as well.
    VipsImage* out = nullptr;
    switch (orientation) {
        case 2:
            return advance(image, vips_flip((*image).get(), &out, VIPS_DIRECTION_HORIZONTAL, nullptr), &out);
        case 3:
            return advance(image, vips_rot((*image).get(), &out, VIPS_ANGLE_D180, nullptr), &out);
        case 4:
            return advance(image, vips_flip((*image).get(), &out, VIPS_DIRECTION_VERTICAL, nullptr), &out);
        case 5:
            return advance(image, vips_rot((*image).get(), &out, VIPS_ANGLE_D90, nullptr), &out) &&
                   advance(image, vips_flip((*image).get(), &out, VIPS_DIRECTION_HORIZONTAL, nullptr), &out);
        case 6:
            return advance(image, vips_rot((*image).get(), &out, VIPS_ANGLE_D90, nullptr), &out);
        case 7:
            return advance(image, vips_rot((*image).get(), &out, VIPS_ANGLE_D270, nullptr), &out) &&
                   advance(image, vips_flip((*image).get(), &out, VIPS_DIRECTION_HORIZONTAL, nullptr), &out);
        default:  // 8
            return advance(image, vips_rot((*image).get(), &out, VIPS_ANGLE_D270, nullptr), &out);
    }
}

// The part of the upright image the options ask for, at the decoder's
// `shrink`, or fitted: its columns where they lie in the whole.
bool crop_part(VipsImagePtr* image, const DecodeOptions& options, int shrink) {
    if (options.crop_width == 0) return true;
    const auto reduced_width = static_cast<uint64_t>(vips_image_get_width(image->get()));
    const bool fitted = options.fit_width != 0 && options.fit_height != 0;
    uint64_t left = 0;
    uint64_t width = 0;
    if (fitted) {
        width = std::min<uint64_t>(options.fit_width, reduced_width);
        left = std::min(reduced_width - width, (uint64_t{options.crop_left} * reduced_width + options.whole_width / 2) /
                                                   std::max<uint32_t>(options.whole_width, 1));
    } else {
        // Rounded so that the width is crop_width / shrink rounded down or up,
        // which the whole's reduced width always holds.
        const auto s = static_cast<uint64_t>(std::max(shrink, 1));
        left = std::min<uint64_t>(options.crop_left / s, reduced_width);
        width = std::min(reduced_width - left, (uint64_t{options.crop_width} + s - 1) / s);
    }
    VipsImage* out = nullptr;
    return advance(image,
                   vips_extract_area(image->get(), &out, static_cast<int>(left), 0, static_cast<int>(width),
                                     vips_image_get_height(image->get()), nullptr),
                   &out);
}

// The opened image as the options want it drawn.
bool shape(VipsImagePtr* image, const DecodeOptions& options, int shrink) {
    if (options.fit_width != 0 && options.fit_height != 0) {
        // libvips rounds a thumbnail's size, which may miss by one.
        const Fit stored = fit_as_stored(options);
        if (!make_exact(image, stored.width, stored.height)) return false;
        // A thumbnail is computed from the top down; turned, its rows are
        // wanted in another order. It is small: held whole.
        if (options.orientation != 1) {
            VipsImage* whole = vips_image_copy_memory(image->get());
            if (whole == nullptr) return false;
            image->reset(whole);
        }
    }
    return apply_orientation(image, options.orientation) && crop_part(image, options, shrink);
}

// A GIF's first frame as its header places it, read before the loader
// starts; false for any other image, or a frame too far in to find (taken
// then as covering the screen).
bool gif_first_frame(VipsSource* source, GifFrame* frame) {
    static constexpr unsigned char kGifStart[] = {'G', 'I', 'F', '8'};
    if (!starts_with(source, kGifStart, sizeof kGifStart)) return false;
    // Past the colour table and the usual extensions.
    constexpr size_t kLookAhead = 64 * 1024;
    unsigned char* start = nullptr;
    const gint64 got = vips_source_sniff_at_most(source, &start, kLookAhead);
    return got > 0 && read_gif_first_frame(start, static_cast<size_t>(got), frame);
}

// The screen outside the first frame white, as a browser shows it on a
// page: the frame's area cut out and laid on white of the image's size
// (scaled, where the image was fitted).
bool whiten_outside(VipsImagePtr* image, const GifFrame& frame) {
    const int width = vips_image_get_width(image->get());
    const int height = vips_image_get_height(image->get());
    if (frame.screen_width == 0 || frame.screen_height == 0) return true;
    const auto scaled = [](uint32_t value, int to, uint32_t from) {
        return static_cast<int>(std::min<uint64_t>((uint64_t{value} * static_cast<uint64_t>(to) + from / 2) / from,
                                                   static_cast<uint64_t>(to)));
    };
    const int left = scaled(frame.left, width, frame.screen_width);
    const int top = scaled(frame.top, height, frame.screen_height);
    const int right = scaled(frame.left + frame.width, width, frame.screen_width);
    const int bottom = scaled(frame.top + frame.height, height, frame.screen_height);
    std::vector<double> white(static_cast<size_t>(vips_image_get_bands(image->get())), 255.0);
    VipsArrayDouble* background = vips_array_double_new(white.data(), static_cast<int>(white.size()));
    VipsImage* out = nullptr;
    int failed = 0;
    if (right <= left || bottom <= top) {
        // No pixel of the frame is left at this scale: all white.
        VipsImage* none = nullptr;
        failed = vips_extract_area(image->get(), &none, 0, 0, 1, 1, nullptr) ||
                 vips_embed(none, &out, width, height, width, height, "extend", VIPS_EXTEND_BACKGROUND, "background",
                            background, nullptr);
        if (none != nullptr) g_object_unref(none);
    } else {
        VipsImage* area = nullptr;
        failed = vips_extract_area(image->get(), &area, left, top, right - left, bottom - top, nullptr) ||
                 vips_embed(area, &out, left, top, width, height, "extend", VIPS_EXTEND_BACKGROUND, "background",
                            background, nullptr);
        if (area != nullptr) g_object_unref(area);
    }
    vips_area_unref(VIPS_AREA(background));
    if (failed != 0) return false;
    image->reset(out);
    return true;
}

}  // namespace

Decoded decode_image(VipsSource* given, const DecodeOptions& options) {
    Decoded decoded;
    const VipsSourcePtr source = without_metadata(given);
    // Found in the filtered file, where no comment stands before the frame.
    GifFrame frame;
    const bool gif = gif_first_frame(source.get(), &frame);
    {
        const std::lock_guard<std::mutex> lock(error_text_mutex());
        decoded.image.reset(open_loader(source.get(), options, &decoded.shrink));
        if (!decoded.image) {
            decoded.reason = take_first_line();
            return decoded;
        }
    }
    if (gif && frame.partial() && !whiten_outside(&decoded.image, frame)) {
        decoded.image.reset();
        decoded.reason = take_vips_error();
        return decoded;
    }
    decoded.stored_width = static_cast<uint32_t>(vips_image_get_width(decoded.image.get()));
    decoded.stored_height = static_cast<uint32_t>(vips_image_get_height(decoded.image.get()));
    decoded.foreign_profile = has_foreign_rgb_profile(decoded.image.get());
    if (!shape(&decoded.image, options, decoded.shrink) || !convert_profile_to_srgb(&decoded.image)) {
        decoded.image.reset();
        decoded.reason = take_vips_error();
    }
    return decoded;
}

std::string take_vips_error() {
    const std::lock_guard<std::mutex> lock(error_text_mutex());
    return take_first_line();
}

}  // namespace render
