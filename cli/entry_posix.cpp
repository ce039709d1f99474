// POSIX program entry: argv already arrives as bytes, so an argument only has
// to prove it is strict UTF-8 before a private copy goes to the driver.
#include <cstring>

#include "cli/cli.h"
#include "document/heap.h"

namespace {

// A private copy, or null when the argument is not strict UTF-8 (it could not
// be represented) or its copy cannot be allocated.
char* copy_utf8_argument(const void* argv, int index) noexcept {
    const char* argument = static_cast<char* const*>(argv)[index];
    if (!utf8_is_valid(argument)) return nullptr;
    const size_t size = std::strlen(argument) + 1;
    auto* copy = static_cast<char*>(heap_allocate(size));
    if (copy != nullptr) std::memcpy(copy, argument, size);
    return copy;
}

}  // namespace

int run_posix_entry(int argc, char** argv) noexcept {
    // Nothing to switch on the terminal: POSIX streams carry bytes unchanged,
    // and every byte this program writes is already UTF-8.
    return run_entry(argc, copy_utf8_argument, argv);
}

// Test builds that must act before the entry (arming an allocation failure,
// say) bring their own main.
#ifndef PAGEPLAN_ENTRY_WITHOUT_MAIN
int main(int argc, char** argv) { return run_posix_entry(argc, argv); }
#endif
