// The RAR 5 header walk: what it finds encrypted in archives laid out by
// hand, and that damage anywhere ends it with false, never a read past the
// bytes it was given.
#include "render/inputs/rar5_headers.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "tests/render/support/render_test_support.h"

namespace {

using render_testing::RarEntry;
using render_testing::RarEntryKind;

struct Walk {
    bool read = false;
    render::Rar5Encryption found;
};

Walk walk(const std::string& bytes) {
    Walk result;
    const render::ReadAt read_at = [&](uint64_t offset, uint8_t* into, size_t size) {
        EXPECT_LE(offset + size, bytes.size()) << "read past the end";
        if (offset > bytes.size() || size > bytes.size() - offset) return false;
        std::memcpy(into, bytes.data() + offset, size);
        return true;
    };
    result.read = render::find_rar5_encryption(read_at, bytes.size(), &result.found);
    return result;
}

std::string rar5(const std::vector<RarEntry>& entries) {
    const render_testing::TempDir dir;
    render_testing::write_rar5(dir.path() + "/a.rar", entries);
    return render_testing::file_bytes(dir.path() + "/a.rar");
}

TEST(Rar5Headers, NameTheEncryptedEntries) {
    const Walk plain = walk(rar5({{"1.png", "one"}, {"2.png", "two"}}));
    EXPECT_TRUE(plain.read);
    EXPECT_FALSE(plain.found.headers);
    EXPECT_TRUE(plain.found.entries.empty());

    const Walk locked = walk(rar5({{"1.png", "one"}, {"sub/2.png", std::string(300, 'x'), RarEntryKind::encrypted},
                                   {"3.png", "three", RarEntryKind::encrypted}}));
    EXPECT_TRUE(locked.read);
    EXPECT_EQ(locked.found.entries, (std::vector<std::string>{"sub/2.png", "3.png"}));

    // An archive encryption header (type 4, no flags, version 0, no flags,
    // 2^15 key rounds, a salt): every header after it is ciphertext.
    std::string headers = rar5({{"1.png", "one"}}).substr(0, 8);
    const std::string block = std::string("\x04\x00\x00\x00\x0F", 5) + std::string(16, 's');
    headers += std::string(4, '\0') + static_cast<char>(block.size()) + block + std::string(40, '?');
    const Walk sealed = walk(headers);
    EXPECT_TRUE(sealed.read);
    EXPECT_TRUE(sealed.found.headers);
}

TEST(Rar5Headers, EndAtDamageWithinTheBytes) {
    const std::string whole = rar5({{"1.png", "one"}, {"2.png", "two", RarEntryKind::encrypted}});
    // Every cut: what was found before it may stay, nothing is read past it.
    for (size_t size = 0; size < whole.size(); ++size) {
        SCOPED_TRACE(size);
        const Walk cut = walk(whole.substr(0, size));
        EXPECT_FALSE(cut.read);
    }
    const struct {
        const char* name;
        std::string bytes;
    } cases[] = {
        {"RAR 4", std::string("Rar!\x1A\x07\x00", 7) + std::string(40, '\0')},
        {"a header size of 4 bytes", whole.substr(0, 8) + std::string(4, '\0') + "\xFF\xFF\xFF\x7F" + std::string(64, '\0')},
        {"a header size past the end", whole.substr(0, 8) + std::string(4, '\0') + "\x7F" + std::string(20, '\0')},
        {"a number that never ends", whole.substr(0, 8) + std::string(4, '\0') + "\x0C" + std::string(12, '\xFF')},
        {"a data area past the end", whole.substr(0, 8) + std::string(4, '\0') + "\x04\x02\x02\x7F\x00" + std::string(8, '\0')},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_FALSE(walk(c.bytes).read);
    }
}

}  // namespace
