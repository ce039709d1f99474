// Where drawn pages go: a PDF with one A4 sheet per page, or a folder of PNG
// files. Everything is written under temporary names and renamed only once
// every page is in; a sink dropped before that removes what it wrote.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "render/draw.h"

namespace render {

struct OutputOptions {
    std::string path;
    size_t page_count = 0;
    uint32_t page_width = 0;
    uint32_t tallest_page = 0;
    bool lossless = false;  // PDF pages without JPEG compression
    mode_t file_mode = 0644;
};

class PageSink {
public:
    virtual ~PageSink() = default;
    // Writes the next page. On failure `error` holds the whole error line.
    virtual bool add_page(const PageImage& page, std::string* error) = 0;
    // Gives the output its final name(s) once every page is in.
    virtual bool commit(std::string* error) = 0;
};

// Writes `size` bytes as the file `path`: under a temporary name beside it,
// given `mode`, put on disk and renamed over `path` only once complete. On
// failure nothing is left and `reason` holds the system's words.
bool write_file_whole(const std::string& path, const void* data, size_t size, mode_t mode, std::string* reason);

// True when the output path names a PDF (it ends in ".pdf", any case).
bool is_pdf_path(const std::string& path);

// A PDF sink for a path ending in ".pdf", else a PNG folder sink. Null on
// failure, with the error line in `error`; nothing is left behind then.
std::unique_ptr<PageSink> open_output(const OutputOptions& options, std::string* error);

}  // namespace render
