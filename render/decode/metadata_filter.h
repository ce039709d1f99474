// What libvips is shown of a PNG, JPEG, WebP or GIF: the pixels and what
// colours them, never the metadata around them. Its loaders inflate every
// PNG text chunk, keep every JPEG APP1, APP2 and APP13 segment and every
// WebP EXIF, XMP and ICCP chunk in memory, and hold a whole GIF, comments
// and all, so a file of a few hundred KiB can claim gigabytes before a row
// is decoded; the budget could not weigh that from the header.
#pragma once

#include <cstdint>

#include "render/decode/vips_image.h"

namespace render {

// The most an image's colour profile may hold (a PNG's iCCP chunk both
// compressed and inflated, a JPEG's ICC_PROFILE segments together); a
// larger one is left out and the image taken as sRGB. Real profiles are a
// few KiB, the largest lookup-table ones some hundreds. The budget leaves
// room for one this size with every image open (render/program/budget.cpp).
constexpr uint64_t kMostProfileBytes = uint64_t{1} << 20;

// A source that gives the PNG or JPEG in `inner` without its text chunks,
// EXIF, XMP, comments, unknown ancillary chunks and application segments
// other than JFIF, the first EXIF (its orientation), ICC_PROFILE (up to
// kMostProfileBytes) and Adobe's (its colour transform); between a JPEG's
// scans, every application segment and comment is left out, its scans'
// data looked through for the markers after them. Read once from the
// start, as a pipe: libvips keeps only the filtered header. A WebP keeps
// only the chunks of its pixels and an ICCP within the bound, a GIF its
// images, their graphic control and the loop count: both are read whole
// into memory, as their loaders would hold them. Other formats are not
// filtered: `inner` itself is returned with a new reference, at its start.
VipsSourcePtr without_metadata(VipsSource* inner);

}  // namespace render
