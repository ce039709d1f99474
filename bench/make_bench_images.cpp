// Writes the end-to-end benchmark's image files: make_bench_images FOLDER COUNT.
#include <cstdio>
#include <cstdlib>
#include <exception>

#include "bench/bench_images.h"

// Passes the folder and count to the header writer under a fixed seed, so equal counts give equal
// files; a wrong argument count or an exception returns 1.
int main(int argc, char** argv) {
    if (argc != 3) {
        std::fputs("usage: make_bench_images FOLDER COUNT\n", stderr);
        return 1;
    }
    try {
        bench_images::write_image_headers(argv[1], std::strtoull(argv[2], nullptr, 10), 0xe2e'5eed);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "%s\n", error.what());
        return 1;
    }
    return 0;
}
