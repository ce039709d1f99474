// What a RAR 5 archive's block headers say is encrypted. libarchive reads
// an entry whose data is encrypted as if it were plain, so the run would
// fail on it as "unsupported image format", which no user can act on; the
// headers, read here before libarchive reads the archive, say so plainly.
// Standard library only, so that the fuzzers can drive it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace render {

// Reads exactly `size` bytes at `offset` into `into`; false when it cannot.
using ReadAt = std::function<bool(uint64_t offset, uint8_t* into, size_t size)>;

struct Rar5Encryption {
    bool headers = false;              // every header after the archive's first is encrypted
    std::vector<std::string> entries;  // files whose data is encrypted, as named in the archive
};

// Walks the block headers of the `size` bytes `read_at` gives, skipping
// every data area, up to the end-of-archive block. False when they are no
// RAR 5 archive, or damaged before their end (what was found up to there
// is kept): the archive's reader then says what it makes of them.
bool find_rar5_encryption(const ReadAt& read_at, uint64_t size, Rar5Encryption* found);

}  // namespace render
