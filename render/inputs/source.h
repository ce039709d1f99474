// Where an image's bytes come from: a file of its own, an entry of a ZIP
// archive (a CBZ) read in place, never unpacked to disk, or an entry of a
// RAR or 7z archive (CBR, CB7), which libarchive reads only from the start:
// read once, all entries in one pass, and held until decoded (held.h).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "probe/probe.h"
#include "render/decode/decode.h"
#include "render/inputs/source_size.h"
#include "render/decode/vips_image.h"

namespace render {

struct HeldEntry;

struct ImageSource {
    ImageSource() = default;
    // A file of its own, named by its path.
    ImageSource(std::string file) : name(file), path(std::move(file)) {}  // NOLINT: a path is an image source

    std::string name;    // as error lines and --list show it: PATH, or ARCHIVE:ENTRY
    std::string path;    // the file on disk
    int64_t entry = -1;  // the entry's index in the archive at `path`, or -1 for the file itself
    uint64_t entry_bytes = 0;  // a ZIP entry's size unpacked: held in memory while it is decoded
    std::shared_ptr<const HeldEntry> held;  // a RAR or 7z entry's bytes, read ahead; null for the others

    bool in_archive() const { return entry >= 0; }
};

// The ZIP archive's image entries in natural order, folders inside it
// flattened, hidden entries and __MACOSX left out. False with `reason` when
// the archive cannot be read.
// `entry` receives the name of an image entry that cannot be read (it is
// encrypted, or compressed in a way this build's libzip does not read),
// told before anything decodes; it stays empty where the archive itself is
// to blame.
bool list_archive(const std::string& path, std::vector<ImageSource>* images, std::string* reason,
                  std::string* entry);

// The rules every archive's listing follows, whatever reads it: only an
// entry named as an image may be a page (folders, hidden entries and
// __MACOSX never are), and `found` (entry names alone) is put in natural
// order a folder at a time and named ARCHIVE:ENTRY onto `images`. False
// with `reason` when no image is among them.
bool is_page_entry(const std::string& name);
bool add_archive_images(const std::string& path, std::vector<ImageSource> found, std::vector<ImageSource>* images,
                        std::string* reason);

// Far beyond any book; each entry costs memory before any is read.
constexpr int64_t kMostArchiveEntries = 100000;

// The whole of the image's bytes, in memory libvips can own; with `most`,
// only up to that many from the start.
bool read_source_bytes(const ImageSource& image, GBuffer* data, size_t* size, std::string* reason,
                       size_t most = SIZE_MAX);

// A libvips source for the image: the file itself, or the entry's bytes (with
// `most`, only up to that many from the start).
VipsSourcePtr open_vips_source(const ImageSource& image, std::string* reason, size_t most = SIZE_MAX);

// Measures the image from its header, as the planner does a file.
Status probe_source(const ImageSource& image, ImageInfo* info);

// What a JPEG's, PNG's or BMP's header says about decoding it: the EXIF
// orientation (1 to 8, 1 where it has none) and whether it is progressive,
// interlaced or run-length coded, so that its decoder holds the whole image
// rather than a few rows. Other formats are left as they are. The header
// alone is read.
bool read_header_facts(const ImageSource& image, SourceSize* size, std::string* reason);

// The size as the file stores it, orientation not applied (1): the sides of
// a quarter turn swapped back.
inline SourceSize stored_size(SourceSize size) {
    if (turns_quarter(size.orientation)) std::swap(size.width, size.height);
    size.orientation = 1;
    return size;
}

// The whole image as the file stores it, whatever part of it the source
// is: the size its decoder gives.
inline SourceSize stored_whole_size(SourceSize size) {
    if (size.is_part()) size.width = size.whole_width;
    size.whole_width = 0;
    size.crop_left = 0;
    return stored_size(size);
}

}  // namespace render
