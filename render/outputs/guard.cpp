#include "render/outputs/guard.h"

#include "render/outputs/page_files.h"

#include <algorithm>
#include <mutex>
#include <set>
#include <vector>

#include "render/common/names.h"
#include "render/platform/interrupt.h"
#include "render/platform/libraries.h"
#include "render/platform/paths.h"

namespace render {
namespace {

// The characters create_unique_file puts after a prefix.
constexpr size_t kUniqueSuffix = 6;

// The longest name of a file most file systems take (NAME_MAX, and NTFS's
// 255 units).
constexpr size_t kLongestName = 255;

struct Tracked {
    std::mutex mutex;
    bool ending = false;  // interrupted: nothing more is made
    std::set<std::string> files;
    std::vector<std::string> folders;  // in the order made; removed last first
};

Tracked& tracked() {
    static Tracked* instance = new Tracked;  // never destroyed: the clean-up may use it at exit
    return *instance;
}

// A temporary's own name is the prefix and six characters; libraries that
// write a file whole (libzip) add a temporary of theirs, named after ours
// with a dot and characters of their own.
bool is_temporary_of(const std::string& name, const std::string& prefix) {
    if (name.size() < prefix.size() || !same_name(name.substr(0, prefix.size()), prefix)) return false;
    const size_t rest = name.size() - prefix.size();
    return rest == kUniqueSuffix ||
           (rest == kUniqueSuffix + 1 + zip_temporary_suffix_length() && name[prefix.size() + kUniqueSuffix] == '.');
}

// The names directly in a folder, hidden ones too; none when it cannot be read.
std::vector<std::string> names_in(const std::string& folder) {
    std::vector<std::string> names;
    if (list_folder(folder, &names).failed()) names.clear();
    return names;
}

void remove_temporaries_in(const std::string& folder, const std::string& prefix) {
    for (const std::string& name : names_in(folder)) {
        if (!is_temporary_of(name, prefix)) continue;
        const std::string path = join_path(folder, name);
        FileKind kind = FileKind::other;
        if (!file_kind(path, Links::own, &kind).failed() && kind == FileKind::folder) {
            // A new folder of pages a dead run never named: its files are the run's.
            for (const std::string& inside : names_in(path)) remove_file(join_path(path, inside));
            remove_folder(path);
        } else {
            remove_file(path);
        }
    }
}

// Holds the lock to the end: a thread still drawing makes no file after
// these are gone.
void remove_tracked() {
    Tracked& all = tracked();
    all.mutex.lock();
    all.ending = true;
    for (const std::string& path : all.files) {
        remove_file(path);
        // Whatever a library made beside it, named after it.
        remove_temporaries_in(folder_part(path), name_part(path) + ".");
    }
    for (auto folder = all.folders.rbegin(); folder != all.folders.rend(); ++folder) remove_folder(*folder);
}

// Makes a fresh file (open in `file`) or private folder and tracks it in
// one step under the lock, so that an interruption cannot fall in between.
SystemError create_tracked(const std::string& prefix, std::string* path, File* file) {
    Tracked& all = tracked();
    const std::lock_guard<std::mutex> lock(all.mutex);
    if (all.ending) return interrupted_error();
    if (file == nullptr) {
        const SystemError made = create_unique_folder(prefix, path);
        if (!made.failed()) all.folders.push_back(*path);
        return made;
    }
    const SystemError made = create_unique_file(prefix, path, file);
    if (!made.failed()) all.files.insert(*path);
    return made;
}

}  // namespace

std::string temporary_prefix(const std::string& path) {
    const std::string name = without_trailing_slashes(path);
    // Appended, not added to a literal: GCC 12 warns falsely of an overlap there.
    std::string hidden = ".";
    hidden += name_part(name);
    hidden += '.';
    return join_path(folder_part(name), hidden);
}

void untrack(const std::string& path) {
    Tracked& all = tracked();
    const std::lock_guard<std::mutex> lock(all.mutex);
    all.files.erase(path);
    all.folders.erase(std::remove(all.folders.begin(), all.folders.end(), path), all.folders.end());
}

void track(const std::string& path) {
    Tracked& all = tracked();
    const std::lock_guard<std::mutex> lock(all.mutex);
    all.files.insert(path);
}

SystemError create_temporary(const std::string& prefix, std::string* path, File* file) {
    return create_tracked(prefix, path, file);
}

SystemError create_temporary_folder(const std::string& prefix, std::string* path) {
    return create_tracked(prefix, path, nullptr);
}

SystemError create_spool(const std::string& prefix, File* file) {
    Tracked& all = tracked();
    const std::lock_guard<std::mutex> lock(all.mutex);
    if (all.ending) return interrupted_error();
    return create_spool_file(prefix, file);
}

void discard_temporary(const std::string& path) {
    remove_file(path);
    untrack(path);
}

SystemError rename_temporary(const std::string& from, const std::string& to, Rename how) {
    Tracked& all = tracked();
    const std::lock_guard<std::mutex> lock(all.mutex);
    if (all.ending) return interrupted_error();
    const SystemError renamed = rename_path(from, to, how == Rename::keep_existing ? Replace::no : Replace::yes);
    if (renamed.failed()) return renamed;
    all.files.erase(from);
    all.folders.erase(std::remove(all.folders.begin(), all.folders.end(), from), all.folders.end());
    if (how == Rename::replace_and_track) all.files.insert(to);
    return renamed;
}

void watch_interruptions() { on_interruption(remove_tracked); }

OutputLock::~OutputLock() {
    if (!file_.is_open()) return;
    // Removed while still held: a run waiting on this file finds it gone
    // and takes a fresh one (see acquire).
    remove_file(path_);
    untrack(path_);
    file_.close();
}

bool OutputLock::acquire(const std::string& output, Failure* error) {
    // The longest name beside it is a library's temporary of ours
    // (".NAME.XXXXXX.libzip's"): told before anything is read, with the
    // bound, rather than as the system's "File name too long" once pages
    // are drawn. Counted in bytes, as the file systems of POSIX count.
    const size_t added = 2 + kUniqueSuffix + 1 + zip_temporary_suffix_length();
    const size_t name_bytes = name_part(without_trailing_slashes(output)).size();
    if (name_bytes + added > kLongestName) {
        *error = fail(Stage::write_output, output,
                      "its name is " + std::to_string(name_bytes) + " bytes long, more than the " +
                          std::to_string(kLongestName - added) + " that leave room for its temporaries beside it");
        return false;
    }
    const std::string prefix = temporary_prefix(output);
    const std::string folder = folder_part(prefix);
    path_ = prefix + "lock";
    // Locked and tracked in one step under the tracking lock, so that an
    // interruption in between cannot leave the file behind, and only once
    // it is ours, so that it never removes another run's.
    Tracked& all = tracked();
    for (;;) {
        const std::lock_guard<std::mutex> lock(all.mutex);
        const SystemError locked = all.ending ? interrupted_error() : lock_file(path_, &file_);
        if (locked.failed()) {
            *error = fail(Stage::write_output, output,
                          locked.cause == SystemError::Cause::locked ? std::string("another run is writing it")
                                                                     : system_reason(locked));
            return false;
        }
        // The file locked must still be the one at the path: its last holder
        // may have removed it in between.
        FileId held;
        FileId named;
        if (!file_id(file_, &held).failed() && !path_id(path_, &named).failed() && held == named) {
            all.files.insert(path_);
            break;
        }
        file_.close();
    }
    // Held, so nothing else writes here: temporaries of this output are a
    // dead run's, beside it and, for an existing folder, page files inside
    // it not yet renamed (".page-001.png.XXXXXX").
    remove_temporaries_in(folder, name_part(prefix));
    const std::string name = without_trailing_slashes(output);
    FileKind kind = FileKind::other;
    if (!file_kind(name, Links::follow, &kind).failed() && kind == FileKind::folder) {
        for (const std::string& entry : names_in(name)) {
            if (is_page_file_temporary(entry)) remove_file(join_path(name, entry));
        }
    }
    return true;
}

}  // namespace render
