#include "render/program/job.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <set>

#include "cli/cli.h"
#include "document/document.h"
#include "render/common/names.h"
#include "render/drawing/pages.h"
#include "render/drawing/preview.h"
#include "render/drawing/workers.h"
#include "render/outputs/guard.h"
#include "render/outputs/volumes.h"
#include "render/platform/files.h"
#include "render/platform/process.h"
#include "render/program/book_info.h"
#include "render/program/budget.h"
#include "render/program/progress.h"

namespace render {
namespace {

bool analyse(const std::vector<ImageSource>& images, const std::vector<SourceSize>& sizes, unsigned jobs,
             DocumentFacts* facts, Failure* error) {
    Progress progress("reading image", images.size());
    const bool ok = analyse_images(
        images, sizes, jobs, [&](size_t done) { progress.done(done); }, facts, error);
    progress.clear();
    // The images decoded for the cuts are freed, but the heap keeps them
    // (see settle_process): the drawing's own decoding would come on top of
    // them, past the memory budget.
    release_free_memory();
    return ok;
}

// The part of the sheet pages are drawn on: in tenths of a millimetre for
// paper, less the margins; in pixels for a screen.
void printable_area(const Options& options, uint32_t* width, uint32_t* height) {
    const uint32_t margins = options.page.pixels ? 0 : 2 * options.margin;
    *width = options.page.width - margins;
    *height = options.page.height - margins;
}

// What the run has found so far, beyond its options.
struct Run {
    const Options& options;
    FileMode file_mode;
    uint64_t memory_limit;
    uint32_t width;
    unsigned threads = 1;  // as many of the jobs as the memory limit holds
    std::vector<ImageSource> images;
    std::vector<FolderSpan> folders;
    std::vector<SourceSize> sizes;
};

// A given plan's sources are the images with their spreads arranged as a
// planned run arranges them, so a printed plan draws again as printed. One
// with a source per image as given is pageplan's, which knows no spreads:
// unless --spreads says otherwise, its spreads are kept.
bool arrange_given_spreads(Run* run, uint64_t plan_sources, Failure* error) {
    const Options& options = run->options;
    const Spreads spreads = spreads_for(options);
    if (spreads == Spreads::keep) return true;
    if (!probe_images(run->images, &run->sizes, error)) return false;
    std::vector<ImageSource> images = run->images;
    std::vector<SourceSize> sizes = run->sizes;
    std::vector<FolderSpan> folders = run->folders;
    const bool changed = arrange_spreads(spreads, options.rtl, &images, &sizes, &folders);
    if (!changed || (!options.spreads && plan_sources == run->images.size())) return true;
    if (images.size() != run->images.size() && plan_sources != images.size()) {
        *error = fail(Stage::use_plan, "",
                      "sourceCount is " + std::to_string(plan_sources) + " but the " +
                          std::to_string(run->images.size()) + " images given make " + std::to_string(images.size()) +
                          " sources, their spreads split in halves (--spreads)");
        return false;
    }
    run->images = std::move(images);
    run->sizes = std::move(sizes);
    run->folders = std::move(folders);
    return true;
}

// A given plan, read and checked against the images and the width. Without
// --width, the width is the one the plan was made for.
bool load_plan(Run* run, PageLayout* layout, ParsedPlan* parsed, Failure* error) {
    const Options& options = run->options;
    const std::vector<ImageSource>& images = run->images;
    std::vector<SourceSize>* sizes = &run->sizes;
    std::string text;
    *error = read_plan_text(*options.plan_path, images.size(), &text);
    if (!error->ok()) return false;
    std::string reason;
    if (!parse_plan(text, parsed, &reason)) {
        *error = fail(Stage::parse_plan, "", reason);
        return false;
    }
    text = std::string();
    if (!arrange_given_spreads(run, parsed->source_count, error)) return false;
    // The sizes tell the width, once the plan names only sources there are.
    const PagePlan& plan = parsed->records.get();
    bool sources_exist = parsed->source_count == images.size();
    for (const PlannedPage& page : pages_of(plan)) {
        for (const PageSlice& slice : slices_of(plan, page)) {
            sources_exist = sources_exist && slice.source < images.size();
        }
    }
    uint32_t lowest = 0;
    uint32_t highest = 0;
    bool fits_a_width = false;
    if (sources_exist) {
        if (sizes->empty() && !probe_images(images, sizes, error)) return false;
        *sizes = sizes_for_plan(plan, std::move(*sizes));
        fits_a_width = plan_width_range(plan, *sizes, &lowest, &highest);
        if (fits_a_width && !options.width) run->width = std::clamp(run->width, lowest, highest);
    }
    // The renderer's own plans are cut for its sheet: pages as short as its
    // content planning allows, an image that is a page of its own as tall.
    ContentPlanning content;
    page_layouts(options, run->width, layout, &content);
    layout->min_page_height = std::min(layout->min_page_height, content.layout.min_page_height);
    layout->max_page_height = std::max(layout->max_page_height, content.rules.longest_whole_image);
    if (!check_plan(*parsed, *layout, images.size(), &reason) ||
        !check_plan_reading(plan, images.size(), &reason)) {
        *error = fail(Stage::use_plan, "", reason);
        return false;
    }
    if (sizes->empty() && !probe_images(images, sizes, error)) return false;
    if (!check_plan_sources(plan, *sizes, &reason)) {
        *error = fail(Stage::use_plan, "", reason);
        return false;
    }
    // Drawn at another width its images would be stretched.
    if (fits_a_width && (run->width < lowest || run->width > highest)) {
        const uint32_t fit = std::clamp(run->width, lowest, highest);
        *error = fail(Stage::use_plan, "",
                      "it was made for width " + std::to_string(fit) + ", not " + std::to_string(run->width));
        return false;
    }
    return true;
}

// The title, series, number and volume the outputs carry, and the reading
// direction.
void set_book_info(const Run& run, OutputOptions* output) {
    const Options& options = run.options;
    std::vector<std::string> names;
    for (const std::string& input : options.inputs) names.push_back(book_name(input));
    const BookInfo info = book_info(names, options.title);
    output->title = info.title;
    output->series = info.parts.series;
    output->number = info.parts.number;
    output->volume = info.parts.volume.value_or(0);
    output->rtl = options.rtl;
    output->modified = newest_modification(run.images);
}

bool draw_pages(const Run& run, const PagePlan& plan, const std::vector<std::pair<std::string, size_t>>& bookmarks,
                Failure* error) {
    const Options& options = run.options;
    OutputOptions output;
    output.path = options.output;
    output.page_count = plan.page_count;
    output.page_width = run.width;
    for (const PlannedPage& page : pages_of(plan)) output.tallest_page = std::max(output.tallest_page, page.height);
    output.lossless = options.lossless;
    if (options.device != nullptr) {
        output.screen_width = options.device->width;
        output.screen_height = options.device->height;
    }
    if (options.quality) {
        output.quality = *options.quality;
        output.pass_through = false;
    }
    output.file_mode = run.file_mode;
    output.replace = options.force;
    output.folder_format = options.format;
    output.bookmarks = bookmarks;
    set_sheet(options, &output);
    set_book_info(run, &output);
    std::vector<size_t> chapter_starts;
    for (const auto& bookmark : bookmarks) chapter_starts.push_back(bookmark.second);
    const std::unique_ptr<PageSink> sink =
        options.max_size ? open_volumes(output, *options.max_size, std::move(chapter_starts), error)
                         : open_output(output, error);
    if (!sink) return false;

    Progress progress("page", plan.page_count);
    if (!render_pages(plan, run.images, run.sizes, run.width, run.threads, sink.get(),
                      [&](size_t done) { progress.done(done); }, error, PageTone{options.grey, options.contrast})) {
        return false;
    }
    progress.clear();
    return sink->commit(error);
}

// What the run writes, told before any image is read: nothing it would
// replace without --force, and nothing that is one of its inputs, a folder
// of them, or lies among an input folder's images (where the next run would
// read it), told by file identity, so that other spellings of a path, links
// and, on Windows, names in another case are seen through.
bool check_outputs_apart_from_inputs(const Options& options, const std::vector<ImageSource>& images,
                                     Failure* error) {
    struct Written {
        const std::string& path;
        Stage stage;
    };
    std::vector<Written> written;
    if (!options.output.empty()) written.push_back({options.output, Stage::write_output});
    if (!options.preview.empty()) written.push_back({options.preview, Stage::write_preview});
    if (written.empty()) return true;
    // The inputs' files and archives, and the folders their images were
    // listed from (an image given by itself leaves its folder out: a book
    // beside it is the default).
    std::vector<FileId> files;
    std::vector<FileId> folders;
    std::set<std::string> folder_paths;
    const std::set<std::string> given(options.inputs.begin(), options.inputs.end());
    for (const ImageSource& image : images) {
        FileId id;
        if (!path_id(image.path, &id).failed()) files.push_back(id);
        if (!image.in_archive() && given.count(image.path) == 0) folder_paths.insert(folder_part(image.path));
    }
    for (const std::string& folder : folder_paths) {
        FileId id;
        if (!path_id(folder.empty() ? "." : folder, &id).failed()) folders.push_back(id);
    }
    const auto among = [](const std::vector<FileId>& ids, const FileId& id) {
        return std::find(ids.begin(), ids.end(), id) != ids.end();
    };
    for (const Written& out : written) {
        const std::string name = without_trailing_slashes(out.path);
        FileId id;
        const bool exists = !path_id(name, &id).failed();
        FileId parent;
        const std::string folder = folder_part(name);
        const bool has_parent = !path_id(folder.empty() ? "." : folder, &parent).failed();
        std::string reason;
        if (exists && among(files, id)) {
            reason = "it is one of the inputs";
        } else if (exists && among(folders, id)) {
            reason = "it is an input folder";
        } else if (has_parent && among(folders, parent)) {
            reason = "it would lie among the images of an input folder";
        }
        if (!reason.empty()) {
            *error = fail(out.stage, out.path, reason);
            return false;
        }
    }
    // Existing outputs, before the inputs are read (the sinks tell again as
    // they open, for one that appears meanwhile).
    if (!options.output.empty() && !check_output_is_free(options.output, options.force, error)) return false;
    FileKind kind = FileKind::other;
    if (!options.preview.empty() && !options.force && !file_kind(options.preview, Links::own, &kind).failed()) {
        *error = fail(Stage::write_preview, options.preview, "it exists (--force replaces it)");
        return false;
    }
    return true;
}

bool run_steps(Run* run, Failure* error) {
    const Options& options = run->options;
    const std::vector<ImageSource>& images = run->images;
    const std::vector<SourceSize>& sizes = run->sizes;
    // A RAR's or 7z's entries are held in memory up to a quarter of the
    // budget, the rest spilled to disk.
    EntryHolding holding;
    holding.memory_bytes = run->memory_limit / 4;
    // An image file larger than the whole budget could not be decoded in it;
    // a book's entries together may take 64 budgets of disk, no more.
    holding.entry_bytes_most = run->memory_limit;
    holding.all_bytes_most = run->memory_limit * 64;
    holding.bound_option = "--memory-limit";
    if (!expand_inputs(options.inputs, &run->images, error, &run->folders, holding)) return false;
    if (options.list) {
        for (const ImageSource& image : images) std::printf("%s\n", printable(image.name).c_str());
        if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
            *error = fail(Stage::write_list, "", std::strerror(errno));
            return false;
        }
        return true;
    }
    if (!check_outputs_apart_from_inputs(options, images, error)) return false;
    // Held for the whole run: a second run into the same output fails at
    // once instead of mixing its pages with this one's.
    OutputLock lock;
    if (!options.output.empty() && !lock.acquire(options.output, error)) return false;

    PageLayout layout;
    ContentPlanning content;
    if (!options.plan_path) {
        if (!probe_images(images, &run->sizes, error)) return false;
        arrange_spreads(spreads_for(options), options.rtl, &run->images, &run->sizes, &run->folders);
        if (!options.width) run->width = prevailing_width(sizes);
        page_layouts(options, run->width, &layout, &content);
        // A gap as tall as the shortest page would make pages of nothing but
        // white between the images.
        const uint32_t shortest = options.cuts == Cuts::content ? content.layout.min_page_height : layout.min_page_height;
        if (options.gap && *options.gap >= shortest) {
            *error = fail(Stage::usage, "",
                          "--gap " + std::to_string(*options.gap) + " is as tall as a page: pages " +
                              std::to_string(run->width) + " wide take a gap of at most " +
                              std::to_string(shortest - 1) + " rows");
            return false;
        }
        // What reading the images takes, for the cuts: pages are weighed once
        // planned, by the tallest there is, and only when they are drawn (an
        // image 20000 wide and 100 high was refused for pages of 20000 x
        // 34440 that no plan of it holds).
        if (!fit_memory(run->memory_limit, images, sizes, run->width, 0, job_count(options), &run->threads, error)) {
            return false;
        }
    }

    // The plan drawn: one the core makes, or one given as text.
    CorePlan core_plan;
    ParsedPlan given_plan;
    DocumentFacts facts;
    bool have_facts = false;
    // Reads sources again finely where the coarse read leaves an end in doubt.
    const Refiner refine = [&](const std::vector<size_t>& which, Failure* refine_error) {
        Progress progress("reading again image", which.size());
        const bool ok = refine_images(
            images, sizes, run->threads, which, [&](size_t done) { progress.done(done); }, &facts, refine_error);
        progress.clear();
        return ok;
    };
    if (options.plan_path) {
        if (!load_plan(run, &layout, &given_plan, error)) return false;
    } else {
        if (options.cuts == Cuts::content) {
            // Each folder or archive given begins on a page of its own.
            facts.chapter_starts.assign(images.size(), false);
            for (const FolderSpan& folder : run->folders) {
                if (folder.first_image < images.size()) facts.chapter_starts[folder.first_image] = true;
            }
            facts.page_shaped.clear();
            for (const SourceSize& size : sizes) {
                const uint64_t scaled = (uint64_t{run->width} * size.height + size.width - 1) / size.width;
                facts.page_shaped.push_back(scaled <= UINT32_MAX &&
                                            image_fills_page(&content.layout, &content.rules,
                                                             static_cast<uint32_t>(scaled)));
            }
            if (!analyse(images, sizes, run->threads, &facts, error)) return false;
            have_facts = true;
        }
        std::string warning;
        if (!plan_images(images, sizes, layout, &content, have_facts ? &facts : nullptr, refine, &core_plan,
                         &warning, error)) {
            return false;
        }
        if (!warning.empty()) std::fprintf(stderr, "%s\n", printable(warning).c_str());
    }
    const PagePlan& plan = options.plan_path ? given_plan.records.get() : core_plan.plan();

    // Before anything decodes with a given plan (the preview may be first),
    // and again with a planned one, whose tallest page is now known.
    uint32_t tallest_page = 0;
    for (const PlannedPage& page : pages_of(plan)) tallest_page = std::max(tallest_page, page.height);
    const bool decodes = !options.output.empty() || !options.preview.empty();
    if (decodes && !fit_memory(run->memory_limit, images, sizes, run->width, tallest_page, job_count(options),
                               &run->threads, error)) {
        return false;
    }

    if (!options.preview.empty()) {
        if (!have_facts) {
            if (!analyse(images, sizes, run->threads, &facts, error)) return false;
            have_facts = true;
        }
        std::vector<bool> cuts;
        if (!ends_through_content(plan, sizes, layout, &facts, refine, &cuts, error)) return false;
        if (!write_preview(options.preview, plan, images, sizes, run->width, cuts, error, run->file_mode,
                           options.force)) {
            return false;
        }
    }

    if (!options.output.empty() && !draw_pages(*run, plan, chapter_bookmarks(run->folders, plan), error)) {
        return false;
    }

    if (options.print_plan) {
        // A given plan passed every check, so its records print as it would.
        if (options.plan_path && !core_plan.adopt(images, sizes, std::move(given_plan.records), error)) return false;
        core_plan.print();
        if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
            *error = fail(Stage::write_page_plan, "", status_message(STATUS_IO_ERROR));
            return false;
        }
    }
    return true;
}

}  // namespace

Failure run_job(const Options& options, FileMode file_mode) {
    Run run{options, file_mode, options.memory_limit.value_or(default_memory_limit()),
            options.width.value_or(DEFAULT_PAGE_WIDTH), 1, {}, {}, {}};
    Failure failure;
    if (run_steps(&run, &failure)) return Failure{};
    return failure;
}

int64_t newest_modification(const std::vector<ImageSource>& images) {
    int64_t newest = 0;
    const std::string* last = nullptr;
    for (const ImageSource& image : images) {
        if (last != nullptr && *last == image.path) continue;
        last = &image.path;
        int64_t seconds = 0;
        if (!modified_time(image.path, &seconds).failed()) newest = std::max(newest, seconds);
    }
    return newest;
}


// Under a memory ulimit (ulimit -v) each job costs address space whether
// or not it is used: its threads' stacks and their share of malloc's
// arenas, on top of what the libraries map. A chapter of 24 pages reached
// 298 MiB of it at one job, 498 at 8 and 725 at 15, for 75 MiB resident.
// Without --jobs the run takes no more jobs than the limit holds, rather
// than failing part way, where GLib cannot even report its own failure.
constexpr uint64_t kAddressSpaceBase = uint64_t{266} << 20;
constexpr uint64_t kAddressSpacePerJob = uint64_t{32} << 20;

unsigned job_count(const Options& options) {
    if (options.jobs) return *options.jobs;
    const unsigned processors = usable_processors();
    const uint64_t limit = address_space_limit();
    if (limit == 0) return processors;
    const uint64_t fit = limit > kAddressSpaceBase ? (limit - kAddressSpaceBase) / kAddressSpacePerJob : 0;
    return static_cast<unsigned>(std::clamp<uint64_t>(fit, 1, processors));
}

void page_layouts(const Options& options, uint32_t width, PageLayout* headers, ContentPlanning* content) {
    page_layout_for_proportion(headers, width, options.page.width, options.page.height);
    uint32_t sheet_width = 0;
    uint32_t sheet_height = 0;
    printable_area(options, &sheet_width, &sheet_height);
    PageLayout& layout = content->layout;
    page_layout_for_sheet(&layout, width, sheet_width, sheet_height);
    ContentRules& rules = content->rules;
    rules = ContentRules{};
    rules.longest_whole_image =
        static_cast<uint32_t>(std::min<uint64_t>(uint64_t{layout.page_height} * 6 / 5, UINT32_MAX));
    // An end keeps 1 mm of white from the art at print size; a screen's pages
    // count as wide as A4.
    const uint64_t tenths_wide = options.page.pixels ? 2100 : sheet_width;
    const uint64_t millimetre = (uint64_t{width} * 10 + tenths_wide - 1) / tenths_wide;
    rules.end_clearance = static_cast<uint32_t>(std::clamp<uint64_t>(millimetre, GUTTER_END_MARGIN, UINT32_MAX));
    rules.gap_where_art_stops = !options.gap;
    if (options.gap) {
        headers->source_gap = *options.gap;
        layout.source_gap = *options.gap;
    }
}

void set_sheet(const Options& options, OutputOptions* output) {
    // Paper in millimetres; a screen's pixels keep their aspect at A4's width.
    constexpr double kPointsPerTenthMillimetre = 72.0 / 254.0;
    output->margin = options.margin * kPointsPerTenthMillimetre;
    output->proportion_width = options.page.width;
    output->proportion_height = options.page.height;
    if (options.page.pixels) {
        output->sheet_height = output->sheet_width * options.page.height / options.page.width;
    } else {
        output->sheet_width = options.page.width * kPointsPerTenthMillimetre;
        output->sheet_height = options.page.height * kPointsPerTenthMillimetre;
    }
}

std::vector<std::pair<std::string, size_t>> chapter_bookmarks(const std::vector<FolderSpan>& folders,
                                                              const PagePlan& plan) {
    std::vector<std::pair<std::string, size_t>> bookmarks;
    if (folders.size() < 2) return bookmarks;
    for (const FolderSpan& folder : folders) {
        for (size_t p = 0; p < plan.page_count; ++p) {
            const std::span<const PageSlice> slices = slices_of(plan, plan.pages[p]);
            if (std::any_of(slices.begin(), slices.end(),
                            [&](const PageSlice& slice) { return slice.source == folder.first_image; })) {
                bookmarks.emplace_back(folder.name, p);
                break;
            }
        }
    }
    return bookmarks;
}

Failure read_plan_text(const std::string& path, size_t image_count, std::string* text) {
    const uint64_t limit = plan_text_limit(image_count);
    const bool from_input = path == "-";
    File file = File::standard_input();
    SystemError failed = from_input ? SystemError{} : open_file(path, FileAccess::read, &file);
    if (!failed.failed()) failed = read_to_end(file, limit, text);
    if (!failed.failed()) return Failure{};
    return fail(Stage::read_plan, from_input ? "" : path,
                failed.cause == SystemError::Cause::too_large
                    ? "it is longer than " + std::to_string(limit) + " bytes, more than a plan for " +
                          std::to_string(image_count) + (image_count == 1 ? " image" : " images") + " can be"
                    : system_reason(failed));
}

std::vector<SourceSize> sizes_for_plan(const PagePlan& plan, std::vector<SourceSize> upright) {
    std::vector<SourceSize> stored = as_stored(upright);
    if (stored != upright && count_sources_drawn_whole(plan, stored) > count_sources_drawn_whole(plan, upright)) {
        return stored;
    }
    return upright;
}

}  // namespace render
