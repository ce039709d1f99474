// What the command line's inputs stand for: folders in natural order.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <string>
#include <vector>

#include "render/inputs.h"
#include "tests/render/render_test_support.h"

namespace {

using render::expand_inputs;
using render::natural_less;
using render_testing::TempDir;

TEST(NaturalOrder, SortsAsPeopleNumberPages) {
    struct Case {
        const char* before;
        const char* after;
    };
    for (const Case c : {Case{"2.png", "10.png"}, Case{"page2.jpg", "page10.jpg"}, Case{"a.png", "B.png"},
                         Case{"b.png", "C.png"}, Case{"ch1-p9.png", "ch1-p10.png"}, Case{"ch2-p1.png", "ch10-p1.png"},
                         Case{"01.png", "1.png"},  // level by value: settled by the bytes
                         Case{"A.png", "a.png"}, Case{"9.png", "0010.png"}, Case{"x.png", "x1.png"},
                         Case{"99999999999999999999999.png", "100000000000000000000000.png"}}) {
        EXPECT_TRUE(natural_less(c.before, c.after)) << c.before << " before " << c.after;
        EXPECT_FALSE(natural_less(c.after, c.before)) << c.after << " not before " << c.before;
    }
    EXPECT_FALSE(natural_less("5.png", "5.png"));
}

TEST(FolderInput, StandsForItsImagesInNaturalOrder) {
    const TempDir dir;
    for (const char* name : {"10.png", "2.JPG", "1.webp", "01.gif", ".hidden.png", "notes.txt", "cover.bmp",
                             "page.jpeg", "Thumbs.db"}) {
        dir.write(name, "");
    }
    ASSERT_EQ(mkdir((dir.path() + "/sub.png").c_str(), 0777), 0);  // a folder named like an image
    dir.write("sub.png/3.png", "");
    std::vector<std::string> images;
    std::string error;
    const std::string folder = dir.path();
    ASSERT_TRUE(expand_inputs({folder + "/"}, &images, &error)) << error;
    const std::vector<std::string> names = {"01.gif", "1.webp", "2.JPG", "10.png", "cover.bmp", "page.jpeg"};
    ASSERT_EQ(images.size(), names.size());
    for (size_t i = 0; i < names.size(); ++i) EXPECT_EQ(images[i], folder + "/" + names[i]);

    // Files and folders mix, each in its place; a file is taken as given.
    ASSERT_TRUE(expand_inputs({"x.png", folder, "missing.jpg"}, &images, &error)) << error;
    ASSERT_EQ(images.size(), names.size() + 2);
    EXPECT_EQ(images.front(), "x.png");
    EXPECT_EQ(images[1], folder + "/01.gif");
    EXPECT_EQ(images.back(), "missing.jpg");
}

TEST(FolderInput, WithoutImagesIsAnError) {
    const TempDir dir;
    dir.write("readme.txt", "");
    dir.write(".cover.png", "");
    std::vector<std::string> images;
    std::string error;
    EXPECT_FALSE(expand_inputs({dir.path()}, &images, &error));
    EXPECT_EQ(error, "Cannot read folder " + dir.path() + ": no image in it");
}

}  // namespace
