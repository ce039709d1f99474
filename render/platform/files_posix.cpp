// Files on POSIX (Linux): descriptors opened close-on-exec, paths passed as
// their bytes. A call a signal interrupts (EINTR) is made again.
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "render/platform/files.h"

namespace render {
namespace {

// Not constexpr: clang 14 cannot make libstdc++ 12's std::string at compile
// time, and the fuzzing build compiles this file with it.
const SystemError kFine{};

int fd_of(const File& file) { return static_cast<int>(file.handle()); }

// Calls `read_some(into, want, done)` for the bytes still missing until all
// `size` are in or it reads none (the file's end).
template <typename ReadSome>
SystemError fill(void* data, size_t size, size_t* got, ReadSome read_some) {
    auto* bytes = static_cast<unsigned char*>(data);
    size_t done = 0;
    *got = 0;
    while (done < size) {
        const ssize_t read = read_some(bytes + done, size - done, done);
        if (read < 0) {
            if (errno == EINTR) continue;
            return last_system_error();
        }
        if (read == 0) break;
        done += static_cast<size_t>(read);
    }
    *got = done;
    return kFine;
}

FileKind kind_of(mode_t mode) {
    if (S_ISREG(mode)) return FileKind::file;
    if (S_ISDIR(mode)) return FileKind::folder;
    if (S_ISLNK(mode)) return FileKind::link;
    if (S_ISFIFO(mode)) return FileKind::fifo;
    if (S_ISSOCK(mode)) return FileKind::socket;
    if (S_ISCHR(mode) || S_ISBLK(mode)) return FileKind::device;
    return FileKind::other;
}

FileId id_of(const struct stat& info) {
    return FileId{static_cast<uint64_t>(info.st_dev), static_cast<uint64_t>(info.st_ino)};
}

struct DirClose {
    void operator()(DIR* dir) const noexcept { closedir(dir); }
};

}  // namespace

SystemError File::close() {
    const int fd = static_cast<int>(handle_);
    const bool owned = owned_;
    handle_ = kClosed;
    if (fd < 0 || !owned) return kFine;
    // Linux closes the descriptor even when close reports EINTR: never again.
    return ::close(fd) == 0 ? kFine : last_system_error();
}

File File::standard_input() { return File(STDIN_FILENO, false); }

SystemError open_file(const std::string& path, FileAccess access, File* file) {
    const int fd = ::open(path.c_str(), (access == FileAccess::read ? O_RDONLY : O_RDWR) | O_CLOEXEC);
    if (fd < 0) return last_system_error();
    *file = File(fd);
    return kFine;
}

SystemError write_all(const File& file, const void* data, size_t size) {
    const auto* bytes = static_cast<const unsigned char*>(data);
    while (size > 0) {
        const ssize_t wrote = ::write(fd_of(file), bytes, size);
        if (wrote < 0) {
            if (errno == EINTR) continue;
            return last_system_error();
        }
        bytes += wrote;
        size -= static_cast<size_t>(wrote);
    }
    return kFine;
}

SystemError read_full(const File& file, void* data, size_t size, size_t* got) {
    return fill(data, size, got,
                [fd = fd_of(file)](unsigned char* into, size_t want, size_t) { return ::read(fd, into, want); });
}

SystemError read_full_at(const File& file, void* data, size_t size, uint64_t offset, size_t* got) {
    return fill(data, size, got, [fd = fd_of(file), offset](unsigned char* into, size_t want, size_t done) {
        return ::pread(fd, into, want, static_cast<off_t>(offset + done));
    });
}

SystemError read_to_end(const File& file, uint64_t limit, std::string* text) {
    char buffer[65536];
    for (;;) {
        const ssize_t got = ::read(fd_of(file), buffer, sizeof buffer);
        if (got < 0) {
            if (errno == EINTR) continue;
            return last_system_error();
        }
        if (got == 0) return kFine;
        if (text->size() + static_cast<size_t>(got) > limit) {
            SystemError error = system_error(EFBIG);
            error.cause = SystemError::Cause::too_large;
            return error;
        }
        text->append(buffer, static_cast<size_t>(got));
    }
}

SystemError seek_file(const File& file, int64_t offset, int whence, uint64_t* position) {
    const off_t at = ::lseek(fd_of(file), static_cast<off_t>(offset), whence);
    if (at < 0) return last_system_error();
    *position = static_cast<uint64_t>(at);
    return kFine;
}

SystemError file_size(const File& file, uint64_t* size) {
    struct stat info {};
    if (::fstat(fd_of(file), &info) != 0) return last_system_error();
    *size = static_cast<uint64_t>(info.st_size);
    return kFine;
}

SystemError set_mode(const File& file, FileMode mode) {
    return ::fchmod(fd_of(file), static_cast<mode_t>(mode)) == 0 ? kFine : last_system_error();
}

SystemError set_mode(const std::string& path, FileMode mode) {
    return ::chmod(path.c_str(), static_cast<mode_t>(mode)) == 0 ? kFine : last_system_error();
}

SystemError sync_file(const File& file) { return ::fsync(fd_of(file)) == 0 ? kFine : last_system_error(); }

void start_write_back(const File& file, uint64_t offset, uint64_t length) {
    sync_file_range(fd_of(file), static_cast<off_t>(offset), static_cast<off_t>(length), SYNC_FILE_RANGE_WRITE);
}

SystemError create_unique_file(const std::string& prefix, std::string* path, File* file) {
    std::string pattern = prefix + "XXXXXX";
    const int fd = ::mkostemp(pattern.data(), O_CLOEXEC);
    if (fd < 0) return last_system_error();
    *file = File(fd);
    *path = std::move(pattern);
    return kFine;
}

SystemError create_unique_folder(const std::string& prefix, std::string* path) {
    std::string pattern = prefix + "XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr) return last_system_error();
    *path = std::move(pattern);
    return kFine;
}

SystemError create_spool_file(const std::string& prefix, File* file) {
    std::string path;
    const SystemError created = create_unique_file(prefix, &path, file);
    if (created.failed()) return created;
    ::unlink(path.c_str());
    return kFine;
}

SystemError rename_path(const std::string& from, const std::string& to, Replace replace) {
    const int renamed = replace == Replace::no
                            ? ::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE)
                            : ::rename(from.c_str(), to.c_str());
    return renamed == 0 ? kFine : last_system_error();
}

SystemError remove_file(const std::string& path) {
    return ::unlink(path.c_str()) == 0 ? kFine : last_system_error();
}

SystemError remove_folder(const std::string& path) {
    return ::rmdir(path.c_str()) == 0 ? kFine : last_system_error();
}

SystemError make_folder(const std::string& path) {
    return ::mkdir(path.c_str(), 0777) == 0 ? kFine : last_system_error();
}

SystemError list_folder(const std::string& path, std::vector<std::string>* names) {
    names->clear();
    const std::unique_ptr<DIR, DirClose> dir(::opendir(path.c_str()));
    if (!dir) return last_system_error();
    for (;;) {
        errno = 0;
        const dirent* entry = ::readdir(dir.get());
        if (entry == nullptr) return errno == 0 ? kFine : last_system_error();
        const std::string name = entry->d_name;
        if (name != "." && name != "..") names->push_back(name);
    }
}

SystemError file_kind(const std::string& path, Links links, FileKind* kind) {
    struct stat info {};
    const int found = links == Links::follow ? ::stat(path.c_str(), &info) : ::lstat(path.c_str(), &info);
    if (found != 0) return last_system_error();
    *kind = kind_of(info.st_mode);
    return kFine;
}

SystemError check_writable_folder(const std::string& path) {
    return ::access(path.c_str(), W_OK | X_OK) == 0 ? kFine : last_system_error();
}

SystemError file_id(const File& file, FileId* id) {
    struct stat info {};
    if (::fstat(fd_of(file), &info) != 0) return last_system_error();
    *id = id_of(info);
    return kFine;
}

SystemError modified_time(const std::string& path, int64_t* seconds) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) return last_system_error();
    *seconds = static_cast<int64_t>(info.st_mtime);
    return kFine;
}

SystemError path_id(const std::string& path, FileId* id) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) return last_system_error();
    *id = id_of(info);
    return kFine;
}

std::string system_temporary_folder() {
    const char* folder = std::getenv("TMPDIR");
    std::string path = folder != nullptr && folder[0] != '\0' ? folder : "/tmp";
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    return path;
}

SystemError lock_file(const std::string& path, File* file) {
    File opened(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
    if (opened.handle() < 0) return last_system_error();
    if (::flock(fd_of(opened), LOCK_EX | LOCK_NB) != 0) {
        SystemError error = last_system_error();
        if (error.code == EWOULDBLOCK) error.cause = SystemError::Cause::locked;
        return error;
    }
    *file = std::move(opened);
    return kFine;
}

}  // namespace render
