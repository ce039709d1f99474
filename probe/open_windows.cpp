// Opening by UTF-8 path where file names are UTF-16: the name is converted
// strictly, so a name that is not valid UTF-8 is never opened under some
// other reading of its bytes.
#define WIN32_LEAN_AND_MEAN
#define WIN32_NO_STATUS  // its STATUS_ exception codes would clash with our Status names
#include <windows.h>

#include <cstdio>

#include "document/heap.h"
#include "probe/probe.h"

FILE* open_utf8_path(const char* path) noexcept {
    const int units = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, path, -1, nullptr, 0);
    if (units <= 0) return nullptr;
    auto* wide_path = static_cast<wchar_t*>(heap_allocate_zeroed(static_cast<size_t>(units), sizeof(wchar_t)));
    if (wide_path == nullptr) return nullptr;
    FILE* stream = nullptr;
    if (MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, path, -1, wide_path, units) == 0 ||
        _wfopen_s(&stream, wide_path, L"rb") != 0) {
        stream = nullptr;
    }
    heap_free(wide_path);
    return stream;
}
