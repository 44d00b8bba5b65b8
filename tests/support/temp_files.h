// Files for the tests that run the tools: a whole file's bytes, and a fresh folder of one's own.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <fstream>
#include <sstream>
#include <string>

namespace gc1test {

inline std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// A new folder under the test's temporary folder, "NAME.XXXXXX/" with the slash.
inline std::string TempDir(const std::string& name) {
    std::string pattern = testing::TempDir() + name + ".XXXXXX";
    return std::string(mkdtemp(pattern.data())) + "/";
}

}  // namespace gc1test
