// pageplan-render: draws the pages of a page plan from the images it was
// made for, into a PDF or a folder of PNG files.
//
// The driver: options, reading and checking the plan, the page loop and the
// one error line a failed run prints.
#include <fcntl.h>
#include <malloc.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <exception>
#include <new>
#include <string>
#include <vector>

#include "cli/cli.h"
#include "paginate/paginate.h"
#include "probe/probe.h"
#include "render/draw.h"
#include "render/output.h"
#include "render/plan.h"
#include "render/vips_image.h"

namespace {

constexpr const char* kFallbackProgramName = "pageplan-render";

void print_usage(const char* program) {
    std::fprintf(stderr,
                 "Usage: %s [--width PIXELS] [--plan FILE] [--lossless] --output OUT IMAGE [IMAGE ...]\n\n"
                 "Draws the pages of a pageplan page plan from the images it was made for, given in\n"
                 "the same order and at the same width. The plan is read from FILE, or from standard\n"
                 "input when FILE is absent or \"-\". OUT ending in .pdf gives a PDF with one A4 page\n"
                 "per planned page, JPEG-compressed unless --lossless; any other OUT is a folder that\n"
                 "receives page-001.png, page-002.png, ...\n",
                 program);
}

struct Options {
    uint32_t width = DEFAULT_PAGE_WIDTH;
    std::string plan_path;  // empty or "-": standard input
    bool plan_given = false;
    std::string output;  // empty: not given
    bool lossless = false;
    int first_image = 0;
};

enum class Parsed { run, help, usage_error };

Parsed usage_error(const char* program, const std::string& reason) {
    std::fprintf(stderr, "%s\n", reason.c_str());
    print_usage(program);
    return Parsed::usage_error;
}

// Options come before the first image, as with pageplan; the last of a
// repeated option wins. Anything else starting with '-' is refused, so a
// mistyped option is not taken for an image.
Parsed parse_options(int argc, char** argv, const char* program, Options* options) {
    int i = 1;
    for (; i < argc; ++i) {
        const std::string argument = argv[i];
        if (argument == "--help" || argument == "-h") {
            print_usage(program);
            return Parsed::help;
        }
        if (argument == "--lossless") {
            options->lossless = true;
            continue;
        }
        if (argument == "--width" || argument == "--plan" || argument == "--output") {
            if (i + 1 >= argc) {
                return usage_error(program,
                                   argument == "--width" ? "Invalid --width value" : "Missing value for " + argument);
            }
            const char* value = argv[++i];
            if (argument == "--width") {
                if (!cli_parse_page_width(value, &options->width)) return usage_error(program, "Invalid --width value");
            } else if (argument == "--plan") {
                options->plan_path = value;
                options->plan_given = true;
            } else {
                options->output = value;
            }
            continue;
        }
        if (!argument.empty() && argument[0] == '-') return usage_error(program, "Unknown option " + argument);
        break;
    }
    if (options->output.empty()) return usage_error(program, "Missing --output");
    if (i >= argc) return usage_error(program, "No image given");
    options->first_image = i;
    return Parsed::run;
}

bool read_all(int fd, std::string* text) {
    char buffer[65536];
    for (;;) {
        const ssize_t got = read(fd, buffer, sizeof buffer);
        if (got < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        if (got == 0) return true;
        text->append(buffer, static_cast<size_t>(got));
    }
}

bool read_plan_text(const Options& options, std::string* text, std::string* error) {
    const bool from_stdin = options.plan_path.empty() || options.plan_path == "-";
    if (from_stdin) {
        // Waiting for a plan typed by hand is never what was meant.
        if (!options.plan_given && isatty(STDIN_FILENO)) {
            *error = "Cannot read plan: standard input is a terminal (pipe a plan in or give --plan FILE)";
            return false;
        }
        if (!read_all(STDIN_FILENO, text)) {
            *error = std::string("Cannot read plan: ") + std::strerror(errno);
            return false;
        }
        return true;
    }
    const int fd = open(options.plan_path.c_str(), O_RDONLY | O_CLOEXEC);
    const bool ok = fd >= 0 && read_all(fd, text);
    const int saved = errno;
    if (fd >= 0) close(fd);
    if (!ok) *error = "Cannot read plan " + options.plan_path + ": " + std::strerror(saved);
    return ok;
}

// "\rpage N of TOTAL" on a terminal once the work has run for half a second,
// so quick runs stay silent; cleared before anything else is printed.
class Progress {
public:
    explicit Progress(size_t total) : enabled_(isatty(STDERR_FILENO) == 1), total_(total) {}
    ~Progress() { clear(); }

    void page_done(size_t done) {
        if (!enabled_) return;
        if (!shown_ && std::chrono::steady_clock::now() - start_ < std::chrono::milliseconds(500)) return;
        width_ = std::fprintf(stderr, "\rpage %zu of %zu", done, total_) - 1;
        std::fflush(stderr);
        shown_ = true;
    }

    void clear() {
        if (!shown_) return;
        std::fprintf(stderr, "\r%*s\r", width_, "");
        std::fflush(stderr);
        shown_ = false;
    }

private:
    bool enabled_;
    size_t total_;
    bool shown_ = false;
    int width_ = 0;
    std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
};

// Everything after the options; the error line goes to `error`.
bool render(const Options& options, int argc, char** argv, mode_t file_mode, std::string* error) {
    std::string text;
    if (!read_plan_text(options, &text, error)) return false;
    render::Plan plan;
    std::string reason;
    if (!render::parse_plan(text, &plan, &reason)) {
        *error = "Cannot parse plan: " + reason;
        return false;
    }
    text = std::string();

    std::vector<std::string> paths(argv + options.first_image, argv + argc);
    PageLayout layout;
    page_layout_for_width(&layout, options.width);
    if (!render::check_plan(plan, layout, paths.size(), &reason)) {
        *error = "Cannot use plan: " + reason;
        return false;
    }
    std::vector<render::SourceSize> sizes;
    sizes.reserve(paths.size());
    for (const std::string& path : paths) {
        ImageInfo info{};
        const Status status = image_probe_file(path.c_str(), &info);
        if (status != STATUS_OK) {
            *error = "Cannot import " + path + ": " + status_message(status);
            return false;
        }
        sizes.push_back({info.width, info.height});
    }
    if (!render::check_plan_sources(plan, sizes, &reason)) {
        *error = "Cannot use plan: " + reason;
        return false;
    }

    render::PageDrawer drawer(plan, paths, sizes, options.width);
    if (!drawer.check_page_sizes(error)) return false;

    render::OutputOptions output;
    output.path = options.output;
    output.page_count = plan.pages.size();
    output.page_width = options.width;
    for (const render::Page& page : plan.pages) output.tallest_page = std::max(output.tallest_page, page.height);
    output.lossless = options.lossless;
    output.file_mode = file_mode;
    const std::unique_ptr<render::PageSink> sink = render::open_output(output, error);
    if (!sink) return false;

    Progress progress(plan.pages.size());
    render::PageImage page;
    for (size_t p = 0; p < plan.pages.size(); ++p) {
        if (!drawer.draw(p, &page, error) || !sink->add_page(page, error)) {
            progress.clear();
            return false;
        }
        progress.page_done(p + 1);
    }
    progress.clear();
    return sink->commit(error);
}

// libvips reports through its error buffer, which becomes the error line;
// its warnings (a loader's complaints, say) would be extra lines.
void ignore_log(const gchar*, GLogLevelFlags, const gchar*, gpointer) {}

int run(int argc, char** argv) {
    const char* program = argc > 0 && argv[0][0] != '\0' ? argv[0] : kFallbackProgramName;
    Options options;
    switch (parse_options(argc, argv, program, &options)) {
        case Parsed::help:
            return 0;
        case Parsed::usage_error:
            return 1;
        case Parsed::run:
            break;
    }

#ifdef __GLIBC__
    // Every libvips worker thread would get a malloc arena of its own, each
    // keeping buffers of a page's size: with two arenas a 98-page PDF run
    // peaked some 35 MB lower (105 MB against 140 MB), no slower.
    mallopt(M_ARENA_MAX, 2);
#endif
    // Read before libvips starts its threads: umask can only be read by setting it.
    const mode_t mask = umask(0);
    umask(mask);
    const mode_t file_mode = 0666 & ~mask;

    g_log_set_handler("VIPS", static_cast<GLogLevelFlags>(G_LOG_LEVEL_WARNING | G_LOG_LEVEL_MESSAGE |
                                                          G_LOG_LEVEL_INFO | G_LOG_LEVEL_DEBUG),
                      ignore_log, nullptr);
    if (VIPS_INIT(program) != 0) {
        std::fprintf(stderr, "Cannot start libvips: %s\n", render::take_vips_error().c_str());
        return 1;
    }
    // Every operation runs once: a cache would only hold sources open.
    vips_cache_set_max(0);

    std::string error;
    bool ok = false;
    try {
        ok = render(options, argc, argv, file_mode, &error);
    } catch (const std::bad_alloc&) {
        error = "Cannot render: out of memory";
    } catch (const std::exception& exception) {
        error = std::string("Cannot render: ") + exception.what();
    }
    vips_shutdown();
    if (!ok) std::fprintf(stderr, "%s\n", error.c_str());
    return ok ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    try {
        return run(argc, argv);
    } catch (...) {
        std::fputs("Cannot render: unexpected error\n", stderr);
        return 1;
    }
}
