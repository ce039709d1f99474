// The run's memory budget: what decoding an image and drawing a page take,
// found from headers and the plan before any decoder opens, so that a file
// whose header claims a huge image is refused instead of decoded, and the
// threads are as many as the budget holds.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "render/plan.h"
#include "render/source.h"

namespace render {

constexpr uint64_t kMebibyte = uint64_t{1} << 20;

// The default budget: 1 GiB, or half the machine's memory where that is less.
uint64_t default_memory_limit();

// Parses "N", "NK", "NM" or "NG" (binary units; N alone is bytes).
bool parse_memory_size(const std::string& text, uint64_t* bytes);

// The least budget a run can have: the process itself takes about this.
constexpr uint64_t kProcessBytes = 48 * kMebibyte;

// The most an image holds in memory while it is open: a few strips of rows
// for decoders that stream (baseline JPEG, PNG that is not interlaced),
// the whole image for the others, at the bytes a pixel their decoder was
// measured to take. Scaled to another width than its own, the rows of a
// slice are held at the source's size as well.
uint64_t image_bytes(const SourceSize& size, uint32_t page_width);

// What drawing one page takes on its thread: the page, the band it is built
// from, their scaled planes and the compressed page.
uint64_t page_bytes(uint32_t page_width, uint32_t page_height);

// Fits the run into `limit`: every thread draws a page and holds an image
// open. `threads` becomes the most threads (up to `jobs`) the budget holds.
// False when even one thread does not fit: `error` then names the image or
// the page, what it needs and the limit.
bool fit_memory(uint64_t limit, const std::vector<ImageSource>& images, const std::vector<SourceSize>& sizes,
                uint32_t page_width, uint32_t tallest_page, unsigned jobs, unsigned* threads, std::string* error);

// The bytes a plan's text may have for `image_count` images: a planner's
// plan is far smaller, and a bound keeps a stream such as /dev/zero from
// being read until memory runs out.
uint64_t plan_text_limit(size_t image_count);

// How a plan reads its images: images kept open across a page end (each
// holds its decoder) and rereads from the top (each decodes the image again
// down to the row asked for). False with `reason` past the bounds, which no
// plan of the planner's comes near.
bool check_plan_reading(const Plan& plan, size_t image_count, std::string* reason);

}  // namespace render
