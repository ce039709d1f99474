#include "render/rows.h"
