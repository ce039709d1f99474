// The renderer's GIF first-frame reader on arbitrary bytes, from a block of
// exactly their size so that any read past it is out of bounds for
// AddressSanitizer. Its answer is checked against a walk of the same bytes
// written another way, block by block with every length checked before it
// is used; the answer must depend on no byte past the frame's descriptor
// (the same with bytes after it, none without the descriptor's last byte);
// and partial() must say whether the frame leaves any of the screen bare.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <vector>

#include "render/decode/gif_frame.h"

namespace {

[[noreturn]] void fail(const char* what) {
    std::fprintf(stderr, "gif frame fuzzer: %s\n", what);
    std::abort();
}

struct Walked {
    render::GifFrame frame;
    size_t end = 0;  // one past the descriptor's last byte
};

// The first image descriptor, walking the file's grammar: header, optional
// global colour table, then extensions (introducer, label, sub-blocks to an
// empty one) until a descriptor; nothing when the bytes end first or a
// block is neither.
class Walker {
public:
    Walker(const uint8_t* bytes, size_t size) : bytes_(bytes), size_(size) {}

    std::optional<Walked> walk() {
        if (!has(13)) return std::nullopt;
        const bool gif87 = std::memcmp(bytes_, "GIF87a", 6) == 0;
        if (!gif87 && std::memcmp(bytes_, "GIF89a", 6) != 0) return std::nullopt;
        Walked walked;
        walked.frame.screen_width = u16(6);
        walked.frame.screen_height = u16(8);
        const uint8_t flags = bytes_[10];
        at_ = 13;
        if (flags & 0x80) {
            const size_t entries = size_t{2} << (flags & 7);
            if (!has(3 * entries)) return std::nullopt;
            at_ += 3 * entries;
        }
        while (has(1)) {
            const uint8_t introducer = bytes_[at_];
            if (introducer == 0x2C) {
                if (!has(10)) return std::nullopt;
                walked.frame.left = u16(at_ + 1);
                walked.frame.top = u16(at_ + 3);
                walked.frame.width = u16(at_ + 5);
                walked.frame.height = u16(at_ + 7);
                walked.end = at_ + 10;
                return walked;
            }
            if (introducer != 0x21 || !has(2)) return std::nullopt;
            at_ += 2;
            if (!skip_sub_blocks()) return std::nullopt;
        }
        return std::nullopt;
    }

private:
    bool has(size_t count) const { return at_ <= size_ && size_ - at_ >= count; }
    uint32_t u16(size_t at) const { return uint32_t{bytes_[at]} | uint32_t{bytes_[at + 1]} << 8; }

    // Sub-blocks up to and past the empty one; a block whose data the bytes
    // cut short counts as read (the next length byte is what is missing).
    bool skip_sub_blocks() {
        for (;;) {
            if (!has(1)) return false;
            const size_t length = bytes_[at_];
            at_ += 1 + length;
            if (length == 0) return true;
        }
    }

    const uint8_t* bytes_;
    size_t size_;
    size_t at_ = 0;
};

bool same(const render::GifFrame& a, const render::GifFrame& b) {
    return a.screen_width == b.screen_width && a.screen_height == b.screen_height && a.left == b.left &&
           a.top == b.top && a.width == b.width && a.height == b.height;
}

// The reader on a copy of exactly `size` bytes.
bool read_exact(const uint8_t* data, size_t size, render::GifFrame* frame) {
    const std::vector<uint8_t> copy(data, data + size);
    return render::read_gif_first_frame(copy.data(), copy.size(), frame);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    render::GifFrame frame;
    const bool found = read_exact(data, size, &frame);
    const std::optional<Walked> walked = Walker(data, size).walk();
    if (found != walked.has_value()) fail(found ? "a frame found where the walk finds none" : "the walk's frame missed");
    if (!found) return 0;
    if (!same(frame, walked->frame)) fail("the frame differs from the walk's");

    const bool covered = frame.left == 0 && frame.top == 0 && frame.left + frame.width >= frame.screen_width &&
                         frame.top + frame.height >= frame.screen_height;
    if (frame.partial() == covered) fail("partial() disagrees with the frame's place on the screen");

    // Up to the descriptor's end the answer is the same, whatever follows.
    render::GifFrame shorter;
    if (!read_exact(data, walked->end, &shorter) || !same(shorter, frame)) fail("the frame needs bytes past it");
    if (read_exact(data, walked->end - 1, &shorter)) fail("a frame found without its descriptor's last byte");
    std::vector<uint8_t> longer(data, data + walked->end);
    for (size_t i = 0; i < 64; ++i) longer.push_back(static_cast<uint8_t>(size > 0 ? data[i % size] ^ 0x2C : 0x2C));
    render::GifFrame extended;
    if (!render::read_gif_first_frame(longer.data(), longer.size(), &extended) || !same(extended, frame)) {
        fail("bytes after the descriptor change the frame");
    }
    return 0;
}
