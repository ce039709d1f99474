#include "render/output.h"

#include <cairo-pdf.h>
#include <cairo.h>
#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>
#include <vector>

#include "render/vips_image.h"

namespace render {
namespace {

// A4 in PostScript points.
constexpr double kSheetWidth = 595.276;
constexpr double kSheetHeight = 841.89;
constexpr int kJpegQuality = 90;
constexpr int kPngLevel = 1;
// cairo's image surfaces are at most this many pixels on a side.
constexpr uint32_t kCairoLargestSide = 32767;

std::string write_error(const std::string& path, const std::string& reason) {
    return "Cannot write " + path + ": " + reason;
}

// The folder a path's file lives in: "a/b.pdf" gives "a", "b.pdf" gives ".".
std::string folder_of(const std::string& path) {
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

std::string file_name_of(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Creates a fresh file named `prefix` plus six random characters; returns
// its descriptor and sets `path`, or -1 with errno set.
int make_temp_file(const std::string& prefix, std::string* path) {
    std::string pattern = prefix + "XXXXXX";
    const int fd = mkostemp(pattern.data(), O_CLOEXEC);
    if (fd >= 0) *path = pattern;
    return fd;
}

bool write_all(int fd, const void* data, size_t size) {
    const auto* bytes = static_cast<const unsigned char*>(data);
    while (size > 0) {
        const ssize_t wrote = write(fd, bytes, size);
        if (wrote < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        bytes += wrote;
        size -= static_cast<size_t>(wrote);
    }
    return true;
}

// Gives a finished temporary file the permissions of a plain new file (mkstemp
// makes it private), puts it on disk and closes it. Returns 0 or an errno.
int finish_file(int fd, mode_t mode) {
    int error = 0;
    if (fchmod(fd, mode) != 0 || fsync(fd) != 0) error = errno;
    if (close(fd) != 0 && error == 0) error = errno;
    return error;
}

}  // namespace

bool write_file_whole(const std::string& path, const void* data, size_t size, mode_t mode, std::string* reason) {
    std::string temp_path;
    const int fd = make_temp_file(folder_of(path) + "/." + file_name_of(path) + ".", &temp_path);
    if (fd < 0) {
        *reason = std::strerror(errno);
        return false;
    }
    int failed = write_all(fd, data, size) ? 0 : errno;
    const int finished = finish_file(fd, mode);
    if (failed == 0) failed = finished;
    if (failed == 0 && rename(temp_path.c_str(), path.c_str()) != 0) failed = errno;
    if (failed != 0) {
        unlink(temp_path.c_str());
        *reason = std::strerror(failed);
        return false;
    }
    return true;
}

namespace {

struct CairoSurfaceDestroy {
    void operator()(cairo_surface_t* surface) const noexcept { cairo_surface_destroy(surface); }
};
using CairoSurfacePtr = std::unique_ptr<cairo_surface_t, CairoSurfaceDestroy>;
struct CairoDestroy {
    void operator()(cairo_t* cr) const noexcept { cairo_destroy(cr); }
};
using CairoPtr = std::unique_ptr<cairo_t, CairoDestroy>;

// A view of the page's pixels for libvips' encoders; the page must outlive it.
VipsImagePtr page_as_vips_image(const PageImage& page) {
    return VipsImagePtr(vips_image_new_from_memory(page.pixels.data(), page.pixels.size(),
                                                   static_cast<int>(page.width), static_cast<int>(page.height), 3,
                                                   VIPS_FORMAT_UCHAR));
}

class PdfSink final : public PageSink {
public:
    explicit PdfSink(OutputOptions options) : options_(std::move(options)) {}

    ~PdfSink() override {
        // Destroying an unfinished surface still writes its ending, into the
        // temporary file that goes next.
        pdf_.reset();
        if (fd_ >= 0) close(fd_);
        if (!committed_ && !temp_path_.empty()) unlink(temp_path_.c_str());
    }

    bool open(std::string* error) {
        if (options_.page_width > kCairoLargestSide || options_.tallest_page > kCairoLargestSide) {
            char reason[160];
            std::snprintf(reason, sizeof reason,
                          "pages of %" PRIu32 " x %" PRIu32 " pixels are larger than a PDF page image can be (%" PRIu32
                          " pixels a side)",
                          options_.page_width, options_.tallest_page, kCairoLargestSide);
            *error = write_error(options_.path, reason);
            return false;
        }
        const std::string prefix = folder_of(options_.path) + "/." + file_name_of(options_.path) + ".";
        fd_ = make_temp_file(prefix, &temp_path_);
        if (fd_ < 0) {
            *error = write_error(options_.path, std::strerror(errno));
            return false;
        }
        pdf_.reset(cairo_pdf_surface_create_for_stream(write_chunk, this, kSheetWidth, kSheetHeight));
        if (cairo_surface_status(pdf_.get()) != CAIRO_STATUS_SUCCESS) return fail(error);
        cairo_pdf_surface_set_metadata(pdf_.get(), CAIRO_PDF_METADATA_CREATOR, "pageplan-render");
        return true;
    }

    bool add_page(const PageImage& page, std::string* error) override {
        const auto width = static_cast<int>(page.width);
        const auto height = static_cast<int>(page.height);
        const CairoSurfacePtr image(cairo_image_surface_create(CAIRO_FORMAT_RGB24, width, height));
        if (cairo_surface_status(image.get()) != CAIRO_STATUS_SUCCESS) {
            *error = write_error(options_.path, cairo_status_to_string(cairo_surface_status(image.get())));
            return false;
        }
        copy_pixels(page, image.get());
        if (!options_.lossless && !attach_jpeg(page, image.get(), error)) return false;

        // The page fills the sheet's width from the top. A page taller than
        // the sheet (the planner allows 120 % of the ideal height) is scaled
        // down further and centred, so none of it is cut off; rounding the
        // ideal height to whole rows overruns by less than a row, which stays.
        double scale = kSheetWidth / page.width;
        double left = 0;
        if (page.height * scale > kSheetHeight + scale / 2) {
            scale = kSheetHeight / page.height;
            left = (kSheetWidth - page.width * scale) / 2;
        }
        const CairoPtr cr(cairo_create(pdf_.get()));
        cairo_translate(cr.get(), left, 0);
        cairo_scale(cr.get(), scale, scale);
        cairo_set_source_surface(cr.get(), image.get(), 0, 0);
        cairo_paint(cr.get());
        if (cairo_status(cr.get()) != CAIRO_STATUS_SUCCESS) {
            *error = write_error(options_.path, cairo_status_to_string(cairo_status(cr.get())));
            return false;
        }
        // The page and its image are written out here.
        cairo_surface_show_page(pdf_.get());
        if (cairo_surface_status(pdf_.get()) != CAIRO_STATUS_SUCCESS || write_errno_ != 0) return fail(error);
        return true;
    }

    bool commit(std::string* error) override {
        cairo_surface_finish(pdf_.get());
        if (cairo_surface_status(pdf_.get()) != CAIRO_STATUS_SUCCESS || write_errno_ != 0) return fail(error);
        pdf_.reset();
        const int finished = finish_file(fd_, options_.file_mode);
        fd_ = -1;
        if (finished != 0) {
            *error = write_error(options_.path, std::strerror(finished));
            return false;
        }
        if (rename(temp_path_.c_str(), options_.path.c_str()) != 0) {
            *error = write_error(options_.path, std::strerror(errno));
            return false;
        }
        committed_ = true;
        return true;
    }

private:
    static cairo_status_t write_chunk(void* closure, const unsigned char* data, unsigned int length) {
        auto* sink = static_cast<PdfSink*>(closure);
        if (sink->write_errno_ != 0) return CAIRO_STATUS_WRITE_ERROR;
        if (!write_all(sink->fd_, data, length)) {
            sink->write_errno_ = errno;
            return CAIRO_STATUS_WRITE_ERROR;
        }
        return CAIRO_STATUS_SUCCESS;
    }

    // The reason the PDF surface stopped: the system's, when a write failed.
    bool fail(std::string* error) const {
        const char* reason = write_errno_ != 0 ? std::strerror(write_errno_)
                                               : cairo_status_to_string(cairo_surface_status(pdf_.get()));
        *error = write_error(options_.path, reason);
        return false;
    }

    // cairo's RGB24 pixels are 32-bit words, 0xXXRRGGBB.
    static void copy_pixels(const PageImage& page, cairo_surface_t* image) {
        cairo_surface_flush(image);
        unsigned char* data = cairo_image_surface_get_data(image);
        const auto stride = static_cast<size_t>(cairo_image_surface_get_stride(image));
        const uint8_t* from = page.pixels.data();
        for (uint32_t y = 0; y < page.height; ++y) {
            auto* row = reinterpret_cast<uint32_t*>(data + stride * y);
            for (uint32_t x = 0; x < page.width; ++x, from += 3) {
                row[x] = 0xFF000000u | uint32_t{from[0]} << 16 | uint32_t{from[1]} << 8 | from[2];
            }
        }
        cairo_surface_mark_dirty(image);
    }

    // cairo embeds the JPEG stream attached to a surface as it is, in place
    // of its own lossless copy of the pixels.
    bool attach_jpeg(const PageImage& page, cairo_surface_t* image, std::string* error) const {
        const VipsImagePtr view = page_as_vips_image(page);
        void* jpeg = nullptr;
        size_t length = 0;
        if (!view || vips_jpegsave_buffer(view.get(), &jpeg, &length, "Q", kJpegQuality, "strip", TRUE, nullptr) != 0) {
            *error = write_error(options_.path, take_vips_error());
            return false;
        }
        // On failure cairo does not take the buffer.
        const cairo_status_t status =
            cairo_surface_set_mime_data(image, CAIRO_MIME_TYPE_JPEG, static_cast<const unsigned char*>(jpeg), length,
                                        g_free, jpeg);
        if (status != CAIRO_STATUS_SUCCESS) {
            g_free(jpeg);
            *error = write_error(options_.path, cairo_status_to_string(status));
            return false;
        }
        return true;
    }

    OutputOptions options_;
    std::string temp_path_;
    int fd_ = -1;
    int write_errno_ = 0;
    CairoSurfacePtr pdf_;
    bool committed_ = false;
};

class PngFolderSink final : public PageSink {
public:
    explicit PngFolderSink(OutputOptions options) : options_(std::move(options)) {
        folder_ = options_.path;
        while (folder_.size() > 1 && folder_.back() == '/') folder_.pop_back();
        size_t count = options_.page_count;
        digits_ = 0;
        do {
            ++digits_;
            count /= 10;
        } while (count != 0);
        digits_ = std::max(digits_, 3);
    }

    ~PngFolderSink() override {
        if (committed_) return;
        for (size_t i = 0; i < pages_.size(); ++i) {
            // Pages already renamed by a commit that then failed go too: a
            // mix of this run's pages and older ones would mislead.
            unlink(i < renamed_ ? pages_[i].final_path.c_str() : pages_[i].temp_path.c_str());
        }
        if (created_) rmdir(folder_.c_str());
    }

    bool open(std::string* error) {
        struct stat info {};
        if (stat(folder_.c_str(), &info) == 0) {
            if (!S_ISDIR(info.st_mode)) {
                *error = write_error(options_.path, std::strerror(ENOTDIR));
                return false;
            }
        } else if (errno != ENOENT || mkdir(folder_.c_str(), 0777) != 0) {
            *error = write_error(options_.path, std::strerror(errno));
            return false;
        } else {
            created_ = true;
        }
        // Found now rather than after the first page is drawn.
        if (access(folder_.c_str(), W_OK | X_OK) != 0) {
            *error = write_error(options_.path, std::strerror(errno));
            return false;
        }
        return true;
    }

    bool add_page(const PageImage& page, std::string* error) override {
        char name[48];
        std::snprintf(name, sizeof name, "page-%0*zu.png", digits_, pages_.size() + 1);
        PageFile file{folder_ + "/" + name, ""};

        const VipsImagePtr view = page_as_vips_image(page);
        void* png = nullptr;
        size_t length = 0;
        // zlib level 1 with the "up" filter, against libvips' level 6 and no
        // filter: 300 pages of 1440 x 2024 were written in 44.5 s instead of
        // 92.9 s and took 1022 MB instead of 1125 MB, as neighbouring rows of
        // drawn pages are alike.
        if (!view || vips_pngsave_buffer(view.get(), &png, &length, "compression", kPngLevel, "filter",
                                         VIPS_FOREIGN_PNG_FILTER_UP, nullptr) != 0) {
            *error = write_error(options_.path, take_vips_error());
            return false;
        }
        const GBuffer encoded(png);
        const int fd = make_temp_file(folder_ + "/." + name + ".", &file.temp_path);
        if (fd < 0) {
            *error = write_error(options_.path, std::strerror(errno));
            return false;
        }
        pages_.push_back(file);
        int failed = write_all(fd, encoded.get(), length) ? 0 : errno;
        const int finished = finish_file(fd, options_.file_mode);
        if (failed == 0) failed = finished;
        if (failed != 0) {
            *error = write_error(options_.path, std::strerror(failed));
            return false;
        }
        return true;
    }

    bool commit(std::string* error) override {
        for (; renamed_ < pages_.size(); ++renamed_) {
            if (rename(pages_[renamed_].temp_path.c_str(), pages_[renamed_].final_path.c_str()) != 0) {
                *error = write_error(options_.path, std::strerror(errno));
                return false;
            }
        }
        committed_ = true;
        return true;
    }

private:
    struct PageFile {
        std::string final_path;
        std::string temp_path;
    };

    OutputOptions options_;
    std::string folder_;
    int digits_;
    bool created_ = false;
    bool committed_ = false;
    std::vector<PageFile> pages_;
    size_t renamed_ = 0;
};

}  // namespace

bool is_pdf_path(const std::string& path) {
    return path.size() >= 4 && strcasecmp(path.c_str() + path.size() - 4, ".pdf") == 0;
}

std::unique_ptr<PageSink> open_output(const OutputOptions& options, std::string* error) {
    if (is_pdf_path(options.path)) {
        auto sink = std::make_unique<PdfSink>(options);
        if (!sink->open(error)) return nullptr;
        return sink;
    }
    auto sink = std::make_unique<PngFolderSink>(options);
    if (!sink->open(error)) return nullptr;
    return sink;
}

}  // namespace render
