// The libraries open files by path on POSIX, where a path is its bytes.
#include "render/platform/libraries.h"

#include <cstdio>

#include "render/decode/decode.h"

namespace render {

zip_t* open_zip(const std::string& path, int flags, zip_error_t* error, SystemError*) {
    int code = 0;
    zip_t* archive = zip_open(path.c_str(), flags, &code);
    // Taken at once: for a system error it keeps errno, which the open set.
    if (archive == nullptr) zip_error_init_with_code(error, code);
    return archive;
}

int open_archive_reader(struct archive* reader, const std::string& path, SystemError*) {
    return archive_read_open_filename(reader, path.c_str(), 64 * 1024);
}

// libzip's "NAME.XXXXXX", made by mkstemp.
size_t zip_temporary_suffix_length() { return 6; }

VipsSourcePtr open_vips_file(const std::string& path, std::string* reason) {
    VipsSourcePtr source(vips_source_new_from_file(path.c_str()));
    if (!source) *reason = take_vips_error();
    return source;
}

// Opened by its bytes, as the decoders open it: the core's own opening
// takes UTF-8 names alone, and a file named otherwise is still a file here.
Status probe_image_file(const std::string& path, ImageInfo* info) {
    if (path.empty() || info == nullptr) return STATUS_INVALID_ARGUMENT;
    *info = ImageInfo{IMAGE_FORMAT_UNKNOWN, 0, 0};
    std::FILE* stream = std::fopen(path.c_str(), "rb");
    if (stream == nullptr) return STATUS_NOT_FOUND;
    // A buffer of the usual block size on the stack, as the core's own
    // opening gives: no status query and no heap block for every file.
    char buffer[4096];
    std::setvbuf(stream, buffer, _IOFBF, sizeof buffer);
    const Status status = image_probe_stream(stream, info);
    std::fclose(stream);
    return status;
}

}  // namespace render
