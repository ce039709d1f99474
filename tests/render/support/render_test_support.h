// Helpers for the renderer's tests: images of known colours made with
// libvips, pages read back as pixels, and runs of the two programs.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <nlohmann/json.hpp>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/test_support.h"

namespace render_testing {

using testing_support::ProcessResult;
using testing_support::TempDir;

struct Rgb {
    int r;
    int g;
    int b;
};
std::ostream& operator<<(std::ostream& out, const Rgb& colour);

constexpr Rgb kWhite{255, 255, 255};
constexpr Rgb kRed{220, 30, 30};
constexpr Rgb kGreen{30, 180, 60};
constexpr Rgb kBlue{30, 60, 200};
constexpr Rgb kYellow{240, 210, 20};

// Rows of one colour, stacked from the top of an image. An alpha below 255
// makes the image RGBA.
struct Band {
    int rows;
    Rgb colour;
    int alpha = 255;
};

// Writes a `width`-wide image of the bands in the format the file name's
// extension names: .png, .jpg, .gif, .webp (lossless) or .bmp.
void write_bands(const std::string& path, int width, const std::vector<Band>& bands);
void write_solid(const std::string& path, int width, int height, Rgb colour);
// Horizontal stripes `period` rows high, cycling through the colours.
void write_stripes(const std::string& path, int width, int height, int period, const std::vector<Rgb>& colours);
// An animated GIF whose frames are each one solid colour.
void write_animated_gif(const std::string& path, int width, int height, const std::vector<Rgb>& frames);
// A 16-bit greyscale PNG of one level.
void write_grey16_png(const std::string& path, int width, int height, uint16_t level);
// A solid image of `colour` (sRGB) as the RGB space of the ICC profile at
// `profile` has it, with that profile embedded: .jpg (quality 95), .png or
// .webp (lossless).
void write_solid_in_profile(const std::string& path, int width, int height, Rgb colour, const std::string& profile);

// JPEGs of the kinds a PDF may or may not hold as they are.
enum class JpegKind {
    baseline,
    progressive,
    grey,
    cmyk,
    turned,  // tagged to be shown turned a quarter clockwise
};
// A JPEG of horizontal stripes `period` rows high, cycling through the colours.
void write_jpeg(const std::string& path, int width, int height, int period, const std::vector<Rgb>& colours,
                JpegKind kind);

// A baseline JPEG in four quadrants (top left, top right, bottom left,
// bottom right) whose EXIF orientation tag, in an APP1 segment written by
// hand right after the start of the image, says `orientation` (1 to 8).
void write_oriented_jpeg(const std::string& path, int width, int height, const std::vector<Rgb>& quadrants,
                         int orientation);

// An image read back through libvips as 8-bit RGB, alpha laid on white.
struct Picture {
    int width = 0;
    int height = 0;
    std::vector<uint8_t> rgb;
    Rgb at(int x, int y) const;
};
Picture read_picture(const std::string& path);

// Every pixel of row `y` sampled at the left edge, the middle and the right
// edge is within `tolerance` of `expected` in each channel.
::testing::AssertionResult row_is(const Picture& picture, int y, Rgb expected, int tolerance = 2);
::testing::AssertionResult pixel_is(const Picture& picture, int x, int y, Rgb expected, int tolerance = 2);

ProcessResult run_pageplan(const std::vector<std::string>& arguments);
ProcessResult run_render(const std::vector<std::string>& arguments);
// Starts pageplan-render without waiting: no input, standard output
// discarded, standard error to `error_path` (a terminal, say). Returns its
// process id, or -1.
pid_t start_render(const std::vector<std::string>& arguments, const std::string& error_path);
// The renderer with standard input read from `input_file`.
ProcessResult run_render_with_input(const std::string& input_file, const std::vector<std::string>& arguments);

// The renderer drawing a given plan of `images` into `output`, `options` first.
ProcessResult render_plan(const std::string& plan_file, const std::vector<std::string>& images,
                          const std::string& output, const std::vector<std::string>& options = {});

// The full path of a program on PATH, or "" when there is none.
std::string find_program(const std::string& name);
// Runs a tool found on PATH; fails the test when it is missing.
ProcessResult run_tool(const std::string& name, const std::vector<std::string>& arguments);

// A PDF's bookmarks: each title and the page (from 1) it leads to.
std::vector<std::pair<std::string, int>> pdf_outlines(const std::string& pdf);

// The arguments of `first`, then those of `second`.
std::vector<std::string> joined(std::vector<std::string> first, const std::vector<std::string>& second);

// Names in a folder, hidden ones included, sorted; empty when it is missing.
std::vector<std::string> folder_entries(const std::string& folder);
bool exists(const std::string& path);

// The page and page row where a source row is drawn according to the plan.
struct Spot {
    size_t page;
    int row;
};
Spot locate(const nlohmann::json& plan, size_t source, uint32_t source_row);

// The lines of `pdfimages -list` after its two header lines, split into fields.
std::vector<std::vector<std::string>> listed_images(const std::string& listing);

// One page of the PDF as pixels, at 36 dots per inch: an A4 sheet is 298 x 421.
Picture rasterise(const std::string& pdf, int page, const std::string& prefix);

// The whole of a file's bytes; empty when it cannot be read.
std::string file_bytes(const std::string& path);

std::string page_file(const std::string& folder, size_t page);

// Writes a ZIP archive holding the entries, in the order given; names ending
// in a slash are folders.
struct ZipEntry {
    std::string name;
    std::string bytes;
};
void write_zip(const std::string& path, const std::vector<ZipEntry>& entries);  // folder/page-NNN.png for pages under 1000

// Writes a RAR5 archive of the entries, in the order given, stored without
// compression as the format lays it out (blocks of variable-length
// integers, each header and each entry's data under a CRC32). An entry may
// instead be compressed by a method (6) no reader knows, or marked
// encrypted by an encryption record (its data left as given).
enum class RarEntryKind { stored, encrypted, unknown_compression };
struct RarEntry {
    std::string name;
    std::string bytes;
    RarEntryKind kind = RarEntryKind::stored;
    uint64_t claimed_size = 0;  // the unpacked size its header claims; 0: its own
};
void write_rar5(const std::string& path, const std::vector<RarEntry>& entries);

// The same as a RAR 4 archive (fixed-size little-endian fields, the low 16
// bits of a CRC32 over each header), where an entry may be marked encrypted
// (its password flag set, its data left as it is); RAR5's encryption record
// is one libarchive 3.6 skips unread.
void write_rar4(const std::string& path, const std::vector<RarEntry>& entries);

// Writes a 7z archive (bsdtar, Debian package libarchive-tools) of the
// named files in `folder`, in the order given, with bsdtar's default
// compression (LZMA2).
void write_7z(const std::string& path, const std::string& folder, const std::vector<std::string>& names);

// An archive's entries in the order they are stored, each with its bytes and
// whether it is stored uncompressed. Fails the test when it cannot be read.
struct ZipRead {
    std::string name;
    std::string bytes;
    bool stored = false;
};
std::vector<ZipRead> read_zip(const std::string& path);

// epubcheck (Debian package epubcheck, a jar run by java) on the book; its
// exit status 0 and a report of no error and no warning is a valid book.
// False when epubcheck is not installed.
bool run_epubcheck(const std::string& book, ProcessResult* result);

}  // namespace render_testing
