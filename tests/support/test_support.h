// Helpers shared by the test programs.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace testing_support {

// A fresh folder under the system's temporary folder, removed with its
// contents when the object goes away.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::string& path() const { return path_; }
    // Writes the bytes to a file of that name in the folder; returns its path.
    std::string write(const std::string& name, const std::vector<uint8_t>& bytes) const;
    std::string write(const std::string& name, const std::string& bytes) const;

private:
    std::string path_;
};

std::vector<uint8_t> read_file(const std::string& path);

// The smallest headers that measure as an image of the given size: enough
// for the probe, with no pixel data behind them.
std::vector<uint8_t> png_header(uint32_t width, uint32_t height);
std::vector<uint8_t> jpeg_header(uint16_t width, uint16_t height);  // baseline frame header after an APP0
std::vector<uint8_t> gif_header(uint16_t width, uint16_t height);
std::vector<uint8_t> bmp_header(int32_t width, int32_t height);      // 40-byte info header
std::vector<uint8_t> webp_header(uint32_t width, uint32_t height);   // extended (VP8X) form, 1..2^24

struct ProcessResult {
    int exit_status = -1;  // -1 when the process did not exit normally
    std::string out;
    std::string err;
};

// Runs the program with exactly these argv entries (entry 0 included; an
// empty list gives the process argc 0), no standard input, and captures both
// output streams. Each "NAME=value" of `environment` is set for the program
// on top of this process's environment. A run still going after 30 s without
// output is killed and reported with exit_status -1.
ProcessResult run_process(const std::string& program, const std::vector<std::string>& argv,
                          const std::vector<std::string>& environment = {});

}  // namespace testing_support
