// A picture to check the cuts before printing: the whole document reduced to
// narrow columns side by side, each page end drawn across its column as a
// line with the number of the page it ends, in a second colour where the end
// goes through drawn content. Its size is bounded whatever the document's.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "render/plan.h"

namespace render {

// Largest preview, in pixels either way.
inline constexpr uint32_t kPreviewMaxWidth = 4096;
inline constexpr uint32_t kPreviewMaxHeight = 2048;

// Writes the preview of a checked plan as a PNG at `path` (under a temporary
// name, renamed when complete). `end_cuts_content[p]` tells for the end of
// page p (every page but the last) whether it cuts through content. The
// sources are read at reduced scale, one at a time. On failure `error` holds
// the whole error line and nothing is left at `path`.
bool write_preview(const std::string& path, const Plan& plan, const std::vector<std::string>& paths,
                   const std::vector<SourceSize>& sizes, uint32_t page_width,
                   const std::vector<bool>& end_cuts_content, std::string* error);

}  // namespace render
