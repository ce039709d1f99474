// The floor for drawing a plan's pages: every source decoded once at full
// size and every page encoded once, on one thread per processor the process
// may use (so `taskset -c 0,1` gives two), with libvips adding no threads of
// its own. The renderer is timed against this (render_speed.sh).
//
//   render_floor [--width PIXELS] jpeg|png PLAN.json|- IMAGE...
//
// PLAN is pageplan's JSON for the IMAGEs, in the same order; only its page
// count and page heights are used, at --width (default 1440), the width the
// plan was made for. Pages are encoded as the renderer encodes them: JPEG q90
// without metadata (a PDF's pages), or PNG at zlib level 1 with the "up"
// filter. The encoded bytes are counted and dropped: no PDF, no files.
//
// What a page holds: page i takes its pixels from source i * sources / pages,
// the source whose share of the document it covers, so that each source is
// decoded once, by one thread, and freed once its pages are encoded. The k-th
// of a source's n pages starts at source row k * height / n; what the source
// lacks in rows or columns is filled by mirroring its pixels (VIPS_EXTEND_MIRROR)
// rather than with white, so every page is as busy to encode as drawn art
// filling the page. No scaling, no stacking of several sources on a page, no
// gap rows: that is the renderer's own work, which the floor leaves out.
//
// Prints one line: seconds, sources, pages, encoded bytes, threads.
#include <glib-object.h>
#include <sched.h>
#include <vips/vips.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <fstream>
#include <iostream>
#include <mutex>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

enum class Encoding { jpeg, png };

void usage() { std::fprintf(stderr, "usage: render_floor [--width PIXELS] jpeg|png PLAN.json|- IMAGE...\n"); }

// Owns one libvips image reference.
class Image {
public:
    explicit Image(VipsImage* image = nullptr) : image_(image) {}
    Image(const Image&) = delete;
    Image& operator=(const Image&) = delete;
    ~Image() {
        if (image_ != nullptr) g_object_unref(image_);
    }
    VipsImage* get() const { return image_; }
    VipsImage** out() { return &image_; }

private:
    VipsImage* image_;
};

// Page heights from pageplan's JSON; checks the plan was made for `sources` images.
std::vector<int> page_heights(const std::string& path, size_t sources) {
    nlohmann::json plan;
    if (path == "-") {
        plan = nlohmann::json::parse(std::cin);
    } else {
        std::ifstream in(path);
        if (!in) throw std::runtime_error("cannot open " + path);
        plan = nlohmann::json::parse(in);
    }
    if (plan.at("sourceCount").get<size_t>() != sources) {
        throw std::runtime_error("the plan is for " + std::to_string(plan.at("sourceCount").get<size_t>()) +
                                 " images, not " + std::to_string(sources));
    }
    std::vector<int> heights;
    for (const nlohmann::json& page : plan.at("pages")) {
        const int height = page.at("height").get<int>();
        if (height <= 0) throw std::runtime_error("a page of no height");
        heights.push_back(height);
    }
    if (heights.size() != plan.at("pageCount").get<size_t>()) throw std::runtime_error("pageCount and pages disagree");
    return heights;
}

unsigned processors() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0) return static_cast<unsigned>(CPU_COUNT(&set));
    return 1;
}

// Decodes the whole source into memory, then encodes each of its pages.
// Returns the encoded bytes, or -1 with the reason printed.
long long draw_source(const char* path, const std::vector<int>& heights, int width, Encoding encoding) {
    Image file(vips_image_new_from_file(path, "access", VIPS_ACCESS_SEQUENTIAL, nullptr));
    if (file.get() == nullptr) return -1;
    Image flat;
    if (vips_image_hasalpha(file.get())) {
        double white[] = {255.0};
        VipsArrayDouble* background = vips_array_double_new(white, 1);
        const int failed = vips_flatten(file.get(), flat.out(), "background", background, nullptr);
        vips_area_unref(VIPS_AREA(background));
        if (failed != 0) return -1;
    } else {
        g_object_ref(file.get());
        *flat.out() = file.get();
    }
    if (vips_image_get_format(flat.get()) != VIPS_FORMAT_UCHAR) {
        vips_error("render_floor", "%s: only 8-bit images", path);
        return -1;
    }
    Image pixels(vips_image_copy_memory(flat.get()));
    if (pixels.get() == nullptr) return -1;

    const int source_width = vips_image_get_width(pixels.get());
    const int source_height = vips_image_get_height(pixels.get());
    const auto count = static_cast<long long>(heights.size());
    long long bytes = 0;
    for (long long k = 0; k < count; ++k) {
        const int height = heights[static_cast<size_t>(k)];
        const auto top = static_cast<int>(k * source_height / count);
        Image area;
        Image page;
        if (vips_extract_area(pixels.get(), area.out(), 0, top, std::min(width, source_width),
                              std::min(height, source_height - top), nullptr) != 0 ||
            vips_embed(area.get(), page.out(), 0, 0, width, height, "extend", VIPS_EXTEND_MIRROR, nullptr) != 0) {
            return -1;
        }
        void* buffer = nullptr;
        size_t length = 0;
        const int failed =
            encoding == Encoding::jpeg
                ? vips_jpegsave_buffer(page.get(), &buffer, &length, "Q", 90, "strip", TRUE, nullptr)
                : vips_pngsave_buffer(page.get(), &buffer, &length, "compression", 1, "filter",
                                      VIPS_FOREIGN_PNG_FILTER_UP, nullptr);
        g_free(buffer);
        if (failed != 0) return -1;
        bytes += static_cast<long long>(length);
    }
    return bytes;
}

}  // namespace

int main(int argc, char** argv) {
    int width = 1440;
    int first = 1;
    if (argc > 2 && std::strcmp(argv[1], "--width") == 0) {
        width = std::atoi(argv[2]);
        first = 3;
    }
    if (argc - first < 3 || width <= 0) {
        usage();
        return 2;
    }
    Encoding encoding = Encoding::jpeg;
    if (std::strcmp(argv[first], "png") == 0) {
        encoding = Encoding::png;
    } else if (std::strcmp(argv[first], "jpeg") != 0) {
        usage();
        return 2;
    }
    const std::vector<const char*> sources(argv + first + 2, argv + argc);
    std::vector<int> heights;
    try {
        heights = page_heights(argv[first + 1], sources.size());
    } catch (const std::exception& error) {
        std::fprintf(stderr, "render_floor: %s: %s\n", argv[first + 1], error.what());
        return 1;
    }
    // Each source's pages, by the share of the document each page covers.
    std::vector<std::vector<int>> pages_of(sources.size());
    for (size_t page = 0; page < heights.size(); ++page) {
        pages_of[page * sources.size() / heights.size()].push_back(heights[page]);
    }

    if (VIPS_INIT(argv[0]) != 0) return 1;
    vips_concurrency_set(1);
    vips_cache_set_max(0);
    const unsigned jobs = processors();

    const auto start = std::chrono::steady_clock::now();
    std::atomic<size_t> next{0};
    std::atomic<long long> bytes{0};
    std::atomic<bool> failed{false};
    std::mutex print;
    std::vector<std::thread> workers;
    for (unsigned j = 0; j < jobs; ++j) {
        workers.emplace_back([&] {
            for (size_t s = next++; s < sources.size(); s = next++) {
                const long long written = draw_source(sources[s], pages_of[s], width, encoding);
                if (written < 0) {
                    const std::lock_guard<std::mutex> lock(print);
                    std::fprintf(stderr, "render_floor: %s: %s", sources[s], vips_error_buffer());
                    vips_error_clear();
                    failed = true;
                } else {
                    bytes += written;
                }
            }
        });
    }
    for (std::thread& worker : workers) worker.join();
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf("%.3f s, %zu sources, %zu pages, %lld bytes of %s, %u threads\n", seconds, sources.size(),
                heights.size(), bytes.load(), encoding == Encoding::jpeg ? "JPEG" : "PNG", jobs);
    vips_shutdown();
    return failed ? 1 : 0;
}
