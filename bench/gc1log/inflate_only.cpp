// ISA-L's inflate alone on a raw deflate stream inside a file (a zip entry's data), the output
// counted and dropped: what gc1log's reading of a bugreport zip is measured against.
//
//   gc1log_inflate_only FILE OFFSET LENGTH
#include <fcntl.h>
#include <isa-l/igzip_lib.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

int main(int argc, char** argv) {
    if (argc != 4) {
        fprintf(stderr, "usage: gc1log_inflate_only FILE OFFSET LENGTH\n");
        return 2;
    }
    const int fd = open(argv[1], O_RDONLY);
    const off_t offset = strtoll(argv[2], nullptr, 10);
    unsigned long long left = strtoull(argv[3], nullptr, 10);
    if (fd < 0 || lseek(fd, offset, SEEK_SET) != offset) {
        perror(argv[1]);
        return 2;
    }
    auto state = std::make_unique<inflate_state>();
    isal_inflate_init(state.get());
    std::vector<uint8_t> in(256 * 1024), out(1 << 20);
    unsigned long long produced = 0;
    while (state->block_state != ISAL_BLOCK_FINISH) {
        if (state->avail_in == 0 && left > 0) {
            const ssize_t n = read(fd, in.data(), std::min<unsigned long long>(in.size(), left));
            if (n <= 0) break;
            left -= static_cast<unsigned long long>(n);
            state->next_in = in.data();
            state->avail_in = static_cast<uint32_t>(n);
        }
        state->next_out = out.data();
        state->avail_out = static_cast<uint32_t>(out.size());
        if (isal_inflate(state.get()) < 0) {
            fprintf(stderr, "%s: not a deflate stream\n", argv[1]);
            return 1;
        }
        produced += out.size() - state->avail_out;
        if (state->avail_in == 0 && left == 0 && state->avail_out == out.size()) break;
    }
    printf("%llu bytes\n", produced);
    return state->block_state == ISAL_BLOCK_FINISH ? 0 : 1;
}
