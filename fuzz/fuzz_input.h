// Reads the fields of a fuzzer's input front to back. Past the end every
// field reads as zero and every byte string as empty, so any input is a
// complete one.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

class FuzzInput {
public:
    FuzzInput(const uint8_t* data, size_t size) : data_(data), size_(size) {}

    uint8_t byte() { return at_ < size_ ? data_[at_++] : 0; }

    uint32_t le32() {
        uint32_t value = 0;
        for (int shift = 0; shift < 32; shift += 8) value |= uint32_t{byte()} << shift;
        return value;
    }

    uint16_t le16() { return static_cast<uint16_t>(byte() | byte() << 8); }

    // Up to `count` bytes: fewer at the end of the input.
    std::string_view bytes(size_t count) {
        const size_t taken = count < size_ - at_ ? count : size_ - at_;
        const std::string_view view(reinterpret_cast<const char*>(data_) + at_, taken);
        at_ += taken;
        return view;
    }

    std::string_view rest() { return bytes(size_ - at_); }

private:
    const uint8_t* data_;
    size_t size_;
    size_t at_ = 0;
};
