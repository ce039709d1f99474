// Random documents and layouts for the pagination tests, spread over every
// order of magnitude with the extremes often.
#pragma once

#include <cstdint>
#include <iterator>
#include <limits>
#include <random>
#include <vector>

#include "paginate/paginate.h"
#include "paginate_test_helpers.h"

namespace paginate_test {

class DocumentGenerator {
public:
    explicit DocumentGenerator(uint64_t seed) : random_(seed) {}

    // Spread over every order of magnitude, with the extremes often.
    uint32_t size() {
        if (chance(0.1)) return chance(0.5) ? 1u : UINT32_MAX;
        const auto bits = static_cast<int>(pick(0, 32));
        const uint64_t low = bits == 0 ? 1 : uint64_t{1} << (bits - 1);
        const uint64_t high = (uint64_t{1} << bits) - 1;
        return static_cast<uint32_t>(pick(low, high == 0 ? 1 : high));
    }

    float strength() {
        constexpr float fixed[] = {0.0f,
                                   -1.0f,
                                   0.5f,
                                   1.0f,
                                   2.0f,
                                   std::numeric_limits<float>::quiet_NaN(),
                                   std::numeric_limits<float>::infinity(),
                                   -std::numeric_limits<float>::infinity()};
        if (chance(0.5)) return fixed[pick(0, std::size(fixed) - 1)];
        return std::uniform_real_distribution<float>(-1.0f, 3.0f)(random_);
    }

    // Mostly rows of the image, some below it, some at the last 32-bit row.
    uint32_t hint_row(uint32_t pixel_height) {
        const uint64_t roll = pick(0, 9);
        if (roll < 7) return static_cast<uint32_t>(pick(0, pixel_height));
        if (roll < 9) return static_cast<uint32_t>(pick(pixel_height, UINT32_MAX));
        return UINT32_MAX;
    }

    uint32_t hint_kind() { return chance(0.8) ? static_cast<uint32_t>(pick(0, 3)) : size(); }

    PageLayout layout() {
        static const PageLayout fixed[] = {
            layout_for_width(2),
            layout_for_width(35),
            layout_for_width(60),
            layout_for_width(1440),
            layout_for_width(2480),
            layout_for_width(3036845563),
            layout_for_width(UINT32_MAX),
            PageLayout{1440, 2037, 1629, 2444, 305, 200},  // gap ends can win
            PageLayout{100, 100, 1, 300, 500, 1000},       // pages inside gaps
            PageLayout{1000, 1000, 1000, 1000, 0, 7},      // every page the same height
        };
        if (chance(0.8)) return fixed[pick(0, std::size(fixed) - 1)];
        uint32_t width = 0;
        while (width < 2) width = size();
        return layout_for_width(width);
    }

    bool chance(double probability) { return std::bernoulli_distribution(probability)(random_); }
    uint64_t pick(uint64_t low, uint64_t high) { return std::uniform_int_distribution<uint64_t>(low, high)(random_); }

private:
    std::mt19937_64 random_;
};

struct Size {
    uint32_t width;
    uint32_t height;
};

// Keeps the run short: the reference pagination costs pages x sources. A
// document with a source too tall to place fails before any page is cut, so
// it always stays.
inline bool affordable(const std::vector<Size>& sizes, const PageLayout& layout, bool* too_tall) {
    double height = 0;  // an estimate is enough to bound the page count
    *too_tall = false;
    for (const Size& size : sizes) {
        // Exact in 64 bits: every factor is below 2^32.
        const uint64_t scaled = (uint64_t{layout.page_width} * size.height + size.width - 1) / size.width;
        if (scaled > UINT32_MAX) *too_tall = true;
        height += static_cast<double>(scaled) + layout.source_gap;
    }
    return *too_tall || height / layout.min_page_height < 300;
}

// Draws a layout and 1 to max_sources sizes until the plan stays small, then
// adds them to `document`, each with 0 to 4 hints.
inline void add_random_sources(DocumentGenerator& generate, uint64_t max_sources, PageLayout* layout,
                               OwnedDocument& document, bool* too_tall) {
    std::vector<Size> sizes;
    do {
        *layout = generate.layout();
        sizes.assign(generate.pick(1, max_sources), Size{});
        for (Size& size : sizes) size = Size{generate.size(), generate.size()};
    } while (!affordable(sizes, *layout, too_tall));

    for (size_t i = 0; i < sizes.size(); ++i) {
        document.add_source(sizes[i].width, sizes[i].height);
        const uint64_t hints = generate.pick(0, 4);
        for (uint64_t h = 0; h < hints; ++h) {
            document.add_hint(i, generate.hint_row(sizes[i].height), generate.strength(), generate.hint_kind());
        }
    }
}

}  // namespace paginate_test
