#include "render/inputs/source.h"

#include <zip.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "render/common/names.h"
#include "render/decode/bmp.h"
#include "render/decode/file_source.h"
#include "render/inputs/held.h"
#include "render/inputs/inputs.h"
#include "render/platform/files.h"
#include "render/platform/libraries.h"

namespace render {
namespace {

struct ZipDiscard {
    void operator()(zip_t* archive) const noexcept { zip_discard(archive); }
};
using ZipPtr = std::unique_ptr<zip_t, ZipDiscard>;

struct ZipFileClose {
    void operator()(zip_file_t* file) const noexcept { zip_fclose(file); }
};
using ZipFilePtr = std::unique_ptr<zip_file_t, ZipFileClose>;

ZipPtr open_archive(const std::string& path, std::string* reason) {
    zip_error_t error;
    zip_error_init(&error);
    SystemError refused;
    ZipPtr archive(open_zip(path, ZIP_RDONLY, &error, &refused));
    if (!archive && refused.failed()) {
        *reason = system_reason(refused);
    } else if (!archive) {
        *reason = zip_error_strerror(&error);
        // libzip says "Not a zip archive" for a file that is none, which is
        // clear; a missing file reads better in the system's words.
        const int code = zip_error_code_zip(&error);
        const int system = zip_error_code_system(&error);
        if (code == ZIP_ER_NOENT) *reason = std::strerror(ENOENT);
        if (code == ZIP_ER_OPEN) *reason = std::strerror(system != 0 ? system : EIO);
    }
    zip_error_fini(&error);
    return archive;
}

// Entry names are compared a folder at a time, so a folder's images stay
// together and come in the order its own listing would give.
bool entry_less(const std::string& a, const std::string& b) {
    size_t i = 0;
    size_t j = 0;
    for (;;) {
        const size_t end_a = std::min(a.find('/', i), a.size());
        const size_t end_b = std::min(b.find('/', j), b.size());
        const std::string part_a = a.substr(i, end_a - i);
        const std::string part_b = b.substr(j, end_b - j);
        if (part_a != part_b) return natural_less(part_a, part_b);
        if (end_a == a.size() || end_b == b.size()) return end_a == a.size() && end_b != b.size();
        i = end_a + 1;
        j = end_b + 1;
    }
}

struct OpenEntry {
    ZipPtr archive;
    ZipFilePtr file;
    uint64_t size = 0;
};

bool open_entry(const ImageSource& image, OpenEntry* open, std::string* reason) {
    open->archive = open_archive(image.path, reason);
    if (!open->archive) return false;
    const auto index = static_cast<zip_uint64_t>(image.entry);
    zip_stat_t stat;
    zip_stat_init(&stat);
    if (zip_stat_index(open->archive.get(), index, 0, &stat) != 0 || (stat.valid & ZIP_STAT_SIZE) == 0) {
        *reason = zip_strerror(open->archive.get());
        return false;
    }
    open->size = stat.size;
    open->file.reset(zip_fopen_index(open->archive.get(), index, 0));
    if (!open->file) {
        *reason = zip_strerror(open->archive.get());
        return false;
    }
    return true;
}

// An archive's entry is read no further than a header can go, unless it
// goes further.
constexpr size_t kHeaderBytes = size_t{1} << 18;

// Appends the entry's next bytes to `bytes` until it holds `most` or the
// entry ends; false on a read error, with what came before it kept.
bool read_entry_on(const OpenEntry& open, size_t most, std::vector<unsigned char>* bytes) {
    const size_t want = static_cast<size_t>(std::min<uint64_t>(open.size, most));
    while (bytes->size() < want) {
        const size_t had = bytes->size();
        bytes->resize(want);
        const zip_int64_t got = zip_fread(open.file.get(), bytes->data() + had, want - had);
        bytes->resize(had + static_cast<size_t>(std::max<zip_int64_t>(got, 0)));
        if (got < 0) return false;
        if (got == 0) break;
    }
    return true;
}

int free_blob_bytes(void* data, void*) {
    g_free(data);
    return 0;
}

void release_held(void* held) { delete static_cast<std::shared_ptr<const HeldEntry>*>(held); }

// Up to `most` bytes of the file from its start, in memory libvips can own.
bool read_file_bytes(const std::string& path, GBuffer* data, size_t* size, std::string* reason, size_t most) {
    File file;
    uint64_t file_bytes = 0;
    SystemError failed = open_file(path, FileAccess::read, &file);
    if (!failed.failed()) failed = file_size(file, &file_bytes);
    if (failed.failed()) {
        *reason = system_reason(failed);
        return false;
    }
    const auto length = static_cast<size_t>(std::min<uint64_t>(file_bytes, most));
    data->reset(g_try_malloc(length > 0 ? length : 1));
    if (!*data) {
        *reason = "out of memory";
        return false;
    }
    size_t got = 0;
    failed = read_full(file, data->get(), length, &got);
    if (failed.failed() || got < length) {
        *reason = failed.failed() ? system_reason(failed) : "the file became shorter while it was read";
        return false;
    }
    *size = length;
    return true;
}

}  // namespace

// Folders are entries ending in a slash; their images are entries of their
// own. Hidden files and folders (a leading dot) and the resource forks macOS
// adds to the archives it makes are no one's pages.
bool is_page_entry(const std::string& name) {
    if (name.empty() || name.back() == '/' || !has_image_extension(name)) return false;
    size_t start = 0;
    while (start <= name.size()) {
        const size_t end = std::min(name.find('/', start), name.size());
        const std::string part = name.substr(start, end - start);
        const bool hidden = !part.empty() && part[0] == '.' && part != "." && part != "..";
        if (hidden || part == "__MACOSX") return false;
        start = end + 1;
    }
    return true;
}

bool add_archive_images(const std::string& path, std::vector<ImageSource> found, std::vector<ImageSource>* images,
                        std::string* reason) {
    if (found.empty()) {
        *reason = "no image in it";
        return false;
    }
    std::sort(found.begin(), found.end(), [](const ImageSource& a, const ImageSource& b) { return entry_less(a.name, b.name); });
    for (ImageSource& image : found) {
        image.name = path + ":" + image.name;
        images->push_back(std::move(image));
    }
    return true;
}

namespace {

// Why an image entry cannot be read, or empty: said before it is decoded,
// where libzip would only fail its read with "I/O error" or its own words.
std::string unreadable_entry_reason(const zip_stat_t& stat) {
    if ((stat.valid & ZIP_STAT_ENCRYPTION_METHOD) != 0 && stat.encryption_method != ZIP_EM_NONE) {
        return "it is encrypted";
    }
    if ((stat.valid & ZIP_STAT_COMP_METHOD) == 0 || zip_compression_method_supported(stat.comp_method, 0) != 0) {
        return "";
    }
    const char* name = nullptr;
    switch (stat.comp_method) {
        case 9: name = "Deflate64"; break;
        case 12: name = "bzip2"; break;
        case 14: name = "LZMA"; break;
        case 93: name = "Zstandard"; break;
        case 95: name = "xz"; break;
        case 98: name = "PPMd"; break;
        default: break;
    }
    return std::string("it is compressed with ") +
           (name != nullptr ? name : "method " + std::to_string(stat.comp_method)) + ", which this build does not read";
}

}  // namespace

bool list_archive(const std::string& path, std::vector<ImageSource>* images, std::string* reason,
                  std::string* entry) {
    const ZipPtr archive = open_archive(path, reason);
    if (!archive) return false;
    const zip_int64_t count = zip_get_num_entries(archive.get(), 0);
    if (count > kMostArchiveEntries) {
        *reason = "it holds " + std::to_string(count) + " entries (at most " + std::to_string(kMostArchiveEntries) + ")";
        return false;
    }
    std::vector<ImageSource> found;
    for (zip_int64_t index = 0; index < count; ++index) {
        zip_stat_t stat;
        zip_stat_init(&stat);
        if (zip_stat_index(archive.get(), static_cast<zip_uint64_t>(index), ZIP_FL_ENC_GUESS, &stat) != 0 ||
            (stat.valid & (ZIP_STAT_NAME | ZIP_STAT_SIZE)) != (ZIP_STAT_NAME | ZIP_STAT_SIZE)) {
            *reason = zip_strerror(archive.get());
            return false;
        }
        const std::string name = stat.name;
        if (!is_page_entry(name)) continue;
        const std::string unreadable = unreadable_entry_reason(stat);
        if (!unreadable.empty()) {
            *entry = name;
            *reason = unreadable;
            return false;
        }
        ImageSource image;
        image.name = name;  // the entry alone while sorting; ARCHIVE:ENTRY after
        image.path = path;
        image.entry = index;
        image.entry_bytes = stat.size;
        found.push_back(std::move(image));
    }
    return add_archive_images(path, std::move(found), images, reason);
}

bool read_source_bytes(const ImageSource& image, GBuffer* data, size_t* size, std::string* reason, size_t most) {
    *size = 0;
    if (!image.in_archive()) return read_file_bytes(image.path, data, size, reason, most);
    if (image.held) {
        const HeldEntry& held = *image.held;
        if (held.spilled()) return read_file_bytes(held.spill_path, data, size, reason, most);
        const size_t length = std::min(held.bytes.size(), most);
        data->reset(g_try_malloc(length > 0 ? length : 1));
        if (!*data) {
            *reason = "out of memory";
            return false;
        }
        if (length > 0) std::memcpy(data->get(), held.bytes.data(), length);
        *size = length;
        return true;
    }
    OpenEntry open;
    if (!open_entry(image, &open, reason)) return false;
    const auto length = static_cast<size_t>(std::min<uint64_t>(open.size, most));
    data->reset(g_try_malloc(length > 0 ? length : 1));
    if (!*data) {
        *reason = "out of memory";
        return false;
    }
    const zip_int64_t got = zip_fread(open.file.get(), data->get(), length);
    if (got < 0 || static_cast<uint64_t>(got) != length) {
        *reason = got < 0 ? zip_file_strerror(open.file.get()) : "the entry is shorter than its size";
        return false;
    }
    // Read on to the end of a whole entry: only there does libzip compare
    // the checksum, and find data longer than the directory says.
    char past_end = 0;
    if (length == open.size) {
        const zip_int64_t more = zip_fread(open.file.get(), &past_end, 1);
        if (more != 0) {
            *reason = more < 0 ? zip_file_strerror(open.file.get()) : "the entry is longer than its size";
            return false;
        }
    }
    *size = length;
    return true;
}

VipsSourcePtr open_vips_source(const ImageSource& image, std::string* reason, size_t most) {
    if (!image.in_archive()) {
        return open_vips_file(image.path, reason);
    }
    if (image.held && image.held->spilled()) {
        // Opened through a file of ours, so libvips' text never names the spill file.
        File file;
        const SystemError opened = open_file(image.held->spill_path, FileAccess::read, &file);
        if (opened.failed()) {
            *reason = system_reason(opened);
            return nullptr;
        }
        return vips_source_over_file(std::move(file), reason);
    }
    if (image.held) {
        // Read where it is held; the source keeps the entry while it lives.
        const std::vector<unsigned char>& bytes = image.held->bytes;
        VipsSourcePtr source(vips_source_new_from_memory(bytes.data(), std::min(bytes.size(), most)));
        if (!source) {
            *reason = take_vips_error();
            return nullptr;
        }
        g_object_set_data_full(G_OBJECT(source.get()), "pageplan-held-entry",
                               new std::shared_ptr<const HeldEntry>(image.held), release_held);
        return source;
    }
    GBuffer data;
    size_t size = 0;
    if (!read_source_bytes(image, &data, &size, reason, most)) return nullptr;
    // The blob takes the bytes: libvips frees them when the last image made
    // from them goes.
    VipsBlob* blob = vips_blob_new(free_blob_bytes, data.release(), size);
    VipsSourcePtr source(vips_source_new_from_blob(blob));
    vips_area_unref(VIPS_AREA(blob));
    if (!source) *reason = take_vips_error();
    return source;
}

Status probe_source(const ImageSource& image, ImageInfo* info) {
    if (!image.in_archive()) return probe_image_file(image.path, info);
    if (image.held && image.held->spilled()) return probe_image_file(image.held->spill_path, info);
    if (image.held) return image_probe_memory(image.held->bytes.data(), image.held->bytes.size(), info);
    *info = ImageInfo{IMAGE_FORMAT_UNKNOWN, 0, 0};
    OpenEntry open;
    std::string reason;
    if (!open_entry(image, &open, &reason)) return STATUS_IO_ERROR;
    // Measured in memory, from as many of its first bytes as a header takes:
    // all of them only where the header goes further.
    std::vector<unsigned char> bytes;
    Status status = STATUS_IO_ERROR;
    for (const size_t most : {kHeaderBytes, SIZE_MAX}) {
        const bool read = read_entry_on(open, most, &bytes);
        status = image_probe_memory(bytes.data(), bytes.size(), info);
        // Damage only matters where the header needed the bytes it hid.
        if (status != STATUS_OK && !read) return STATUS_IO_ERROR;
        if (status == STATUS_OK || bytes.size() == open.size) break;
    }
    return status;
}

bool read_header_facts(const ImageSource& image, SourceSize* size, std::string* reason) {
    if (size->format == IMAGE_FORMAT_BMP) {
        GBuffer start;
        size_t length = 0;
        if (!read_source_bytes(image, &start, &length, reason, kBmpCodingBytes)) return false;
        size->interlaced = bmp_is_run_length(static_cast<const uint8_t*>(start.get()), length);
        return true;
    }
    if (size->format != IMAGE_FORMAT_JPEG && size->format != IMAGE_FORMAT_PNG) return true;
    VipsImagePtr header;
    for (const size_t most : {kHeaderBytes, SIZE_MAX}) {
        const VipsSourcePtr source = open_vips_source(image, reason, most);
        if (!source) return false;
        Decoded opened = decode_image(source.get(), DecodeOptions{});
        if (opened.image) {
            header = std::move(opened.image);
            break;
        }
        *reason = opened.reason;
        if (!image.in_archive() || most == SIZE_MAX) return false;
    }
    int interlaced = 0;
    if (vips_image_get_typeof(header.get(), "interlaced") != 0 &&
        vips_image_get_int(header.get(), "interlaced", &interlaced) == 0) {
        size->interlaced = interlaced != 0;
    }
    if (size->format == IMAGE_FORMAT_JPEG) {
        const int value = vips_image_get_orientation(header.get());
        if (value >= 1 && value <= 8) size->orientation = static_cast<uint8_t>(value);
    }
    return true;
}

}  // namespace render
