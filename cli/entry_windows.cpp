// Windows program entry: the command line arrives as UTF-16, so the entry
// converts every argument to the UTF-8 the driver works on. An argument that
// UTF-8 cannot represent (an unpaired surrogate) ends the run.
#define WIN32_LEAN_AND_MEAN
#define WIN32_NO_STATUS  // its STATUS_ exception codes would clash with our Status names
#include <windows.h>

#include "cli/cli.h"
#include "document/heap.h"

namespace {

// A UTF-8 copy from the project heap, or null when the argument holds an
// unpaired surrogate or its copy cannot be allocated.
char* convert_argument(const void* argv, int index) noexcept {
    const wchar_t* argument = static_cast<wchar_t* const*>(argv)[index];
    const int size = WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, argument, -1, nullptr, 0, nullptr, nullptr);
    if (size <= 0) return nullptr;
    auto* converted = static_cast<char*>(heap_allocate(static_cast<size_t>(size)));
    if (converted == nullptr) return nullptr;
    if (WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, argument, -1, converted, size, nullptr, nullptr) == 0) {
        heap_free(converted);
        return nullptr;
    }
    return converted;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    // The error lines carry file names as UTF-8; a console left on its legacy
    // code page would show them garbled. Failure only affects how they look.
    SetConsoleOutputCP(CP_UTF8);
    return run_entry(argc, convert_argument, argv);
}
