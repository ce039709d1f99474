#include "render/inputs/held.h"

#include <archive.h>
#include <archive_entry.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <set>

#include "render/common/names.h"
#include "render/inputs/rar5_headers.h"
#include "render/outputs/guard.h"
#include "render/platform/files.h"
#include "render/platform/libraries.h"

namespace render {
namespace {

struct ReaderFree {
    void operator()(struct archive* reader) const noexcept { archive_read_free(reader); }
};
using ReaderPtr = std::unique_ptr<struct archive, ReaderFree>;

std::string archive_reason(struct archive* reader) {
    const char* text = archive_error_string(reader);
    if (text != nullptr && text[0] != '\0') return text;
    const int code = archive_errno(reader);
    return code > 0 ? std::strerror(code) : "the archive is damaged";
}

// Reads one entry's data into `held`: in memory while the run's bound
// allows, then on into a spill file of its own.
class EntryReader {
public:
    EntryReader(struct archive* reader, const EntryHolding& holding) : reader_(reader), holding_(holding) {}

    // The last read failed on the archive's entries together, not on its own.
    bool all_too_large() const { return all_too_large_; }

    bool read(int64_t declared, HeldEntry* held, std::string* reason) {
        File spill;
        const uint64_t claimed = declared > 0 ? static_cast<uint64_t>(declared) : 0;
        // A size the header claims past a bound is refused before a byte is
        // unpacked, rather than after filling the disk up to it.
        if (claimed > holding_.entry_bytes_most) return entry_too_large(reason);
        if (claimed > holding_.all_bytes_most - std::min(total_, holding_.all_bytes_most)) {
            return all_too_large(reason);
        }
        // Held in memory only where all of it fits, in one allocation: a
        // vector grown by doubling would hold its old bytes and new ones at
        // once, past the bound. Past what the header claimed it spills.
        const bool in_memory = declared >= 0 && held_ + claimed <= holding_.memory_bytes;
        if (in_memory) {
            held->bytes.reserve(static_cast<size_t>(claimed));
        } else if (!start_spill(held, &spill, reason)) {
            return false;
        }
        for (;;) {
            const la_ssize_t got = archive_read_data(reader_, buffer_.data(), buffer_.size());
            if (got < 0) {
                *reason = archive_reason(reader_);
                return false;
            }
            if (got == 0) break;
            const auto length = static_cast<size_t>(got);
            if (held->size + length > holding_.entry_bytes_most) return entry_too_large(reason);
            if (total_ + length > holding_.all_bytes_most) return all_too_large(reason);
            total_ += length;
            if (!spill.is_open() && held->bytes.size() + length > held->bytes.capacity() &&
                !start_spill(held, &spill, reason)) {
                return false;
            }
            if (spill.is_open()) {
                const SystemError written = write_all(spill, buffer_.data(), length);
                if (written.failed()) {
                    *reason = system_reason(written);
                    return false;
                }
            } else {
                held->bytes.insert(held->bytes.end(), buffer_.begin(), buffer_.begin() + got);
            }
            held->size += length;
        }
        if (spill.is_open()) {
            const SystemError closed = spill.close();
            if (closed.failed()) {
                *reason = system_reason(closed);
                return false;
            }
        } else {
            held_ += held->bytes.size();
        }
        return true;
    }

private:
    bool entry_too_large(std::string* reason) const {
        *reason = "it unpacks to more than " + std::to_string(holding_.entry_bytes_most >> 20) +
                  " MiB, what the memory limit allows an image (" + holding_.bound_option + ")";
        return false;
    }

    bool all_too_large(std::string* reason) {
        all_too_large_ = true;
        *reason = "its entries unpack to more than " + std::to_string(holding_.all_bytes_most >> 20) +
                  " MiB, what the memory limit allows a book (" + holding_.bound_option + ")";
        return false;
    }

    // Moves what is in memory so far to a new spill file, open in `spill`.
    bool start_spill(HeldEntry* held, File* spill, std::string* reason) {
        const std::string folder =
            holding_.spill_folder.empty() ? system_temporary_folder() : holding_.spill_folder;
        const SystemError made = create_temporary(join_path(folder, "pageplan-render-"), &held->spill_path, spill);
        if (made.failed()) {
            held->spill_path.clear();
            *reason = "cannot hold it in " + folder + ": " + system_reason(made);
            return false;
        }
        const SystemError written = write_all(*spill, held->bytes.data(), held->bytes.size());
        if (written.failed()) {
            *reason = system_reason(written);
            return false;
        }
        std::vector<unsigned char>().swap(held->bytes);
        return true;
    }

    struct archive* reader_;
    const EntryHolding& holding_;
    uint64_t held_ = 0;
    uint64_t total_ = 0;  // every entry's bytes so far, held or spilled
    bool all_too_large_ = false;
    std::vector<unsigned char> buffer_ = std::vector<unsigned char>(size_t{1} << 16);
};

// What a RAR 5 archive's headers say is encrypted; nothing for any other
// archive, or one that cannot be read so (libarchive then says why).
Rar5Encryption rar5_encryption(const std::string& path) {
    Rar5Encryption found;
    File file;
    uint64_t size = 0;
    if (open_file(path, FileAccess::read, &file).failed() || file_size(file, &size).failed()) return found;
    const ReadAt read_at = [&](uint64_t offset, uint8_t* into, size_t length) {
        size_t got = 0;
        return !read_full_at(file, into, length, offset, &got).failed() && got == length;
    };
    find_rar5_encryption(read_at, size, &found);
    return found;
}

}  // namespace

HeldEntry::~HeldEntry() {
    if (spilled()) discard_temporary(spill_path);
}

bool list_held_archive(const std::string& path, const EntryHolding& holding, std::vector<ImageSource>* images,
                       std::string* failed_entry, std::string* reason) {
    failed_entry->clear();
    const ReaderPtr reader(archive_read_new());
    if (!reader) {
        *reason = "out of memory";
        return false;
    }
    // RAR (4 and 5) and 7z, and ZIP, which a CBR often is in truth.
    archive_read_support_format_rar(reader.get());
    archive_read_support_format_rar5(reader.get());
    archive_read_support_format_7zip(reader.get());
    archive_read_support_format_zip(reader.get());
    SystemError refused;
    if (open_archive_reader(reader.get(), path, &refused) != ARCHIVE_OK) {
        if (refused.failed()) {
            *reason = system_reason(refused);
        } else {
            // libarchive says "Failed to open 'PATH'"; the system's words say why.
            const int code = archive_errno(reader.get());
            const char* text = archive_error_string(reader.get());
            const bool not_opened = text != nullptr && std::strncmp(text, "Failed to open", 14) == 0;
            *reason = not_opened && code > 0 ? std::strerror(code) : archive_reason(reader.get());
        }
        return false;
    }
    const Rar5Encryption encryption = rar5_encryption(path);
    if (encryption.headers) {
        *reason = "it is encrypted";
        return false;
    }
    EntryReader entries(reader.get(), holding);
    std::vector<ImageSource> found;
    int64_t index = 0;
    for (;; ++index) {
        struct archive_entry* entry = nullptr;
        const int next = archive_read_next_header(reader.get(), &entry);
        if (next == ARCHIVE_EOF) break;
        if (next < ARCHIVE_WARN) {
            *reason = archive_reason(reader.get());
            return false;
        }
        if (index >= kMostArchiveEntries) {
            *reason = "it holds more than " + std::to_string(kMostArchiveEntries) + " entries (at most " +
                      std::to_string(kMostArchiveEntries) + ")";
            return false;
        }
        const char* utf8 = archive_entry_pathname_utf8(entry);
        const char* raw = utf8 != nullptr ? utf8 : archive_entry_pathname(entry);
        std::string name = raw != nullptr ? raw : "";
        // Archives made from "." name their entries "./NAME".
        while (name.compare(0, 2, "./") == 0) name.erase(0, 2);
        // Folders, links and the rest hold no image; the next header skips their data.
        if (archive_entry_filetype(entry) != AE_IFREG || !is_page_entry(name)) continue;
        if (archive_entry_is_encrypted(entry) ||
            std::find(encryption.entries.begin(), encryption.entries.end(), raw != nullptr ? raw : "") !=
                encryption.entries.end()) {
            *failed_entry = name;
            *reason = "it is encrypted";
            return false;
        }
        auto held = std::make_shared<HeldEntry>();
        const int64_t declared = archive_entry_size_is_set(entry) ? archive_entry_size(entry) : -1;
        if (!entries.read(declared, held.get(), reason)) {
            if (!entries.all_too_large()) *failed_entry = name;
            return false;
        }
        ImageSource image;
        image.name = name;
        image.path = path;
        image.entry = index;
        image.held = std::move(held);
        found.push_back(std::move(image));
    }
    return add_archive_images(path, std::move(found), images, reason);
}

uint64_t held_memory_bytes(const std::vector<ImageSource>& images) {
    std::set<const HeldEntry*> counted;
    uint64_t bytes = 0;
    for (const ImageSource& image : images) {
        if (image.held && counted.insert(image.held.get()).second) bytes += image.held->bytes.size();
    }
    return bytes;
}

}  // namespace render
