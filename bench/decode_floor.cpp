// The floor for reading a chapter's pixels: every image decoded once at full
// size, one image per thread on every processor the process may use, the
// pixels only summed. The content analysis is measured against this.
//
//   decode_floor IMAGE...
#include <sched.h>
#include <vips/vips.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>
#include <vector>

int main(int argc, char** argv) {
    if (VIPS_INIT(argv[0]) != 0) return 1;
    vips_concurrency_set(1);
    vips_cache_set_max(0);
    cpu_set_t set;
    CPU_ZERO(&set);
    unsigned jobs = 1;
    if (sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0) jobs = static_cast<unsigned>(CPU_COUNT(&set));

    const auto start = std::chrono::steady_clock::now();
    std::atomic<int> next{1};
    std::atomic<bool> failed{false};
    std::vector<std::thread> workers;
    for (unsigned j = 0; j < jobs; ++j) {
        workers.emplace_back([&] {
            for (int i = next++; i < argc; i = next++) {
                VipsImage* image = vips_image_new_from_file(argv[i], "access", VIPS_ACCESS_SEQUENTIAL, nullptr);
                double average = 0;
                if (image == nullptr || vips_avg(image, &average, nullptr) != 0) failed = true;
                if (image != nullptr) g_object_unref(image);
            }
        });
    }
    for (std::thread& worker : workers) worker.join();
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf("decoded %d images on %u threads in %.3f s\n", argc - 1, jobs, seconds);
    vips_shutdown();
    return failed ? 1 : 0;
}
