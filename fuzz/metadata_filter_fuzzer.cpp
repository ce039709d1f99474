// The renderer's metadata filter on arbitrary bytes, read from libvips'
// memory source to the end of the filtered stream, once whole and once in
// small uneven reads, which must give the same bytes. What comes out is
// checked against the input's own structure: never longer; a PNG keeps its
// signature, every critical chunk and every chunk it keeps byte for byte and
// in order, no text, and one colour profile at most, within its bound; a
// JPEG keeps its start, every table and frame segment, only its input's
// segments, and from the first scan on only bytes of the input's, in order
// (the segments between scans may go); a GIF keeps its header and only
// bytes of the input's, in order; a WebP stays a RIFF file whose size says
// its length; any other input passes as it is.
#include <vips/vips.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "render/decode/metadata_filter.h"

namespace {

using Bytes = std::string_view;

[[noreturn]] void fail(const char* what) {
    std::fprintf(stderr, "metadata filter fuzzer: %s\n", what);
    std::abort();
}

// The filtered stream of `input`, read `steps` bytes at a time in turn.
std::string filtered(Bytes input, const std::vector<size_t>& steps) {
    render::VipsSourcePtr memory(vips_source_new_from_memory(input.data(), input.size()));
    if (!memory) fail("libvips made no memory source");
    const render::VipsSourcePtr source = render::without_metadata(memory.get());
    std::string out;
    std::vector<char> buffer(65536);
    for (size_t turn = 0;; ++turn) {
        const size_t want = steps[turn % steps.size()];
        const gint64 got = vips_source_read(source.get(), buffer.data(), want);
        if (got < 0) fail("a read from memory failed");
        if (got == 0) break;
        if (static_cast<size_t>(got) > want) fail("a read gave more than asked");
        out.append(buffer.data(), static_cast<size_t>(got));
        if (out.size() > input.size()) fail("the output is longer than the input");
    }
    return out;
}

uint32_t byte_at(Bytes b, size_t at) { return static_cast<uint8_t>(b[at]); }

uint32_t be32(Bytes b, size_t at) {
    return byte_at(b, at) << 24 | byte_at(b, at + 1) << 16 | byte_at(b, at + 2) << 8 | byte_at(b, at + 3);
}

// A PNG after its signature as its chunks (length, type, data, CRC), the
// last cut where the bytes end; a last piece shorter than a chunk's header
// stands alone.
std::vector<Bytes> png_chunks(Bytes png) {
    std::vector<Bytes> chunks;
    for (size_t at = 8; at < png.size();) {
        const size_t left = png.size() - at;
        const size_t length = left < 8 ? left : std::min<uint64_t>(left, uint64_t{be32(png, at)} + 12);
        chunks.push_back(png.substr(at, length));
        at += length;
    }
    return chunks;
}

bool chunk_is(Bytes chunk, const char* type) { return chunk.size() >= 8 && chunk.substr(4, 4) == type; }

void check_png(Bytes input, Bytes output) {
    if (output.substr(0, 8) != input.substr(0, 8)) fail("the PNG signature changed");
    const std::vector<Bytes> in = png_chunks(input);
    const std::vector<Bytes> out = png_chunks(output);
    size_t matched = 0;
    for (const Bytes chunk : in) {
        const bool critical = chunk.size() < 8 || (static_cast<uint8_t>(chunk[4]) & 0x20) == 0;
        if (matched < out.size() && out[matched] == chunk) {
            ++matched;
        } else if (critical) {
            fail("a critical chunk was dropped or changed");
        }
        if (chunk_is(chunk, "IEND")) break;  // nothing after the end is read
    }
    if (matched != out.size()) fail("the output has a chunk the input has not, or out of order");
    size_t profiles = 0;
    for (const Bytes chunk : out) {
        for (const char* text : {"tEXt", "zTXt", "iTXt", "eXIf"}) {
            if (chunk_is(chunk, text)) fail("a text chunk was kept");
        }
        if (!chunk_is(chunk, "iCCP")) continue;
        if (++profiles > 1) fail("more than one colour profile kept");
        if (be32(chunk, 0) > render::kMostProfileBytes) fail("a profile past its bound kept");
    }
}

// Whether `part` is `whole` with bytes left out, the rest in order.
bool is_subsequence(Bytes part, Bytes whole) {
    size_t at = 0;
    for (const char c : whole) {
        if (at < part.size() && part[at] == c) ++at;
    }
    return at == part.size();
}

void check_gif(Bytes input, Bytes output) {
    if (output.substr(0, 13) != input.substr(0, 13)) fail("the GIF header changed");
    if (!is_subsequence(output, input)) fail("the GIF holds bytes the input has not, or out of order");
}

void check_webp(Bytes output) {
    if (output.size() < 12 || output.substr(0, 4) != "RIFF" || output.substr(8, 4) != "WEBP") {
        fail("the WebP is no RIFF file");
    }
    const uint32_t riff = byte_at(output, 4) | byte_at(output, 5) << 8 | byte_at(output, 6) << 16 | byte_at(output, 7) << 24;
    if (uint64_t{riff} + 8 != output.size() && output.size() != 0) fail("the WebP's RIFF size is not its length");
}

bool has_length(uint8_t marker) {
    return marker >= 0xC0 && marker != 0xFF && marker != 0xDA && !(marker >= 0xD0 && marker <= 0xD9);
}

// A JPEG after its start as its marker segments, the last cut where the
// bytes end, up to the first scan or anything else but a segment with a
// length; that and all after it in `tail`. Fill bytes (0xFF before a
// marker's 0xFF) belong to no segment and are passed over.
std::vector<Bytes> jpeg_segments(Bytes jpeg, Bytes* tail) {
    std::vector<Bytes> segments;
    size_t at = 2;
    for (;;) {
        while (jpeg.size() - at >= 2 && jpeg.substr(at, 2) == "\xff\xff") ++at;
        if (jpeg.size() - at < 4 || static_cast<uint8_t>(jpeg[at]) != 0xFF ||
            !has_length(static_cast<uint8_t>(jpeg[at + 1]))) {
            break;
        }
        const size_t length = byte_at(jpeg, at + 2) << 8 | byte_at(jpeg, at + 3);
        if (length < 2) break;
        const size_t taken = std::min(jpeg.size() - at, length + 2);
        segments.push_back(jpeg.substr(at, taken));
        at += taken;
    }
    *tail = jpeg.substr(at);
    return segments;
}

bool application(Bytes segment) {
    const auto marker = static_cast<uint8_t>(segment[1]);
    return (marker >= 0xE0 && marker <= 0xEF) || marker == 0xFE;
}

void check_jpeg(Bytes input, Bytes output) {
    if (output.substr(0, 2) != input.substr(0, 2)) fail("the JPEG start changed");
    Bytes in_tail;
    Bytes out_tail;
    const std::vector<Bytes> in = jpeg_segments(input, &in_tail);
    const std::vector<Bytes> out = jpeg_segments(output, &out_tail);
    // What the output's head holds are the input's segments, in order.
    size_t matched = 0;
    bool exif = false;
    uint64_t profile = 0;
    for (const Bytes segment : in) {
        if (matched < out.size() && out[matched] == segment) {
            ++matched;
            if (!application(segment)) continue;
            const auto marker = static_cast<uint8_t>(segment[1]);
            if (marker == 0xE1) {
                if (exif) fail("a second EXIF segment kept");
                exif = true;
            } else if (marker == 0xE2) {
                profile += segment.size() - 4;
            } else if (marker != 0xE0 && marker != 0xEE) {
                fail("an application segment that colours nothing kept");
            }
        } else if (!application(segment)) {
            fail("a table or frame segment was dropped or changed");
        }
    }
    // Where the input's head was cut short the output may hold its start.
    if (matched + 1 < out.size() || (matched < out.size() && !is_subsequence(out[matched], in_tail))) {
        fail("the output has a segment the input has not, or out of order");
    }
    if (profile > render::kMostProfileBytes) fail("profile segments past their bound kept");
    if (!is_subsequence(out_tail, in_tail)) fail("the first scan on holds bytes the input's has not");
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    if (VIPS_INIT((*argv)[0]) != 0) fail("libvips did not start");
    (void)argc;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const Bytes input(reinterpret_cast<const char*>(data), size);
    const std::string whole = filtered(input, {65536});
    const std::string uneven = filtered(input, {1, 3, 7, 2, 4093, 5});
    if (whole != uneven) fail("uneven reads give other bytes than whole ones");
    if (input.substr(0, 8) == "\x89PNG\r\n\x1a\n") {
        check_png(input, whole);
    } else if (input.substr(0, 2) == "\xff\xd8") {
        check_jpeg(input, whole);
    } else if (input.substr(0, 4) == "GIF8") {
        check_gif(input, whole);
    } else if (input.size() >= 12 && input.substr(0, 4) == "RIFF" && input.substr(8, 4) == "WEBP") {
        if (whole != input) check_webp(whole);
    } else if (whole != input) {
        fail("an input neither PNG, JPEG, GIF nor WebP changed");
    }
    return 0;
}
