// Ownership of libvips objects, conversions shared by decoded images, and
// how their errors read.
#pragma once

#include <vips/vips.h>

#include <cstdint>
#include <memory>
#include <string>

#include "render/common/failure.h"
#include "render/platform/process.h"

namespace render {

struct GObjectUnref {
    void operator()(void* object) const noexcept { g_object_unref(object); }
};
using VipsImagePtr = std::unique_ptr<VipsImage, GObjectUnref>;
using VipsSourcePtr = std::unique_ptr<VipsSource, GObjectUnref>;

struct GFree {
    void operator()(void* memory) const noexcept { g_free(memory); }
};
using GBuffer = std::unique_ptr<void, GFree>;

// The most pixels a side of a libvips image may have: a constant in some
// releases, a call in later ones (which let the environment change it).
inline uint32_t vips_largest_side() { return static_cast<uint32_t>(VIPS_MAX_COORD); }

// What take_vips_error() says when libvips set no text, as some loaders do
// for damaged data.
constexpr const char* kNoVipsReason = "unknown libvips error";

// Keeps libvips to one thread per pipeline while it lives, for work that
// spreads over processors by running a pipeline per thread of its own.
class ConcurrencyOfOne {
public:
    ConcurrencyOfOne() : previous_(vips_concurrency_get()) { vips_concurrency_set(1); }
    ~ConcurrencyOfOne() { vips_concurrency_set(previous_); }
    ConcurrencyOfOne(const ConcurrencyOfOne&) = delete;
    ConcurrencyOfOne& operator=(const ConcurrencyOfOne&) = delete;

private:
    int previous_;
};

// Replaces the image with the result of a libvips operation that wrote
// `*out`, or keeps it and returns false when the operation failed. `out` is
// read only here, after the call that is an argument has run.
bool advance(VipsImagePtr* image, int failed, VipsImage* const* out);

// Any colour model, depth and alpha becomes 8-bit sRGB in three bands, or
// with `keep_grey` 8-bit grey in one band for a grey image; transparency is
// laid over white as on the page.
bool to_8bit(VipsImagePtr* image, bool keep_grey);
bool to_srgb8(VipsImagePtr* image);

// Computes an 8-bit, 3-band image straight into `destination`, which holds
// exactly its pixels, row after row: no buffer of libvips' own to allocate
// and copy for every band of every page.
bool write_into(VipsImage* image, uint8_t* destination, size_t size);

// Crops or repeats edge pixels so the image is exactly width x height:
// libvips rounds the size of a scaled image, which may miss by one.
bool make_exact(VipsImagePtr* image, int width, int height);

// libvips often starts its text with the file name, which the error line
// names already.
inline std::string reason_without_path(std::string reason, const std::string& path) {
    if (reason.compare(0, path.size() + 2, path + ": ") == 0) reason.erase(0, path.size() + 2);
    return reason;
}

// Why a decoded image is refused: its size is not the one its header gave
// when it was measured.
std::string size_mismatch_reason(uint32_t width, uint32_t height, uint32_t header_width, uint32_t header_height);

// The failure of an image that cannot be decoded. A decoder that gave no
// reason stopped on its data.
inline Failure load_failure(const std::string& path, const std::string& reason) {
    const uint64_t ulimit = address_space_limit();
    // The machine's refusals, which no file is to blame for: GLib's and
    // libvips' own words when a thread or memory could not be had (a memory
    // ulimit, too many processes). Under a ulimit, a line asked for again
    // is one too: a failed allocation cut its pipeline short, which no
    // file's bytes do.
    const auto refused = [&](const char* words) { return reason.find(words) != std::string::npos; };
    if (refused("Error creating thread") || refused("unable to create thread") ||
        refused("vips_tracked: out of memory") || (ulimit != 0 && refused("out of order read"))) {
        return fail(Stage::render, "",
                    "the system refused a thread or memory (" + reason_without_path(reason, path) +
                        "): fewer --jobs or a higher memory ulimit may do");
    }
    if (reason != kNoVipsReason) return fail(Stage::load, path, reason_without_path(reason, path));
    // A decoder that stops without a word stopped on its data, or on the
    // memory a ulimit leaves it, which it cannot tell apart.
    return fail(Stage::load, path,
                ulimit == 0 ? std::string("its pixel data is damaged or cut short")
                            : "its pixel data is damaged or cut short, or the memory ulimit of " +
                                  std::to_string(ulimit >> 20) + " MiB was reached (ulimit -v)");
}

}  // namespace render
