// Embedded colour profiles: every page is sRGB, so pixels stored in another
// RGB space are converted by their profile when they are decoded.
#pragma once

#include "render/decode/vips_image.h"

namespace render {

// True when the image carries an RGB profile whose primaries are not sRGB's
// (Adobe RGB, Display P3, a camera's own): its numbers mean other colours.
// An sRGB profile, a grey or CMYK one, or none is false: those pixels are
// taken as they are (CMYK is converted by its profile with the colour model).
bool has_foreign_rgb_profile(VipsImage* image);

// Converts such an image to sRGB by its profile, pixel by pixel as rows are
// asked for, so a decoder that streams rows still does; any other image is
// left as it is, and so is one whose profile lcms cannot read. False with
// libvips' error set.
bool convert_profile_to_srgb(VipsImagePtr* image);

}  // namespace render
