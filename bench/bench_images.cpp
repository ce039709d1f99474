#include "bench/bench_images.h"

#include <cstdio>
#include <fstream>
#include <random>
#include <stdexcept>

#include "tests/support/test_support.h"

namespace bench_images {

std::vector<std::string> write_image_headers(const std::string& folder, size_t count, uint64_t seed) {
    std::mt19937_64 random(seed);
    // Narrower and wider than the default page, from a short banner to a
    // strip several pages tall; every format can hold these sizes.
    std::uniform_int_distribution<uint16_t> width(480, 3200);
    std::uniform_int_distribution<uint16_t> height(300, 12000);
    std::uniform_int_distribution<size_t> filler(256, 8192);
    std::vector<std::string> names;
    for (size_t i = 0; i < count; ++i) {
        const uint16_t w = width(random);
        const uint16_t h = height(random);
        std::vector<uint8_t> bytes;
        const char* extension = "";
        switch (i % 5) {
            case 0:
                bytes = testing_support::png_header(w, h);
                extension = "png";
                break;
            case 1:
                bytes = testing_support::jpeg_header(w, h);
                extension = "jpg";
                break;
            case 2:
                bytes = testing_support::gif_header(w, h);
                extension = "gif";
                break;
            case 3:
                bytes = testing_support::bmp_header(w, h);
                extension = "bmp";
                break;
            default:
                bytes = testing_support::webp_header(w, h);
                extension = "webp";
                break;
        }
        // Stand-in for the image data behind the header: real files are
        // never shorter than the bytes a probe asks for.
        bytes.resize(bytes.size() + filler(random), 0);
        char name[32];
        std::snprintf(name, sizeof name, "%05zu.%s", i, extension);
        std::ofstream out(folder + "/" + name, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        if (!out) throw std::runtime_error("cannot write " + folder + "/" + name);
        names.emplace_back(name);
    }
    return names;
}

}  // namespace bench_images
