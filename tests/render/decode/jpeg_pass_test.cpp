// Which source JPEGs a PDF may hold as they are, asked of the entry point
// the drawing uses: files made here with libvips, some with their headers
// edited to say what libvips does not write.
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <string>

#include <vips/vips.h>

#include "render/decode/jpeg_pass.h"
#include "tests/render/support/render_test_support.h"

namespace {

using namespace render_testing;
using render::PassThrough;

constexpr int kWidth = 64;
constexpr int kHeight = 48;
const std::string kProfiles = "/usr/share/color/icc/";  // Debian's icc-profiles-free

// The offset of the segment after marker `marker`'s two bytes (its length),
// or 0 when the markers before the first scan have none.
size_t segment_of(const std::string& jpeg, uint8_t marker) {
    size_t pos = 2;
    while (pos + 4 <= jpeg.size() && static_cast<uint8_t>(jpeg[pos]) == 0xFF) {
        const auto found = static_cast<uint8_t>(jpeg[pos + 1]);
        if (found == marker) return pos + 2;
        if (found == 0xDA) return 0;
        pos += 2 + (size_t{static_cast<uint8_t>(jpeg[pos + 2])} << 8 | static_cast<uint8_t>(jpeg[pos + 3]));
    }
    return 0;
}

// Edits that make a file from libvips into one it does not write.
void set_frame_marker(std::string* jpeg, uint8_t marker) {
    const size_t frame = segment_of(*jpeg, 0xC0);
    ASSERT_NE(frame, 0u);
    (*jpeg)[frame - 1] = static_cast<char>(marker);
}

void set_precision(std::string* jpeg, uint8_t bits) {
    const size_t frame = segment_of(*jpeg, 0xC0);
    ASSERT_NE(frame, 0u);
    (*jpeg)[frame + 2] = static_cast<char>(bits);
}

// Components named R, G and B and no JFIF segment to say they are YCbCr
// (libvips writes none): decoders differ on whether that is RGB.
void tag_rgb(std::string* jpeg) {
    if (const size_t jfif = segment_of(*jpeg, 0xE0); jfif != 0) {
        const size_t length =
            size_t{static_cast<uint8_t>((*jpeg)[jfif])} << 8 | static_cast<uint8_t>((*jpeg)[jfif + 1]);
        jpeg->erase(jfif - 2, length + 2);
    }
    const size_t frame = segment_of(*jpeg, 0xC0);
    const size_t scan = segment_of(*jpeg, 0xDA);
    ASSERT_NE(frame, 0u);
    ASSERT_NE(scan, 0u);
    const char ids[3] = {'R', 'G', 'B'};
    for (size_t c = 0; c < 3; ++c) {
        (*jpeg)[frame + 8 + 3 * c] = ids[c];  // after length, precision, height, width, count
        (*jpeg)[scan + 3 + 2 * c] = ids[c];   // after length and count
    }
}

struct Case {
    const char* what;
    std::function<void(const std::string& path)> make;
    PassThrough result;
    int components = 0;
    int measured_width = kWidth;  // as the header read measured it
};

// Half the coded data after the scan's header is gone.
void cut_scan(std::string* jpeg) {
    const size_t scan = segment_of(*jpeg, 0xDA);
    ASSERT_NE(scan, 0u);
    jpeg->resize(scan + (jpeg->size() - scan) / 2);
}

void stripes(const std::string& path, JpegKind kind) {
    write_jpeg(path, kWidth, kHeight, 8, {kRed, kGreen, kBlue}, kind);
}

// A baseline file from libvips, edited.
std::function<void(const std::string&)> edited(std::function<void(std::string*)> edit) {
    return [edit](const std::string& path) {
        stripes(path, JpegKind::baseline);
        std::string bytes = file_bytes(path);
        edit(&bytes);
        std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
    };
}

TEST(PassThroughJpeg, OnlyFilesEveryReaderShowsAsDrawnPass) {
    const Case cases[] = {
        {"baseline", [](const std::string& p) { stripes(p, JpegKind::baseline); }, PassThrough::yes, 3},
        {"progressive", [](const std::string& p) { stripes(p, JpegKind::progressive); }, PassThrough::yes, 3},
        {"greyscale", [](const std::string& p) { stripes(p, JpegKind::grey); }, PassThrough::yes, 1},
        {"extended Huffman", edited([](std::string* j) { set_frame_marker(j, 0xC1); }), PassThrough::yes, 3},
        {"upright by its EXIF tag",
         [](const std::string& p) { write_oriented_jpeg(p, kWidth, kHeight, {kRed, kGreen, kBlue, kYellow}, 1); },
         PassThrough::yes, 3},
        {"CMYK", [](const std::string& p) { stripes(p, JpegKind::cmyk); }, PassThrough::no},
        {"turned a quarter by its EXIF tag", [](const std::string& p) { stripes(p, JpegKind::turned); },
         PassThrough::no},
        {"turned a half by its EXIF tag",
         [](const std::string& p) { write_oriented_jpeg(p, kWidth, kHeight, {kRed, kGreen, kBlue, kYellow}, 3); },
         PassThrough::no},
        {"arithmetic coding", edited([](std::string* j) { set_frame_marker(j, 0xC9); }), PassThrough::no},
        {"lossless coding", edited([](std::string* j) { set_frame_marker(j, 0xC3); }), PassThrough::no},
        {"12 bits a sample", edited([](std::string* j) { set_precision(j, 12); }), PassThrough::no},
        {"components tagged RGB", edited(tag_rgb), PassThrough::no},
        {"another size than measured", [](const std::string& p) { stripes(p, JpegKind::baseline); },
         PassThrough::no, 0, kWidth + 1},
        {"a PNG", [](const std::string& p) { write_solid(p, kWidth, kHeight, kRed); }, PassThrough::no},
        {"cut short in its scan", edited(cut_scan), PassThrough::failed},
        {"cut short in its scan, progressive",
         [](const std::string& p) {
             stripes(p, JpegKind::progressive);
             std::string bytes = file_bytes(p);
             cut_scan(&bytes);
             std::ofstream(p, std::ios::binary | std::ios::trunc) << bytes;
         },
         PassThrough::failed},
        {"cut short in its header", edited([](std::string* j) { j->resize(40); }), PassThrough::no},
        {"tagged sRGB",
         [](const std::string& p) { write_solid_in_profile(p, kWidth, kHeight, kGreen, kProfiles + "sRGB.icc"); },
         PassThrough::yes, 3},
        {"tagged Adobe RGB",
         [](const std::string& p) {
             write_solid_in_profile(p, kWidth, kHeight, kGreen, kProfiles + "compatibleWithAdobeRGB1998.icc");
         },
         PassThrough::no},
        {"with a comment and a Photoshop segment",
         [](const std::string& p) {
             stripes(p, JpegKind::baseline);
             const std::string plain = file_bytes(p);
             std::ofstream(p + ".plain", std::ios::binary) << plain;
             const std::string added = std::string("\xFF\xFE\x00\x07note\0", 9) +
                                       std::string("\xFF\xED\x00\x10Photoshop 3.0\0", 18);
             // After the first table too, where no writer puts them.
             const size_t table = plain.find("\xFF\xDB");
             std::ofstream(p, std::ios::binary | std::ios::trunc)
                 << plain.substr(0, 2) + added + plain.substr(2, table - 2) + added + plain.substr(table);
         },
         PassThrough::yes, 3},
        {"progressive, with restart markers, and segments and fill bytes between its scans",
         [](const std::string& p) {
             const std::string png = p + ".png";
             write_stripes(png, kWidth, kHeight, 8, {kRed, kGreen, kBlue});
             VipsImage* image = vips_image_new_from_file(png.c_str(), nullptr);
             ASSERT_NE(image, nullptr);
             ASSERT_EQ(vips_jpegsave(image, p.c_str(), "interlace", TRUE, "restart_interval", 1, nullptr), 0);
             g_object_unref(image);
             const std::string plain = file_bytes(p);
             const size_t first = plain.find("\xFF\xDA");
             const size_t second = plain.find("\xFF\xDA", first + 2);
             ASSERT_NE(second, std::string::npos);
             // The scans' data stuffs zeros after 0xFF and is cut by restart markers.
             ASSERT_NE(plain.find(std::string("\xFF\x00", 2), first), std::string::npos);
             ASSERT_NE(plain.find("\xFF\xD0", first), std::string::npos);
             // Fill bytes before a marker are padding, left out with the segments.
             const std::string fill = "\xFF\xFF";
             std::ofstream(p + ".plain", std::ios::binary) << plain;
             const std::string between = std::string("\xFF\xFE\x00\x07note\0", 9) +
                                         std::string("\xFF\xE1\x00\x0A" "Exif\0\0II", 12) +
                                         std::string("\xFF\xE2\x00\x10ICC_PROFILE\0\x01\x01", 18);
             std::ofstream(p, std::ios::binary | std::ios::trunc)
                 << plain.substr(0, second) + fill + between + plain.substr(second);
         },
         PassThrough::yes, 3},
    };
    const TempDir dir;
    // As the drawing calls it: with libvips on more threads, the error of a
    // file cut short is at times lost and the file passes.
    const render::ConcurrencyOfOne one_thread;
    int number = 0;
    for (const Case& c : cases) {
        // A name of its own for each: libvips caches what it read by name.
        const std::string path =
            dir.path() + "/" + std::to_string(++number) + (std::string(c.what) == "a PNG" ? ".png" : ".jpg");
        c.make(path);
        render::SourceSize measured{static_cast<uint32_t>(c.measured_width), kHeight};
        measured.format = IMAGE_FORMAT_JPEG;
        render::JpegStream stream;
        std::string reason;
        const PassThrough result =
            render::read_pass_through_jpeg(render::ImageSource(path), measured, &stream, &reason);
        EXPECT_EQ(result, c.result) << c.what << ": " << reason;
        EXPECT_EQ(reason.empty(), c.result != PassThrough::failed) << c.what << ": " << reason;
        if (result != PassThrough::yes) continue;
        // The file's own bytes, less any metadata the decoder was not shown.
        const std::string plain = exists(path + ".plain") ? file_bytes(path + ".plain") : file_bytes(path);
        EXPECT_EQ(std::string(static_cast<const char*>(stream.data.get()), stream.size), plain) << c.what;
        EXPECT_EQ(stream.components, c.components) << c.what;
        EXPECT_EQ(stream.width, uint32_t{kWidth}) << c.what;
        EXPECT_EQ(stream.height, uint32_t{kHeight}) << c.what;
    }
}

TEST(PassThroughJpeg, AFileThatCannotBeReadFails) {
    const TempDir dir;
    render::SourceSize measured{kWidth, kHeight};
    measured.format = IMAGE_FORMAT_JPEG;
    render::JpegStream stream;
    std::string reason;
    EXPECT_EQ(render::read_pass_through_jpeg(render::ImageSource(dir.path() + "/missing.jpg"), measured, &stream,
                                             &reason),
              PassThrough::failed);
    EXPECT_FALSE(reason.empty());
}

}  // namespace
