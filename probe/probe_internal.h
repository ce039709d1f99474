// Internal to the probe library, its tests and fuzzers; not part of the
// public interface. Lets the probe run on any byte stream (a memory stream,
// say) through the same reading code as a file opened by path.
#pragma once

#include <cstdio>

#include "probe/probe.h"

extern "C" {

// image_probe_file after a successful open: reads the header from the
// stream, which must stand at its first byte, and measures the image. Does
// not close the stream. Read the record only after STATUS_OK.
Status image_probe_stream(FILE* stream, ImageInfo* info) noexcept;

}  // extern "C"
