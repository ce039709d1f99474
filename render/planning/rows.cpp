#include "render/planning/rows.h"

#include <algorithm>
#include <array>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <memory>
#include <new>

#include "paginate/paginate.h"
#include "render/decode/decode.h"
#include "render/decode/vips_image.h"
#include "render/drawing/workers.h"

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

// Texture is 1 + kDetailGain times the mean horizontal grey step of a row,
// each step counted up to kStepCap, at most kTextureDetail: many small steps
// are texture, a few large ones the outlines of flat art or a panel's frame.
// Lettering and balloons, which a cut spoils most, take kTextDetail, above
// any texture.
constexpr int kDetailGain = 4;
constexpr uint8_t kStepCap = 48;
constexpr uint64_t kTextureDetail = 200;
constexpr uint8_t kTextDetail = 255;

// Lettering: at least kLetterRuns short runs of ink (holding a pixel darker
// than kInk, at most kInkRunColumns source columns long, light pixels,
// kLight or lighter, on both sides) at most kLetterGapColumns apart, over at
// most kLetteringShare of the row (dense ink over a whole row is hatching or
// screentone). Lettering shows once the rows are read finely: 1/8 blurs its
// strokes away.
constexpr int kLight = 192;
constexpr int kInk = 144;
constexpr int kInkRunColumns = 20;
constexpr int kLetterGapColumns = 24;
constexpr int kLetterRuns = 5;
constexpr double kLetteringShare = 0.75;

// A balloon: a run of white (kWhite or lighter) of at least 1/kBalloonPart
// of the row, bounded on both sides, with art outside it: a mean grey step
// of kArtStep or more per pixel there, leaving out kOutlineColumns source
// columns beside the run (its outline). A row of a panel's plain background
// has nothing outside but the frame and the margin.
constexpr int kWhite = 232;
constexpr int kBalloonPart = 16;
constexpr int kOutlineColumns = 8;
constexpr double kArtStep = 4;

// A balloon's white narrows towards its top and bottom, and a line of
// lettering's ascenders and descenders stray above and below it: rows within
// 1/kTextReachPart of the width of lettering or a balloon row, up to a
// gutter, cost as much, so a forced cut keeps clear of the whole balloon.
constexpr uint32_t kTextReachPart = 30;

// Neighbouring gutter rows further apart in grey than kToneStep plus
// 1/kToneStepPart of the darker tone belong to different bands: a frame
// beside a gutter, which a page end must not split, and which beside black
// differs by fewer levels than beside white.
constexpr int kToneStep = 8;
constexpr int kToneStepPart = 16;

// Gutter tones a coarse read trusts: near white, near black, or a warm
// paper. Any other (a mid grey, a pale colour) may be a panel whose noise
// the reduction averaged away.
constexpr int kTrustedWhite = 224;
constexpr int kTrustedBlack = 32;
constexpr int kTrustedPaper = 200;
constexpr int kPaperMinWarmth = 6;
// Any other gutter tone must be flatter even when read finely: 95 % of the
// pixels within kMidToneSpread of the median. A grey or pale wash with grain
// of a dozen levels is a panel; a digital grey gutter is flat but for JPEG
// noise.
constexpr int kMidToneSpread = 6;

// Whether art runs on across a file boundary. Two rows are compared by the
// mean absolute difference of their samples in place and shifted by kShifts
// samples (about 16 and 32 source columns). Rows of one picture line up: in
// place they differ by at most kLineUpRatio of the shifted difference and by
// kLineUpLevels less, where noise or unrelated art differs about as much
// either way. The step across the boundary must also stay within kStepFactor
// times the larger step between rows inside the images plus kStepSlack;
// edges where nothing lines up are alike when their tones are within
// kToneGap too.
constexpr std::array<int, 4> kShifts = {-4, -2, 2, 4};
constexpr double kLineUpRatio = 0.6;
constexpr double kLineUpLevels = 4;
constexpr double kStepFactor = 2;
constexpr double kStepSlack = 4;
constexpr double kToneGap = 12;
// A panel with margins beside it: samples outside it within kMarginSpread of
// the row's ends, its outermost samples kPanelEdge or more off them. Its
// sides at the same samples, within kSideSlack, on both edges of a boundary
// mean the panel goes on across it, whatever its first rows hold (a frame
// line above art).
constexpr int kMarginSpread = 12;
constexpr int kPanelEdge = 40;
constexpr size_t kSideSlack = 1;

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
    // `shrink`: the source columns and rows one pixel stands for.
    RowJudge(int width, int bands, int shrink)
        : width_(width),
          bands_(bands),
          shrink_(shrink),
          grey_(static_cast<size_t>(width)),
          sat_(grey_.size()) {
        const int margin = width >= 20 ? width * kEdgeIgnorePercent / 100 : 0;
        first_ = margin;
        last_ = width - margin;
    }

    // 0 for a gutter row, else its detail 1..255.
    uint8_t judge(const uint8_t* pixels) {
        to_grey(pixels);
        bool trusted = true;
        if (!gutter_like(pixels, &trusted)) return detail();
        tone_ = mean_grey();
        // A band of low detail: an end there counts as a cut, so the
        // source is read finely where the noise shows, if an end is wanted.
        return shrink_ > kJpegFineShrink && !trusted ? 1 : 0;
    }

    // The grey level of the last row judged a gutter row.
    uint8_t tone() const { return tone_; }

    // Grey levels averaged over `count` even spans of the central columns of
    // the last row judged.
    void sample(size_t count, uint8_t* out) const {
        const bool central = last_ > first_;
        const auto begin_column = static_cast<size_t>(central ? first_ : 0);
        const auto columns = static_cast<size_t>(central ? last_ - first_ : width_);
        for (size_t k = 0; k < count; ++k) {
            const size_t begin = begin_column + k * columns / count;
            const size_t end = std::max(begin + 1, begin_column + (k + 1) * columns / count);
            uint32_t total = 0;
            for (size_t x = begin; x < end; ++x) total += grey_[x];
            const auto n = static_cast<uint32_t>(end - begin);
            out[k] = static_cast<uint8_t>((total + n / 2) / n);
        }
    }

private:
    static constexpr size_t kBlock = 16;

    // Rec. 601 luma in 8-bit fixed point.
    static uint8_t luma(const uint8_t* rgb) {
        return static_cast<uint8_t>((77U * rgb[0] + 150U * rgb[1] + 29U * rgb[2] + 128U) >> 8);
    }
    static uint32_t step(uint8_t a, uint8_t b) { return a > b ? uint32_t{a} - b : uint32_t{b} - a; }
    static uint32_t capped_step(uint8_t a, uint8_t b) { return std::min<uint32_t>(step(a, b), kStepCap); }

    // Source columns as pixels of this read, at least one.
    int columns(int source_columns) const { return std::max(1, source_columns / shrink_); }

    void to_grey(const uint8_t* pixels) {
        const auto w = static_cast<size_t>(width_);
        uint8_t* grey = grey_.data();
        if (bands_ == 1) {
            std::copy(pixels, pixels + w, grey);
            return;
        }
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

    uint8_t mean_grey() const {
        uint64_t total = 0;
        for (int x = first_; x < last_; ++x) total += grey_[static_cast<size_t>(x)];
        if (last_ <= first_) return 0;
        return static_cast<uint8_t>(total / static_cast<uint64_t>(last_ - first_));
    }

    // Near-uniform in a gutter's colour; `trusted` says whether the colour
    // is one a coarse read may keep (see kTrustedWhite).
    bool gutter_like(const uint8_t* pixels, bool* trusted) {
        if (last_ <= first_) return false;
        const auto n = static_cast<uint32_t>(last_ - first_);
        const uint32_t allowed = n / 20;  // pixels that may stray beyond kSpread
        if (!samples_pass(allowed)) return false;

        // Most rows that get here are flat: a narrow range settles both
        // tests without histograms.
        const auto central = grey_.begin() + first_;
        const auto [darkest, lightest] = std::minmax_element(central, central + (last_ - first_));
        if (*lightest - *darkest > kSpread && !near_median(grey_, kSpread, allowed)) return false;
        if (bands_ == 1) {
            const int grey = mean_grey();
            *trusted = grey >= kTrustedWhite || grey <= kTrustedBlack;
            return *trusted || *lightest - *darkest <= kMidToneSpread || near_median(grey_, kMidToneSpread, allowed);
        }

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
        if (*most - *least > kSatSpread && !near_median(sat_, kSatSpread, allowed)) return false;
        const int r = static_cast<int>(sum[0] / n);
        const int g = static_cast<int>(sum[1] / n);
        const int b = static_cast<int>(sum[2] / n);
        const int grey = (77 * r + 150 * g + 29 * b) / 256;
        const bool neutral = std::max({r, g, b}) - std::min({r, g, b}) <= kNeutralSat;
        const bool paper = grey >= kPaperLuma && r + kPaperSlack >= g && g + kPaperSlack >= b && r - b <= kPaperWarmth;
        *trusted = (neutral && (grey >= kTrustedWhite || grey <= kTrustedBlack)) ||
                   (paper && grey >= kTrustedPaper && r - b >= kPaperMinWarmth);
        if (!*trusted && *lightest - *darkest > kMidToneSpread && !near_median(grey_, kMidToneSpread, allowed)) {
            return false;
        }
        return neutral || paper;
    }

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

    uint8_t detail() const {
        if (holds_lettering() || crosses_balloon()) return kTextDetail;
        const auto w = static_cast<size_t>(width_);
        const uint8_t* grey = grey_.data();
        uint32_t steps = 0;
        size_t x = 1;
        for (; x + kBlock <= w; x += kBlock) {
            uint32_t block = 0;
            for (size_t k = 0; k < kBlock; ++k) block += capped_step(grey[x + k], grey[x + k - 1]);
            steps += block;
        }
        for (; x < w; ++x) steps += capped_step(grey[x], grey[x - 1]);
        const uint64_t scaled =
            (uint64_t{steps} * kDetailGain + static_cast<uint64_t>(width_) / 2) / static_cast<uint64_t>(width_);
        return static_cast<uint8_t>(1 + std::min<uint64_t>(scaled, kTextureDetail - 1));
    }

    // Runs of ink on a light ground close enough together to be letters
    // (see kLetterRuns).
    bool holds_lettering() const {
        const int longest_run = columns(kInkRunColumns);
        const int widest_gap = columns(kLetterGapColumns);
        const double widest_span = kLetteringShare * (last_ - first_);
        int runs = 0;
        int span_begin = 0;
        int run_end = -1;  // where the last run ended; -1 before the first
        const auto lettering = [&] { return runs >= kLetterRuns && run_end - span_begin <= widest_span; };
        int x = first_;
        while (x < last_) {
            if (grey_[static_cast<size_t>(x)] >= kLight) {
                ++x;
                continue;
            }
            const int begin = x;
            int darkest = 255;
            for (; x < last_ && grey_[static_cast<size_t>(x)] < kLight; ++x) {
                darkest = std::min<int>(darkest, grey_[static_cast<size_t>(x)]);
            }
            const bool bounded = begin > first_ && x < last_;
            if (!bounded || x - begin > longest_run || darkest >= kInk) {
                if (lettering()) return true;
                runs = 0;
                run_end = -1;
                continue;
            }
            if (run_end < 0 || begin - run_end > widest_gap) {
                if (lettering()) return true;
                runs = 0;
                span_begin = begin;
            }
            ++runs;
            run_end = x;
        }
        return run_end >= 0 && lettering();
    }

    // A wide white run bounded on both sides with art outside it.
    bool crosses_balloon() const {
        if (last_ - first_ < 3) return false;
        const int shortest = std::max(2, (last_ - first_) / kBalloonPart);
        const int outline = columns(kOutlineColumns);
        const auto steps_over = [this](int begin, int end) {
            uint32_t total = 0;
            for (int x = std::max(begin, first_ + 1); x < end; ++x) {
                total += step(grey_[static_cast<size_t>(x)], grey_[static_cast<size_t>(x - 1)]);
            }
            return total;
        };
        int x = first_;
        while (x < last_) {
            if (grey_[static_cast<size_t>(x)] < kWhite) {
                ++x;
                continue;
            }
            const int begin = x;
            while (x < last_ && grey_[static_cast<size_t>(x)] >= kWhite) ++x;
            if (begin == first_ || x == last_ || x - begin < shortest) continue;
            const int inner_begin = std::max(first_, begin - outline);
            const int inner_end = std::min(last_, x + outline);
            const int outside = (inner_begin - first_) + (last_ - inner_end);
            if (outside <= 0) continue;
            const uint32_t steps = steps_over(first_ + 1, inner_begin) + steps_over(inner_end + 1, last_);
            if (steps >= kArtStep * outside) return true;
        }
        return false;
    }

    int width_;
    int bands_;
    int shrink_;
    int first_ = 0;
    int last_ = 0;
    std::vector<uint8_t> grey_;
    std::vector<uint8_t> sat_;
    std::vector<uint8_t> samples_;
    uint8_t tone_ = 0;
};

// Opens the source sequentially, shrunk inside the decoder where the format
// allows; `shrink` is set to the factor used.
VipsImagePtr open_reduced(const ImageSource& image, const SourceSize& size, Scan scan, int* shrink,
                          std::string* reason) {
    *shrink = 1;
    const VipsSourcePtr file = open_vips_source(image, reason);
    if (!file) return nullptr;
    DecodeOptions options = options_for(size);
    options.jpeg_shrink = scan == Scan::coarse ? kJpegCoarseShrink : kJpegFineShrink;
    // libvips' JPEG loader makes a side shorter than the shrink 0 rows or
    // columns long, and aborts the process on it.
    const uint32_t shortest = std::min(size.is_part() ? size.whole_width : size.width, size.height);
    while (options.jpeg_shrink > 1 && static_cast<uint32_t>(options.jpeg_shrink) > shortest) options.jpeg_shrink /= 2;
    Decoded decoded = decode_image(file.get(), options);
    *shrink = decoded.shrink;
    if (!decoded.image) *reason = decoded.reason;
    return std::move(decoded.image);
}

// Keeps the rows next to both edges of a source as they pass, sampled, and
// block means of them when a row stands for fewer source rows than a block.
class EdgeCollector {
public:
    EdgeCollector(uint32_t source_width, uint32_t source_height, uint32_t shrink, int reduced_height)
        : samples_(edge_samples(source_width)),
          shrink_(shrink),
          reduced_height_(static_cast<uint32_t>(reduced_height)),
          last_block_((source_height - 1) / kEdgeBlockRows),
          scratch_(samples_) {
        const uint32_t block_count = std::min<uint32_t>(static_cast<uint32_t>(kEdgeRows), last_block_ + 1);
        if (shrink_ != kEdgeBlockRows) {
            top_sums_.assign(block_count * samples_, 0);
            bottom_sums_.assign(block_count * samples_, 0);
            top_counts_.assign(block_count, 0);
            bottom_counts_.assign(block_count, 0);
        }
    }

    // Called with every row in order, just after `judge` has judged it.
    void add(uint32_t y, const RowJudge& judge, SourceRows* rows) {
        const uint32_t from_bottom = reduced_height_ - 1 - y;
        const uint32_t block = y * shrink_ / kEdgeBlockRows;
        const uint32_t block_from_bottom = block <= last_block_ ? last_block_ - block : kEdgeRows;
        const bool in_blocks =
            !top_counts_.empty() && (block < top_counts_.size() || block_from_bottom < bottom_counts_.size());
        if (y >= kEdgeRows && from_bottom >= kEdgeRows && !in_blocks) return;
        judge.sample(samples_, scratch_.data());
        if (y < kEdgeRows) rows->top.rows.insert(rows->top.rows.end(), scratch_.begin(), scratch_.end());
        if (from_bottom < kEdgeRows) {
            // The rows arrive downwards; the one at the edge goes first.
            rows->bottom.rows.insert(rows->bottom.rows.begin(), scratch_.begin(), scratch_.end());
        }
        if (!in_blocks) return;
        if (block < top_counts_.size()) accumulate(block, &top_sums_, &top_counts_);
        if (block_from_bottom < bottom_counts_.size()) accumulate(block_from_bottom, &bottom_sums_, &bottom_counts_);
    }

    void finish(SourceRows* rows) const {
        rows->top.span = shrink_;
        rows->bottom.span = shrink_;
        rows->top.blocks = means(top_sums_, top_counts_);
        rows->bottom.blocks = means(bottom_sums_, bottom_counts_);
    }

private:
    void accumulate(uint32_t block, std::vector<uint32_t>* sums, std::vector<uint32_t>* counts) const {
        uint32_t* sum = sums->data() + size_t{block} * samples_;
        for (size_t k = 0; k < samples_; ++k) sum[k] += scratch_[k];
        ++(*counts)[block];
    }

    std::vector<uint8_t> means(const std::vector<uint32_t>& sums, const std::vector<uint32_t>& counts) const {
        std::vector<uint8_t> result;
        for (size_t block = 0; block < counts.size() && counts[block] > 0; ++block) {
            for (size_t k = 0; k < samples_; ++k) {
                const uint32_t sum = sums[block * samples_ + k];
                result.push_back(static_cast<uint8_t>((sum + counts[block] / 2) / counts[block]));
            }
        }
        return result;
    }

    size_t samples_;
    uint32_t shrink_;
    uint32_t reduced_height_;
    uint32_t last_block_;
    std::vector<uint8_t> scratch_;
    std::vector<uint32_t> top_sums_;
    std::vector<uint32_t> bottom_sums_;
    std::vector<uint32_t> top_counts_;
    std::vector<uint32_t> bottom_counts_;
};

// The state of one pass down a source; libvips hands it strips of rows in
// order, on one thread at a time.
struct Pass {
    RowJudge judge;
    EdgeCollector edges;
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
            pass->edges.add(static_cast<uint32_t>(y), pass->judge, pass->rows);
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

// How two rows of samples compare: their mean absolute difference in place
// and shifted along the row.
struct RowMatch {
    double in_place;
    double shifted;
};

RowMatch match_rows(const uint8_t* a, const uint8_t* b, size_t samples) {
    const auto difference = [&](int shift) {
        uint32_t total = 0;
        uint32_t n = 0;
        for (size_t k = 0; k < samples; ++k) {
            const auto other = static_cast<std::ptrdiff_t>(k) + shift;
            if (other < 0 || other >= static_cast<std::ptrdiff_t>(samples)) continue;
            total += static_cast<uint32_t>(std::abs(int{a[k]} - int{b[static_cast<size_t>(other)]}));
            ++n;
        }
        return n == 0 ? 0.0 : static_cast<double>(total) / n;
    };
    RowMatch match{difference(0), 0};
    int shifts = 0;
    for (const int shift : kShifts) {
        if (static_cast<size_t>(std::abs(shift)) * 2 > samples) continue;
        match.shifted += difference(shift);
        ++shifts;
    }
    // Too few samples to shift: nothing can line up.
    match.shifted = shifts == 0 ? match.in_place : match.shifted / shifts;
    return match;
}

bool lines_up(const RowMatch& match) {
    return match.in_place <= kLineUpRatio * match.shifted && match.shifted - match.in_place >= kLineUpLevels;
}

double mean_of(const uint8_t* row, size_t samples) {
    uint32_t total = 0;
    for (size_t k = 0; k < samples; ++k) total += row[k];
    return static_cast<double>(total) / static_cast<double>(samples);
}

// The samples [first, last] a panel spans between margins of one tone, if
// the row shows one.
bool panel_span(const uint8_t* row, size_t samples, size_t* first, size_t* last) {
    if (samples < 5) return false;
    const int left = row[0];
    const int right = row[samples - 1];
    if (std::abs(left - right) > kMarginSpread) return false;
    const auto off = [&](size_t k, int margin) { return std::abs(int{row[k]} - margin); };
    size_t a = 0;
    while (a < samples && off(a, left) <= kMarginSpread) ++a;
    size_t b = samples;
    while (b > a && off(b - 1, right) <= kMarginSpread) --b;
    if (a == 0 || b == samples || a >= b) return false;
    if (off(a, left) < kPanelEdge || off(b - 1, right) < kPanelEdge) return false;
    *first = a;
    *last = b - 1;
    return true;
}

bool panel_sides_go_on(const uint8_t* upper, const uint8_t* lower, size_t samples) {
    size_t upper_first = 0, upper_last = 0, lower_first = 0, lower_last = 0;
    if (!panel_span(upper, samples, &upper_first, &upper_last) ||
        !panel_span(lower, samples, &lower_first, &lower_last)) {
        return false;
    }
    const auto near = [](size_t a, size_t b) { return (a > b ? a - b : b - a) <= kSideSlack; };
    return near(upper_first, lower_first) && near(upper_last, lower_last) &&
           std::abs(int{upper[0]} - int{lower[0]}) <= kMarginSpread;
}

enum class Continuity {
    continues,  // the rows across the boundary line up as rows inside an image do
    separate,   // unlike in tone, or the rows inside line up and across do not
    unproven,   // alike in tone, but nothing lines up either side to tell
};

// Whether the art runs on from `above` (the upper source's bottom edge) into
// `below` (the lower source's top edge). Rows read at the same scale are
// compared as read; otherwise as block means, as a coarse read has them.
Continuity judge_boundary(const EdgeRows& above, const EdgeRows& below, size_t samples) {
    const bool as_read = above.span == below.span;
    const std::vector<uint8_t>& upper = as_read || above.blocks.empty() ? above.rows : above.blocks;
    const std::vector<uint8_t>& lower = as_read || below.blocks.empty() ? below.rows : below.blocks;
    if (samples == 0 || upper.size() < samples || lower.size() < samples) return Continuity::separate;
    const uint8_t* upper_edge = upper.data();
    const uint8_t* lower_edge = lower.data();
    const RowMatch across = match_rows(upper_edge, lower_edge, samples);

    std::vector<RowMatch> inside;
    if (upper.size() >= 2 * samples) inside.push_back(match_rows(upper_edge + samples, upper_edge, samples));
    if (lower.size() >= 2 * samples) inside.push_back(match_rows(lower_edge, lower_edge + samples, samples));
    double inside_step = 0;
    for (const RowMatch& match : inside) inside_step = std::max(inside_step, match.in_place);
    const bool step_alike = across.in_place <= kStepFactor * inside_step + kStepSlack;

    if ((lines_up(across) && step_alike) || panel_sides_go_on(upper_edge, lower_edge, samples)) {
        return Continuity::continues;
    }
    // Structure that runs on inside both images and stops at the boundary.
    // Structure on one side only proves nothing: a panel's flat top rows
    // (its frame, a plain sky) may go on in art below them.
    if (inside.size() == 2 && std::all_of(inside.begin(), inside.end(), lines_up)) return Continuity::separate;
    const double tone_gap = std::abs(mean_of(upper_edge, samples) - mean_of(lower_edge, samples));
    return step_alike && tone_gap <= kToneGap ? Continuity::unproven : Continuity::separate;
}

// Raises the rows within `reach` of a lettering or balloon row, on the same
// side of every gutter row, to that row's cost.
void spread_text_cost(std::vector<uint8_t>* values, uint32_t reach) {
    std::vector<uint8_t>& rows = *values;
    const std::vector<uint8_t> read = rows;
    const size_t height = rows.size();
    const auto spread = [&](size_t y, size_t* last_text, bool seen) {
        if (read[y] == 0) return false;
        if (read[y] == kTextDetail) {
            *last_text = y;
            return true;
        }
        const size_t distance = y > *last_text ? y - *last_text : *last_text - y;
        if (seen && distance <= reach) rows[y] = kTextDetail;
        return seen;
    };
    bool seen = false;
    size_t last_text = 0;
    for (size_t y = 0; y < height; ++y) seen = spread(y, &last_text, seen);
    seen = false;
    for (size_t y = height; y-- > 0;) seen = spread(y, &last_text, seen);
}

bool analyse(const ImageSource& source, SourceSize size, Scan scan, SourceRows* rows, std::string* reason) {
    const std::string& path = source.path;
    int shrink = 1;
    reason->clear();
    VipsImagePtr image = open_reduced(source, size, scan, &shrink, reason);
    if (!image || !to_8bit(&image, true)) {
        *reason = reason_without_path(image ? take_vips_error() : *reason, path);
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
    Pass pass{RowJudge(width, vips_image_get_bands(image.get()), shrink),
              EdgeCollector(size.width, size.height, s, height),
              rows,
              s,
              height,
              false};
    if (vips_sink_disc(image.get(), judge_rows, &pass) != 0) {
        *reason = pass.out_of_memory ? "out of memory" : reason_without_path(take_vips_error(), path);
        return false;
    }
    pass.edges.finish(rows);
    rows->fine = shrink <= kJpegFineShrink;
    if (!rows->fine) trim_band_edges(rows, s);
    spread_text_cost(&rows->rows, std::max<uint32_t>(1, size.width / kTextReachPart));
    return true;
}

}  // namespace

size_t edge_samples(uint32_t width) {
    // At least enough to shift along; at most what shows a page's structure
    // without keeping much per source.
    return std::clamp<size_t>(width / kEdgeBlockRows, 8, 192);
}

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
    work.work = [&](size_t job, unsigned, Failure* failure) {
        const size_t index = source_of(job);
        return analyse_source_rows(images[index], sizes[index], &(*rows)[index], &failure->reason, scan);
    };
    if (on_done) {
        work.finish = [&](size_t job, Failure*) {
            on_done(job + 1);
            return true;
        };
    }
    size_t failed_job = 0;
    Failure failure;
    if (!run_ordered_jobs(work, &failed_job, &failure)) {
        *failed = source_of(failed_job);
        *reason = std::move(failure.reason);
        return false;
    }
    return true;
}

void finish_row_facts(const std::vector<SourceSize>& sizes, std::vector<SourceRows>* rows, std::vector<bool>* joins,
                      const std::vector<bool>& page_shaped, const std::vector<bool>& chapter_starts,
                      std::vector<bool>* background_runs_on) {
    const size_t count = rows->size();
    joins->assign(count, false);
    const auto shaped = [&page_shaped](size_t i) { return i < page_shaped.size() && page_shaped[i]; };
    const auto starts_chapter = [&chapter_starts](size_t i) { return i < chapter_starts.size() && chapter_starts[i]; };
    std::vector<bool> unproven(count, false);
    for (size_t i = 1; i < count; ++i) {
        const SourceRows& above = (*rows)[i - 1];
        const SourceRows& below = (*rows)[i];
        if (i >= sizes.size() || sizes[i].width != sizes[i - 1].width) continue;
        if (above.rows.empty() || below.rows.empty() || above.rows.back() == 0 || below.rows.front() == 0) continue;
        switch (judge_boundary(above.bottom, below.top, edge_samples(sizes[i].width))) {
        case Continuity::continues:
            (*joins)[i] = true;
            break;
        case Continuity::unproven:
            unproven[i] = true;
            break;
        case Continuity::separate:
            break;
        }
    }
    // The shape breaks the tie: pages that each fit a page are pages of their
    // own, unless their chapter is a strip (the art plainly runs across one
    // in five of its file boundaries or more), whose files are pieces of one
    // picture whatever their shape.
    for (size_t first = 0; first < count;) {
        size_t end = first + 1;
        while (end < count && !starts_chapter(end)) ++end;
        size_t continuing = 0;
        for (size_t i = first + 1; i < end; ++i) continuing += (*joins)[i] ? 1U : 0U;
        const bool strip = chapter_is_strip(continuing, end - first - 1);
        for (size_t i = first + 1; i < end; ++i) {
            if (unproven[i]) (*joins)[i] = strip || !(shaped(i - 1) && shaped(i));
        }
        first = end;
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
    // Bands that reach across a boundary, in a tone a white gap would show in.
    std::vector<bool> across(count, false);
    int band_tone = -1;
    const auto close_band = [&] {
        if (band_length >= kMinGutterRows && band_tone < kTrustedWhite) {
            for (size_t k = 1; k < band.size(); ++k) across[band[k].source] = true;
        }
        if (band_length < kMinGutterRows) {
            for (const Piece& piece : band) {
                std::vector<uint8_t>& values = (*rows)[piece.source].rows;
                std::fill_n(values.begin() + static_cast<std::ptrdiff_t>(piece.first), piece.length, uint8_t{1});
            }
        }
        band.clear();
        band_length = 0;
    };
    for (size_t i = 0; i < count; ++i) {
        const std::vector<uint8_t>& values = (*rows)[i].rows;
        const std::vector<uint8_t>& tones = (*rows)[i].tones;
        for (size_t y = 0; y < values.size(); ++y) {
            if (values[y] != 0) {
                if (band_length > 0) close_band();
                continue;
            }
            const int tone = y < tones.size() ? tones[y] : band_tone;
            if (band_length > 0 && std::abs(tone - band_tone) > kToneStep + std::min(tone, band_tone) / kToneStepPart) {
                close_band();
            }
            band_tone = tone;
            if (band.empty() || band.back().source != i) band.push_back(Piece{i, y, 0});
            ++band.back().length;
            ++band_length;
        }
    }
    if (band_length > 0) close_band();
    if (background_runs_on != nullptr) {
        background_runs_on->assign(count, false);
        for (size_t i = 1; i < count; ++i) (*background_runs_on)[i] = across[i] && !(*joins)[i];
    }
}

}  // namespace render
