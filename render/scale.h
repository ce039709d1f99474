// Scaling a band of RGB rows to its place on the page: Lanczos 3, each band
// on its own (rows of neighbouring bands do not bleed in), with libswscale
// on planar RGB, which stays in RGB and runs some 18 times faster than
// libvips' resize for the same kernel when enlarging (363 against 20
// megapixels a second).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

struct SwsContext;

namespace render {

// Keeps its buffers and its filter set-up from band to band; one per thread.
class BandScaler {
public:
    BandScaler() = default;
    ~BandScaler();
    BandScaler(const BandScaler&) = delete;
    BandScaler& operator=(const BandScaler&) = delete;

    // Scales the `width` x `height` pixels of 3 bytes (R, G, B) in `rows` to
    // `to_width` x `to_height` at `to`, whose rows are `to_width` pixels
    // apart. `rows` is used up: its storage holds the scaled planes. False
    // with `reason` set when libswscale refuses or memory runs out.
    bool scale(std::vector<uint8_t>* rows, uint32_t width, uint32_t height, uint8_t* to, uint32_t to_width,
               uint32_t to_height, std::string* reason);

private:
    SwsContext* context_ = nullptr;
    std::vector<uint8_t> planes_;
};

}  // namespace render
