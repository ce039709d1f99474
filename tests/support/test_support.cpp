#include "tests/support/test_support.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace testing_support {

TempDir::TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "pageplan-test-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
}

TempDir::~TempDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

std::string TempDir::write(const std::string& name, const std::vector<uint8_t>& bytes) const {
    const std::string file = path_ + "/" + name;
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    if (!out) throw std::runtime_error("cannot write " + file);
    return file;
}

std::string TempDir::write(const std::string& name, const std::string& bytes) const {
    return write(name, std::vector<uint8_t>(bytes.begin(), bytes.end()));
}

std::vector<uint8_t> read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + path);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

namespace {
void put_be(std::vector<uint8_t>& out, uint64_t value, int bytes) {
    for (int i = bytes - 1; i >= 0; --i) out.push_back(static_cast<uint8_t>(value >> (8 * i)));
}
void put_le(std::vector<uint8_t>& out, uint64_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) out.push_back(static_cast<uint8_t>(value >> (8 * i)));
}
void put_text(std::vector<uint8_t>& out, const char* text) {
    for (; *text != 0; ++text) out.push_back(static_cast<uint8_t>(*text));
}
}  // namespace

std::vector<uint8_t> png_header(uint32_t width, uint32_t height) {
    std::vector<uint8_t> out = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
    put_be(out, 13, 4);
    put_text(out, "IHDR");
    put_be(out, width, 4);
    put_be(out, height, 4);
    return out;
}

std::vector<uint8_t> jpeg_header(uint16_t width, uint16_t height) {
    std::vector<uint8_t> out = {0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x10};
    put_text(out, "JFIF");
    out.insert(out.end(), {0x00, 0x01, 0x01, 0x00, 0x00, 0x01, 0x00, 0x01, 0x00, 0x00});
    out.insert(out.end(), {0xFF, 0xC0, 0x00, 0x11, 0x08});
    put_be(out, height, 2);
    put_be(out, width, 2);
    return out;
}

std::vector<uint8_t> gif_header(uint16_t width, uint16_t height) {
    std::vector<uint8_t> out;
    put_text(out, "GIF89a");
    put_le(out, width, 2);
    put_le(out, height, 2);
    out.insert(out.end(), {0x00, 0x00, 0x00});
    return out;
}

std::vector<uint8_t> bmp_header(int32_t width, int32_t height) {
    std::vector<uint8_t> out = {'B', 'M'};
    put_le(out, 54, 4);  // file size: header only
    put_le(out, 0, 4);
    put_le(out, 54, 4);  // pixel data offset
    put_le(out, 40, 4);
    put_le(out, static_cast<uint32_t>(width), 4);
    put_le(out, static_cast<uint32_t>(height), 4);
    put_le(out, 1, 2);
    put_le(out, 24, 2);
    out.resize(54, 0);
    return out;
}

std::vector<uint8_t> webp_header(uint32_t width, uint32_t height) {
    std::vector<uint8_t> out;
    put_text(out, "RIFF");
    put_le(out, 22, 4);
    put_text(out, "WEBPVP8X");
    put_le(out, 10, 4);
    put_le(out, 0, 4);  // flags and reserved bytes
    put_le(out, width - 1, 3);
    put_le(out, height - 1, 3);
    return out;
}

namespace {
// This process's environment with every variable named in `overrides`
// replaced by its entry there.
std::vector<std::string> merged_environment(const std::vector<std::string>& overrides) {
    std::vector<std::string> merged;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const std::string variable = *entry;
        const std::string name = variable.substr(0, variable.find('='));
        bool overridden = false;
        for (const std::string& other : overrides) {
            if (other.compare(0, name.size() + 1, name + "=") == 0) overridden = true;
        }
        if (!overridden) merged.push_back(variable);
    }
    merged.insert(merged.end(), overrides.begin(), overrides.end());
    return merged;
}
}  // namespace

ProcessResult run_process(const std::string& program, const std::vector<std::string>& argv,
                          const std::vector<std::string>& environment) {
    const std::vector<std::string> variables = merged_environment(environment);
    std::vector<char*> raw_environment;
    for (const std::string& variable : variables) raw_environment.push_back(const_cast<char*>(variable.c_str()));
    raw_environment.push_back(nullptr);

    // Close-on-exec pipes: the program keeps only the copies on its 1 and 2.
    int out_pipe[2];
    int err_pipe[2];
    if (pipe2(out_pipe, O_CLOEXEC) != 0 || pipe2(err_pipe, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");

    std::vector<char*> raw;
    for (const std::string& arg : argv) raw.push_back(const_cast<char*>(arg.c_str()));
    raw.push_back(nullptr);

    // posix_spawn, not fork: it never copies the test process, whose mappings
    // are large under the sanitizers, and it is safe from several threads.
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, out_pipe[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, err_pipe[1], STDERR_FILENO);
    pid_t child = 0;
    const int spawned = posix_spawn(&child, program.c_str(), &actions, nullptr, raw.data(), raw_environment.data());
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) throw std::runtime_error("cannot start " + program);
    close(out_pipe[1]);
    close(err_pipe[1]);

    ProcessResult result;
    pollfd fds[2] = {{out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}};
    std::string* sinks[2] = {&result.out, &result.err};
    int open_count = 2;
    char buffer[65536];
    // A run that hangs (a blocking open, say) is killed and reported as such.
    bool killed = false;
    while (open_count > 0) {
        const int ready = poll(fds, 2, 30000);
        if (ready < 0) break;
        if (ready == 0) {
            kill(child, SIGKILL);
            killed = true;
            break;
        }
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || fds[i].revents == 0) continue;
            const ssize_t got = read(fds[i].fd, buffer, sizeof buffer);
            if (got > 0) {
                sinks[i]->append(buffer, static_cast<size_t>(got));
            } else {
                close(fds[i].fd);
                fds[i].fd = -1;
                --open_count;
            }
        }
    }
    for (const pollfd& fd : fds) {
        if (fd.fd >= 0) close(fd.fd);
    }
    int status = 0;
    waitpid(child, &status, 0);
    result.exit_status = !killed && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

}  // namespace testing_support
