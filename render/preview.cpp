#include "render/preview.h"
