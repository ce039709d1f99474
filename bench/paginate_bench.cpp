// Pagination of long synthetic documents, with and without break hints: time
// and heap bytes per source. Pagination should grow linearly with the
// document, so the time per source should barely move from 10^3 to 10^6.
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <random>
#include <utility>
#include <vector>

#include "document/document.h"
#include "document/heap.h"
#include "paginate/paginate.h"

namespace {

struct DocumentDeleter {
    void operator()(VirtualDocument* document) const noexcept { document_destroy(document); }
};
using OwnedDocument = std::unique_ptr<VirtualDocument, DocumentDeleter>;

constexpr uint32_t page_width = DEFAULT_PAGE_WIDTH;

struct Placed {
    uint64_t top;
    uint64_t scaled_height;
    uint64_t pixel_height;
};

// A page end less than one source row below the top of a source scaled up
// cuts a band holding no whole row, and pagination refuses such a plan.
bool leaves_whole_rows(const std::vector<Placed>& placed, uint64_t page_end) {
    const auto after = std::upper_bound(placed.begin(), placed.end(), page_end,
                                        [](uint64_t end, const Placed& source) { return end < source.top; });
    if (after == placed.begin()) return true;
    const Placed& source = *(after - 1);
    if (page_end <= source.top || page_end >= source.top + source.scaled_height) return true;
    return (page_end - source.top) * source.pixel_height / source.scaled_height > 0;
}

// Half the sources narrower than the page (scaled up), half wider; scaled
// heights log-uniform from 3 rows to about ten pages. With hints, every tenth
// source carries one of each kind 0, 1 and 2, the kind-2 one now and then
// below its image; a hint row that would make an undrawable page end is
// drawn again.
OwnedDocument make_document(size_t source_count, bool with_hints) {
    std::mt19937_64 random(0x9a9e'0000 + source_count);
    std::uniform_int_distribution<uint32_t> narrow(1000, page_width - 1);
    std::uniform_int_distribution<uint32_t> wide(page_width + 1, 4000);
    std::uniform_real_distribution<double> log_height(std::log(3.0), std::log(20000.0));
    std::uniform_real_distribution<float> strength(0.0f, 1.0f);
    std::bernoulli_distribution coin(0.5);

    VirtualDocument* document = nullptr;
    if (document_create(&document) != STATUS_OK) return nullptr;
    OwnedDocument owned(document);
    std::vector<Placed> placed;
    uint64_t top = 0;
    for (size_t i = 0; i < source_count; ++i) {
        const uint32_t width = coin(random) ? narrow(random) : wide(random);
        const double scaled_height = std::exp(log_height(random));
        const auto height = std::max<uint32_t>(1, static_cast<uint32_t>(scaled_height * width / page_width));
        const SourceDescriptor descriptor{"image.png", width, height};
        if (document_add_source(document, &descriptor, nullptr) != STATUS_OK) return nullptr;
        const uint64_t scaled = (uint64_t{page_width} * height + width - 1) / width;
        placed.push_back(Placed{top, scaled, height});
        top += scaled + page_width / 60;
    }
    if (!with_hints) return owned;

    for (size_t i = 0; i < source_count; i += 10) {
        const Placed& source = placed[i];
        const auto height = static_cast<uint32_t>(source.pixel_height);
        for (const uint32_t kind : {0u, 1u, 2u}) {
            uint32_t y = 0;
            do {
                const bool below = kind == 2 && coin(random);
                y = below ? std::uniform_int_distribution<uint32_t>(height, 2 * height)(random)
                          : std::uniform_int_distribution<uint32_t>(0, height - 1)(random);
            } while (!leaves_whole_rows(placed, source.top + (y * source.scaled_height + height / 2) / height));
            const BreakHint hint{y, strength(random), kind};
            if (document_add_break_hint(document, i, &hint) != STATUS_OK) return nullptr;
        }
    }
    return owned;
}

// Built once per size: building a document of a million sources costs more
// than paginating it.
const VirtualDocument* cached_document(size_t source_count, bool with_hints) {
    static std::map<std::pair<size_t, bool>, OwnedDocument> documents;
    OwnedDocument& document = documents[{source_count, with_hints}];
    if (!document) document = make_document(source_count, with_hints);
    return document.get();
}

size_t hint_count(const VirtualDocument& document) {
    size_t count = 0;
    for (size_t i = 0; i < document.source_count; ++i) count += document.sources[i].hint_count;
    return count;
}

void BM_Paginate(benchmark::State& state) {
    const auto source_count = static_cast<size_t>(state.range(0));
    const VirtualDocument* document = cached_document(source_count, state.range(1) != 0);
    if (document == nullptr) {
        state.SkipWithError("cannot build the document");
        return;
    }
    PageLayout layout{};
    page_layout_for_width(&layout, page_width);

    // One untimed run for the heap figures and the size of the plan.
    heap_stats_reset();
    PagePlan plan{};
    if (document_paginate(document, &layout, &plan) != STATUS_OK) {
        state.SkipWithError("pagination failed");
        return;
    }
    const auto allocated = static_cast<double>(heap_bytes_allocated());
    const auto peak = static_cast<double>(heap_peak_added_bytes());
    const auto pages = static_cast<double>(plan.page_count);
    page_plan_free(&plan);

    for (auto _ : state) {
        PagePlan timed{};
        benchmark::DoNotOptimize(document_paginate(document, &layout, &timed));
        page_plan_free(&timed);
    }

    const auto sources = static_cast<double>(source_count);
    state.SetItemsProcessed(state.iterations() * state.range(0));
    state.counters["time/src"] =
        benchmark::Counter(sources, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
    state.counters["pages"] = pages;
    state.counters["hints"] = static_cast<double>(hint_count(*document));
    if (heap_stats_available()) {
        state.counters["alloc_B/src"] = allocated / sources;
        state.counters["peak_B/src"] = peak / sources;
    }
}

BENCHMARK(BM_Paginate)
    ->ArgsProduct({{1000, 10000, 100000, 1000000}, {0, 1}})
    ->ArgNames({"sources", "hints"})
    ->Unit(benchmark::kMillisecond);

}  // namespace

// The C library hands out large blocks as fresh pages on every iteration and
// gives them back on free, while small documents' blocks are recycled. The
// first touch of a fresh page costs the kernel several microseconds here, a
// cost of bytes touched (reported as peak_B/src), not of the algorithm. So
// that sizes compare like with like, large blocks are recycled too, unless
// --fresh_memory asks for the library's default.
int main(int argc, char** argv) {
    bool fresh_memory = false;
    int kept = 1;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--fresh_memory") == 0) {
            fresh_memory = true;
        } else {
            argv[kept++] = argv[i];
        }
    }
    argc = kept;
    if (!fresh_memory) {
        mallopt(M_MMAP_MAX, 0);
        mallopt(M_TRIM_THRESHOLD, INT_MAX);
    }
    benchmark::AddCustomContext("heap", fresh_memory ? "fresh pages for large blocks" : "recycled");
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
