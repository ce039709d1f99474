// Embedded colour profiles, through the whole program: pixels stored in
// another RGB space come out as the sRGB colours they stand for, in a PDF and
// in page files, and an sRGB-tagged image comes out as it is stored. Adobe
// RGB is Debian's icc-profiles-free copy; Display P3 is made here with lcms2.
#include <lcms2.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "tests/render/support/render_test_support.h"

namespace {

using namespace render_testing;

const std::string kProfiles = "/usr/share/color/icc/";

// Display P3: P3's primaries, D65 white, sRGB's tone curve.
std::string display_p3_profile() {
    const cmsCIExyY white{0.3127, 0.3290, 1.0};
    const cmsCIExyYTRIPLE primaries{{0.680, 0.320, 1.0}, {0.265, 0.690, 1.0}, {0.150, 0.060, 1.0}};
    const cmsFloat64Number srgb_curve[5] = {2.4, 1 / 1.055, 0.055 / 1.055, 1 / 12.92, 0.04045};
    cmsToneCurve* curve = cmsBuildParametricToneCurve(nullptr, 4, srgb_curve);
    cmsToneCurve* curves[3] = {curve, curve, curve};
    cmsHPROFILE profile = cmsCreateRGBProfile(&white, &primaries, curves);
    cmsFreeToneCurve(curve);
    cmsUInt32Number size = 0;
    std::string bytes;
    if (profile != nullptr && cmsSaveProfileToMem(profile, nullptr, &size) && size > 0) {
        bytes.resize(size);
        if (!cmsSaveProfileToMem(profile, bytes.data(), &size)) bytes.clear();
    }
    if (profile != nullptr) cmsCloseProfile(profile);
    return bytes;
}

constexpr Rgb kPureGreen{0, 255, 0};

// A folder of pages named after the image, without its extension: a name
// ending like an image's is refused as an output.
std::string pages_folder(const TempDir& dir, std::string image) {
    image[image.find('.')] = '-';
    return dir.path() + "/pages-" + image;
}

TEST(ColourProfiles, ForeignRgbIsDrawnAsTheSrgbItMeans) {
    const TempDir dir;
    const std::string adobe = kProfiles + "compatibleWithAdobeRGB1998.icc";
    ASSERT_TRUE(exists(adobe)) << "Debian's icc-profiles-free is missing";
    const std::string p3_bytes = display_p3_profile();
    ASSERT_FALSE(p3_bytes.empty());
    const std::string p3 = dir.write("p3.icc", p3_bytes);
    for (const std::string& profile : {adobe, p3}) {
        for (const std::string extension : {".jpg", ".png", ".webp"}) {
            const std::string name = (profile == adobe ? "adobe" : "p3") + extension;
            SCOPED_TRACE(name);
            const std::string image = dir.path() + "/" + name;
            write_solid_in_profile(image, 400, 600, kPureGreen, profile);
            // As stored, the numbers are another green's: (144, 255, 60) in Adobe RGB.
            EXPECT_FALSE(pixel_is(read_picture(image), 200, 300, kPureGreen, 40));

            const std::string pages = pages_folder(dir, name);
            const ProcessResult drawn = run_render({"--output", pages, image});
            ASSERT_EQ(drawn.exit_status, 0) << drawn.err;
            EXPECT_TRUE(pixel_is(read_picture(page_file(pages, 0)), 212, 300, kPureGreen, 6));

            // A JPEG with such a profile is drawn, never held as it is.
            const std::string pdf = dir.path() + "/" + name + ".pdf";
            const ProcessResult book = run_render({"--output", pdf, image});
            ASSERT_EQ(book.exit_status, 0) << book.err;
            EXPECT_TRUE(pixel_is(rasterise(pdf, 1, dir.path() + "/r-" + name), 149, 210, kPureGreen, 6));
        }
    }
}

TEST(ColourProfiles, SrgbTaggedImagesAreTakenAsStored) {
    const TempDir dir;
    const std::string srgb = kProfiles + "sRGB.icc";
    ASSERT_TRUE(exists(srgb)) << "Debian's icc-profiles-free is missing";
    for (const std::string name : {"tagged.jpg", "tagged.png"}) {
        SCOPED_TRACE(name);
        const std::string image = dir.path() + "/" + name;
        write_solid_in_profile(image, 400, 600, kGreen, srgb);
        const Picture stored = read_picture(image);
        const Rgb expected = stored.at(200, 300);
        const std::string pages = pages_folder(dir, name);
        const ProcessResult drawn = run_render({"--output", pages, image});
        ASSERT_EQ(drawn.exit_status, 0) << drawn.err;
        EXPECT_TRUE(pixel_is(read_picture(page_file(pages, 0)), 212, 300, expected, 0));
    }
    // And a tagged JPEG is still held in a PDF as it is.
    const std::string pdf = dir.path() + "/book.pdf";
    ASSERT_EQ(run_render({"--output", pdf, dir.path() + "/tagged.jpg"}).exit_status, 0);
    const auto images = listed_images(run_tool("pdfimages", {"-list", pdf}).out);
    ASSERT_EQ(images.size(), 1u);
    EXPECT_EQ(images[0][8], "jpeg");
}

}  // namespace
