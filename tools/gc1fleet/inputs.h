// The reports a run reads, from its command line: files, directories (read recursively; names
// beginning with a dot are passed over), globs, and @FILE lists of any of these, one a line.
//
//   std::vector<std::string> paths;
//   if (!gc1fleet::ExpandInputs(args, {dbPath}, &paths, &error)) { print error; exit 2 }
//
// Paths come out absolute and lexically normal, sorted, each once; those in skip (the store and
// its side files) are left out.
#pragma once

#include <string>
#include <vector>

namespace gc1fleet {

bool ExpandInputs(const std::vector<std::string>& inputs, const std::vector<std::string>& skip,
                  std::vector<std::string>* paths, std::string* error);

// The absolute, lexically normal form of path.
std::string AbsolutePath(const std::string& path);

// path as the user would type it from the working directory.
std::string DisplayPath(const std::string& path);

}  // namespace gc1fleet
