#include "tests/render/support/render_test_support.h"

#include <zip.h>

#include <spawn.h>
#include <fcntl.h>
#include <unistd.h>
#include <vips/vips.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <stdexcept>

namespace render_testing {
namespace {

// libvips for the whole test program.
class VipsEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        if (VIPS_INIT("render_tests") != 0) throw std::runtime_error("cannot start libvips");
    }
    void TearDown() override { vips_shutdown(); }
};
[[maybe_unused]] const ::testing::Environment* const vips_environment =
    ::testing::AddGlobalTestEnvironment(new VipsEnvironment);

std::string vips_failure(const std::string& what) {
    std::string message = what + ": " + vips_error_buffer();
    vips_error_clear();
    return message;
}

struct Unref {
    void operator()(VipsImage* image) const { g_object_unref(image); }
};
using ImagePtr = std::unique_ptr<VipsImage, Unref>;

ImagePtr image_from(const void* data, size_t size, int width, int height, int bands, VipsBandFormat format) {
    VipsImage* image = vips_image_new_from_memory_copy(data, size, width, height, bands, format);
    if (image == nullptr) throw std::runtime_error(vips_failure("cannot wrap pixels"));
    return ImagePtr(image);
}

std::string extension_of(const std::string& path) { return std::filesystem::path(path).extension().string(); }

void save(VipsImage* image, const std::string& path) {
    const std::string extension = extension_of(path);
    int failed = 0;
    if (extension == ".png") {
        failed = vips_pngsave(image, path.c_str(), nullptr);
    } else if (extension == ".jpg") {
        failed = vips_jpegsave(image, path.c_str(), "Q", 95, nullptr);
    } else if (extension == ".gif") {
        failed = vips_gifsave(image, path.c_str(), nullptr);
    } else if (extension == ".webp") {
        failed = vips_webpsave(image, path.c_str(), "lossless", TRUE, nullptr);
    } else if (extension == ".bmp") {
        failed = vips_magicksave(image, path.c_str(), "format", "BMP", nullptr);
    } else {
        throw std::runtime_error("no saver for " + path);
    }
    if (failed != 0) throw std::runtime_error(vips_failure("cannot save " + path));
}

// Points at a program given by full path: run_process does not search PATH.
ProcessResult run(const std::string& program, const std::string& name, const std::vector<std::string>& arguments) {
    std::vector<std::string> argv{name};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    return testing_support::run_process(program, argv);
}

}  // namespace

std::ostream& operator<<(std::ostream& out, const Rgb& colour) {
    return out << "(" << colour.r << ", " << colour.g << ", " << colour.b << ")";
}

void write_bands(const std::string& path, int width, const std::vector<Band>& bands) {
    int height = 0;
    bool alpha = false;
    for (const Band& band : bands) {
        height += band.rows;
        alpha = alpha || band.alpha != 255;
    }
    const int channels = alpha ? 4 : 3;
    std::vector<uint8_t> pixels;
    pixels.reserve(static_cast<size_t>(width) * static_cast<size_t>(height) * static_cast<size_t>(channels));
    for (const Band& band : bands) {
        std::vector<uint8_t> row;
        for (int x = 0; x < width; ++x) {
            row.insert(row.end(), {static_cast<uint8_t>(band.colour.r), static_cast<uint8_t>(band.colour.g),
                                   static_cast<uint8_t>(band.colour.b)});
            if (alpha) row.push_back(static_cast<uint8_t>(band.alpha));
        }
        for (int y = 0; y < band.rows; ++y) pixels.insert(pixels.end(), row.begin(), row.end());
    }
    const ImagePtr image = image_from(pixels.data(), pixels.size(), width, height, channels, VIPS_FORMAT_UCHAR);
    save(image.get(), path);
}

void write_solid(const std::string& path, int width, int height, Rgb colour) {
    write_bands(path, width, {{height, colour}});
}

void write_solid_in_profile(const std::string& path, int width, int height, Rgb colour, const std::string& profile) {
    std::vector<uint8_t> pixels;
    for (int i = 0; i < width * height; ++i) {
        pixels.insert(pixels.end(),
                      {static_cast<uint8_t>(colour.r), static_cast<uint8_t>(colour.g), static_cast<uint8_t>(colour.b)});
    }
    ImagePtr image = image_from(pixels.data(), pixels.size(), width, height, 3, VIPS_FORMAT_UCHAR);
    VipsImage* out = nullptr;
    if (vips_icc_transform(image.get(), &out, profile.c_str(), "input_profile", "srgb", "embedded", FALSE, "intent",
                           VIPS_INTENT_RELATIVE, nullptr) != 0) {
        throw std::runtime_error(vips_failure("cannot convert to " + profile));
    }
    image.reset(out);
    const int failed = path.ends_with(".png")    ? vips_pngsave(image.get(), path.c_str(), nullptr)
                       : path.ends_with(".webp") ? vips_webpsave(image.get(), path.c_str(), "lossless", TRUE, nullptr)
                                                 : vips_jpegsave(image.get(), path.c_str(), "Q", 95, nullptr);
    if (failed != 0) throw std::runtime_error(vips_failure("cannot save " + path));
}

void write_jpeg(const std::string& path, int width, int height, int period, const std::vector<Rgb>& colours,
                JpegKind kind) {
    std::vector<uint8_t> pixels;
    pixels.reserve(static_cast<size_t>(width) * static_cast<size_t>(height) * 3);
    for (int y = 0; y < height; ++y) {
        const Rgb& colour = colours[static_cast<size_t>(y / period) % colours.size()];
        for (int x = 0; x < width; ++x) {
            pixels.insert(pixels.end(), {static_cast<uint8_t>(colour.r), static_cast<uint8_t>(colour.g),
                                         static_cast<uint8_t>(colour.b)});
        }
    }
    ImagePtr image = image_from(pixels.data(), pixels.size(), width, height, 3, VIPS_FORMAT_UCHAR);
    VipsImage* out = nullptr;
    if (kind == JpegKind::grey || kind == JpegKind::cmyk) {
        const VipsInterpretation space = kind == JpegKind::grey ? VIPS_INTERPRETATION_B_W : VIPS_INTERPRETATION_CMYK;
        if (vips_colourspace(image.get(), &out, space, nullptr) != 0) {
            throw std::runtime_error(vips_failure("cannot convert " + path));
        }
        image.reset(out);
    }
    if (kind == JpegKind::turned) vips_image_set_int(image.get(), VIPS_META_ORIENTATION, 6);
    if (vips_jpegsave(image.get(), path.c_str(), "Q", 95, "interlace", kind == JpegKind::progressive, nullptr) != 0) {
        throw std::runtime_error(vips_failure("cannot save " + path));
    }
}

void write_oriented_jpeg(const std::string& path, int width, int height, const std::vector<Rgb>& quadrants,
                         int orientation) {
    std::vector<uint8_t> pixels;
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const Rgb& colour = quadrants[static_cast<size_t>((y < height / 2 ? 0 : 2) + (x < width / 2 ? 0 : 1))];
            pixels.insert(pixels.end(), {static_cast<uint8_t>(colour.r), static_cast<uint8_t>(colour.g),
                                         static_cast<uint8_t>(colour.b)});
        }
    }
    const ImagePtr image = image_from(pixels.data(), pixels.size(), width, height, 3, VIPS_FORMAT_UCHAR);
    void* buffer = nullptr;
    size_t length = 0;
    if (vips_jpegsave_buffer(image.get(), &buffer, &length, "Q", 95, "strip", TRUE, nullptr) != 0) {
        throw std::runtime_error(vips_failure("cannot encode " + path));
    }
    const std::string encoded(static_cast<const char*>(buffer), length);
    g_free(buffer);
    // Big-endian TIFF with one IFD entry: tag 0x0112 (orientation), SHORT, count 1.
    const std::string app1 = std::string("\xFF\xE1\x00\x22", 4) + std::string("Exif\0\0", 6) +
                             std::string("MM\x00\x2A\x00\x00\x00\x08", 8) + std::string("\x00\x01", 2) +
                             std::string("\x01\x12\x00\x03\x00\x00\x00\x01", 8) +
                             std::string(1, '\0') + std::string(1, static_cast<char>(orientation)) +
                             std::string(2, '\0') + std::string(4, '\0');
    std::ofstream out(path, std::ios::binary);
    out << encoded.substr(0, 2) << app1 << encoded.substr(2);
    if (!out) throw std::runtime_error("cannot write " + path);
}

void write_stripes(const std::string& path, int width, int height, int period, const std::vector<Rgb>& colours) {
    std::vector<Band> bands;
    for (int top = 0, k = 0; top < height; top += period, ++k) {
        bands.push_back({std::min(period, height - top), colours[static_cast<size_t>(k) % colours.size()]});
    }
    write_bands(path, width, bands);
}

void write_animated_gif(const std::string& path, int width, int height, const std::vector<Rgb>& frames) {
    std::vector<uint8_t> pixels;
    for (const Rgb& colour : frames) {
        for (int i = 0; i < width * height; ++i) {
            pixels.insert(pixels.end(), {static_cast<uint8_t>(colour.r), static_cast<uint8_t>(colour.g),
                                         static_cast<uint8_t>(colour.b)});
        }
    }
    // Frames stacked top to bottom, "page-height" apart, make an animation.
    const ImagePtr image = image_from(pixels.data(), pixels.size(), width,
                                      height * static_cast<int>(frames.size()), 3, VIPS_FORMAT_UCHAR);
    vips_image_set_int(image.get(), "page-height", height);
    save(image.get(), path);
}

void write_grey16_png(const std::string& path, int width, int height, uint16_t level) {
    const std::vector<uint16_t> pixels(static_cast<size_t>(width) * static_cast<size_t>(height), level);
    const ImagePtr image =
        image_from(pixels.data(), pixels.size() * sizeof(uint16_t), width, height, 1, VIPS_FORMAT_USHORT);
    VipsImage* grey = nullptr;
    if (vips_copy(image.get(), &grey, "interpretation", VIPS_INTERPRETATION_GREY16, nullptr) != 0) {
        throw std::runtime_error(vips_failure("cannot mark grey16"));
    }
    const ImagePtr owned(grey);
    save(grey, path);
}

Rgb Picture::at(int x, int y) const {
    const size_t i = (static_cast<size_t>(y) * static_cast<size_t>(width) + static_cast<size_t>(x)) * 3;
    return Rgb{rgb[i], rgb[i + 1], rgb[i + 2]};
}

Picture read_picture(const std::string& path) {
    VipsImage* raw = vips_image_new_from_file(path.c_str(), nullptr);
    if (raw == nullptr) throw std::runtime_error(vips_failure("cannot read " + path));
    ImagePtr image(raw);
    VipsImage* out = nullptr;
    if (vips_colourspace(image.get(), &out, VIPS_INTERPRETATION_sRGB, nullptr) != 0) {
        throw std::runtime_error(vips_failure("cannot convert " + path));
    }
    image.reset(out);
    if (vips_image_hasalpha(image.get())) {
        VipsArrayDouble* white = vips_array_double_newv(3, 255.0, 255.0, 255.0);
        const int failed = vips_flatten(image.get(), &out, "background", white, nullptr);
        vips_area_unref(VIPS_AREA(white));
        if (failed != 0) throw std::runtime_error(vips_failure("cannot flatten " + path));
        image.reset(out);
    }
    if (vips_cast_uchar(image.get(), &out, nullptr) != 0) throw std::runtime_error(vips_failure("cannot cast"));
    image.reset(out);

    Picture picture;
    picture.width = vips_image_get_width(image.get());
    picture.height = vips_image_get_height(image.get());
    size_t size = 0;
    void* memory = vips_image_write_to_memory(image.get(), &size);
    if (memory == nullptr) throw std::runtime_error(vips_failure("cannot decode " + path));
    picture.rgb.assign(static_cast<uint8_t*>(memory), static_cast<uint8_t*>(memory) + size);
    g_free(memory);
    if (vips_image_get_bands(image.get()) != 3) throw std::runtime_error(path + " is not RGB");
    return picture;
}

::testing::AssertionResult pixel_is(const Picture& picture, int x, int y, Rgb expected, int tolerance) {
    if (x < 0 || y < 0 || x >= picture.width || y >= picture.height) {
        return ::testing::AssertionFailure() << "(" << x << ", " << y << ") lies outside " << picture.width << " x "
                                             << picture.height;
    }
    const Rgb actual = picture.at(x, y);
    if (std::abs(actual.r - expected.r) > tolerance || std::abs(actual.g - expected.g) > tolerance ||
        std::abs(actual.b - expected.b) > tolerance) {
        return ::testing::AssertionFailure() << "pixel (" << x << ", " << y << ") is " << actual << ", expected "
                                             << expected << " within " << tolerance;
    }
    return ::testing::AssertionSuccess();
}

::testing::AssertionResult row_is(const Picture& picture, int y, Rgb expected, int tolerance) {
    for (const int x : {0, picture.width / 2, picture.width - 1}) {
        ::testing::AssertionResult result = pixel_is(picture, x, y, expected, tolerance);
        if (!result) return result;
    }
    return ::testing::AssertionSuccess();
}

ProcessResult run_pageplan(const std::vector<std::string>& arguments) {
    return run(PAGEPLAN_BINARY, "pageplan", arguments);
}

ProcessResult run_render(const std::vector<std::string>& arguments) {
    return run(PAGEPLAN_RENDER_BINARY, "pageplan-render", arguments);
}

pid_t start_render(const std::vector<std::string>& arguments, const std::string& error_path) {
    std::vector<std::string> argv{"pageplan-render"};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    std::vector<char*> raw;
    for (std::string& argument : argv) raw.push_back(argument.data());
    raw.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, error_path.c_str(), O_RDWR | O_NOCTTY, 0);
    pid_t child = 0;
    const int spawned = posix_spawn(&child, PAGEPLAN_RENDER_BINARY, &actions, nullptr, raw.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    return spawned == 0 ? child : -1;
}

ProcessResult run_render_with_input(const std::string& input_file, const std::vector<std::string>& arguments) {
    // run_process gives programs /dev/null as input; a shell redirects it.
    std::vector<std::string> argv{"sh", "-c", "exec \"$0\" \"$@\" < \"$RENDER_INPUT\"", PAGEPLAN_RENDER_BINARY};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    return testing_support::run_process("/bin/sh", argv, {"RENDER_INPUT=" + input_file});
}

ProcessResult render_plan(const std::string& plan_file, const std::vector<std::string>& images,
                          const std::string& output, const std::vector<std::string>& options) {
    std::vector<std::string> arguments = options;
    arguments.insert(arguments.end(), {"--plan", plan_file, "--output", output});
    arguments.insert(arguments.end(), images.begin(), images.end());
    return run_render(arguments);
}

std::string find_program(const std::string& name) {
    const char* path = std::getenv("PATH");
    std::stringstream folders(path != nullptr ? path : "/usr/bin:/bin");
    std::string folder;
    while (std::getline(folders, folder, ':')) {
        const std::string candidate = (folder.empty() ? "." : folder) + "/" + name;
        if (access(candidate.c_str(), X_OK) == 0) return candidate;
    }
    return "";
}

ProcessResult run_tool(const std::string& name, const std::vector<std::string>& arguments) {
    const std::string program = find_program(name);
    if (program.empty()) {
        ADD_FAILURE() << name << " not found on PATH: install poppler-utils";
        return ProcessResult{};
    }
    return run(program, name, arguments);
}

std::vector<std::pair<std::string, int>> pdf_outlines(const std::string& pdf) {
    const ProcessResult shown = run_tool("qpdf", {"--json", "--json-key=outlines", pdf});
    EXPECT_EQ(shown.exit_status, 0) << shown.err;
    std::vector<std::pair<std::string, int>> items;
    const nlohmann::json document = nlohmann::json::parse(shown.out);
    for (const nlohmann::json& item : document["outlines"]) {
        items.emplace_back(item["title"].get<std::string>(), item["destpageposfrom1"].get<int>());
    }
    return items;
}

std::vector<std::string> joined(std::vector<std::string> first, const std::vector<std::string>& second) {
    first.insert(first.end(), second.begin(), second.end());
    return first;
}

std::vector<std::string> folder_entries(const std::string& folder) {
    std::vector<std::string> names;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
        names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

bool exists(const std::string& path) {
    std::error_code error;
    return std::filesystem::exists(path, error);
}

Spot locate(const nlohmann::json& plan, size_t source, uint32_t source_row) {
    for (const auto& page : plan["pages"]) {
        for (const auto& slice : page["slices"]) {
            const auto top = slice["sourceY"].get<uint32_t>();
            const auto rows = slice["sourceHeight"].get<uint32_t>();
            if (slice["source"].get<size_t>() != source || source_row < top || source_row >= top + rows) continue;
            // The row's centre, scaled into the band's page rows.
            const double scale = slice["destinationHeight"].get<double>() / rows;
            const int row = slice["destinationY"].get<int>() + static_cast<int>((source_row - top + 0.5) * scale);
            return Spot{page["index"].get<size_t>(), row};
        }
    }
    throw std::runtime_error("the plan does not draw that row");
}

std::vector<std::vector<std::string>> listed_images(const std::string& listing) {
    std::vector<std::vector<std::string>> rows;
    std::istringstream lines(listing);
    std::string line;
    for (int skip = 0; skip < 2 && std::getline(lines, line); ++skip) {
    }
    while (std::getline(lines, line)) {
        std::istringstream words(line);
        std::vector<std::string> fields;
        for (std::string word; words >> word;) fields.push_back(word);
        if (!fields.empty()) rows.push_back(fields);
    }
    return rows;
}

Picture rasterise(const std::string& pdf, int page, const std::string& prefix) {
    const std::string number = std::to_string(page);
    const ProcessResult result =
        run_tool("pdftoppm", {"-r", "36", "-f", number, "-l", number, "-singlefile", "-png", pdf, prefix});
    EXPECT_EQ(result.exit_status, 0) << result.err;
    return read_picture(prefix + ".png");
}

std::string file_bytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

std::string page_file(const std::string& folder, size_t page) {
    char name[32];
    std::snprintf(name, sizeof name, "/page-%03zu.png", page + 1);
    return folder + name;
}

void write_zip(const std::string& path, const std::vector<ZipEntry>& entries) {
    int code = 0;
    zip_t* archive = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &code);
    ASSERT_NE(archive, nullptr) << "zip_open " << code;
    for (const ZipEntry& entry : entries) {
        if (!entry.name.empty() && entry.name.back() == '/') {
            ASSERT_GE(zip_dir_add(archive, entry.name.c_str(), ZIP_FL_ENC_UTF_8), 0);
            continue;
        }
        zip_source_t* bytes = zip_source_buffer(archive, entry.bytes.data(), entry.bytes.size(), 0);
        ASSERT_NE(bytes, nullptr);
        ASSERT_GE(zip_file_add(archive, entry.name.c_str(), bytes, ZIP_FL_ENC_UTF_8), 0) << zip_strerror(archive);
    }
    // The buffers are read at the close, while `entries` still holds them.
    ASSERT_EQ(zip_close(archive), 0) << zip_strerror(archive);
}

namespace {

uint32_t crc32_of(const std::string& bytes) {
    uint32_t crc = 0xFFFFFFFFu;
    for (const char c : bytes) {
        crc ^= static_cast<unsigned char>(c);
        for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

// RAR5's variable-length integer: 7 bits a byte, lowest first, the top bit
// set on every byte but the last.
std::string vint(uint64_t value) {
    std::string out;
    do {
        auto byte = static_cast<unsigned char>(value & 0x7F);
        value >>= 7;
        if (value != 0) byte |= 0x80;
        out += static_cast<char>(byte);
    } while (value != 0);
    return out;
}

std::string le32(uint32_t value) {
    std::string out;
    for (int i = 0; i < 4; ++i) out += static_cast<char>((value >> (8 * i)) & 0xFF);
    return out;
}

// A block: its CRC32, then the size of what follows it (from the type to
// the header's end), then that.
std::string rar5_block(const std::string& from_type) {
    const std::string sized = vint(from_type.size()) + from_type;
    return le32(crc32_of(sized)) + sized;
}

}  // namespace

void write_rar5(const std::string& path, const std::vector<RarEntry>& entries) {
    std::string out("Rar!\x1A\x07\x01\x00", 8);
    // Main archive header: type 1, no flags, no archive flags.
    out += rar5_block(vint(1) + vint(0) + vint(0));
    for (const RarEntry& entry : entries) {
        // An encrypted entry's extra area: an encryption record (type 1) of
        // version 0, no flags, 2^15 key rounds, a salt and an IV.
        std::string extra;
        if (entry.kind == RarEntryKind::encrypted) {
            const std::string record = vint(1) + vint(0) + vint(0) + "\x0F" + std::string(32, '\x5A');
            extra = vint(record.size()) + record;
        }
        // Compression information: version 0 and method 0 (stored), or a
        // version past the readers' one.
        const uint64_t compression = entry.kind == RarEntryKind::unknown_compression ? 6u << 7 : 0;
        std::string header = vint(2);                                     // file header
        header += vint(0x0002 | (extra.empty() ? 0 : 0x0001));            // data area, extra area
        if (!extra.empty()) header += vint(extra.size());
        header += vint(entry.bytes.size());                               // data size
        header += vint(0x0004);                                           // file flags: CRC32 present
        header += vint(entry.claimed_size != 0 ? entry.claimed_size : entry.bytes.size());  // unpacked size
        header += vint(0100644);                                          // attributes: a Unix regular file, rw-r--r--
        header += le32(crc32_of(entry.bytes));
        header += vint(compression);
        header += vint(1);                                                // host: Unix
        header += vint(entry.name.size()) + entry.name;
        header += extra;
        out += rar5_block(header) + entry.bytes;
    }
    // End of archive: type 5, no flags, the last volume.
    out += rar5_block(vint(5) + vint(0) + vint(0));
    std::FILE* file = std::fopen(path.c_str(), "wb");
    ASSERT_NE(file, nullptr) << path;
    EXPECT_EQ(std::fwrite(out.data(), 1, out.size(), file), out.size());
    EXPECT_EQ(std::fclose(file), 0);
}

void write_rar4(const std::string& path, const std::vector<RarEntry>& entries) {
    const auto le16 = [](uint32_t value) { return le32(value).substr(0, 2); };
    // A header: the low half of its CRC32 (from the type on), the type, its
    // flags, its size, then the fields of its type.
    const auto block = [&](char type, uint32_t flags, const std::string& fields) {
        const std::string rest = std::string(1, type) + le16(flags) + le16(static_cast<uint32_t>(7 + fields.size())) + fields;
        return le16(crc32_of(rest) & 0xFFFF) + rest;
    };
    std::string out("Rar!\x1A\x07\x00", 7);
    out += block('\x73', 0, std::string(6, '\0'));  // main header: reserved fields only
    for (const RarEntry& entry : entries) {
        EXPECT_NE(entry.kind, RarEntryKind::unknown_compression) << "write_rar5 writes unknown compression";
        const uint32_t size = static_cast<uint32_t>(entry.bytes.size());
        std::string fields = le32(size) + le32(size);            // packed and unpacked size
        fields += '\x03';                                        // host: Unix
        fields += le32(crc32_of(entry.bytes));
        fields += le32(0x21 << 16);                              // DOS time: 1980-01-01
        fields += '\x1D';                                        // needs version 2.9 to unpack
        fields += '\x30';                                        // method: stored
        fields += le16(static_cast<uint32_t>(entry.name.size()));
        fields += le32(0100644);                                 // a Unix regular file
        fields += entry.name;
        // Always the long-block flag (a data size follows the header); the
        // password flag for an encrypted entry.
        const uint32_t flags = 0x8000 | (entry.kind == RarEntryKind::encrypted ? 0x0004 : 0);
        out += block('\x74', flags, fields) + entry.bytes;
    }
    out += block('\x7B', 0x4000, "");  // end of archive
    std::FILE* file = std::fopen(path.c_str(), "wb");
    ASSERT_NE(file, nullptr) << path;
    EXPECT_EQ(std::fwrite(out.data(), 1, out.size(), file), out.size());
    EXPECT_EQ(std::fclose(file), 0);
}

void write_7z(const std::string& path, const std::string& folder, const std::vector<std::string>& names) {
    std::vector<std::string> arguments = {"--format", "7zip", "-cf", path, "-C", folder};
    arguments.insert(arguments.end(), names.begin(), names.end());
    const ProcessResult made = run_tool("bsdtar", arguments);
    ASSERT_EQ(made.exit_status, 0) << made.err;
}

std::vector<ZipRead> read_zip(const std::string& path) {
    std::vector<ZipRead> entries;
    int code = 0;
    zip_t* archive = zip_open(path.c_str(), ZIP_RDONLY, &code);
    EXPECT_NE(archive, nullptr) << path << ": libzip error " << code;
    if (archive == nullptr) return entries;
    for (zip_int64_t i = 0; i < zip_get_num_entries(archive, 0); ++i) {
        const auto index = static_cast<zip_uint64_t>(i);
        zip_stat_t stat;
        zip_stat_index(archive, index, 0, &stat);
        ZipRead entry{stat.name, std::string(stat.size, '\0'), stat.comp_method == ZIP_CM_STORE};
        zip_file_t* file = zip_fopen_index(archive, index, 0);
        EXPECT_NE(file, nullptr) << path << ": " << entry.name;
        if (file != nullptr) {
            EXPECT_EQ(zip_fread(file, entry.bytes.data(), stat.size), static_cast<zip_int64_t>(stat.size));
            zip_fclose(file);
        }
        entries.push_back(std::move(entry));
    }
    zip_close(archive);
    return entries;
}

bool run_epubcheck(const std::string& book, ProcessResult* result) {
    // Debian installs it as a jar that only binfmt support would run as it is.
    const std::string jar = "/usr/share/java/epubcheck.jar";
    const std::string java = find_program("java");
    if (!java.empty() && access(jar.c_str(), R_OK) == 0) {
        *result = run(java, "java", {"-jar", jar, book});
        return true;
    }
    return false;
}

}  // namespace render_testing
