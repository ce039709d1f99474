#include "render/decode/metadata_filter.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "probe/header_bytes.h"

namespace render {
namespace {

enum class Kind { png, jpeg };

// A file read a block at a time, as a pipe: GIF sub-blocks are at most
// 255 bytes, and a JPEG's scans are looked through for their markers.
class Reader {
public:
    explicit Reader(VipsSource* source) : source_(source) {}

    // Up to `length` bytes, fewer only at the end, or -1 on an error.
    int64_t read_all(uint8_t* into, size_t length) {
        size_t got = 0;
        while (got < length && (at_ < end_ || fill())) got += give(into + got, length - got);
        return got == 0 && failed_ ? -1 : static_cast<int64_t>(got);
    }

    // Some bytes, as vips_source_read gives them: 0 at the end, -1 on an error.
    int64_t read(uint8_t* into, size_t length) {
        if (at_ == end_ && !fill()) return failed_ ? -1 : 0;
        return static_cast<int64_t>(give(into, length));
    }

    // Appends `length` bytes to `out`, or skips them when it is null; false
    // when the file ends first.
    bool take(uint64_t length, std::vector<uint8_t>* out) {
        while (length > 0) {
            if (at_ == end_ && !fill()) return false;
            const size_t n = static_cast<size_t>(std::min<uint64_t>(length, end_ - at_));
            if (out != nullptr) out->insert(out->end(), buffer_ + at_, buffer_ + at_ + n);
            at_ += n;
            length -= n;
        }
        return true;
    }

    // Skips `length` bytes; false only on an error (a file cut short is the
    // decoder's to find).
    bool skip(uint64_t length) { return take(length, nullptr) || !failed_; }

    bool byte(uint8_t* value) {
        if (at_ == end_ && !fill()) return false;
        *value = buffer_[at_++];
        return true;
    }

    // Data sub-blocks up to and with the empty one that ends them.
    bool sub_blocks(std::vector<uint8_t>* out) {
        for (;;) {
            uint8_t size = 0;
            if (!byte(&size)) return false;
            if (out != nullptr) out->push_back(size);
            if (size == 0) return true;
            if (!take(size, out)) return false;
        }
    }

    bool failed() const { return failed_; }

    // What is left, as it is.
    void rest(std::vector<uint8_t>* out) {
        do {
            out->insert(out->end(), buffer_ + at_, buffer_ + end_);
            at_ = end_;
        } while (fill());
    }

    enum class Entropy { more, marker, end };

    // Entropy-coded data into `into`, up to `length` bytes of it, with
    // `found` saying what follows: more data, a marker (left unread) or the
    // end. Stuffed zeros and restart markers are data; fill bytes before a
    // marker are given with the data.
    size_t entropy(uint8_t* into, size_t length, Entropy* found) {
        if (!ensure(2)) {
            const size_t n = give(into, length);
            *found = at_ < end_ ? Entropy::more : Entropy::end;
            return n;
        }
        const uint8_t* start = buffer_ + at_;
        const size_t size = std::min(end_ - at_, length + 1);  // one more to see past the last 0xFF
        size_t i = 0;
        *found = Entropy::more;
        while (i + 1 < size) {
            const auto* mark = static_cast<const uint8_t*>(std::memchr(start + i, 0xFF, size - 1 - i));
            if (mark == nullptr) {
                i = size - 1;
                break;
            }
            i = static_cast<size_t>(mark - start);
            const uint8_t next = start[i + 1];
            if (next == 0x00 || (next >= 0xD0 && next <= 0xD7)) {
                i += 2;
            } else if (next == 0xFF) {
                i += 1;
            } else {
                *found = Entropy::marker;
                break;
            }
        }
        return give(into, std::min(i, length));
    }

private:
    size_t give(uint8_t* into, size_t length) {
        const size_t n = std::min(length, end_ - at_);
        std::memcpy(into, buffer_ + at_, n);
        at_ += n;
        return n;
    }

    bool fill() {
        at_ = end_ = 0;
        return ensure(1);
    }

    // At least `count` bytes unread in the buffer, unless the file ends first.
    bool ensure(size_t count) {
        if (end_ - at_ >= count) return true;
        std::memmove(buffer_, buffer_ + at_, end_ - at_);
        end_ -= at_;
        at_ = 0;
        while (end_ < count && !failed_) {
            const gint64 n = vips_source_read(source_, buffer_ + end_, sizeof buffer_ - end_);
            if (n <= 0) {
                failed_ = n < 0;
                break;
            }
            end_ += static_cast<size_t>(n);
        }
        return end_ - at_ >= count;
    }

    VipsSource* source_;
    uint8_t buffer_[16384];
    size_t at_ = 0;
    size_t end_ = 0;
    bool failed_ = false;
};

struct Filter {
    VipsSource* inner = nullptr;  // referenced
    std::unique_ptr<Reader> reader;  // of `inner`
    Kind kind = Kind::png;
    std::vector<uint8_t> pending;  // bytes to give before any more of `inner`
    size_t pending_at = 0;
    uint64_t pass = 0;      // bytes of `inner` to give as they are
    bool rest_passes = false;  // everything after `pending` passes
    bool ended = false;
    bool started = false;
    bool exif_kept = false;
    bool in_scan = false;     // in a JPEG's entropy-coded data
    bool scan_seen = false;   // a JPEG's first scan has begun
    uint64_t profile_bytes = 0;

    ~Filter() { g_object_unref(inner); }
};

// Reads up to `length` bytes, fewer only at the end or on an error (-1).
int64_t read_some(VipsSource* source, uint8_t* into, size_t length) {
    size_t got = 0;
    while (got < length) {
        const gint64 n = vips_source_read(source, into + got, length - got);
        if (n < 0) return -1;
        if (n == 0) break;
        got += static_cast<size_t>(n);
    }
    return static_cast<int64_t>(got);
}

bool skip(VipsSource* source, uint64_t length) {
    uint8_t scrap[16384];
    while (length > 0) {
        const size_t want = static_cast<size_t>(std::min<uint64_t>(length, sizeof scrap));
        const int64_t got = read_some(source, scrap, want);
        if (got <= 0) return got == 0;  // cut short: the decoder finds out
        length -= static_cast<uint64_t>(got);
    }
    return true;
}

// Whether the zlib stream inflates to at most `most` bytes, without keeping them.
bool inflates_within(const uint8_t* data, size_t size, uint64_t most) {
    z_stream stream{};
    if (inflateInit(&stream) != Z_OK) return false;
    stream.next_in = const_cast<Bytef*>(data);
    stream.avail_in = static_cast<uInt>(size);
    uint8_t scrap[16384];
    int status = Z_OK;
    while (status == Z_OK) {
        stream.next_out = scrap;
        stream.avail_out = sizeof scrap;
        status = inflate(&stream, Z_NO_FLUSH);
        if (stream.total_out > most) status = Z_MEM_ERROR;
    }
    inflateEnd(&stream);
    return status == Z_STREAM_END;
}

// PNG chunks that change the pixels or their colour, each a few bytes.
bool small_pixel_chunk(const uint8_t* type, uint32_t length) {
    static const char* const kKept[] = {"tRNS", "gAMA", "cHRM", "sRGB", "sBIT", "bKGD", "pHYs"};
    for (const char* kept : kKept) {
        if (std::memcmp(type, kept, 4) == 0) return length <= 1024;
    }
    return false;
}

// The next chunk's header into `pending` and its body to pass, or skipped;
// a profile is read whole to be weighed.
bool next_png_unit(Filter* f) {
    uint8_t header[8];
    const int64_t got = f->reader->read_all(header, sizeof header);
    if (got < 0) return false;
    if (got < 8) {  // the end, or cut short: the decoder says which
        f->pending.assign(header, header + got);
        f->ended = true;
        return true;
    }
    const uint32_t length = read_be32(header);
    const uint8_t* type = header + 4;
    const bool critical = (type[0] & 0x20) == 0;
    if (critical || small_pixel_chunk(type, length)) {
        f->pending.assign(header, header + 8);
        f->pass = uint64_t{length} + 4;
        if (std::memcmp(type, "IEND", 4) == 0) f->ended = true;
        return true;
    }
    if (std::memcmp(type, "iCCP", 4) == 0 && length <= kMostProfileBytes && f->profile_bytes == 0) {
        std::vector<uint8_t> chunk(header, header + 8);
        chunk.resize(8 + size_t{length} + 4);
        const int64_t body = f->reader->read_all(chunk.data() + 8, size_t{length} + 4);
        if (body < 0) return false;
        chunk.resize(8 + static_cast<size_t>(body));
        // Its name, a zero, the compression method, then the zlib stream.
        const uint8_t* data = chunk.data() + 8;
        const size_t size = std::min<size_t>(length, static_cast<size_t>(body));
        const auto* name_end = static_cast<const uint8_t*>(std::memchr(data, 0, std::min<size_t>(size, 80)));
        const size_t stream_at = name_end != nullptr ? static_cast<size_t>(name_end - data) + 2 : size;
        if (stream_at < size && inflates_within(data + stream_at, size - stream_at, kMostProfileBytes)) {
            f->profile_bytes = length;
            f->pending = std::move(chunk);
        }
        return true;
    }
    return f->reader->skip(uint64_t{length} + 4);
}

bool is_segment(const uint8_t* data, size_t size, const char* name, size_t name_size) {
    return size >= name_size && std::memcmp(data, name, name_size) == 0;
}

// The next marker segment: tables, the frame and the scans pass (their
// data given by read_filtered); application segments and comments before the first
// scan are kept whole or skipped, and those after it skipped, as libjpeg
// would keep them all while it reads a progressive file's scans.
bool next_jpeg_unit(Filter* f) {
    if (!f->started) {
        f->started = true;
        f->pass = 2;  // SOI
        return true;
    }
    uint8_t marker[4];
    int64_t got = f->reader->read_all(marker, 2);
    if (got < 0) return false;
    // Fill bytes before a marker are padding, left out: one given before a
    // segment left out would join what follows it into a marker of its own.
    while (got == 2 && marker[0] == 0xFF && marker[1] == 0xFF) {
        const int64_t next = f->reader->read_all(marker + 1, 1);
        if (next < 0) return false;
        got = 1 + next;
    }
    // The end of the image, and anything but a marker with a length (a
    // marker standing alone, bytes that are no marker), end the filtering:
    // what follows is for the decoder to judge.
    const bool has_length = got == 2 && marker[0] == 0xFF && marker[1] >= 0xC0 && marker[1] != 0xFF &&
                            !(marker[1] >= 0xD0 && marker[1] <= 0xD9);
    if (!has_length) {
        f->pending.insert(f->pending.end(), marker, marker + got);
        f->rest_passes = true;
        return true;
    }
    got = f->reader->read_all(marker + 2, 2);
    if (got < 2) {
        f->pending.insert(f->pending.end(), marker, marker + 2 + std::max<int64_t>(got, 0));
        f->rest_passes = true;
        return got >= 0;
    }
    const size_t length = (size_t{marker[2]} << 8) | marker[3];
    const bool application = (marker[1] >= 0xE0 && marker[1] <= 0xEF) || marker[1] == 0xFE;
    if (length < 2 || !application) {  // tables, the frame and scan headers pass as they are
        f->pending.insert(f->pending.end(), marker, marker + 4);
        f->pass = length >= 2 ? length - 2 : 0;
        f->rest_passes = length < 2;
        f->in_scan = length >= 2 && marker[1] == 0xDA;
        f->scan_seen = f->scan_seen || f->in_scan;
        return true;
    }
    if (f->scan_seen) return f->reader->skip(length - 2);
    std::vector<uint8_t> segment(marker, marker + 4);
    segment.resize(2 + length);
    got = f->reader->read_all(segment.data() + 4, length - 2);
    if (got < 0) return false;
    segment.resize(4 + static_cast<size_t>(got));
    const uint8_t* body = segment.data() + 4;
    const size_t size = segment.size() - 4;
    bool keep = false;
    switch (marker[1]) {
        case 0xE0:
            keep = is_segment(body, size, "JFIF", 5);
            break;
        case 0xE1:
            keep = !f->exif_kept && is_segment(body, size, "Exif\0", 5);
            f->exif_kept = f->exif_kept || keep;
            break;
        case 0xE2:
            keep = is_segment(body, size, "ICC_PROFILE", 12) && f->profile_bytes + size <= kMostProfileBytes;
            if (keep) f->profile_bytes += size;
            break;
        case 0xEE:
            keep = is_segment(body, size, "Adobe", 5);
            break;
        default:
            break;
    }
    if (keep) f->pending.insert(f->pending.end(), segment.begin(), segment.end());
    return true;
}

void put_le32(uint8_t* p, uint32_t value) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(value >> (8 * i));
}

// Appends `length` bytes of `source` to `out`; false when it ends first.
bool append(VipsSource* source, uint64_t length, std::vector<uint8_t>* out) {
    while (length > 0) {
        const size_t at = out->size();
        const size_t want = static_cast<size_t>(std::min<uint64_t>(length, 1 << 16));
        out->resize(at + want);
        const int64_t got = read_some(source, out->data() + at, want);
        out->resize(at + static_cast<size_t>(std::max<int64_t>(got, 0)));
        if (got < static_cast<int64_t>(want)) return false;
        length -= want;
    }
    return true;
}

// A WebP's RIFF chunks but those that make or place the pixels (VP8, VP8L,
// ALPH, VP8X, ANIM, ANMF) and a profile within the bound: libwebp's demuxer
// hands libvips every EXIF, XMP and ICCP chunk, which it keeps two or three
// times over. The RIFF size and VP8X's flags are set to what is kept.
// `left_out` says whether anything was.
std::vector<uint8_t> filtered_webp(VipsSource* inner, bool* left_out) {
    std::vector<uint8_t> out;
    if (!append(inner, 12, &out)) return out;
    // Chunks beyond the RIFF size are no part of the file for libwebp.
    uint64_t left = read_le32(out.data() + 4) >= 4 ? read_le32(out.data() + 4) - 4 : 0;
    size_t vp8x_at = 0;
    bool profile_kept = false;
    while (left >= 8) {
        uint8_t header[8];
        const int64_t got = read_some(inner, header, sizeof header);
        if (got < 8) {  // cut short: the decoder says so
            out.insert(out.end(), header, header + std::max<int64_t>(got, 0));
            break;
        }
        left -= 8;
        const uint32_t size = read_le32(header + 4);
        const uint64_t padded = std::min<uint64_t>(uint64_t{size} + (size & 1), left);
        left -= padded;
        static const char* const kPixels[] = {"VP8 ", "VP8L", "VP8X", "ALPH", "ANIM", "ANMF"};
        bool keep = std::any_of(std::begin(kPixels), std::end(kPixels),
                                [&](const char* type) { return std::memcmp(header, type, 4) == 0; });
        if (std::memcmp(header, "ICCP", 4) == 0 && !profile_kept && size <= kMostProfileBytes) {
            keep = profile_kept = true;
        }
        if (std::memcmp(header, "VP8X", 4) == 0 && vp8x_at == 0) vp8x_at = out.size();
        if (!keep) {
            *left_out = true;
            if (!skip(inner, padded)) break;
            continue;
        }
        out.insert(out.end(), header, header + 8);
        if (!append(inner, padded, &out)) break;
    }
    // Flags of what is left out cleared: EXIF, XMP, and the profile unless kept.
    constexpr uint8_t kProfileFlag = 0x20;
    constexpr uint8_t kExifFlag = 0x08;
    constexpr uint8_t kXmpFlag = 0x04;
    if (vp8x_at != 0 && vp8x_at + 8 < out.size()) {
        out[vp8x_at + 8] &= static_cast<uint8_t>(~(kExifFlag | kXmpFlag | (profile_kept ? 0 : kProfileFlag)));
    }
    put_le32(out.data() + 4, static_cast<uint32_t>(out.size() - 8));
    return out;
}

// A GIF without its comments, plain text and application extensions but
// the loop count's (NETSCAPE2.0, ANIMEXTS1.0): libvips holds the whole file
// while it decodes. A graphic control extension is kept with the image it
// goes with and dropped with plain text. `left_out` says whether anything was.
std::vector<uint8_t> filtered_gif(VipsSource* inner, bool* left_out) {
    auto reader = std::make_unique<Reader>(inner);
    std::vector<uint8_t> out;
    if (!reader->take(13, &out)) return out;  // signature and screen
    if ((out[10] & 0x80) != 0 && !reader->take(size_t{3} << ((out[10] & 7) + 1), &out)) return out;
    std::vector<uint8_t> control;  // the graphic control extension waiting for its image
    for (;;) {
        uint8_t introducer = 0;
        if (!reader->byte(&introducer)) return out;
        if (introducer == 0x2C) {  // an image: its descriptor, colours and data
            out.insert(out.end(), control.begin(), control.end());
            control.clear();
            out.push_back(introducer);
            if (!reader->take(9, &out)) return out;
            const uint8_t flags = out.back();
            if ((flags & 0x80) != 0 && !reader->take(size_t{3} << ((flags & 7) + 1), &out)) return out;
            if (!reader->take(1, &out) || !reader->sub_blocks(&out)) return out;
            continue;
        }
        if (introducer != 0x21) {  // the trailer, or damage: for the decoder to judge
            out.push_back(introducer);
            reader->rest(&out);
            return out;
        }
        uint8_t label = 0;
        if (!reader->byte(&label)) return out;
        if (label == 0xF9) {
            control = {introducer, label};
            if (!reader->sub_blocks(&control)) return out;
            continue;
        }
        if (label == 0xFF) {  // its identifier is its first sub-block
            std::vector<uint8_t> application{introducer, label};
            uint8_t size = 0;
            if (!reader->byte(&size)) return out;
            application.push_back(size);
            if (!reader->take(size, &application)) return out;
            const bool loop = size == 11 && (std::memcmp(application.data() + 3, "NETSCAPE2.0", 11) == 0 ||
                                             std::memcmp(application.data() + 3, "ANIMEXTS1.0", 11) == 0);
            if (loop) {
                if (!reader->sub_blocks(&application)) return out;
                // In the order the file has them, which its decoder took.
                out.insert(out.end(), control.begin(), control.end());
                control.clear();
                out.insert(out.end(), application.begin(), application.end());
                continue;
            }
        } else if (label == 0x01) {
            control.clear();
        }
        *left_out = true;
        if (!reader->sub_blocks(nullptr)) return out;
    }
}

gint64 read_filtered(VipsSourceCustom*, void* buffer, gint64 length, void* data) {
    auto* f = static_cast<Filter*>(data);
    auto* out = static_cast<uint8_t*>(buffer);
    if (length <= 0) return 0;
    const auto want = static_cast<size_t>(length);
    for (;;) {
        if (f->pending_at < f->pending.size()) {
            const size_t n = std::min(want, f->pending.size() - f->pending_at);
            std::memcpy(out, f->pending.data() + f->pending_at, n);
            f->pending_at += n;
            return static_cast<gint64>(n);
        }
        f->pending.clear();
        f->pending_at = 0;
        if (f->rest_passes) return f->reader->read(out, want);
        if (f->in_scan && f->pass == 0) {  // a JPEG's scan: its data given straight through
            Reader::Entropy found = Reader::Entropy::more;
            const size_t n = f->reader->entropy(out, want, &found);
            f->in_scan = found == Reader::Entropy::more;
            f->ended = found == Reader::Entropy::end;
            if (n > 0) return static_cast<gint64>(n);
            if (f->ended) return f->reader->failed() ? -1 : 0;
            continue;
        }
        if (f->pass > 0) {
            const int64_t n = f->reader->read(out, static_cast<size_t>(std::min<uint64_t>(want, f->pass)));
            if (n > 0) f->pass -= static_cast<uint64_t>(n);
            return n;
        }
        if (f->ended) return 0;
        const bool next = f->kind == Kind::png ? next_png_unit(f) : next_jpeg_unit(f);
        if (!next) return -1;
    }
}

void free_filter(void* data) { delete static_cast<Filter*>(data); }

bool starts_with(VipsSource* source, const unsigned char* signature, size_t length) {
    const auto* start = static_cast<const unsigned char*>(vips_source_sniff(source, length));
    return start != nullptr && std::memcmp(start, signature, length) == 0;
}

bool is_webp(VipsSource* source) {
    const auto* start = static_cast<const unsigned char*>(vips_source_sniff(source, 12));
    return start != nullptr && std::memcmp(start, "RIFF", 4) == 0 && std::memcmp(start + 8, "WEBP", 4) == 0;
}

void free_bytes(void* data) { delete static_cast<std::vector<uint8_t>*>(data); }

// A source over `bytes`, which it holds: libvips maps it as it is.
VipsSourcePtr memory_source(std::vector<uint8_t> bytes) {
    auto* held = new std::vector<uint8_t>(std::move(bytes));
    VipsSource* source = vips_source_new_from_memory(held->data(), held->size());
    if (source == nullptr) {
        delete held;
        return nullptr;
    }
    g_object_set_data_full(G_OBJECT(source), "pageplan-bytes", held, free_bytes);
    return VipsSourcePtr(source);
}

}  // namespace

VipsSourcePtr without_metadata(VipsSource* inner) {
    static constexpr unsigned char kJpegStart[] = {0xFF, 0xD8};
    static constexpr unsigned char kPngStart[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    static constexpr unsigned char kGifStart[] = {'G', 'I', 'F', '8'};
    g_object_ref(inner);
    VipsSourcePtr same(inner);
    // Their loaders hold the whole file: it is filtered into memory, and
    // given as it is where nothing was left out.
    const bool webp = is_webp(inner);
    const bool gif = !webp && starts_with(inner, kGifStart, sizeof kGifStart);
    const bool jpeg = !webp && !gif && starts_with(inner, kJpegStart, sizeof kJpegStart);
    const bool png = !webp && !gif && !jpeg && starts_with(inner, kPngStart, sizeof kPngStart);
    // A sniff leaves a seekable source past what it read: whoever reads
    // next must find the start.
    if (vips_source_rewind(inner) != 0 || !(webp || gif || jpeg || png)) return same;
    if (webp || gif) {
        bool left_out = false;
        std::vector<uint8_t> bytes = webp ? filtered_webp(inner, &left_out) : filtered_gif(inner, &left_out);
        if (!left_out && vips_source_rewind(inner) == 0) return same;
        VipsSourcePtr filtered = memory_source(std::move(bytes));
        return filtered ? std::move(filtered) : std::move(same);
    }
    const Kind kind = jpeg ? Kind::jpeg : Kind::png;
    VipsSourceCustom* custom = vips_source_custom_new();
    if (custom == nullptr) return same;
    auto* filter = new Filter;
    filter->inner = same.release();
    filter->reader = std::make_unique<Reader>(filter->inner);
    filter->kind = kind;
    if (kind == Kind::png) filter->pass = 8;  // the signature
    g_object_set_data_full(G_OBJECT(custom), "pageplan-filter", filter, free_filter);
    // No seek: libvips takes the source for a pipe.
    g_signal_connect(custom, "read", G_CALLBACK(read_filtered), filter);
    return VipsSourcePtr(VIPS_SOURCE(custom));
}

}  // namespace render
