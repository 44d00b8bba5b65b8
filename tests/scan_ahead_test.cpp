// A plain file read by the threads that scan ahead, its next fill read ahead: taken, or given back
// when the reader asks for another size after all, the bytes come in the sizes and with the end
// that reading the file itself gives.
#include "scan_ahead.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "temp_files.h"

namespace gc1log {
namespace {

constexpr size_t kBlock = 4093;

// One read: ahead, the size read ahead before it (0: none), size, the one asked for.
struct Step {
    size_t ahead;
    size_t size;
};

// What each read gave, then the rest in reads of 1000 bytes, until the end.
std::vector<std::string> Reads(ByteSource* source, const std::vector<Step>& steps) {
    std::vector<std::string> got;
    std::vector<char> buffer(1 << 16);
    ScanAhead* ahead = source->scanAhead();
    const auto read = [&](size_t size, size_t taken) {
        const ssize_t n =
            taken > 0 ? static_cast<ssize_t>(taken) : source->Read(buffer.data(), size);
        got.push_back(n < 0 ? "error: " + source->error() : std::string(buffer.data(), n));
        return n;
    };
    for (const Step& step : steps) {
        size_t taken = 0;
        if (ahead != nullptr && step.ahead > 0) {
            ahead->ReadAhead(buffer.data(), step.ahead);
            if (step.ahead == step.size) {
                taken = ahead->TakeAhead();
            } else {
                ahead->DropAhead();
            }
        }
        read(step.size, taken);
    }
    while (read(1000, 0) > 0) {
    }
    return got;
}

TEST(ScanAheadTest, AFillReadAheadHandsOutWhatReadingTheFileGives) {
    std::string text;
    for (int i = 0; text.size() < 5 * kBlock + 1234; ++i) {
        text += "line " + std::to_string(i) + std::string(static_cast<size_t>(i % 97), 'x') + "\n";
    }
    const std::string path = gc1test::TempDir("scan_ahead") + "text.log";
    std::ofstream(path, std::ios::binary) << text;
    const size_t size = text.size();
    const std::vector<std::vector<Step>> cases = {
        // Taken, across blocks, and to the end and past it.
        {{5000, 5000}, {9000, 9000}, {size, size}, {100, 100}},
        // Given back for a larger size, and a smaller one, within a block and across one.
        {{3000, 8000}, {9000, 100}, {kBlock, kBlock}, {20, 5000}},
        // Given back after it came to the end of the file, then asked for to it and past it.
        {{10, 10}, {size, size - 10 - 5}, {50, 5}, {100, 40}, {size, size}},
        // Read ahead at the end: nothing to take or give back.
        {{0, size}, {100, 100}, {100, 50}},
    };
    for (const int threads : {1, 3}) {
        for (size_t c = 0; c < cases.size(); ++c) {
            std::string error;
            auto plain = OpenInput(path, &error);
            ASSERT_NE(plain, nullptr) << error;
            ASSERT_EQ(plain->scanAhead(), nullptr);
            auto scanned = OpenInput(path, &error, false, nullptr, threads, kBlock);
            ASSERT_NE(scanned, nullptr) << error;
            ASSERT_NE(scanned->scanAhead(), nullptr);
            const std::vector<std::string> want = Reads(plain.get(), cases[c]);
            EXPECT_EQ(Reads(scanned.get(), cases[c]), want) << "case " << c << ", " << threads;
        }
    }
}

}  // namespace
}  // namespace gc1log
