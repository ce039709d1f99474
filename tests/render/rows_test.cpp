// Row facts from pixels: gutters found, negatives refused.
#include <gtest/gtest.h>

#include "render/rows.h"
