// JPEG size: the frame header may follow metadata segments of any length, so
// the marker segments are walked from just past the start-of-image marker,
// each skipped by its length, until the first frame header.
#include <cstdint>
#include <cstdio>

#include "probe/probe.h"

namespace {

constexpr int MARKER_PREFIX = 0xFF;
constexpr unsigned MARKER_TEM = 0x01;
constexpr unsigned MARKER_RST0 = 0xD0;
constexpr unsigned MARKER_RST7 = 0xD7;
constexpr unsigned MARKER_EOI = 0xD9;
constexpr unsigned MARKER_SOS = 0xDA;

constexpr long START_OF_IMAGE_LENGTH = 2;
constexpr uint16_t LENGTH_FIELD_SIZE = 2;
// Length field, sample precision, number of lines, samples per line.
constexpr uint16_t FRAME_HEADER_MIN_LENGTH = 7;
constexpr size_t FRAME_FIELDS_SIZE = 5;

// Bit n stands for code 0xC0 + n: every start-of-frame code, leaving out
// DHT (0xC4), JPG (0xC8) and DAC (0xCC), which share the range.
constexpr unsigned FRAME_HEADER_CODE_BASE = 0xC0;
constexpr unsigned FRAME_HEADER_CODE_MASK = 0xEEEF;

bool is_frame_header_code(unsigned code) noexcept {
    const unsigned offset = code - FRAME_HEADER_CODE_BASE;  // wraps high for codes below 0xC0
    return offset < 16 && (FRAME_HEADER_CODE_MASK >> offset & 1U) != 0;
}

// Markers that stand alone, without a length field after them.
bool is_standalone_marker(unsigned code) noexcept {
    return code == MARKER_TEM || (code >= MARKER_RST0 && code <= MARKER_RST7);
}

uint16_t read_be16(const unsigned char* bytes) noexcept {
    return static_cast<uint16_t>(bytes[0] << 8 | bytes[1]);
}

// Skips to the next 0xFF, then past any fill bytes; false at the end of the
// stream (or on a read error, which the walk treats the same).
bool read_marker_code(FILE* stream, unsigned* code) noexcept {
    int byte;
    do {
        byte = std::fgetc(stream);
        if (byte == EOF) return false;
    } while (byte != MARKER_PREFIX);
    do {
        byte = std::fgetc(stream);
        if (byte == EOF) return false;
    } while (byte == MARKER_PREFIX);
    *code = static_cast<unsigned>(byte);
    return true;
}

}  // namespace

Status jpeg_read_frame_size(FILE* stream, ImageInfo* info) noexcept {
    if (stream == nullptr || info == nullptr) return STATUS_INVALID_ARGUMENT;
    if (std::fseek(stream, START_OF_IMAGE_LENGTH, SEEK_SET) != 0) return STATUS_IO_ERROR;

    for (;;) {
        unsigned code = 0;
        if (!read_marker_code(stream, &code)) return STATUS_CORRUPT_IMAGE;
        // The image ended, or its entropy-coded data began, before any frame header.
        if (code == MARKER_EOI || code == MARKER_SOS) return STATUS_CORRUPT_IMAGE;
        if (is_standalone_marker(code)) continue;

        unsigned char length_bytes[LENGTH_FIELD_SIZE];
        if (std::fread(length_bytes, 1, LENGTH_FIELD_SIZE, stream) != LENGTH_FIELD_SIZE) {
            return STATUS_CORRUPT_IMAGE;
        }
        // The length counts its own two bytes, so anything smaller is damage.
        const uint16_t length = read_be16(length_bytes);
        if (length < LENGTH_FIELD_SIZE) return STATUS_CORRUPT_IMAGE;

        if (is_frame_header_code(code)) {
            if (length < FRAME_HEADER_MIN_LENGTH) return STATUS_CORRUPT_IMAGE;
            unsigned char fields[FRAME_FIELDS_SIZE];
            if (std::fread(fields, 1, FRAME_FIELDS_SIZE, stream) != FRAME_FIELDS_SIZE) {
                return STATUS_CORRUPT_IMAGE;
            }
            info->format = IMAGE_FORMAT_JPEG;
            info->height = read_be16(fields + 1);
            info->width = read_be16(fields + 3);
            // Zero lines means the height comes in a later DNL marker, which is not read.
            return info->width == 0 || info->height == 0 ? STATUS_CORRUPT_IMAGE : STATUS_OK;
        }

        // A seek past the end succeeds on a plain file; the next read then ends the walk.
        const long body_length = static_cast<long>(length) - LENGTH_FIELD_SIZE;
        if (std::fseek(stream, body_length, SEEK_CUR) != 0) return STATUS_CORRUPT_IMAGE;
    }
}
