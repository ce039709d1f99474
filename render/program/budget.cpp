#include "render/program/budget.h"

#include "render/decode/metadata_filter.h"
#include "render/inputs/held.h"
#include "render/platform/process.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>

namespace render {
namespace {

constexpr uint64_t kGibibyte = uint64_t{1} << 30;

// Rows a streaming decoder and the line cache above it hold at once.
constexpr uint64_t kStripRows = 512;

// Bytes per pixel each decoder that holds the whole image was measured to
// take at its peak (3000 x 5000 and 2000 x 3000 images of noise, drawn and
// analysed, less the page), with a margin: libjpeg keeps a progressive
// file's coefficients besides the pixels, GIF frames are composed at four
// bands, WebP decodes to four bands and copies (up to 12 measured). A BMP's
// rows stream, but for run-length data, decoded whole to a palette index a
// pixel: drawn, 1440 x 20000 of it peaked 1.1 bytes a pixel above the same
// image uncompressed (1440 x 20000 and 3000 x 5000 of it uncompressed
// peaked no higher than a PNG of theirs).
constexpr uint64_t kProgressiveJpegBytes = 7;
constexpr uint64_t kInterlacedPngBytes = 6;
constexpr uint64_t kGifBytes = 8;
constexpr uint64_t kWebpBytes = 13;
constexpr uint64_t kRunLengthBmpBytes = 2;
constexpr uint64_t kTurnedJpegBytes = 4;  // read whole to be turned upright

// An open image's colour profile, which no header tells of, at the most the
// metadata filter keeps: read, inflated, copied by libvips and by lcms, and
// lcms's tables and transform built from it. Images of 400 x 4000 with a
// lookup-table profile of 975 KiB, drawn 2 to 8 at once, peaked 6.3 to 7.2
// MiB an image above the same images untagged.
constexpr uint64_t kProfileBytes = 8 * kMostProfileBytes;

// A page: its pixels, the compressed page and the thread's buffers (and 3
// more when slices are scaled: the page-sized planes they are scaled into).
constexpr uint64_t kPageBytes = 6;

// Beyond this many images open across one page end, or rereads from the
// top, a plan is one nobody made to draw pages.
constexpr size_t kMostOpenAcrossPageEnd = 64;
constexpr size_t kMostRereads = 16;

// The process alone takes about this.
constexpr uint64_t kProcessBytes = 48 * kMebibyte;

uint64_t mebibytes(uint64_t bytes) { return bytes / kMebibyte + (bytes % kMebibyte != 0 ? 1 : 0); }

// Products and sums of header sizes, which a crafted header can make wrap
// (an interlaced PNG claiming 2^30 x 2^30 at 6 bytes a pixel is past 2^64):
// held at a figure no budget reaches instead.
constexpr uint64_t kBeyondAnyBudget = uint64_t{1} << 62;

uint64_t product(uint64_t a, uint64_t b) {
    if (a != 0 && b > kBeyondAnyBudget / a) return kBeyondAnyBudget;
    return std::min(kBeyondAnyBudget, a * b);
}

uint64_t sum(uint64_t a, uint64_t b) { return std::min(kBeyondAnyBudget, a + std::min(b, kBeyondAnyBudget)); }

// Whole-image bytes a pixel, or 0 for a decoder that streams rows. An image
// turned other than upside down is decoded whole first (a spread turned to
// fit a page, whatever its format).
uint64_t whole_image_bytes(const SourceSize& size) {
    switch (size.format) {
        case IMAGE_FORMAT_JPEG:
            if (size.interlaced) return kProgressiveJpegBytes;
            return size.orientation > 2 ? kTurnedJpegBytes : 0;
        case IMAGE_FORMAT_PNG:
            return size.interlaced || size.orientation > 2 ? kInterlacedPngBytes : 0;
        case IMAGE_FORMAT_GIF:
            return kGifBytes;
        case IMAGE_FORMAT_WEBP:
            return kWebpBytes;
        case IMAGE_FORMAT_BMP:
            if (size.orientation > 2) return kTurnedJpegBytes;
            return size.interlaced ? kRunLengthBmpBytes : 0;
        case IMAGE_FORMAT_UNKNOWN:
            break;
    }
    return kWebpBytes;  // not measured: as much as the most of the common ones
}

// The width of the image its decoder makes, a split spread's whole.
uint32_t decoded_width(const SourceSize& size) { return size.is_part() ? size.whole_width : size.width; }

// The most an image holds in memory while it is open: a few strips of rows
// for decoders that stream (baseline JPEG, PNG that is not interlaced, BMP
// that is not run-length coded), the
// whole image for the others, at the bytes a pixel their decoder was
// measured to take. Scaled to another width than its own, the rows of a
// page-high slice are held at the source's size as well, as RGB and as
// planes to be scaled. A split spread's half decodes the whole image. Its
// colour profile comes on top, whatever its size.
uint64_t image_bytes(const SourceSize& size, uint32_t page_width, uint32_t page_height) {
    const uint64_t width = size.width;
    const uint64_t height = size.height;
    const uint64_t whole_width = decoded_width(size);
    const uint64_t per_pixel = whole_image_bytes(size);
    uint64_t bytes = per_pixel != 0 ? product(product(whole_width, height), per_pixel)
                                    : product(whole_width, std::min<uint64_t>(height, kStripRows) * 4);
    if (size.width != page_width && page_width != 0) {
        const uint64_t band_rows = std::min(height, (uint64_t{page_height} * width + page_width - 1) / page_width);
        bytes = sum(bytes, product(product(band_rows, width), 6));
    }
    return sum(bytes, kProfileBytes);
}

}  // namespace

uint64_t default_memory_limit() {
    const uint64_t memory = physical_memory();
    if (memory == 0) return kGibibyte;
    return std::min(kGibibyte, memory / 2);
}

bool parse_memory_size(const std::string& text, uint64_t* bytes) {
    size_t digits = 0;
    while (digits < text.size() && text[digits] >= '0' && text[digits] <= '9') ++digits;
    if (digits == 0 || digits > 15) return false;
    uint64_t value = std::strtoull(text.substr(0, digits).c_str(), nullptr, 10);
    const std::string unit = text.substr(digits);
    unsigned shift = 0;
    if (unit == "K" || unit == "k") {
        shift = 10;
    } else if (unit == "M" || unit == "m") {
        shift = 20;
    } else if (unit == "G" || unit == "g") {
        shift = 30;
    } else if (!unit.empty()) {
        return false;
    }
    if (value > (UINT64_MAX >> shift)) return false;
    value <<= shift;
    *bytes = value;
    return true;
}

bool fit_memory(uint64_t limit, const std::vector<ImageSource>& images, const std::vector<SourceSize>& sizes,
                uint32_t page_width, uint32_t tallest_page, unsigned jobs, unsigned* threads, Failure* error) {
    size_t largest = 0;
    uint64_t largest_bytes = 0;
    for (size_t i = 0; i < sizes.size(); ++i) {
        // An archive's entry is decoded from its bytes in memory.
        const uint64_t entry = i < images.size() ? images[i].entry_bytes : 0;
        const uint64_t bytes = sum(image_bytes(sizes[i], page_width, tallest_page), entry);
        if (bytes > largest_bytes) {
            largest = i;
            largest_bytes = bytes;
        }
    }
    const bool scaled = std::any_of(sizes.begin(), sizes.end(), [&](const SourceSize& size) { return size.width != page_width; });
    const uint64_t page = product(uint64_t{page_width} * tallest_page, kPageBytes + (scaled ? 3 : 0));
    // Entries read ahead (RAR, 7z) are held for the whole run, beside every thread.
    const uint64_t fixed = sum(kProcessBytes, held_memory_bytes(images));
    const uint64_t available = limit > fixed ? limit - fixed : 0;
    const uint64_t per_thread = sum(page, largest_bytes);
    if (per_thread > available) {
        const std::string over =
            ", over the memory limit of " + std::to_string(mebibytes(limit)) + " MiB (--memory-limit)";
        // The image when it alone is too much, whatever the page; else the
        // larger part.
        const bool image_alone = largest_bytes > available;
        const bool page_alone = page > available;
        if (largest < images.size() && (image_alone || (!page_alone && largest_bytes >= page))) {
            const ImageSource& image = images[largest];
            // Whichever is the larger share: an entry's unpacked bytes (a ZIP
            // bomb), or what decoding the pixels takes.
            const std::string pixels = "its " + std::to_string(decoded_width(sizes[largest])) + " x " +
                                       std::to_string(sizes[largest].height) + " pixels need ";
            // Alone, with the process's own; else with the page too, so that
            // the figure named is over the limit named.
            const std::string needs =
                image_alone ? pixels + std::to_string(mebibytes(sum(largest_bytes, fixed))) + " MiB"
                            : pixels + std::to_string(mebibytes(largest_bytes)) + " MiB, " +
                                  std::to_string(mebibytes(sum(per_thread, fixed))) + " MiB with a page of " +
                                  std::to_string(page_width) + " x " + std::to_string(tallest_page) +
                                  " pixels and the program's own " + std::to_string(mebibytes(fixed));
            const std::string what = image.entry_bytes * 2 > largest_bytes
                                         ? "it unpacks to " + std::to_string(mebibytes(image.entry_bytes)) + " MiB"
                                         : needs;
            *error = fail(Stage::load, image.name, what + over);
        } else {
            *error = fail(Stage::draw_pages,
                          std::to_string(page_width) + " x " + std::to_string(tallest_page) + " pixels",
                          "each needs " + std::to_string(mebibytes(sum(per_thread, fixed))) + " MiB" + over);
        }
        return false;
    }
    *threads = static_cast<unsigned>(std::clamp<uint64_t>(available / std::max<uint64_t>(per_thread, 1), 1, jobs));
    return true;
}

uint64_t plan_text_limit(size_t image_count) {
    return kMebibyte + std::min<uint64_t>(image_count, uint64_t{1} << 24) * 64 * 1024;
}

bool check_plan_reading(const PagePlan& plan, size_t image_count, std::string* reason) {
    std::vector<size_t> first(image_count, SIZE_MAX);
    std::vector<size_t> last(image_count, 0);
    std::vector<uint64_t> next_row(image_count, 0);
    size_t rereads = 0;
    for (size_t p = 0; p < plan.page_count; ++p) {
        for (const PageSlice& slice : slices_of(plan, plan.pages[p])) {
            if (slice.source >= image_count) continue;
            const auto s = static_cast<size_t>(slice.source);
            if (first[s] == SIZE_MAX) first[s] = p;
            last[s] = p;
            // The same rule as the drawing's: rows above those read come from
            // a decode started afresh.
            if (slice.source_y < next_row[s]) ++rereads;
            next_row[s] = uint64_t{slice.source_y} + slice.source_height;
        }
    }
    if (rereads > kMostRereads) {
        *reason = "it reads images from the top again " + std::to_string(rereads) + " times (at most " +
                  std::to_string(kMostRereads) + ")";
        return false;
    }
    // Images open across each page end: a difference array over the pages.
    std::vector<int64_t> change(plan.page_count + 1, 0);
    for (size_t s = 0; s < image_count; ++s) {
        if (first[s] == SIZE_MAX || last[s] == first[s]) continue;
        ++change[first[s]];
        --change[last[s]];
    }
    int64_t open = 0;
    for (size_t p = 0; p + 1 < change.size(); ++p) {
        open += change[p];
        if (open > static_cast<int64_t>(kMostOpenAcrossPageEnd)) {
            *reason = "it keeps " + std::to_string(open) + " images open across the end of page " +
                      std::to_string(p + 1) + " (at most " + std::to_string(kMostOpenAcrossPageEnd) + ")";
            return false;
        }
    }
    return true;
}

}  // namespace render
