// Page assembly: the bands of source pixels a page shows, scaled to the page
// width and laid on a white page, one page at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "render/plan.h"
#include "render/vips_image.h"

namespace render {

// A drawn page: `height` rows of `width` pixels, 3 bytes (R, G, B) each,
// rows one after another.
struct PageImage {
    uint32_t width = 0;
    uint32_t height = 0;
    std::vector<uint8_t> pixels;
};

// Draws the pages of a checked plan in order. A source is opened for
// sequential reading at its first slice, read on down across the pages it
// spans, and closed after its last slice, so memory holds a few pages
// whatever the sources' heights.
class PageDrawer {
public:
    PageDrawer(const Plan& plan, const std::vector<std::string>& paths, const std::vector<SourceSize>& sizes,
               uint32_t page_width);
    ~PageDrawer();
    PageDrawer(const PageDrawer&) = delete;
    PageDrawer& operator=(const PageDrawer&) = delete;

    // Every page fits what libvips can make; otherwise `error` is the line.
    bool check_page_sizes(std::string* error) const;

    // Draws page `index` into `page`, reusing its storage. On failure `error`
    // holds the whole error line.
    bool draw(size_t index, PageImage* page, std::string* error);

private:
    struct OpenSource {
        VipsImagePtr image;      // sRGB, 8 bits, 3 bands
        uint32_t next_row = 0;   // first row not yet asked for
    };
    struct SliceRef {
        size_t page;
        size_t slice;
    };

    bool open_source(size_t source, std::string* error);
    bool draw_slice(const Slice& slice, PageImage* page, std::string* error);
    std::string load_error(size_t source, const std::string& reason) const;

    const Plan& plan_;
    const std::vector<std::string>& paths_;
    const std::vector<SourceSize>& sizes_;
    uint32_t page_width_;
    std::vector<OpenSource> open_;
    std::vector<SliceRef> last_use_;  // each source's last slice in plan order
};

}  // namespace render
