// The renderer's RAR and 7z reader on arbitrary archive bytes, written to a
// file, under small bounds so that entries spill to files and bounds are met.
// It must accept or refuse, refusing with a reason; every entry it holds
// keeps within the bounds, in memory as in its spill file; the same archive
// read with everything in memory gives the same entries and bytes; and once
// the entries are gone no spill file is left.
//
// The input: the bounds (memory for all entries, one entry's most, all
// entries' most, a byte each, in units of 256 bytes), then the archive.
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/fuzz_input.h"
#include "render/inputs/held.h"

namespace {

std::string g_folder;  // the fuzzer's own temporary folder
std::string g_archive;
std::string g_spills;

[[noreturn]] void fail(const char* what, const std::string& detail = std::string()) {
    std::fprintf(stderr, "held fuzzer: %s%s%s\n", what, detail.empty() ? "" : ": ", detail.c_str());
    std::abort();
}

size_t files_in(const std::string& folder) {
    DIR* dir = opendir(folder.c_str());
    if (dir == nullptr) fail("the spill folder is gone", folder);
    size_t count = 0;
    while (const dirent* entry = readdir(dir)) {
        const std::string name = entry->d_name;
        if (name != "." && name != "..") ++count;
    }
    closedir(dir);
    return count;
}

std::vector<unsigned char> spill_contents(const std::string& path) {
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) fail("a spill file cannot be read", path);
    std::vector<unsigned char> bytes;
    unsigned char buffer[4096];
    for (size_t got; (got = std::fread(buffer, 1, sizeof buffer, file)) > 0;) bytes.insert(bytes.end(), buffer, buffer + got);
    std::fclose(file);
    return bytes;
}

struct Listing {
    bool ok = false;
    std::string reason;
    std::vector<std::string> names;
    std::vector<std::vector<unsigned char>> contents;
};

Listing list(const render::EntryHolding& holding) {
    Listing listing;
    std::vector<render::ImageSource> images;
    std::string failed_entry;
    listing.ok = render::list_held_archive(g_archive, holding, &images, &failed_entry, &listing.reason);
    if (!listing.ok) {
        if (listing.reason.empty()) fail("an archive refused without a reason");
        return listing;
    }
    if (images.empty()) fail("an archive accepted with no image");
    uint64_t all = 0;
    for (const render::ImageSource& image : images) {
        if (!image.held) fail("an entry with no bytes held", image.name);
        const render::HeldEntry& held = *image.held;
        if (held.size > holding.entry_bytes_most) fail("an entry past its bound", image.name);
        all += held.size;
        std::vector<unsigned char> bytes = held.spilled() ? spill_contents(held.spill_path) : held.bytes;
        if (held.spilled() && !held.bytes.empty()) fail("a spilled entry in memory too", image.name);
        if (bytes.size() != held.size) fail("an entry's bytes are not its size", image.name);
        listing.names.push_back(image.name);
        listing.contents.push_back(std::move(bytes));
    }
    if (all > holding.all_bytes_most) fail("the entries together past their bound");
    if (render::held_memory_bytes(images) > holding.memory_bytes) fail("more held in memory than allowed");
    return listing;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp != nullptr && tmp[0] != '\0' ? tmp : "/tmp") + "/held-fuzzer-XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) fail("no temporary folder");
    g_folder = pattern;
    g_archive = g_folder + "/archive";
    g_spills = g_folder + "/spills";
    if (mkdir(g_spills.c_str(), 0700) != 0) fail("no spill folder");
    // The folder goes with the process, however it ends but by a crash.
    std::atexit([] {
        rmdir(g_spills.c_str());
        unlink(g_archive.c_str());
        rmdir(g_folder.c_str());
    });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzInput input(data, size);
    render::EntryHolding holding;
    holding.memory_bytes = uint64_t{input.byte()} << 8;
    holding.entry_bytes_most = uint64_t{input.byte()} << 8;
    holding.all_bytes_most = uint64_t{input.byte()} << 8;
    holding.bound_option = "--memory";
    holding.spill_folder = g_spills;
    const std::string_view archive = input.rest();
    std::FILE* file = std::fopen(g_archive.c_str(), "wb");
    if (file == nullptr || std::fwrite(archive.data(), 1, archive.size(), file) != archive.size() ||
        std::fclose(file) != 0) {
        fail("the archive cannot be written");
    }

    const Listing spilling = list(holding);
    if (files_in(g_spills) != 0) fail("a spill file outlived its entry");
    render::EntryHolding in_memory = holding;
    in_memory.memory_bytes = UINT64_MAX;
    const Listing held = list(in_memory);
    if (spilling.ok != held.ok) fail("spilling changes whether the archive reads", spilling.ok ? held.reason : spilling.reason);
    if (spilling.names != held.names) fail("spilling changes the entries");
    if (spilling.contents != held.contents) fail("spilling changes an entry's bytes");
    return 0;
}
