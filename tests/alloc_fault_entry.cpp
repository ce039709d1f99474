// The program entry of a test build that fails one chosen heap allocation.
// PAGEPLAN_FAIL_ALLOCATION=N makes the Nth allocation of the run fail (unset
// or 0: none). PAGEPLAN_ALLOCATION_REPORT names a file that receives the
// number of allocations the run attempted, so a test can tell whether the
// failure was reached. A run that leaves a heap block or a file descriptor
// behind exits with status 3 and says so on standard error.
#include <dirent.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <set>

#include "cli/cli.h"
#include "document/heap.h"

namespace {

constexpr int kLeakStatus = 3;

std::set<int> open_descriptors() {
    std::set<int> descriptors;
    DIR* folder = opendir("/proc/self/fd");
    if (folder == nullptr) return descriptors;
    const int own = dirfd(folder);
    while (const dirent* entry = readdir(folder)) {
        const int descriptor = std::atoi(entry->d_name);
        if (entry->d_name[0] != '.' && descriptor != own) descriptors.insert(descriptor);
    }
    closedir(folder);
    return descriptors;
}

}  // namespace

int main(int argc, char** argv) {
    const char* nth = std::getenv("PAGEPLAN_FAIL_ALLOCATION");
    const char* report = std::getenv("PAGEPLAN_ALLOCATION_REPORT");
    const std::set<int> descriptors_before = open_descriptors();

    // Armed before the entry makes its first allocation.
    heap_fail_nth_allocation(nth == nullptr ? 0 : std::strtoull(nth, nullptr, 10));
    const int exit_status = run_posix_entry(argc, argv);
    const uint64_t attempts = heap_allocation_count();

    if (report != nullptr) {
        FILE* out = std::fopen(report, "w");
        if (out == nullptr) return kLeakStatus + 1;
        std::fprintf(out, "%llu\n", static_cast<unsigned long long>(attempts));
        std::fclose(out);
    }
    if (heap_live_blocks() != 0) {
        std::fprintf(stderr, "leaked %lld heap blocks\n", static_cast<long long>(heap_live_blocks()));
        return kLeakStatus;
    }
    if (open_descriptors() != descriptors_before) {
        std::fputs("leaked a file descriptor\n", stderr);
        return kLeakStatus;
    }
    return exit_status;
}
