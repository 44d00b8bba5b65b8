// A file output (--json, --html) written whole or not at all: a scratch file beside the target,
// made when the run starts (so that a target that cannot be written costs nothing) and renamed
// over the target once all of it is written. A run that fails, or whose write fails (a full disk,
// the file-size limit), removes the scratch file and leaves the target as it was.
//
//   gc1fleet::OutputFile page;
//   if (!page.Open("page.html", &error)) ...
//   if (!page.Commit(html, &error)) ...   // "page.html: cannot write: No space left on device"
#pragma once

#include <string>

namespace gc1fleet {

class OutputFile {
public:
    OutputFile() = default;
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;
    ~OutputFile();  // removes the scratch file when not committed

    bool Open(const std::string& path, std::string* error);
    bool Commit(const std::string& content, std::string* error);

private:
    bool Fail(const std::string& what, int err, std::string* error);

    std::string mPath;
    std::string mScratch;
    int mFd = -1;
};

// Makes a write past the file-size limit fail with EFBIG rather than end the process.
void IgnoreFileSizeSignal();

}  // namespace gc1fleet
