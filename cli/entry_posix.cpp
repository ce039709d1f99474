// POSIX program entry: argv already arrives as bytes, so the entry only has
// to prove each argument is strict UTF-8 and hand private copies to the driver.
#include <cstdio>
#include <cstring>

#include "cli/cli.h"
#include "document/heap.h"

namespace {

void free_arguments(char** arguments, int count) noexcept {
    for (int i = 0; i < count; ++i) heap_free(arguments[i]);
    heap_free(arguments);
}

// A private copy, or null when the argument is not strict UTF-8 (it could not
// be represented) or its copy cannot be allocated.
char* copy_utf8_argument(const char* argument) noexcept {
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
    const int count = argc < 0 ? 0 : argc;
    auto** arguments = static_cast<char**>(heap_allocate_zeroed(static_cast<size_t>(count), sizeof(char*)));
    if (arguments == nullptr) {
        std::fputs("Cannot allocate UTF-8 argument list\n", stderr);
        return 1;
    }
    for (int i = 0; i < count; ++i) {
        arguments[i] = copy_utf8_argument(argv[i]);
        if (arguments[i] == nullptr) {
            std::fputs("Cannot convert command-line argument to UTF-8\n", stderr);
            free_arguments(arguments, i);
            return 1;
        }
    }
    const int exit_status = cli_main(count, arguments);
    free_arguments(arguments, count);
    return exit_status;
}

// Test builds that must act before the entry (arming an allocation failure,
// say) bring their own main.
#ifndef PAGEPLAN_ENTRY_WITHOUT_MAIN
int main(int argc, char** argv) { return run_posix_entry(argc, argv); }
#endif
