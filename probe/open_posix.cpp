// Opening by UTF-8 path where file names are byte strings: the name's bytes
// are passed as they are, but only after they prove to be strict UTF-8, so a
// name is never opened under some other reading of its bytes.
#include <cstdio>

#include "document/document.h"
#include "probe/probe.h"

FILE* open_utf8_path(const char* path) noexcept {
    if (!utf8_is_valid(path)) return nullptr;
    return std::fopen(path, "rb");
}
