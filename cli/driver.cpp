#include <cctype>
#include <cstdio>
#include <cstring>

#include "cli/cli.h"
#include "probe/probe.h"

namespace {

// Shown when the system started us without a program name: an empty argv
// reaches newer Linux kernels' programs as a single empty string.
constexpr const char* kFallbackProgramName = "pageplan";

void print_usage(const char* program) noexcept {
    std::fprintf(stderr,
                 "Usage: %s [--width PIXELS] IMAGE [IMAGE ...]\n\n"
                 "Probes multiple PNG/JPEG/GIF/BMP/WebP files and prints the A4 virtual-document\n"
                 "page plan as JSON. Pixel decoding and rendering are intentionally separate.\n",
                 program);
}


bool is_option(const char* argument, const char* word) noexcept { return std::strcmp(argument, word) == 0; }

// Probes every image in order and adds it; the first failure ends the import
// and later images are never opened.
bool import_images(VirtualDocument* document, int first, int argument_count, char** arguments) noexcept {
    for (int i = first; i < argument_count; ++i) {
        const char* path = arguments[i];
        ImageInfo info{};
        Status status = image_probe_file(path, &info);
        if (status != STATUS_OK) {
            std::fprintf(stderr, "Cannot import %s: %s\n", path, status_message(status));
            return false;
        }
        const SourceDescriptor descriptor{path, info.width, info.height};
        status = document_add_source(document, &descriptor, nullptr);
        if (status != STATUS_OK) {
            std::fprintf(stderr, "Cannot add %s: %s\n", path, status_message(status));
            return false;
        }
    }
    return true;
}

int run(uint32_t page_width, int first_image, int argument_count, char** arguments) noexcept {
    VirtualDocument* document = nullptr;
    Status status = document_create(&document);
    if (status != STATUS_OK) {
        std::fprintf(stderr, "Cannot create document: %s\n", status_message(status));
        return 1;
    }
    if (!import_images(document, first_image, argument_count, arguments)) {
        document_destroy(document);
        return 1;
    }

    PageLayout layout;
    page_layout_for_width(&layout, page_width);
    PagePlan plan{};
    status = document_paginate(document, &layout, &plan);
    if (status != STATUS_OK) {
        std::fprintf(stderr, "Cannot paginate document: %s\n", status_message(status));
        document_destroy(document);
        return 1;
    }

    print_page_plan(document, &plan);
    page_plan_free(&plan);
    document_destroy(document);

    // A plan that never reached its reader (a full disk, a closed pipe) is a
    // failed run, not a success.
    if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
        std::fprintf(stderr, "Cannot write page plan: %s\n", status_message(STATUS_IO_ERROR));
        return 1;
    }
    return 0;
}

}  // namespace

// Reads the text as a 32-bit strtoul in base 10 does: leading white space,
// one optional sign, digits and nothing after them; a magnitude above
// 4294967295 is out of range, a minus sign negates modulo 2^32. Written out
// because the platform's unsigned long may be wider than 32 bits.
bool cli_parse_page_width(const char* text, uint32_t* width) noexcept {
    const char* p = text;
    while (std::isspace(static_cast<unsigned char>(*p))) ++p;
    bool negative = false;
    if (*p == '+' || *p == '-') {
        negative = *p == '-';
        ++p;
    }
    if (*p < '0' || *p > '9') return false;
    uint64_t magnitude = 0;
    for (; *p >= '0' && *p <= '9'; ++p) {
        magnitude = magnitude * 10 + static_cast<uint64_t>(*p - '0');
        if (magnitude > UINT32_MAX) return false;
    }
    if (*p != '\0') return false;
    const auto value = static_cast<uint32_t>(negative ? (0 - magnitude) : magnitude);
    if (value == 0) return false;
    *width = value;
    return true;
}

int cli_main(int argument_count, char** arguments) noexcept {
    const char* program =
        argument_count > 0 && arguments[0][0] != '\0' ? arguments[0] : kFallbackProgramName;
    uint32_t page_width = DEFAULT_PAGE_WIDTH;
    int index = 1;

    if (argument_count <= index) {
        print_usage(program);
        return 1;
    }
    for (;;) {
        const char* argument = arguments[index];
        if (is_option(argument, "--help") || is_option(argument, "-h")) {
            print_usage(program);
            return 0;
        }
        if (!is_option(argument, "--width")) break;  // the first image ends the options
        if (index + 1 >= argument_count || !cli_parse_page_width(arguments[index + 1], &page_width)) {
            std::fputs("Invalid --width value\n", stderr);
            return 1;
        }
        index += 2;
        if (index >= argument_count) {
            print_usage(program);
            return 1;
        }
    }
    return run(page_width, index, argument_count, arguments);
}
