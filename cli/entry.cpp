// The platform-neutral half of the program entry: the UTF-8 argument list,
// its two error lines and its release. Each platform's entry file supplies
// only the conversion of one argument.
#include <cstdio>

#include "cli/cli.h"
#include "document/heap.h"

namespace {

void free_arguments(char** arguments, int count) noexcept {
    for (int i = 0; i < count; ++i) heap_free(arguments[i]);
    heap_free(arguments);
}

}  // namespace

int run_entry(int argument_count, ArgumentConverter convert, const void* platform_arguments) noexcept {
    const int count = argument_count < 0 ? 0 : argument_count;
    auto** arguments = static_cast<char**>(heap_allocate_zeroed(static_cast<size_t>(count), sizeof(char*)));
    if (arguments == nullptr) {
        std::fputs("Cannot allocate UTF-8 argument list\n", stderr);
        return 1;
    }
    for (int i = 0; i < count; ++i) {
        arguments[i] = convert(platform_arguments, i);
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
