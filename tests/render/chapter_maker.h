// Synthetic comic and webtoon chapters whose truth is known: for every file,
// which source rows are drawn content (panels) and which are gutter between
// them. Pixels are computed row by row from seeds, so a panel that runs across
// a file boundary continues seamlessly, and written through libvips (whoever
// calls this starts libvips).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace chapter_maker {

// Reproducible on every platform, unlike the standard distributions.
class Rng {
public:
    explicit Rng(uint64_t seed) : state_(seed) {}
    uint64_t next();
    int between(int low, int high);  // inclusive
    double unit();                   // [0, 1)
    bool chance(double share) { return unit() < share; }

private:
    uint64_t state_;
};

// Gutter colours: white, black, near-white with grain, and paper tone.
enum class Background { white, black, grain, paper };
enum class Format { png, jpeg, webp };

enum class BlockKind {
    gutter,     // background rows across the whole width
    panel,      // framed textured art, background-coloured margins left and right
    flat_fill,  // framed, one saturated colour inside: flat rows that are content
    scene,      // frameless full-width art under `sky_rows` of flat sky
};

struct Block {
    BlockKind kind = BlockKind::gutter;
    int rows = 0;
    Background background = Background::white;  // a gutter's colour; a panel's margins
    int margin = 40;                            // framed kinds: columns of background at each side
    int columns = 1;                            // panel: panels side by side (comic pages)
    int balloon_rows = 0;                       // panel: a white speech balloon this tall, 0 for none
    int quiet_top = 0;                          // panel: a flat stretch inside the frame, rows from the top
    int quiet_rows = 0;
    int sky_rows = 0;  // scene
    uint64_t seed = 0;
};

// Blocks stacked top to bottom at one width, cut into files.
struct Strip {
    int width = 1440;
    std::vector<Block> blocks;
    bool edge_lines = false;     // a thin frame line down the far left and right edges
    std::vector<int> file_ends;  // strip rows where files end, increasing; the last is the height
};

int strip_height(const Strip& strip);
// Files end every `rows` rows, through the art as a webtoon's are.
void cut_every(Strip* strip, int rows);

struct StripConfig {
    int width = 1440;
    int panels = 12;
    int panel_min_rows = 500;
    int panel_max_rows = 1800;
    int gutter_min_rows = 8;
    int gutter_max_rows = 120;
    std::vector<Background> gutters{Background::white};  // each gutter picks one
    double flat_fill_share = 0;
    double scene_share = 0;
    double balloon_share = 0;  // of the textured panels
    double tall_share = 0;     // panels of tall_min..tall_max rows, each with a flat stretch
    int tall_min_rows = 2600;
    int tall_max_rows = 5200;
    bool edge_lines = false;
    int file_rows = 0;        // > 0: files cut every file_rows rows, across the art
    int panels_per_file = 3;  // file_rows == 0: a file ends inside every panels_per_file-th gutter
};
Strip random_strip(const StripConfig& config, Rng& rng);

// One file per comic page: white margins around rows of panels.
struct PagesConfig {
    int pages = 6;
    int width = 1000;
    int height = 1500;
    int margin = 60;
    int min_rows = 2;  // rows of panels on a page
    int max_rows = 4;
    int gutter_min_rows = 16;
    int gutter_max_rows = 50;
    double balloon_share = 0.5;
};
std::vector<Strip> comic_pages(const PagesConfig& config, Rng& rng);

// Source rows [top, bottom).
struct Interval {
    int top;
    int bottom;
};
// Content rows a naive reading might take for background.
struct FlatRows {
    Interval rows;
    std::string kind;  // "fill", "balloon", "sky" or "quiet"
};

struct FileTruth {
    std::string name;  // in the chapter's folder
    int width = 0;
    int height = 0;
    bool joins_previous = false;  // the art runs on from the file before, across the boundary
    std::vector<Interval> content;
    std::vector<FlatRows> flat;
};

struct Chapter {
    std::string folder;
    std::vector<FileTruth> files;
    std::vector<std::string> paths() const;
};

// Draws the strips into 001.ext, 002.ext, ... in `folder` (which must exist)
// and writes folder/truth.json. Art never runs across strips. JPEG and WebP
// are lossy at `quality`. Throws std::runtime_error on failure.
Chapter write_chapter(const std::string& folder, const std::vector<Strip>& strips, Format format,
                      int quality = 85);

// The truth in virtual rows: files scaled to `page_width` and stacked `gap`
// rows apart as the planner does. Content continuing across a file boundary
// is one interval spanning the gap.
struct VirtualTruth {
    uint64_t height = 0;
    std::vector<uint64_t> file_tops;
    std::vector<std::pair<uint64_t, uint64_t>> content;  // [top, bottom), sorted, disjoint
    std::vector<std::pair<uint64_t, uint64_t>> quiet;    // the "quiet" flat stretches
};
VirtualTruth virtual_truth(const Chapter& chapter, uint32_t page_width, uint32_t gap);

// A page end at virtual row `end` (between rows end - 1 and end) cuts content
// when it lies more than `margin` rows inside a content interval; the margin
// absorbs rounding in scaling and blur at panel edges.
bool end_cuts_content(const VirtualTruth& truth, uint64_t end, uint64_t margin);
// Whether some end in [low, high] cuts no content.
bool clean_end_within(const VirtualTruth& truth, uint64_t low, uint64_t high, uint64_t margin);

}  // namespace chapter_maker
