// Folders of image files for the benchmarks: the five formats in turn, at
// sizes of real scans, photos and screenshots, each header followed by a few
// kilobytes of zeros where the image data would be.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace bench_images {

// Writes `count` files named 00000.png, 00001.jpg, ... into `folder` and
// returns their names, without the folder, in order. Sizes follow `seed`.
std::vector<std::string> write_image_headers(const std::string& folder, size_t count, uint64_t seed);

}  // namespace bench_images
