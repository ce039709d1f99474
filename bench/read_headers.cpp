// The floor of header probing, for the end-to-end benchmark: opens each file
// named on the command line, reads its first 32 bytes and closes it. Nothing
// any header reader could skip.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>

int main(int argc, char** argv) {
    unsigned char header[32];
    for (int i = 1; i < argc; ++i) {
        const int file = open(argv[i], O_RDONLY);
        if (file < 0 || read(file, header, sizeof header) < 0) {
            std::fprintf(stderr, "cannot read %s\n", argv[i]);
            return 1;
        }
        close(file);
    }
    return 0;
}
