// What a reader of the filtered source is given, read to its end as the
// PDF's JPEG pass-through does.
#include <gtest/gtest.h>

#include <string>

#include "render/decode/metadata_filter.h"

namespace {

std::string read_filtered(const std::string& input) {
    const render::VipsSourcePtr memory(vips_source_new_from_memory(input.data(), input.size()));
    const render::VipsSourcePtr source = render::without_metadata(memory.get());
    std::string out;
    char buffer[7];  // small reads, so a unit given in pieces shows
    for (;;) {
        const gint64 got = vips_source_read(source.get(), buffer, sizeof buffer);
        EXPECT_GE(got, 0);
        if (got <= 0) return out;
        out.append(buffer, static_cast<size_t>(got));
    }
}

TEST(MetadataFilter, GivesWhatADecoderNeedsFromTheStart) {
    const std::string png_start("\x89PNG\r\n\x1a\n", 8);
    const std::string ihdr = std::string("\0\0\0\x0dIHDR", 8) + std::string(13, '\x01') + "CRC!";
    const std::string text = std::string("\0\0\0\x03tEXtabcCRC!", 15);
    const std::string iend = std::string("\0\0\0\0IEND", 8) + "CRC!";
    const std::string soi("\xff\xd8", 2);
    const std::string jfif = std::string("\xff\xe0\0\x07JFIF\0", 9);
    const std::string comment = std::string("\xff\xfe\0\x04hi", 6);
    const std::string scan = std::string("\xff\xda\0\x02\x12\x34\xff\xd9", 8);
    const struct {
        const char* name;
        std::string input;
        std::string expected;
    } cases[] = {
        {"png text dropped", png_start + ihdr + text + iend, png_start + ihdr + iend},
        {"jpeg comment dropped", soi + jfif + comment + scan, soi + jfif + scan},
        // Other formats pass whole: the sniff for a JPEG or PNG start must
        // not cost them their first bytes.
        {"gif", std::string("GIF89a\x01\0\x01\0\0\0\0;", 14), std::string("GIF89a\x01\0\x01\0\0\0\0;", 14)},
        {"almost a jpeg", std::string("\xff\xff\xd8\xff\xe0\0\x05JFIF", 11), std::string("\xff\xff\xd8\xff\xe0\0\x05JFIF", 11)},
        {"one byte", "x", "x"},
    };
    for (const auto& c : cases) EXPECT_EQ(read_filtered(c.input), c.expected) << c.name;
}

}  // namespace
