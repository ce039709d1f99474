// The preview picture of a plan's cuts.
#include <gtest/gtest.h>

#include "render/preview.h"
