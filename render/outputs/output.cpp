#include "render/outputs/output.h"

#include "render/outputs/guard.h"
#include "render/outputs/page_files.h"
#include "render/outputs/sinks.h"

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <utility>
#include <vector>

#include "document/document.h"
#include "render/common/names.h"
#include "render/decode/decode.h"
#include "render/decode/vips_image.h"
#include "render/platform/paths.h"

namespace render {


Failure write_error(const std::string& path, std::string reason) {
    return fail(Stage::write_output, path, std::move(reason));
}

Failure exists_error(const std::string& path) {
    return write_error(path, "it exists (--force replaces it)");
}

SystemError finish_file(File* file, FileMode mode) {
    SystemError error = set_mode(*file, mode);
    if (!error.failed()) error = sync_file(*file);
    const SystemError closed = file->close();
    return error.failed() ? error : closed;
}

bool put_in_place(const OutputOptions& options, const std::string& temp_path, File* file, Failure* error) {
    const SystemError finished = finish_file(file, options.file_mode);
    if (finished.failed()) {
        *error = write_error(options.path, system_reason(finished));
        return false;
    }
    const SystemError renamed =
        rename_temporary(temp_path, options.path, options.replace ? Rename::replace : Rename::keep_existing);
    if (renamed.failed()) {
        *error = renamed.cause == SystemError::Cause::exists ? exists_error(options.path)
                                                             : write_error(options.path, system_reason(renamed));
        return false;
    }
    return true;
}

bool write_file_whole(const std::string& path, const void* data, size_t size, FileMode mode, bool replace,
                      std::string* reason) {
    std::string temp_path;
    File file;
    const SystemError created = create_temporary(temporary_prefix(path), &temp_path, &file);
    if (created.failed()) {
        *reason = system_reason(created);
        return false;
    }
    SystemError failed = write_all(file, data, size);
    const SystemError finished = finish_file(&file, mode);
    if (!failed.failed()) failed = finished;
    if (!failed.failed()) failed = rename_temporary(temp_path, path, replace ? Rename::replace : Rename::keep_existing);
    if (failed.failed()) {
        discard_temporary(temp_path);
        *reason = failed.cause == SystemError::Cause::exists ? "it exists (--force replaces it)" : system_reason(failed);
        return false;
    }
    return true;
}

bool check_output_is_free(const std::string& path, bool replace, Failure* error) {
    if (replace) return true;
    FileKind kind = FileKind::other;
    if (file_kind(path, Links::own, &kind).failed()) return true;  // nothing there, or the sink will say
    if (kind != FileKind::folder) {
        // A file at a folder output's name is the folder sink's to refuse.
        if (is_pdf_path(path) || is_cbz_path(path) || is_epub_path(path)) {
            *error = exists_error(path);
            return false;
        }
        return true;
    }
    std::vector<std::string> names;
    if (list_folder(path, &names).failed()) return true;
    for (const std::string& name : names) {
        if (is_page_file_name(name)) {
            *error = exists_error(path);
            return false;
        }
    }
    return true;
}

bool page_files_canvas(const OutputOptions& options, uint64_t largest, const char* limit, PageCanvas* canvas,
                       Failure* error) {
    *canvas = fit_canvas_to_screen(page_canvas(options.page_width, options.tallest_page, options.proportion_width,
                                               options.proportion_height),
                                   options.screen_width, options.screen_height);
    if (canvas->width <= largest && canvas->height <= largest) return true;
    char reason[200];
    std::snprintf(reason, sizeof reason,
                  "pages of %" PRIu64 " x %" PRIu64 " pixels are larger than %s (%" PRIu64 " pixels a side)",
                  canvas->width, canvas->height, limit, largest);
    *error = write_error(options.path, reason);
    return false;
}

PageCanvas fit_canvas_to_screen(PageCanvas canvas, uint32_t screen_width, uint32_t screen_height) {
    if (screen_width == 0 || screen_height == 0 || (canvas.width <= screen_width && canvas.height <= screen_height)) {
        return canvas;
    }
    // The side that overflows most sets the scale; the other is rounded to nearest.
    if (canvas.width * screen_height >= canvas.height * screen_width) {
        canvas.shown_width = screen_width;
        canvas.shown_height = std::max<uint64_t>(1, (2 * canvas.height * screen_width + canvas.width) / (2 * canvas.width));
    } else {
        canvas.shown_height = screen_height;
        canvas.shown_width = std::max<uint64_t>(1, (2 * canvas.width * screen_height + canvas.height) / (2 * canvas.height));
    }
    return canvas;
}

VipsImagePtr page_as_vips_image(const PageImage& page, PageCanvas canvas) {
    VipsImagePtr view(vips_image_new_from_memory(page.pixels.data(), page.pixels.size(), static_cast<int>(page.width),
                                                 static_cast<int>(page.height), static_cast<int>(page.bands),
                                                 VIPS_FORMAT_UCHAR));
    if (!view) return view;
    // The sinks checked the canvas against their limits, all below INT_MAX.
    VipsImage* out = nullptr;
    if (canvas.width != page.width || canvas.height != page.height) {
        if (vips_embed(view.get(), &out, static_cast<int>((canvas.width - page.width) / 2), 0,
                       static_cast<int>(canvas.width), static_cast<int>(canvas.height), "extend", VIPS_EXTEND_WHITE,
                       nullptr) != 0) {
            return nullptr;
        }
        view.reset(out);
    }
    if (canvas.shown_width == 0) return view;
    // Lanczos 3, as the drawing reduces; libvips rounds each side to nearest,
    // which gives the shown size exactly.
    const double across = static_cast<double>(canvas.shown_width) / static_cast<double>(canvas.width);
    const double down = static_cast<double>(canvas.shown_height) / static_cast<double>(canvas.height);
    if (vips_resize(view.get(), &out, across, "vscale", down, "kernel", VIPS_KERNEL_LANCZOS3, nullptr) != 0) {
        return nullptr;
    }
    view.reset(out);
    if (static_cast<uint64_t>(vips_image_get_width(view.get())) == canvas.shown_width &&
        static_cast<uint64_t>(vips_image_get_height(view.get())) == canvas.shown_height) {
        return view;
    }
    if (vips_embed(view.get(), &out, 0, 0, static_cast<int>(canvas.shown_width), static_cast<int>(canvas.shown_height),
                   "extend", VIPS_EXTEND_WHITE, nullptr) != 0) {
        return nullptr;
    }
    return VipsImagePtr(out);
}

bool encode_jpeg_page(const PageImage& page, PageCanvas canvas, int quality, GBuffer* data, size_t* size,
                      std::string* reason) {
    const VipsImagePtr view = page_as_vips_image(page, canvas);
    void* jpeg = nullptr;
    if (!view || vips_jpegsave_buffer(view.get(), &jpeg, size, "Q", quality, "strip", TRUE, nullptr) != 0) {
        *reason = take_vips_error();
        return false;
    }
    data->reset(jpeg);
    return true;
}

namespace {

// PNG: zlib level 1 with the "up" filter, as small as level 6 with it for
// drawn pages, whose neighbouring rows are alike, and 3.7 times faster (see
// render/README.md).
constexpr int kPngLevel = 1;

}  // namespace

std::string xml_text(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (size_t at = 0; at < text.size();) {
        const char c = text[at];
        if (c == '\0') {  // no character XML allows
            ++at;
            continue;
        }
        const size_t length = utf8_sequence_length(text.c_str() + at);
        if (length == 0) {
            out += "\xEF\xBF\xBD";  // U+FFFD stands for a byte that is no character
            ++at;
            continue;
        }
        if (c == '&') {
            out += "&amp;";
        } else if (c == '<') {
            out += "&lt;";
        } else if (c == '>') {
            out += "&gt;";
        } else if (c == '"') {
            out += "&quot;";
        } else if (c == '\'') {
            out += "&apos;";
        } else if (length > 1 || static_cast<unsigned char>(c) >= 0x20 || c == '\t' || c == '\n' || c == '\r') {
            out.append(text, at, length);
        }
        at += length;
    }
    return out;
}

bool encode_png_page(const PageImage& page, PageCanvas canvas, GBuffer* data, size_t* size, std::string* reason) {
    const VipsImagePtr view = page_as_vips_image(page, canvas);
    void* png = nullptr;
    if (!view || vips_pngsave_buffer(view.get(), &png, size, "compression", kPngLevel, "filter",
                                     VIPS_FOREIGN_PNG_FILTER_UP, nullptr) != 0) {
        *reason = take_vips_error();
        return false;
    }
    data->reset(png);
    return true;
}

namespace {

class FolderSink final : public PageSink {
public:
    explicit FolderSink(OutputOptions options)
        : options_(std::move(options)), folder_(without_trailing_slashes(options_.path)) {}

    ~FolderSink() override {
        if (committed_) return;
        // Pages already renamed by a commit that then failed go too: a mix of
        // this run's pages and older ones would mislead.
        for (size_t i = 0; i < renamed_; ++i) discard_temporary(final_path(i));
        for (const std::string& path : temp_paths_) {
            if (!path.empty()) discard_temporary(path);
        }
        if (created_) {
            remove_folder(work_);
            untrack(work_);
        }
    }

    bool open(Failure* error) {
        const bool jpeg = options_.folder_format == FolderFormat::jpeg;
        if (!page_files_canvas(options_, jpeg ? kJpegLargestSide : vips_largest_side(),
                               jpeg ? "a JPEG page can be" : "libvips can make", &canvas_, error)) {
            return false;
        }
        FileKind kind = FileKind::other;
        const SystemError found = file_kind(folder_, Links::follow, &kind);
        if (!found.failed()) {
            if (kind != FileKind::folder) {
                *error = write_error(options_.path, std::strerror(ENOTDIR));
                return false;
            }
        } else if (found.cause != SystemError::Cause::missing) {
            *error = write_error(options_.path, system_reason(found));
            return false;
        } else {
            // A new folder is made hidden and takes its name only when every
            // page is in: a run that dies leaves nothing to mistake for pages.
            const SystemError made = create_temporary_folder(temporary_prefix(folder_), &work_);
            if (made.failed()) {
                *error = write_error(options_.path, system_reason(made));
                return false;
            }
            created_ = true;
        }
        if (!created_) work_ = folder_;
        if (!created_ && !find_earlier_pages(error)) return false;
        // Found now rather than after the first page is drawn.
        const SystemError writable = check_writable_folder(work_);
        if (writable.failed()) {
            *error = write_error(options_.path, system_reason(writable));
            return false;
        }
        temp_paths_.assign(options_.page_count, std::string());
        return true;
    }

    bool takes_jpeg_files() const override { return false; }

    // Each page is compressed and written to its temporary file on the thread
    // that drew it; only the renaming waits for the end.
    bool encode(size_t index, const PageImage& page, EncodedPage* encoded, Failure* error) override {
        GBuffer data;
        size_t length = 0;
        std::string reason;
        const bool encoded_page = options_.folder_format == FolderFormat::jpeg
                                      ? encode_jpeg_page(page, canvas_, options_.quality, &data, &length, &reason)
                                      : encode_png_page(page, canvas_, &data, &length, &reason);
        if (!encoded_page) {
            *error = write_error(options_.path, reason);
            return false;
        }
        std::string temp_path;
        File file;
        const SystemError created = create_temporary(temporary_prefix(final_path(index)), &temp_path, &file);
        if (created.failed()) {
            *error = write_error(options_.path, system_reason(created));
            return false;
        }
        {
            // Recorded at once, so that a failed run removes it.
            const std::lock_guard<std::mutex> lock(mutex_);
            temp_paths_[index] = temp_path;
        }
        SystemError failed = write_all(file, data.get(), length);
        const SystemError finished = finish_file(&file, options_.file_mode);
        if (!failed.failed()) failed = finished;
        if (failed.failed()) {
            *error = write_error(options_.path, system_reason(failed));
            return false;
        }
        encoded->kind = EncodedPage::Kind::file;
        encoded->path = std::move(temp_path);
        return true;
    }

    bool add_page(size_t index, EncodedPage* page, Failure* error) override {
        if (page->kind != EncodedPage::Kind::file) {
            *error = write_error(options_.path, "a page came without its file");
            return false;
        }
        added_ = index + 1;
        return true;
    }

    bool commit(Failure* error) override {
        const std::lock_guard<std::mutex> lock(mutex_);
        // Every name is checked before the first rename: a page name taken by
        // a folder or anything but a file would fail half way, with some of
        // the earlier pages replaced already.
        for (size_t i = renamed_; i < added_; ++i) {
            FileKind kind = FileKind::file;
            if (!file_kind(final_path(i), Links::own, &kind).failed() && kind != FileKind::file) {
                *error = write_error(options_.path, final_path(i) + " is not a file");
                return false;
            }
        }
        for (; renamed_ < added_; ++renamed_) {
            // Tracked until all are in: a signal now removes the new pages.
            const SystemError failed =
                rename_temporary(temp_paths_[renamed_], final_path(renamed_), Rename::replace_and_track);
            if (failed.failed()) {
                *error = write_error(options_.path, system_reason(failed));
                return false;
            }
            temp_paths_[renamed_].clear();
        }
        if (created_) {
            // Readable and searchable as a folder the user made would be.
            const FileMode mode = options_.file_mode | ((options_.file_mode & 0444) >> 2);
            SystemError renamed = set_mode(work_, mode);
            if (!renamed.failed()) renamed = rename_temporary(work_, folder_);
            if (renamed.failed()) {
                *error = write_error(options_.path, system_reason(renamed));
                return false;
            }
        }
        for (size_t i = 0; i < added_; ++i) untrack(final_path(i));
        if (created_) {
            untrack(work_);
            work_ = folder_;
        }
        // The earlier run's pages go only now that every new one is in, so a
        // failed run leaves them as they were and the two never mix.
        for (const std::string& name : earlier_pages_) {
            const size_t number = page_file_number(name);
            // Where case is no part of a name, the new page took an old one's
            // place whatever the old one's case.
            const bool overwritten = number >= 1 && number <= added_ && same_name(name, page_name(number - 1));
            if (!overwritten) remove_file(join_path(folder_, name));
        }
        committed_ = true;
        return true;
    }

private:
    // Page files of an earlier run in the folder: refused unless replacing.
    bool find_earlier_pages(Failure* error) {
        std::vector<std::string> names;
        const SystemError listed = list_folder(folder_, &names);
        if (listed.failed()) {
            *error = write_error(options_.path, system_reason(listed));
            return false;
        }
        for (const std::string& name : names) {
            if (is_page_file_name(name)) earlier_pages_.push_back(name);
        }
        if (!earlier_pages_.empty() && !options_.replace) {
            *error = exists_error(options_.path);
            return false;
        }
        return true;
    }

    std::string page_name(size_t index) const {
        return page_file_name(index, options_.page_count, options_.folder_format == FolderFormat::jpeg ? "jpg" : "png");
    }
    std::string final_path(size_t index) const { return join_path(work_, page_name(index)); }

    OutputOptions options_;
    PageCanvas canvas_;
    std::string folder_;
    std::string work_;  // where pages are written: the folder, or a hidden new one
    bool created_ = false;
    bool committed_ = false;
    std::mutex mutex_;
    std::vector<std::string> temp_paths_;  // per page, until renamed
    std::vector<std::string> earlier_pages_;
    size_t added_ = 0;
    size_t renamed_ = 0;
};

}  // namespace

std::unique_ptr<PageSink> open_folder_output(const OutputOptions& options, Failure* error) {
    auto sink = std::make_unique<FolderSink>(options);
    if (!sink->open(error)) return nullptr;
    return sink;
}

std::unique_ptr<PageSink> open_output(const OutputOptions& options, Failure* error) {
    if (is_pdf_path(options.path)) return open_pdf_output(options, error);
    if (is_cbz_path(options.path)) return open_cbz_output(options, error);
    if (is_epub_path(options.path)) return open_epub_output(options, error);
    return open_folder_output(options, error);
}

}  // namespace render
