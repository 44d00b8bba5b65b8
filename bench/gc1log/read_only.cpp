// Reads logs as gc1log does and prints what the reader counted, nothing else: the benchmark's
// measure of the reader alone.
//
//   gc1log_read_only FILE...
#include <cstdio>
#include <string>
#include <vector>

#include "logcat.h"

int main(int argc, char** argv) {
    std::vector<std::string> inputs(argv + 1, argv + argc);
    if (inputs.empty()) inputs.push_back("-");
    gc1log::LogReader reader(inputs);
    gc1log::LogLine line;
    std::string error;
    uint64_t library = 0, chatty = 0;
    while (reader.Next(&line, &error)) {
        (line.tag == gc1log::kLibraryTag ? library : chatty)++;
    }
    if (!error.empty()) {
        fprintf(stderr, "%s\n", error.c_str());
        return 2;
    }
    const gc1log::ReaderStats& stats = reader.stats();
    printf("%llu lines, %llu of the library, %llu chatty, %llu damaged, %llu overlong, format %s\n",
           static_cast<unsigned long long>(stats.lines), static_cast<unsigned long long>(library),
           static_cast<unsigned long long>(chatty),
           static_cast<unsigned long long>(stats.damagedLines),
           static_cast<unsigned long long>(stats.overlongLines), stats.format.c_str());
    return 0;
}
