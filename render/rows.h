// Pixels to row facts: one pass down each source, reduced where the format
// allows, saying for every source row whether it lies in a gutter between
// panels and how much detail it holds. Nothing here knows about pages; the
// page ends are chosen from these facts by the core (choose_breaks_ahead).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "render/plan.h"
#include "render/source.h"

namespace render {

// Rows of one near-uniform band a gutter needs at least, in source rows.
inline constexpr uint32_t kMinGutterRows = 8;

// Columns sampled from a source's first and last rows, so that the pass over
// all sources can tell art that runs on across a file boundary.
inline constexpr size_t kEdgeSamples = 64;

// How closely a source is read. JPEG files decode at reduced scale inside
// the decoder: coarse at 1/8 (each reduced row stands for 8 source rows; the
// decoder skips nearly all but reading the file, so a whole chapter costs
// well under one full decode) for the first pass over every image, fine at
// 1/2 where page ends must be placed with more care. Other formats are
// always read whole.
enum class Scan { coarse, fine };

// What one source's pass yields.
struct SourceRows {
    // One byte per source row: 0 where the row is near-uniform in a gutter's
    // colour (white, black, grey, paper), else its detail from 1 (flat) to 255.
    // Before finish_row_facts a 0 marks any such row; after it, only rows of a
    // band long enough to be a gutter.
    std::vector<uint8_t> rows;
    // The grey level of each row that is 0 in `rows` (undefined elsewhere):
    // a gutter is one band of one tone, so a panel's black frame line next to
    // a white gutter does not lengthen it.
    std::vector<uint8_t> tones;
    // Grey levels of the first and last row at kEdgeSamples evenly spread columns.
    std::vector<uint8_t> top_edge;
    std::vector<uint8_t> bottom_edge;
    // Read as finely as the renderer ever reads it: nothing to refine.
    bool fine = false;
};

// Reads one source (its probed size in `size`) sequentially and fills `rows`.
// On failure `reason` says why, without the file name.
bool analyse_source_rows(const ImageSource& image, SourceSize size, SourceRows* rows, std::string* reason,
                         Scan scan = Scan::fine);

// All sources, or those listed in `subset` (ascending; the other entries of
// `rows` stay as they are), on up to `jobs` threads; `on_done` (may be
// empty) is called on the calling thread as sources are done, in order, with
// the number done so far. On failure `failed` is the index of the failing
// source (the lowest one, if several fail) and `reason` why.
bool analyse_sources(const std::vector<ImageSource>& images, const std::vector<SourceSize>& sizes, unsigned jobs,
                     const std::function<void(size_t done)>& on_done, std::vector<SourceRows>* rows,
                     size_t* failed, std::string* reason, Scan scan = Scan::fine,
                     const std::vector<size_t>* subset = nullptr);

// The document-wide step after every source is read: decides which file
// boundaries the art runs across (joins[i] for source i and the one before;
// joins[0] is false) and keeps 0 only on rows of near-uniform bands at least
// kMinGutterRows long, counting a band on across a boundary the art does not
// break. `sizes` gives the widths, since art of different widths never runs on.
void finish_row_facts(const std::vector<SourceSize>& sizes, std::vector<SourceRows>* rows,
                      std::vector<bool>* joins);

}  // namespace render
