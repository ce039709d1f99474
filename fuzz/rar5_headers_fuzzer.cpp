// The RAR 5 header walk on arbitrary bytes, read from a block of exactly
// their size so that any read past it is out of bounds for
// AddressSanitizer. Every read it asks for must lie within the size it was
// given, no header it reads may be larger than the format allows, each
// name it reports must be bytes of the input, and once it has found the
// end of the archive, bytes after that may change nothing.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "render/inputs/rar5_headers.h"

namespace {

[[noreturn]] void fail(const char* what) {
    std::fprintf(stderr, "rar5 headers fuzzer: %s\n", what);
    std::abort();
}

struct Walk {
    bool read = false;
    render::Rar5Encryption found;
    uint64_t furthest = 0;  // one past the last byte read
};

Walk walk(const std::vector<uint8_t>& bytes) {
    Walk result;
    const render::ReadAt read_at = [&](uint64_t offset, uint8_t* into, size_t size) {
        if (offset > bytes.size() || size > bytes.size() - offset) fail("a read past the bytes given");
        if (size > (size_t{1} << 21) + 16) fail("a read larger than any header");
        if (size > 0) std::memcpy(into, bytes.data() + offset, size);
        result.furthest = std::max<uint64_t>(result.furthest, offset + size);
        return true;
    };
    result.read = render::find_rar5_encryption(read_at, bytes.size(), &result.found);
    return result;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::vector<uint8_t> bytes(data, data + size);
    const Walk first = walk(bytes);
    const std::string all(bytes.begin(), bytes.end());
    for (const std::string& name : first.found.entries) {
        if (all.find(name) == std::string::npos) fail("a name that is no bytes of the input");
    }
    if (first.read) {
        std::vector<uint8_t> longer(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(first.furthest));
        longer.insert(longer.end(), 64, 0xA5);
        const Walk again = walk(longer);
        if (!again.read || again.found.headers != first.found.headers || again.found.entries != first.found.entries) {
            fail("bytes past the end of the archive changed the answer");
        }
    }
    return 0;
}
