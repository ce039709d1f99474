#include "render/rows.h"

#include <algorithm>
#include <array>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <memory>
#include <new>

#include "render/vips_image.h"
#include "render/workers.h"

namespace render {
namespace {

// JPEG decodes at reduced scale in both directions inside the decoder, which
// spares the inverse transforms and colour conversion; entropy decoding still
// reads every block. At 1/8 each pixel is one 8 x 8 block's mean, so a gutter
// shows only in the block rows it fills; at 1/2 an 8-row gutter shows
// whatever its offset in the blocks. (At 1/4 the transform's blur makes rows
// half art, half white look uniform.)
constexpr int kJpegCoarseShrink = 8;
constexpr int kJpegFineShrink = 2;

// Columns left out at each side, in percent of the width, so that a thin
// frame line along the page edge does not break a gutter row. Panels drawn
// nearer the edge than this would let their frame rows pass for gutter rows.
constexpr int kEdgeIgnorePercent = 1;

// A gutter row: 95% of its pixels lie within kSpread grey levels of the
// row's median, tolerating JPEG noise and grain; at most kMaxOutliers lie
// further than kStrong, so panel frame lines and text never pass.
constexpr int kSpread = 14;
constexpr int kStrong = 48;
constexpr int kMaxOutliers = 1;
constexpr int kSatSpread = 16;  // the same for the pixels' saturation
// Gutter colours: neutral at any level, or a light paper tone, warm but
// only slightly (red >= green >= blue, red - blue within kPaperWarmth).
constexpr int kNeutralSat = 16;
constexpr int kPaperLuma = 150;
constexpr int kPaperWarmth = 48;
constexpr int kPaperSlack = 3;

// Detail is 1 + kDetailGain times the mean horizontal grey step of a row.
constexpr int kDetailGain = 4;

// Neighbouring gutter rows further apart in grey than this belong to
// different bands (a frame line beside a gutter).
constexpr int kToneStep = 32;

// Mean absolute difference of two edge signatures, in grey levels, below
// which the art is taken to run on across a file boundary. Neighbouring rows
// of one picture differ by a few levels at this sampling; unrelated pages by
// tens.
constexpr int kJoinDifference = 16;

// Number of values in the histogram within `radius` of `centre`.
uint32_t count_near(const std::array<uint32_t, 257>& cumulative, int centre, int radius) {
    const int low = std::max(0, centre - radius);
    const int high = std::min(255, centre + radius);
    return cumulative[static_cast<size_t>(high) + 1] - cumulative[static_cast<size_t>(low)];
}

// The median of a 256-bin histogram of n values, and its cumulative sums.
int median_of(const std::array<uint32_t, 256>& histogram, uint32_t n, std::array<uint32_t, 257>* cumulative) {
    (*cumulative)[0] = 0;
    for (size_t v = 0; v < 256; ++v) (*cumulative)[v + 1] = (*cumulative)[v] + histogram[v];
    const uint32_t half = (n + 1) / 2;
    int median = 0;
    while ((*cumulative)[static_cast<size_t>(median) + 1] < half) ++median;
    return median;
}

// Reads rows of 8-bit pixels and judges each; keeps scratch between rows.
class RowJudge {
public:
    RowJudge(int width, int bands)
        : width_(width),
          bands_(bands),
          grey_(static_cast<size_t>(width)),
          sat_(grey_.size()) {
        const int margin = width >= 20 ? width * kEdgeIgnorePercent / 100 : 0;
        first_ = margin;
        last_ = width - margin;
    }

    // 0 for a gutter row, else its detail 1..255.
    uint8_t judge(const uint8_t* pixels) {
        const uint8_t value = classify(pixels);
        if (value == 0) tone_ = mean_grey();
        return value;
    }

    // The grey level of the last row judged a gutter row.
    uint8_t tone() const { return tone_; }

private:
    uint8_t mean_grey() const {
        uint64_t total = 0;
        for (int x = first_; x < last_; ++x) total += grey_[static_cast<size_t>(x)];
        if (last_ <= first_) return 0;
        return static_cast<uint8_t>(total / static_cast<uint64_t>(last_ - first_));
    }

    uint8_t classify(const uint8_t* pixels) {
        const auto w = static_cast<size_t>(width_);
        uint8_t* grey = grey_.data();
        if (bands_ == 1) {
            std::copy(pixels, pixels + w, grey);
        } else {
            // Blocks of a fixed size into a local array let the compiler use
            // vector instructions even at -O2.
            size_t x = 0;
            for (; x + kBlock <= w; x += kBlock) {
                uint8_t block[kBlock];
                for (size_t k = 0; k < kBlock; ++k) block[k] = luma(pixels + 3 * (x + k));
                std::copy(block, block + kBlock, grey + x);
            }
            for (; x < w; ++x) grey[x] = luma(pixels + 3 * x);
        }
        uint32_t steps = 0;
        size_t x = 1;
        for (; x + kBlock <= w; x += kBlock) {
            uint32_t block = 0;
            for (size_t k = 0; k < kBlock; ++k) block += step(grey[x + k], grey[x + k - 1]);
            steps += block;
        }
        for (; x < w; ++x) steps += step(grey[x], grey[x - 1]);
        const uint8_t detail = detail_of(steps);
        if (last_ <= first_) return detail;

        const auto n = static_cast<uint32_t>(last_ - first_);
        const uint32_t allowed = n / 20;  // pixels that may stray beyond kSpread
        if (!samples_pass(allowed)) return detail;

        // Most rows that get here are flat: a narrow range settles both
        // tests without histograms.
        const auto central = grey_.begin() + first_;
        const auto [darkest, lightest] = std::minmax_element(central, central + (last_ - first_));
        if (*lightest - *darkest > kSpread && !near_median(grey_, kSpread, allowed)) return detail;
        if (bands_ == 1) return 0;

        uint64_t sum[3] = {0, 0, 0};
        for (auto i = static_cast<size_t>(first_); i < static_cast<size_t>(last_); ++i) {
            const uint8_t r = pixels[3 * i];
            const uint8_t g = pixels[3 * i + 1];
            const uint8_t b = pixels[3 * i + 2];
            sat_[i] = static_cast<uint8_t>(std::max({r, g, b}) - std::min({r, g, b}));
            sum[0] += r;
            sum[1] += g;
            sum[2] += b;
        }
        const auto sat = sat_.begin() + first_;
        const auto [least, most] = std::minmax_element(sat, sat + (last_ - first_));
        if (*most - *least > kSatSpread && !near_median(sat_, kSatSpread, allowed)) return detail;
        const int r = static_cast<int>(sum[0] / n);
        const int g = static_cast<int>(sum[1] / n);
        const int b = static_cast<int>(sum[2] / n);
        const bool neutral = std::max({r, g, b}) - std::min({r, g, b}) <= kNeutralSat;
        const bool paper = (77 * r + 150 * g + 29 * b) / 256 >= kPaperLuma && r + kPaperSlack >= g &&
                           g + kPaperSlack >= b && r - b <= kPaperWarmth;
        return neutral || paper ? 0 : detail;
    }

public:
    // Grey levels averaged over kEdgeSamples even spans of the last row judged.
    std::vector<uint8_t> edge() const {
        std::vector<uint8_t> samples(kEdgeSamples);
        const auto w = static_cast<size_t>(width_);
        for (size_t k = 0; k < kEdgeSamples; ++k) {
            const size_t begin = k * w / kEdgeSamples;
            const size_t end = std::max(begin + 1, (k + 1) * w / kEdgeSamples);
            uint32_t total = 0;
            for (size_t x = begin; x < end; ++x) total += grey_[x];
            samples[k] = static_cast<uint8_t>((total + static_cast<uint32_t>(end - begin) / 2) / (end - begin));
        }
        return samples;
    }

private:
    static constexpr size_t kBlock = 16;

    // Rec. 601 luma in 8-bit fixed point.
    static uint8_t luma(const uint8_t* rgb) {
        return static_cast<uint8_t>((77U * rgb[0] + 150U * rgb[1] + 29U * rgb[2] + 128U) >> 8);
    }
    static uint32_t step(uint8_t a, uint8_t b) { return a > b ? uint32_t{a} - b : uint32_t{b} - a; }

    // A quick test on every kSampleStep-th pixel that only turns away rows the
    // full test would turn away, sparing busy rows the histograms. If at most
    // `allowed` pixels stray beyond kSpread of the median M, more than half
    // the samples lie in [M - kSpread, M + kSpread], so the samples' median
    // does too, and those samples lie within 2 kSpread of it.
    bool samples_pass(uint32_t allowed) {
        static constexpr int kSampleStep = 4;
        samples_.clear();
        for (int x = first_; x < last_; x += kSampleStep) samples_.push_back(grey_[static_cast<size_t>(x)]);
        if (2 * allowed >= samples_.size()) return true;
        const auto middle = samples_.begin() + static_cast<std::ptrdiff_t>(samples_.size() / 2);
        std::nth_element(samples_.begin(), middle, samples_.end());
        const int median = *middle;
        size_t near = 0;
        for (const uint8_t v : samples_) near += std::abs(int{v} - median) <= 2 * kSpread ? 1U : 0U;
        return near + allowed >= samples_.size();
    }

    // All but `allowed` of the central values lie within `spread` of their
    // median, and at most kMaxOutliers further than kStrong.
    bool near_median(const std::vector<uint8_t>& values, int spread, uint32_t allowed) const {
        std::array<uint32_t, 256> histogram{};
        for (int x = first_; x < last_; ++x) ++histogram[values[static_cast<size_t>(x)]];
        const auto n = static_cast<uint32_t>(last_ - first_);
        std::array<uint32_t, 257> cumulative{};
        const int median = median_of(histogram, n, &cumulative);
        return count_near(cumulative, median, spread) + allowed >= n &&
               n - count_near(cumulative, median, kStrong) <= kMaxOutliers;
    }

    uint8_t detail_of(uint32_t steps) const {
        const uint64_t scaled =
            (uint64_t{steps} * kDetailGain + static_cast<uint64_t>(width_) / 2) / static_cast<uint64_t>(width_);
        return static_cast<uint8_t>(1 + std::min<uint64_t>(scaled, 254));
    }

    int width_;
    int bands_;
    int first_ = 0;
    int last_ = 0;
    std::vector<uint8_t> grey_;
    std::vector<uint8_t> sat_;
    std::vector<uint8_t> samples_;
    uint8_t tone_ = 0;
};

// Opens the source sequentially, shrunk inside the decoder where the format
// allows; `shrink` is set to the factor used.
// On failure `reason` says why, or is left empty when libvips' error
// buffer does.
VipsImagePtr open_reduced(const ImageSource& image, const SourceSize& size, Scan scan, int* shrink,
                          std::string* reason) {
    const uint8_t orientation = size.orientation;
    *shrink = 1;
    const VipsSourcePtr file = open_vips_source(image, reason);
    if (!file) return nullptr;
    // An image turned or flipped upright does not give its rows in order.
    const VipsAccess access = orientation <= 2 ? VIPS_ACCESS_SEQUENTIAL : VIPS_ACCESS_RANDOM;
    // A JPEG starts FF D8; asking libvips which loader fits would try them all.
    const auto* start = static_cast<const unsigned char*>(vips_source_sniff(file.get(), 2));
    VipsImage* out = nullptr;
    if (start != nullptr && start[0] == 0xFF && start[1] == 0xD8) {
        const int factor = scan == Scan::coarse ? kJpegCoarseShrink : kJpegFineShrink;
        if (vips_jpegload_source(file.get(), &out, "shrink", factor, "access", access, "fail_on", fail_on_for(size),
                                 nullptr) != 0) {
            return nullptr;
        }
        *shrink = factor;
        VipsImagePtr reduced(out);
        if (!apply_orientation(&reduced, orientation)) return nullptr;
        return reduced;
    }
    VipsImagePtr whole(
        vips_image_new_from_source(file.get(), "", "access", access, "fail_on", fail_on_for(size), nullptr));
    if (!whole || !apply_orientation(&whole, orientation)) return nullptr;
    return whole;
}

// The state of one pass down a source; libvips hands it strips of rows in
// order, on one thread at a time.
struct Pass {
    RowJudge judge;
    SourceRows* rows;
    uint32_t shrink;
    int reduced_height;
    bool out_of_memory;
};

int judge_rows(VipsRegion* region, VipsRect* area, void* a) noexcept {
    auto* pass = static_cast<Pass*>(a);
    try {
        const auto* pixels = reinterpret_cast<const uint8_t*>(VIPS_REGION_ADDR_TOPLEFT(region)) +
                             static_cast<size_t>(area->top - region->valid.top) * VIPS_REGION_LSKIP(region);
        std::vector<uint8_t>& values = pass->rows->rows;
        for (int y = area->top; y < area->top + area->height; ++y, pixels += VIPS_REGION_LSKIP(region)) {
            const uint8_t value = pass->judge.judge(pixels);
            // Each reduced row stands for the source rows it was made from;
            // the last one also for rows the decoder's rounding left out.
            const size_t first = static_cast<size_t>(y) * pass->shrink;
            const size_t end =
                y + 1 == pass->reduced_height ? values.size() : std::min(first + pass->shrink, values.size());
            std::fill(values.begin() + static_cast<std::ptrdiff_t>(first),
                      values.begin() + static_cast<std::ptrdiff_t>(end), value);
            std::fill(pass->rows->tones.begin() + static_cast<std::ptrdiff_t>(first),
                      pass->rows->tones.begin() + static_cast<std::ptrdiff_t>(end), pass->judge.tone());
            if (y == 0) pass->rows->top_edge = pass->judge.edge();
        }
        return 0;
    } catch (const std::bad_alloc&) {
        pass->out_of_memory = true;
        return -1;
    }
}

// At 1/8 a block whose rows are mostly gutter with a row or two of faint art
// averages out uniform; the first and last block of every band inside the
// image are therefore not trusted. Bands at the image's top or bottom edge
// keep those rows, as the band may go on in the next file.
void trim_band_edges(SourceRows* rows, uint32_t block) {
    std::vector<uint8_t>& values = rows->rows;
    const size_t height = values.size();
    size_t y = 0;
    while (y < height) {
        if (values[y] != 0) {
            ++y;
            continue;
        }
        const size_t top = y;
        while (y < height && values[y] == 0) ++y;
        const size_t trimmed_top = top > 0 ? std::min(y, top + block) : top;
        const size_t trimmed_end = y < height ? std::max(trimmed_top, y - std::min<size_t>(y, block)) : y;
        std::fill(values.begin() + static_cast<std::ptrdiff_t>(top),
                  values.begin() + static_cast<std::ptrdiff_t>(trimmed_top), uint8_t{1});
        std::fill(values.begin() + static_cast<std::ptrdiff_t>(trimmed_end), values.begin() + static_cast<std::ptrdiff_t>(y),
                  uint8_t{1});
    }
}

bool analyse(const ImageSource& source, SourceSize size, Scan scan, SourceRows* rows, std::string* reason) {
    const std::string& path = source.path;
    int shrink = 1;
    reason->clear();
    VipsImagePtr image = open_reduced(source, size, scan, &shrink, reason);
    if (!image || !to_8bit(&image, true)) {
        *reason = reason_without_path(reason->empty() ? take_vips_error_locked() : *reason, path);
        return false;
    }
    const int width = vips_image_get_width(image.get());
    const int height = vips_image_get_height(image.get());
    const auto s = static_cast<uint32_t>(shrink);
    // A shrinking decoder may round the reduced size either way.
    const auto fits = [s](int reduced, uint32_t full) {
        return static_cast<uint32_t>(reduced) == full / s || static_cast<uint32_t>(reduced) == (full + s - 1) / s;
    };
    if (!fits(width, size.width) || !fits(height, size.height) || height == 0) {
        char line[200];
        std::snprintf(line, sizeof line,
                      "its pixels are %d x %d at 1/%d scale but its header says %" PRIu32 " x %" PRIu32, width, height,
                      shrink, size.width, size.height);
        *reason = line;
        return false;
    }

    rows->rows.assign(size.height, 0);
    rows->tones.assign(size.height, 0);
    Pass pass{RowJudge(width, vips_image_get_bands(image.get())), rows, s, height, false};
    if (vips_sink_disc(image.get(), judge_rows, &pass) != 0) {
        *reason = pass.out_of_memory ? "out of memory" : reason_without_path(take_vips_error_locked(), path);
        return false;
    }
    rows->bottom_edge = pass.judge.edge();
    rows->fine = shrink <= kJpegFineShrink;
    if (!rows->fine) trim_band_edges(rows, s);
    return true;
}

}  // namespace

bool analyse_source_rows(const ImageSource& image, SourceSize size, SourceRows* rows, std::string* reason,
                         Scan scan) {
    *rows = SourceRows{};
    try {
        return analyse(image, size, scan, rows, reason);
    } catch (const std::bad_alloc&) {
        *reason = "out of memory";
        return false;
    }
}

bool analyse_sources(const std::vector<ImageSource>& images, const std::vector<SourceSize>& sizes, unsigned jobs,
                     const std::function<void(size_t done)>& on_done, std::vector<SourceRows>* rows, size_t* failed,
                     std::string* reason, Scan scan, const std::vector<size_t>* subset) {
    const size_t count = subset != nullptr ? subset->size() : images.size();
    if (subset == nullptr || rows->size() != images.size()) rows->resize(images.size());
    // The n-th job reads this source.
    const auto source_of = [subset](size_t job) { return subset != nullptr ? (*subset)[job] : job; };
    // Each worker reads one source; libvips' own thread pool per image would
    // only add threads that wait on the sequential decoder.
    const ConcurrencyOfOne one_thread_per_image;

    OrderedJobs work;
    work.count = count;
    work.threads = jobs;
    work.window = count;  // what a job keeps is the source's facts, kept anyway
    work.work = [&](size_t job, unsigned, std::string* job_reason) {
        const size_t index = source_of(job);
        return analyse_source_rows(images[index], sizes[index], &(*rows)[index], job_reason, scan);
    };
    if (on_done) {
        work.finish = [&](size_t job, std::string*) {
            on_done(job + 1);
            return true;
        };
    }
    size_t failed_job = 0;
    if (!run_ordered_jobs(work, &failed_job, reason)) {
        *failed = source_of(failed_job);
        return false;
    }
    return true;
}

void finish_row_facts(const std::vector<SourceSize>& sizes, std::vector<SourceRows>* rows, std::vector<bool>* joins) {
    const size_t count = rows->size();
    joins->assign(count, false);
    for (size_t i = 1; i < count; ++i) {
        const SourceRows& above = (*rows)[i - 1];
        const SourceRows& below = (*rows)[i];
        if (i >= sizes.size() || sizes[i].width != sizes[i - 1].width) continue;
        if (above.rows.empty() || below.rows.empty() || above.rows.back() == 0 || below.rows.front() == 0) continue;
        if (above.bottom_edge.size() != below.top_edge.size() || below.top_edge.empty()) continue;
        uint32_t difference = 0;
        for (size_t k = 0; k < below.top_edge.size(); ++k) {
            difference += static_cast<uint32_t>(std::abs(int{above.bottom_edge[k]} - int{below.top_edge[k]}));
        }
        (*joins)[i] = difference < static_cast<uint32_t>(kJoinDifference) * below.top_edge.size();
    }

    // Zero rows form bands over the whole stack: a band reaching the bottom
    // of one source and the top of the next lies in one gutter split by the
    // gap between files, so its lengths add up.
    size_t band_length = 0;
    struct Piece {
        size_t source;
        size_t first;
        size_t length;
    };
    std::vector<Piece> band;  // the current band's rows, source by source
    const auto close_band = [&] {
        if (band_length < kMinGutterRows) {
            for (const Piece& piece : band) {
                std::vector<uint8_t>& values = (*rows)[piece.source].rows;
                std::fill_n(values.begin() + static_cast<std::ptrdiff_t>(piece.first), piece.length, uint8_t{1});
            }
        }
        band.clear();
        band_length = 0;
    };
    int band_tone = -1;
    for (size_t i = 0; i < count; ++i) {
        const std::vector<uint8_t>& values = (*rows)[i].rows;
        const std::vector<uint8_t>& tones = (*rows)[i].tones;
        for (size_t y = 0; y < values.size(); ++y) {
            if (values[y] != 0) {
                if (band_length > 0) close_band();
                continue;
            }
            const int tone = y < tones.size() ? tones[y] : band_tone;
            if (band_length > 0 && std::abs(tone - band_tone) > kToneStep) close_band();
            band_tone = tone;
            if (band.empty() || band.back().source != i) band.push_back(Piece{i, y, 0});
            ++band.back().length;
            ++band_length;
        }
    }
    if (band_length > 0) close_band();
}

}  // namespace render
