#include "tests/render/chapter_maker.h"

#include <vips/vips.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <nlohmann/json.hpp>
#include <stdexcept>

namespace chapter_maker {
namespace {

uint64_t mix(uint64_t z) {
    z += 0x9e3779b97f4a7c15ULL;
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
    return z ^ (z >> 31);
}

// A pixel's own random number: the same whichever file the row lands in.
uint32_t hash(uint64_t seed, int x, int y) {
    const uint64_t point = (uint64_t{static_cast<uint32_t>(x)} << 32) | static_cast<uint32_t>(y);
    return static_cast<uint32_t>(mix(seed ^ mix(point)) >> 32);
}

struct Rgb {
    int r;
    int g;
    int b;
};

uint8_t clamp8(int value) { return static_cast<uint8_t>(std::clamp(value, 0, 255)); }

void put(uint8_t* pixel, Rgb colour) {
    pixel[0] = clamp8(colour.r);
    pixel[1] = clamp8(colour.g);
    pixel[2] = clamp8(colour.b);
}

Rgb scaled(Rgb colour, double factor) {
    return Rgb{static_cast<int>(colour.r * factor), static_cast<int>(colour.g * factor),
               static_cast<int>(colour.b * factor)};
}

Rgb background_pixel(Background background, uint64_t seed, int x, int y) {
    switch (background) {
        case Background::white:
            return Rgb{255, 255, 255};
        case Background::black:
            return Rgb{0, 0, 0};
        case Background::grain: {
            const int level = 255 - static_cast<int>(hash(seed, x, y) % 13);
            return Rgb{level, level, level};
        }
        case Background::paper: {
            const int jitter = static_cast<int>(hash(seed, x, y) % 5) - 2;
            return Rgb{242 + jitter, 235 + jitter, 219 + jitter};
        }
    }
    return Rgb{255, 255, 255};
}

Rgb frame_colour(Background background) {
    return background == Background::black ? Rgb{230, 230, 230} : Rgb{28, 28, 28};
}

constexpr int kFrame = 4;
constexpr int kColumnGap = 24;
constexpr Rgb kInk{22, 20, 26};
constexpr Rgb kQuiet{226, 220, 204};

const Rgb kFills[] = {{210, 40, 50}, {40, 80, 200}, {240, 200, 30}, {40, 170, 80}, {190, 40, 160}, {250, 120, 20}};
const Rgb kTones[] = {{200, 150, 120}, {120, 160, 200}, {150, 190, 130}, {210, 190, 150},
                      {170, 130, 190}, {110, 110, 120}, {220, 170, 170}};

// Horizontal "text": lines 18 rows apart of letter-sized strokes with gaps
// between words, inside a box given in the panel's coordinates.
struct TextBox {
    int left;
    int top;
    int width;
    int height;
};

bool text_ink(uint64_t seed, const TextBox& box, int u, int v) {
    if (u < box.left || u >= box.left + box.width || v < box.top || v >= box.top + box.height) return false;
    const int line = (v - box.top) / 18;
    const int in_line = (v - box.top) % 18;
    if (in_line < 4 || in_line >= 13) return false;
    const int letter = (u - box.left) / 7;
    if ((u - box.left) % 7 == 6) return false;
    if (hash(seed, letter / 5, line) % 4 == 0) return false;  // a space between words
    return hash(seed ^ 0x5bd1e995, letter, line) % 3 != 0 || in_line == 8;
}

// Everything the drawing of any of a block's rows needs, derived from its
// seed once. Columns are strip columns, rows the block's own.
struct Style {
    Rgb fill{};
    Rgb tone{};
    Rgb second{};
    int cell = 48;
    int hatch_period = 17;
    int hatch_slope = 1;
    std::vector<TextBox> text;
    // The balloon, an ellipse in the first column: centre and half axes.
    double balloon_x = 0;
    double balloon_y = 0;
    double balloon_a = 0;
    double balloon_b = 0;
    TextBox balloon_text{0, 0, 0, 0};
    // Columns [left, right) of each framed panel.
    std::vector<std::pair<int, int>> columns;
};

double smooth(double t) { return t * t * (3 - 2 * t); }

// Smooth noise in [0, 1) on a lattice `cell` pixels apart.
double value_noise(uint64_t seed, int u, int v, int cell) {
    const int cu = u / cell;
    const int cv = v / cell;
    const double fu = smooth(static_cast<double>(u % cell) / cell);
    const double fv = smooth(static_cast<double>(v % cell) / cell);
    auto at = [&](int a, int b) { return static_cast<double>(hash(seed, a, b) % 1024) / 1024.0; };
    const double top = at(cu, cv) * (1 - fu) + at(cu + 1, cv) * fu;
    const double bottom = at(cu, cv + 1) * (1 - fu) + at(cu + 1, cv + 1) * fu;
    return top * (1 - fv) + bottom * fv;
}

// Textured art at (u, v): blobs of two tones, a gradient, hatching in the
// shadows, fine grain and text.
Rgb art_pixel(const Block& block, const Style& style, int u, int v) {
    const double n = value_noise(block.seed, u, v, style.cell);
    Rgb colour = n > 0.64 ? style.second : scaled(style.tone, 0.62 + 0.5 * n);
    colour = scaled(colour, 0.86 + 0.14 * static_cast<double>(v % 900) / 900.0);
    if (n < 0.38 && (u + style.hatch_slope * v) % style.hatch_period < 2) colour = kInk;
    const int grain = static_cast<int>(hash(block.seed ^ 0xabcdef, u, v) % 17) - 8;
    colour = Rgb{colour.r + grain, colour.g + grain, colour.b + grain};
    for (const TextBox& box : style.text) {
        if (text_ink(block.seed, box, u, v)) return kInk;
    }
    return colour;
}


// The balloon's first row in its block: centred, shifted by the seed.
int balloon_top(const Block& block) {
    const int room = block.rows - block.balloon_rows - 2 * kFrame - 20;
    return kFrame + 10 + static_cast<int>(mix(block.seed ^ 0xba11) % static_cast<uint64_t>(std::max(1, room)));
}

Style make_style(const Block& block, int width) {
    Style style;
    Rng rng(block.seed);
    style.fill = kFills[rng.next() % std::size(kFills)];
    style.tone = kTones[rng.next() % std::size(kTones)];
    style.second = kTones[rng.next() % std::size(kTones)];
    style.cell = rng.between(24, 72);
    style.hatch_period = rng.between(9, 23);
    style.hatch_slope = rng.between(1, 3);
    const int margin = block.kind == BlockKind::scene ? 0 : block.margin;
    const int columns = block.kind == BlockKind::panel ? std::max(1, block.columns) : 1;
    const int each = (width - 2 * margin - (columns - 1) * kColumnGap) / columns;
    for (int c = 0; c < columns; ++c) {
        const int left = margin + c * (each + kColumnGap);
        style.columns.emplace_back(left, c + 1 == columns ? width - margin : left + each);
    }
    const int left = style.columns[0].first;
    const int first_width = style.columns[0].second - left;
    // Text in a few boxes of the first column, away from the frame.
    const int boxes = block.rows > 300 ? rng.between(1, 3) : 1;
    for (int i = 0; i < boxes && first_width > 120 && block.rows > 80; ++i) {
        const int w = rng.between(60, std::max(60, first_width / 3));
        const int h = rng.between(36, std::max(36, std::min(160, block.rows / 4)));
        style.text.push_back(TextBox{left + rng.between(kFrame + 8, std::max(kFrame + 8, first_width - w - kFrame - 8)),
                                     rng.between(kFrame + 8, std::max(kFrame + 8, block.rows - h - kFrame - 8)), w, h});
    }
    if (block.balloon_rows > 0) {
        style.balloon_b = block.balloon_rows / 2.0;
        style.balloon_a = std::max(30.0, first_width * 0.28);
        const int a = static_cast<int>(style.balloon_a) + kFrame + 2;
        style.balloon_x = left + rng.between(a, std::max(a, first_width - a));
        style.balloon_y = balloon_top(block) + style.balloon_b;
        style.balloon_text = TextBox{static_cast<int>(style.balloon_x - 0.55 * style.balloon_a),
                                     static_cast<int>(style.balloon_y - 0.3 * style.balloon_b),
                                     static_cast<int>(1.1 * style.balloon_a), static_cast<int>(0.6 * style.balloon_b)};
    }
    return style;
}

// Inside the balloon, its outline, its text or white; false outside it.
bool balloon_pixel(const Block& block, const Style& style, int x, int v, Rgb* colour) {
    if (block.balloon_rows <= 0) return false;
    const double dx = (x - style.balloon_x) / style.balloon_a;
    const double dy = (v + 0.5 - style.balloon_y) / style.balloon_b;
    const double d = dx * dx + dy * dy;
    if (d > 1) return false;
    const double rim = 1 - 3.0 / std::min(style.balloon_a, style.balloon_b);
    if (d > rim * rim) {
        *colour = kInk;
    } else if (text_ink(block.seed ^ 0x7e7, style.balloon_text, x, v)) {
        *colour = kInk;
    } else {
        *colour = Rgb{255, 255, 255};
    }
    return true;
}

// Row `v` of the block, which is row `y` of the strip.
void draw_row(const Strip& strip, const Block& block, const Style& style, int v, int y, uint8_t* row) {
    const int width = strip.width;
    if (block.kind == BlockKind::scene) {
        if (v < block.sky_rows) {
            // Each sky row one colour, a slow gradient down the rows.
            const int shade = v * 40 / std::max(1, block.sky_rows);
            for (int x = 0; x < width; ++x) put(row + 3 * x, Rgb{130 + shade, 180 + shade / 2, 235});
        } else {
            for (int x = 0; x < width; ++x) put(row + 3 * x, art_pixel(block, style, x, v));
        }
    } else {
        for (int x = 0; x < width; ++x) put(row + 3 * x, background_pixel(block.background, block.seed, x, y));
    }
    if (block.kind == BlockKind::panel || block.kind == BlockKind::flat_fill) {
        const Rgb frame = frame_colour(block.background);
        const bool frame_row = v < kFrame || v >= block.rows - kFrame;
        const bool quiet = v >= block.quiet_top && v < block.quiet_top + block.quiet_rows;
        for (const auto& [left, right] : style.columns) {
            for (int x = left; x < right; ++x) {
                Rgb colour{};
                if (frame_row || x < left + kFrame || x >= right - kFrame) {
                    colour = frame;
                } else if (block.kind == BlockKind::flat_fill) {
                    colour = style.fill;
                } else if (quiet) {
                    colour = kQuiet;
                } else if (!balloon_pixel(block, style, x, v, &colour)) {
                    colour = art_pixel(block, style, x, v);
                }
                put(row + 3 * x, colour);
            }
        }
    }
    if (strip.edge_lines) {
        for (const int x : {0, 1, width - 2, width - 1}) put(row + 3 * x, Rgb{80, 80, 80});
    }
}

bool is_content(BlockKind kind) { return kind != BlockKind::gutter; }

// Content and flat rows of a strip in strip rows.
struct StripTruth {
    std::vector<Interval> content;
    std::vector<FlatRows> flat;
};

StripTruth strip_truth(const Strip& strip) {
    StripTruth truth;
    int top = 0;
    for (const Block& block : strip.blocks) {
        if (is_content(block.kind)) {
            if (!truth.content.empty() && truth.content.back().bottom == top) {
                truth.content.back().bottom = top + block.rows;
            } else {
                truth.content.push_back(Interval{top, top + block.rows});
            }
        }
        if (block.kind == BlockKind::flat_fill) {
            truth.flat.push_back(FlatRows{{top + kFrame, top + block.rows - kFrame}, "fill"});
        } else if (block.kind == BlockKind::scene && block.sky_rows > 0) {
            truth.flat.push_back(FlatRows{{top, top + block.sky_rows}, "sky"});
        } else if (block.kind == BlockKind::panel) {
            if (block.balloon_rows > 0) {
                const int first = top + balloon_top(block);
                truth.flat.push_back(FlatRows{{first, first + block.balloon_rows}, "balloon"});
            }
            if (block.quiet_rows > 0) {
                truth.flat.push_back(FlatRows{{top + block.quiet_top, top + block.quiet_top + block.quiet_rows}, "quiet"});
            }
        }
        top += block.rows;
    }
    return truth;
}

// The parts of `intervals` within [top, bottom), shifted to start at top.
std::vector<Interval> clip(const std::vector<Interval>& intervals, int top, int bottom) {
    std::vector<Interval> out;
    for (const Interval& interval : intervals) {
        const int a = std::max(interval.top, top);
        const int b = std::min(interval.bottom, bottom);
        if (a < b) out.push_back(Interval{a - top, b - top});
    }
    return out;
}

bool contains_row(const std::vector<Interval>& intervals, int row) {
    return std::any_of(intervals.begin(), intervals.end(),
                       [&](const Interval& i) { return i.top <= row && row < i.bottom; });
}

const char* extension(Format format) {
    switch (format) {
        case Format::png:
            return ".png";
        case Format::jpeg:
            return ".jpg";
        case Format::webp:
            return ".webp";
    }
    return ".png";
}

void save(const std::vector<uint8_t>& pixels, int width, int height, const std::string& path, Format format,
          int quality) {
    VipsImage* image = vips_image_new_from_memory(pixels.data(), pixels.size(), width, height, 3, VIPS_FORMAT_UCHAR);
    if (image == nullptr) throw std::runtime_error(std::string("cannot wrap pixels: ") + vips_error_buffer());
    int failed = 0;
    switch (format) {
        case Format::png:
            // Light compression: the files only have to be valid and quick to make.
            failed = vips_pngsave(image, path.c_str(), "compression", 2, nullptr);
            break;
        case Format::jpeg:
            failed = vips_jpegsave(image, path.c_str(), "Q", quality, nullptr);
            break;
        case Format::webp:
            failed = vips_webpsave(image, path.c_str(), "Q", quality, nullptr);
            break;
    }
    g_object_unref(image);
    if (failed != 0) {
        const std::string message = std::string("cannot save ") + path + ": " + vips_error_buffer();
        vips_error_clear();
        throw std::runtime_error(message);
    }
}

std::pair<uint64_t, uint64_t> scale_out(uint64_t top, uint64_t scaled, const Interval& rows, int height) {
    const uint64_t h = static_cast<uint64_t>(height);
    const uint64_t a = static_cast<uint64_t>(rows.top) * scaled / h;
    const uint64_t b = (static_cast<uint64_t>(rows.bottom) * scaled + h - 1) / h;
    return {top + a, top + b};
}

}  // namespace

uint64_t Rng::next() {
    state_ += 0x9e3779b97f4a7c15ULL;
    return mix(state_);
}

int Rng::between(int low, int high) {
    if (high <= low) return low;
    return low + static_cast<int>(next() % static_cast<uint64_t>(high - low + 1));
}

double Rng::unit() { return static_cast<double>(next() >> 11) * 0x1.0p-53; }

int strip_height(const Strip& strip) {
    int height = 0;
    for (const Block& block : strip.blocks) height += block.rows;
    return height;
}

void cut_every(Strip* strip, int rows) {
    const int height = strip_height(*strip);
    strip->file_ends.clear();
    for (int end = rows; end < height; end += rows) strip->file_ends.push_back(end);
    strip->file_ends.push_back(height);
}

Strip random_strip(const StripConfig& config, Rng& rng) {
    Strip strip;
    strip.width = config.width;
    strip.edge_lines = config.edge_lines;
    auto gutter = [&] {
        Block block;
        block.rows = rng.between(config.gutter_min_rows, config.gutter_max_rows);
        block.background = config.gutters[rng.next() % config.gutters.size()];
        block.seed = rng.next();
        return block;
    };
    strip.blocks.push_back(gutter());
    std::vector<size_t> file_gutters;
    for (int i = 0; i < config.panels; ++i) {
        Block block;
        block.seed = rng.next();
        block.background = strip.blocks.back().background;
        block.margin = rng.between(16, std::max(16, config.width / 12));
        block.rows = rng.between(config.panel_min_rows, config.panel_max_rows);
        if (rng.chance(config.tall_share)) {
            block.kind = BlockKind::panel;
            block.rows = rng.between(config.tall_min_rows, config.tall_max_rows);
            block.quiet_rows = std::min(block.rows / 4, rng.between(150, 320));
            block.quiet_top = rng.between(block.rows / 5, block.rows * 4 / 5 - block.quiet_rows);
        } else if (rng.chance(config.flat_fill_share)) {
            block.kind = BlockKind::flat_fill;
        } else if (rng.chance(config.scene_share)) {
            block.kind = BlockKind::scene;
            block.sky_rows = block.rows * rng.between(25, 45) / 100;
        } else {
            block.kind = BlockKind::panel;
            if (block.rows >= 200 && rng.chance(config.balloon_share)) {
                block.balloon_rows = std::clamp(block.rows * rng.between(20, 40) / 100, 60, 420);
            }
        }
        strip.blocks.push_back(block);
        strip.blocks.push_back(gutter());
        if (config.panels_per_file > 0 && (i + 1) % config.panels_per_file == 0 && i + 1 < config.panels) {
            file_gutters.push_back(strip.blocks.size() - 1);
        }
    }
    if (config.file_rows > 0) {
        cut_every(&strip, config.file_rows);
        return strip;
    }
    // Each file ends somewhere in a gutter, its edges included.
    int top = 0;
    size_t next = 0;
    for (size_t b = 0; b < strip.blocks.size() && next < file_gutters.size(); ++b) {
        if (b == file_gutters[next]) {
            strip.file_ends.push_back(top + rng.between(0, strip.blocks[b].rows));
            ++next;
        }
        top += strip.blocks[b].rows;
    }
    strip.file_ends.push_back(strip_height(strip));
    return strip;
}

std::vector<Strip> comic_pages(const PagesConfig& config, Rng& rng) {
    std::vector<Strip> pages;
    for (int p = 0; p < config.pages; ++p) {
        Strip page;
        page.width = config.width;
        Block margin;
        margin.rows = config.margin;
        margin.seed = rng.next();
        page.blocks.push_back(margin);
        const int rows = rng.between(config.min_rows, config.max_rows);
        std::vector<int> gutters;
        int room = config.height - 2 * config.margin;
        for (int r = 0; r + 1 < rows; ++r) {
            gutters.push_back(rng.between(config.gutter_min_rows, config.gutter_max_rows));
            room -= gutters.back();
        }
        // Panel rows of random shares of the room left.
        std::vector<int> weights;
        int total = 0;
        for (int r = 0; r < rows; ++r) {
            weights.push_back(rng.between(2, 5));
            total += weights.back();
        }
        int used = 0;
        for (int r = 0; r < rows; ++r) {
            Block panel;
            panel.kind = BlockKind::panel;
            panel.rows = r + 1 == rows ? room - used : room * weights[static_cast<size_t>(r)] / total;
            used += panel.rows;
            panel.margin = config.margin;
            panel.columns = rng.between(1, 3);
            panel.seed = rng.next();
            if (panel.rows >= 200 && rng.chance(config.balloon_share)) {
                panel.balloon_rows = std::clamp(panel.rows * rng.between(20, 40) / 100, 60, 300);
            }
            page.blocks.push_back(panel);
            Block gutter = margin;
            gutter.rows = r + 1 == rows ? config.margin : gutters[static_cast<size_t>(r)];
            page.blocks.push_back(gutter);
        }
        page.file_ends.push_back(strip_height(page));
        pages.push_back(page);
    }
    return pages;
}

std::vector<std::string> Chapter::paths() const {
    std::vector<std::string> out;
    for (const FileTruth& file : files) out.push_back(folder + "/" + file.name);
    return out;
}

Chapter write_chapter(const std::string& folder, const std::vector<Strip>& strips, Format format, int quality) {
    Chapter chapter;
    chapter.folder = folder;
    for (const Strip& strip : strips) {
        if (strip.blocks.empty() || strip.file_ends.empty() || strip.file_ends.back() != strip_height(strip)) {
            throw std::runtime_error("a strip's files must end at its last row");
        }
        std::vector<Style> styles;
        std::vector<int> tops;
        int top = 0;
        for (const Block& block : strip.blocks) {
            styles.push_back(make_style(block, strip.width));
            tops.push_back(top);
            top += block.rows;
        }
        const StripTruth truth = strip_truth(strip);
        int start = 0;
        size_t block = 0;
        for (const int end : strip.file_ends) {
            if (end <= start) throw std::runtime_error("file ends must increase");
            const int height = end - start;
            if (format == Format::webp && height > 16383) throw std::runtime_error("WebP holds 16383 rows at most");
            FileTruth file;
            char name[32];
            std::snprintf(name, sizeof name, "%03zu%s", chapter.files.size() + 1, extension(format));
            file.name = name;
            file.width = strip.width;
            file.height = height;
            file.joins_previous = start > 0 && contains_row(truth.content, start - 1) &&
                                  contains_row(truth.content, start);
            file.content = clip(truth.content, start, end);
            for (const FlatRows& flat : truth.flat) {
                for (const Interval& part : clip({flat.rows}, start, end)) file.flat.push_back(FlatRows{part, flat.kind});
            }
            std::vector<uint8_t> pixels(static_cast<size_t>(strip.width) * static_cast<size_t>(height) * 3);
            for (int y = start; y < end; ++y) {
                while (y >= tops[block] + strip.blocks[block].rows) ++block;
                uint8_t* row = pixels.data() + static_cast<size_t>(y - start) * static_cast<size_t>(strip.width) * 3;
                draw_row(strip, strip.blocks[block], styles[block], y - tops[block], y, row);
            }
            save(pixels, strip.width, height, folder + "/" + file.name, format, quality);
            chapter.files.push_back(file);
            start = end;
        }
    }

    // One file a line, for reading by eye.
    std::ofstream out(folder + "/truth.json");
    out << "{\"files\": [\n";
    for (size_t i = 0; i < chapter.files.size(); ++i) {
        const FileTruth& file = chapter.files[i];
        nlohmann::json entry = {{"name", file.name},
                                {"width", file.width},
                                {"height", file.height},
                                {"joinsPrevious", file.joins_previous},
                                {"content", nlohmann::json::array()},
                                {"flat", nlohmann::json::array()}};
        for (const Interval& rows : file.content) entry["content"].push_back({rows.top, rows.bottom});
        for (const FlatRows& flat : file.flat) {
            entry["flat"].push_back({{"top", flat.rows.top}, {"bottom", flat.rows.bottom}, {"kind", flat.kind}});
        }
        out << "  " << entry.dump() << (i + 1 < chapter.files.size() ? ",\n" : "\n");
    }
    out << "]}\n";
    if (!out.flush()) throw std::runtime_error("cannot write " + folder + "/truth.json");
    return chapter;
}

VirtualTruth virtual_truth(const Chapter& chapter, uint32_t page_width, uint32_t gap) {
    VirtualTruth truth;
    uint64_t y = 0;
    for (size_t i = 0; i < chapter.files.size(); ++i) {
        const FileTruth& file = chapter.files[i];
        const uint64_t w = static_cast<uint64_t>(file.width);
        const uint64_t scaled = (uint64_t{page_width} * static_cast<uint64_t>(file.height) + w - 1) / w;
        truth.file_tops.push_back(y);
        for (const Interval& rows : file.content) {
            const auto range = scale_out(y, scaled, rows, file.height);
            // Art running on from the file before is one interval across the gap.
            if (rows.top == 0 && file.joins_previous && !truth.content.empty()) {
                truth.content.back().second = range.second;
            } else {
                truth.content.push_back(range);
            }
        }
        for (const FlatRows& flat : file.flat) {
            if (flat.kind != "quiet") continue;
            // Shrunk, not grown: an end inside must be inside for sure.
            const auto range = scale_out(y, scaled, flat.rows, file.height);
            truth.quiet.emplace_back(range.first + 1, range.second - 1);
        }
        y += scaled;
        if (i + 1 < chapter.files.size()) y += gap;
    }
    truth.height = y;
    return truth;
}

bool end_cuts_content(const VirtualTruth& truth, uint64_t end, uint64_t margin) {
    // The last interval starting more than `margin` rows above the end is the
    // only one that can hold it.
    auto after = std::partition_point(truth.content.begin(), truth.content.end(),
                                      [&](const auto& interval) { return interval.first + margin < end; });
    if (after == truth.content.begin()) return false;
    return end + margin < std::prev(after)->second;
}

bool clean_end_within(const VirtualTruth& truth, uint64_t low, uint64_t high, uint64_t margin) {
    for (uint64_t end = low; end <= high;) {
        if (!end_cuts_content(truth, end, margin)) return true;
        auto after = std::partition_point(truth.content.begin(), truth.content.end(),
                                          [&](const auto& interval) { return interval.first + margin < end; });
        end = std::prev(after)->second - margin;  // the first end past that interval
    }
    return false;
}

}  // namespace chapter_maker
