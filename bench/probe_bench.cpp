// The image probe over a folder of small header files of all five formats,
// beside the floor of any header reader: open, read 32 bytes, close.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "bench/bench_images.h"
#include "probe/probe.h"
#include "tests/support/test_support.h"

namespace {

constexpr size_t file_count = 1000;

// Written once and removed when the program ends.
const std::vector<std::string>& bench_files() {
    static const testing_support::TempDir folder;
    static const std::vector<std::string> paths = [] {
        std::vector<std::string> names = bench_images::write_image_headers(folder.path(), file_count, 0x9e0'be);
        for (std::string& name : names) name = folder.path() + "/" + name;
        return names;
    }();
    return paths;
}

void report_per_file(benchmark::State& state) {
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(file_count));
    state.counters["time/file"] = benchmark::Counter(
        static_cast<double>(file_count), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void BM_ProbeFiles(benchmark::State& state) {
    const std::vector<std::string>& paths = bench_files();
    for (auto _ : state) {
        for (const std::string& path : paths) {
            ImageInfo info{};
            if (image_probe_file(path.c_str(), &info) != STATUS_OK) {
                state.SkipWithError("probe failed");
                return;
            }
            benchmark::DoNotOptimize(info);
        }
    }
    report_per_file(state);
}
BENCHMARK(BM_ProbeFiles)->Unit(benchmark::kMicrosecond);

void BM_OpenRead32Close(benchmark::State& state) {
    const std::vector<std::string>& paths = bench_files();
    unsigned char header[32];
    for (auto _ : state) {
        for (const std::string& path : paths) {
            const int file = open(path.c_str(), O_RDONLY);
            if (file < 0 || read(file, header, sizeof header) < 0) {
                state.SkipWithError("read failed");
                return;
            }
            close(file);
            benchmark::DoNotOptimize(header);
        }
    }
    report_per_file(state);
}
BENCHMARK(BM_OpenRead32Close)->Unit(benchmark::kMicrosecond);

}  // namespace
