#include "render/program/library.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <new>
#include <set>

#include "render/common/names.h"
#include "render/inputs/inputs.h"
#include "render/outputs/volumes.h"
#include "render/platform/files.h"
#include "render/platform/paths.h"
#include "render/program/job.h"
#include "render/program/progress.h"

namespace render {

std::vector<std::string> library_books(const std::vector<std::string>& inputs, std::vector<Failure>* failures) {
    std::vector<std::string> books;
    for (const std::string& input : inputs) {
        FileKind kind = FileKind::other;
        if (file_kind(input, Links::follow, &kind).failed() || kind != FileKind::folder) {
            books.push_back(input);
            continue;
        }
        std::vector<std::string> chapters;
        Failure failure;
        if (!series_chapters(input, &chapters, &failure)) {
            failures->push_back(failure);
            continue;
        }
        if (chapters.empty()) {
            books.push_back(input);
        } else {
            books.insert(books.end(), chapters.begin(), chapters.end());
        }
    }
    return books;
}

std::string book_output(const Options& options, const std::string& input) {
    const std::string beside = default_output(input, *options.each);
    return options.output.empty() ? beside : join_path(options.output, name_part(beside));
}

bool book_is_current(const std::string& output, const std::string& input) {
    int64_t written = 0;
    if (modified_time(output, &written).failed()) return false;
    std::vector<ImageSource> images;
    Failure failure;
    // What cannot be listed is for the run to report.
    if (!expand_inputs({input}, &images, &failure) || images.empty()) return false;
    return written > newest_modification(images);
}

namespace {

// The book's own run, its failure kept in place of whatever it threw.
Failure run_book(const Options& options, FileMode file_mode) {
    try {
        return run_job(options, file_mode);
    } catch (const std::bad_alloc&) {
        return fail(Stage::render, "", "out of memory");
    } catch (const std::exception& exception) {
        return fail(Stage::render, "", exception.what());
    }
}

}  // namespace

std::vector<Failure> run_library(const Options& options, FileMode file_mode) {
    std::vector<Failure> failures;
    std::vector<std::string> books = library_books(options.inputs, &failures);
    // A CBZ made beside its chapter's folder in a series is listed with the
    // chapters when the series is given again: it is that chapter's book.
    std::set<std::pair<std::string, std::string>> producers;  // (book made, by which input)
    for (const std::string& book : books) {
        producers.emplace(without_trailing_slashes(book_output(options, book)), without_trailing_slashes(book));
    }
    books.erase(std::remove_if(books.begin(), books.end(),
                               [&](const std::string& book) {
                                   const std::string path = without_trailing_slashes(book);
                                   const auto first = producers.lower_bound({path, std::string()});
                                   for (auto it = first; it != producers.end() && it->first == path; ++it) {
                                       if (it->second != path) return true;
                                   }
                                   return false;
                               }),
                books.end());
    // The folder the books go into, where it lies in the series, holds no
    // chapter: run again, it would be read as one and fail for want of images.
    FileId output_id;
    if (!options.output.empty() && !path_id(options.output, &output_id).failed()) {
        books.erase(std::remove_if(books.begin(), books.end(),
                                   [&](const std::string& book) {
                                       FileId id;
                                       return !path_id(book, &id).failed() && id == output_id;
                                   }),
                    books.end());
    }
    // Compared as the file system compares names: on Windows "Ch" and "ch"
    // make one book, and the second would be skipped as made already.
    std::vector<std::string> outputs;
    if (options.list) {
        for (const std::string& book : books) std::printf("%s\n", printable(book).c_str());
        if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
            failures.push_back(fail(Stage::write_list, "", std::strerror(errno)));
        }
        return failures;
    }
    if (!options.output.empty()) {
        FileKind kind = FileKind::other;
        const SystemError found = file_kind(options.output, Links::follow, &kind);
        const SystemError created = found.failed() ? make_folder(options.output) : SystemError{};
        if (created.failed() || (!found.failed() && kind != FileKind::folder)) {
            failures.push_back(fail(Stage::write_output, options.output,
                                    created.failed() ? system_reason(created) : "it is not a folder"));
            return failures;
        }
    }
    Progress progress("chapter", books.size());
    for (size_t i = 0; i < books.size(); ++i) {
        const std::string& book = books[i];
        const std::string output = book_output(options, book);
        // An archive's book of its own kind beside it would be itself.
        if (same_name(without_trailing_slashes(output), without_trailing_slashes(book))) {
            failures.push_back(fail(Stage::write_output, output, "it is the input (--output DIR puts it elsewhere)"));
            continue;
        }
        if (std::any_of(outputs.begin(), outputs.end(),
                        [&](const std::string& made) { return same_name(made, output); })) {
            failures.push_back(fail(Stage::write_output, output, "another input's book has this name"));
            continue;
        }
        outputs.push_back(output);
        FileKind kind = FileKind::other;
        // A book cut into volumes is there when its first is (it is put in place last).
        const std::string first_volume = options.max_size ? volume_path(output, 1, 2) : output;
        const std::string there = file_kind(output, Links::follow, &kind).failed() ? first_volume : output;
        const bool exists = !file_kind(there, Links::follow, &kind).failed();
        if (exists && !options.force && book_is_current(there, book)) {
            progress.clear();
            std::fprintf(stderr, "Skipped %s: newer than its images (--force redoes it)\n", printable(there).c_str());
            continue;
        }
        Options one = options;
        one.inputs = {book};
        one.output = output;
        one.each.reset();
        // A stale book is made again: that is what a rerun is for.
        one.force = options.force || exists;
        progress.done(i + 1);
        progress_context() = "chapter " + std::to_string(i + 1) + " of " + std::to_string(books.size());
        const Failure failure = run_book(one, file_mode);
        progress_context().clear();
        if (!failure.ok()) failures.push_back(failure);
    }
    return failures;
}

}  // namespace render
