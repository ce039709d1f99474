#include "render/inputs/rar5_headers.h"

#include <algorithm>
#include <cstring>

namespace render {
namespace {

constexpr uint8_t kSignature[8] = {'R', 'a', 'r', '!', 0x1A, 0x07, 0x01, 0x00};
// A header's size is a variable-length integer of at most 3 bytes.
constexpr uint64_t kMostHeaderBytes = uint64_t{1} << 21;

enum : uint64_t {
    kFileHeader = 2,
    kArchiveEncryptionHeader = 4,
    kEndOfArchiveHeader = 5,
    kHasExtraArea = 0x1,
    kHasDataArea = 0x2,
    kIsFolder = 0x1,
    kHasTime = 0x2,
    kHasCrc = 0x4,
    kEncryptionRecord = 0x1,
};

// Reads the fields of one header, never past its end; `ok` turns false
// for good at the first field that would.
struct Fields {
    const uint8_t* at;
    const uint8_t* end;
    bool ok = true;

    size_t left() const { return static_cast<size_t>(end - at); }

    // 7 bits a byte, lowest first, the top bit set on all but the last.
    uint64_t number() {
        uint64_t value = 0;
        for (unsigned shift = 0; shift < 64; shift += 7) {
            if (at == end) break;
            const uint8_t byte = *at++;
            value |= uint64_t{byte & 0x7Fu} << shift;
            if ((byte & 0x80) == 0) return value;
        }
        ok = false;
        return 0;
    }

    void skip(uint64_t count) {
        if (count > left()) {
            ok = false;
            at = end;
        } else {
            at += count;
        }
    }
};

// The name of the file `fields` describes (after the header's common
// fields), and whether its extra area holds an encryption record.
bool read_file_header(Fields fields, uint64_t extra_bytes, std::string* name, bool* encrypted) {
    const uint64_t file_flags = fields.number();
    fields.number();  // unpacked size
    fields.number();  // attributes
    if ((file_flags & kHasTime) != 0) fields.skip(4);
    if ((file_flags & kHasCrc) != 0) fields.skip(4);
    fields.number();  // compression
    fields.number();  // host system
    const uint64_t name_bytes = fields.number();
    if (!fields.ok || name_bytes > fields.left()) return false;
    name->assign(reinterpret_cast<const char*>(fields.at), static_cast<size_t>(name_bytes));
    // The extra area is the header's last `extra_bytes`: records of a size,
    // then a type and the record's own fields.
    Fields extra{fields.end - extra_bytes, fields.end};
    *encrypted = false;
    while (extra.left() > 0) {
        const uint64_t record_bytes = extra.number();
        if (!extra.ok || record_bytes == 0 || record_bytes > extra.left()) return false;
        Fields record{extra.at, extra.at + record_bytes};
        if (record.number() == kEncryptionRecord && record.ok) *encrypted = (file_flags & kIsFolder) == 0;
        extra.at = record.end;
    }
    return true;
}

}  // namespace

bool find_rar5_encryption(const ReadAt& read_at, uint64_t size, Rar5Encryption* found) {
    *found = Rar5Encryption{};
    uint8_t signature[sizeof kSignature];
    if (size < sizeof kSignature || !read_at(0, signature, sizeof signature) ||
        std::memcmp(signature, kSignature, sizeof kSignature) != 0) {
        return false;
    }
    std::vector<uint8_t> header;
    for (uint64_t offset = sizeof kSignature; offset < size;) {
        // Its CRC32, then its size: a number of at most 3 bytes, read with
        // room for the longest so that a longer one is told as damage.
        uint8_t start[4 + 10];
        const size_t start_bytes = static_cast<size_t>(std::min<uint64_t>(sizeof start, size - offset));
        if (start_bytes < 5 || !read_at(offset, start, start_bytes)) return false;
        Fields sized{start + 4, start + start_bytes};
        const uint64_t header_bytes = sized.number();
        if (!sized.ok || header_bytes == 0 || header_bytes > kMostHeaderBytes) return false;
        const uint64_t header_at = offset + static_cast<uint64_t>(sized.at - start);
        if (header_bytes > size - header_at) return false;
        header.resize(static_cast<size_t>(header_bytes));
        if (!read_at(header_at, header.data(), header.size())) return false;

        Fields fields{header.data(), header.data() + header.size()};
        const uint64_t type = fields.number();
        const uint64_t flags = fields.number();
        const uint64_t extra_bytes = (flags & kHasExtraArea) != 0 ? fields.number() : 0;
        const uint64_t data_bytes = (flags & kHasDataArea) != 0 ? fields.number() : 0;
        if (!fields.ok || extra_bytes > fields.left()) return false;
        if (type == kArchiveEncryptionHeader) {
            found->headers = true;
            return true;
        }
        if (type == kEndOfArchiveHeader) return true;
        if (type == kFileHeader) {
            std::string name;
            bool encrypted = false;
            if (!read_file_header(fields, extra_bytes, &name, &encrypted)) return false;
            if (encrypted) found->entries.push_back(std::move(name));
        }
        const uint64_t data_at = header_at + header_bytes;
        if (data_bytes > size - data_at) return false;
        offset = data_at + data_bytes;
    }
    return false;  // no end-of-archive block
}

}  // namespace render
