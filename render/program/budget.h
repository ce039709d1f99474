// The run's memory budget: what decoding an image and drawing a page take,
// found from headers and the plan before any decoder opens, so that a file
// whose header claims a huge image is refused instead of decoded, and the
// threads are as many as the budget holds.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "render/common/failure.h"
#include "render/planning/plan.h"
#include "render/inputs/source.h"

namespace render {

constexpr uint64_t kMebibyte = uint64_t{1} << 20;

// The default budget: 1 GiB, or half the machine's memory where that is less.
uint64_t default_memory_limit();

// Parses "N", "NK", "NM" or "NG" (binary units; N alone is bytes).
bool parse_memory_size(const std::string& text, uint64_t* bytes);

// Fits the run into `limit`: every thread draws a page and holds an image
// open, each weighed from its header at what its decoder was measured to
// take (a few rows for decoders that stream, the whole image for the rest)
// and room for the colour profile it may carry.
// The entries of RAR and 7z archives held in memory (held.h) are counted
// once, for the whole run.
// `threads` becomes the most threads (up to `jobs`) the budget holds.
// False when even one thread does not fit: `error` then names the image or
// the page, what it needs and the limit.
bool fit_memory(uint64_t limit, const std::vector<ImageSource>& images, const std::vector<SourceSize>& sizes,
                uint32_t page_width, uint32_t tallest_page, unsigned jobs, unsigned* threads, Failure* error);

// The bytes a plan's text may have for `image_count` images: a planner's
// plan is far smaller, and a bound keeps a stream such as /dev/zero from
// being read until memory runs out.
uint64_t plan_text_limit(size_t image_count);

// How a plan reads its images: images kept open across a page end (each
// holds its decoder) and rereads from the top (each decodes the image again
// down to the row asked for). False with `reason` past the bounds, which no
// plan of the planner's comes near.
bool check_plan_reading(const PagePlan& plan, size_t image_count, std::string* reason);

}  // namespace render
