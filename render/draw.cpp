#include "render/draw.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <new>

namespace render {

PageDrawer::PageDrawer(const Plan& plan, const std::vector<std::string>& paths, const std::vector<SourceSize>& sizes,
                       uint32_t page_width)
    : plan_(plan), paths_(paths), sizes_(sizes), page_width_(page_width), open_(paths.size()),
      last_use_(paths.size(), SliceRef{0, 0}) {
    for (size_t p = 0; p < plan.pages.size(); ++p) {
        for (size_t s = 0; s < plan.pages[p].slices.size(); ++s) {
            last_use_[plan.pages[p].slices[s].source] = SliceRef{p, s};
        }
    }
}

PageDrawer::~PageDrawer() = default;

bool PageDrawer::check_page_sizes(std::string* error) const {
    for (size_t p = 0; p < plan_.pages.size(); ++p) {
        const uint32_t height = plan_.pages[p].height;
        if (page_width_ > VIPS_MAX_COORD || height > VIPS_MAX_COORD) {
            char line[160];
            std::snprintf(line, sizeof line,
                          "Cannot draw page %zu: %" PRIu32 " x %" PRIu32 " pixels is more than libvips can make", p,
                          page_width_, height);
            *error = line;
            return false;
        }
    }
    return true;
}

std::string PageDrawer::load_error(size_t source, const std::string& reason) const {
    return load_error_line(paths_[source], reason);
}

bool PageDrawer::open_source(size_t source, std::string* error) {
    OpenSource& open = open_[source];
    open.image.reset();
    open.next_row = 0;

    VipsSourcePtr file(vips_source_new_from_file(paths_[source].c_str()));
    if (!file) {
        *error = load_error(source, take_vips_error());
        return false;
    }
    // Sequential access streams rows instead of decoding the whole image;
    // a damaged file fails the run instead of drawing grey rows.
    VipsImagePtr image(vips_image_new_from_source(file.get(), "", "access", VIPS_ACCESS_SEQUENTIAL, "fail_on",
                                                  VIPS_FAIL_ON_ERROR, nullptr));
    if (!image) {
        *error = load_error(source, take_vips_error());
        return false;
    }
    const auto width = static_cast<uint32_t>(vips_image_get_width(image.get()));
    const auto height = static_cast<uint32_t>(vips_image_get_height(image.get()));
    const SourceSize& probed = sizes_[source];
    if (width != probed.width || height != probed.height) {
        *error = load_error(source, size_mismatch_reason(width, height, probed.width, probed.height));
        return false;
    }
    // Each band is its own evaluation, and libvips drops the loader's cached
    // rows when one ends. A band boundary inside a cached strip would then
    // need rows the decoder has already passed; a cache that persists keeps
    // that strip for the next band.
    VipsImage* out = nullptr;
    if (!advance(&image,
                 vips_linecache(image.get(), &out, "access", VIPS_ACCESS_SEQUENTIAL, "threaded", TRUE, "persistent",
                                TRUE, nullptr),
                 &out) ||
        !to_srgb8(&image)) {
        *error = load_error(source, take_vips_error());
        return false;
    }
    open.image = std::move(image);
    return true;
}

bool PageDrawer::draw_slice(const Slice& slice, PageImage* page, std::string* error) {
    const size_t source = static_cast<size_t>(slice.source);
    OpenSource& open = open_[source];
    // A sequential read cannot go back up: rows above those already asked
    // for (only a hand-made plan does that) need the file opened again.
    if (!open.image || slice.source_y < open.next_row) {
        if (!open_source(source, error)) return false;
    }

    // The loaded size equals the measured one, which bounds every row below
    // VIPS_MAX_COORD, so these fit an int.
    const int source_width = vips_image_get_width(open.image.get());
    const auto source_y = static_cast<int>(slice.source_y);
    const auto source_height = static_cast<int>(slice.source_height);
    const auto width = static_cast<int>(page_width_);
    const auto height = static_cast<int>(slice.destination_height);

    VipsImage* out = nullptr;
    if (vips_extract_area(open.image.get(), &out, 0, source_y, source_width, source_height, nullptr) != 0) {
        *error = load_error(source, take_vips_error());
        return false;
    }
    VipsImagePtr band(out);
    const double hscale = static_cast<double>(width) / source_width;
    const double vscale = static_cast<double>(height) / source_height;
    if (hscale != 1.0 || vscale != 1.0) {
        if (!advance(&band,
                     vips_resize(band.get(), &out, hscale, "vscale", vscale, "kernel", VIPS_KERNEL_LANCZOS3, nullptr),
                     &out) ||
            !make_exact(&band, width, height)) {
            *error = load_error(source, take_vips_error());
            return false;
        }
    }

    // Decoding happens here, band by band in plan order, so a damaged file
    // fails now and the reads of one source only move forward.
    size_t size = 0;
    const GBuffer pixels(vips_image_write_to_memory(band.get(), &size));
    if (!pixels) {
        *error = load_error(source, take_vips_error());
        return false;
    }
    const size_t row_bytes = size_t{page_width_} * 3;
    if (size != row_bytes * slice.destination_height) {
        *error = load_error(source, "scaled band has the wrong size");
        return false;
    }
    std::memcpy(page->pixels.data() + row_bytes * slice.destination_y, pixels.get(), size);
    open.next_row = slice.source_y + slice.source_height;
    return true;
}

bool PageDrawer::draw(size_t index, PageImage* page, std::string* error) {
    const Page& planned = plan_.pages[index];
    page->width = page_width_;
    page->height = planned.height;
    try {
        // White wherever no slice lands: the gaps between images.
        page->pixels.assign(size_t{page_width_} * planned.height * 3, 255);
    } catch (const std::bad_alloc&) {
        char line[80];
        std::snprintf(line, sizeof line, "Cannot draw page %zu: out of memory", index);
        *error = line;
        return false;
    }
    for (size_t s = 0; s < planned.slices.size(); ++s) {
        const Slice& slice = planned.slices[s];
        if (!draw_slice(slice, page, error)) return false;
        const SliceRef& last = last_use_[slice.source];
        if (last.page == index && last.slice == s) open_[slice.source].image.reset();
    }
    return true;
}

}  // namespace render
