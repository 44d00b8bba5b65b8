// Expanding a run's inputs to report paths.

#include "inputs.h"

#include <glob.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>

namespace gc1fleet {
namespace {

namespace fs = std::filesystem;

// Every regular file under dir but hidden ones. A lab often links a rack's directory into the
// night's: links to directories are followed, each directory read once, so a loop ends.
bool AddDirectory(const std::string& dir, std::vector<std::string>* out, std::string* error) {
    // Keyed by device and inode, not by name, so a directory reached through two links counts as
    // one. The set lasts for one call; files found again through another input are merged in
    // ExpandInputs.
    std::set<std::pair<dev_t, ino_t>> seen;
    auto firstVisit = [&](const std::string& path) {
        struct stat st;
        return stat(path.c_str(), &st) != 0 || seen.emplace(st.st_dev, st.st_ino).second;
    };
    // The root goes in before the walk, or a link back to it would be entered once more.
    firstVisit(dir);
    std::error_code code;
    fs::recursive_directory_iterator it(dir, fs::directory_options::follow_directory_symlink, code),
        end;
    for (; !code && it != end; it.increment(code)) {
        const std::string name = it->path().filename().string();
        const bool directory = it->is_directory(code);
        // A hidden directory needs its recursion turned off as well, since skipping the entry
        // alone would still list what lies under it.
        if (!name.empty() && name[0] == '.') {
            if (directory) it.disable_recursion_pending();
            continue;
        }
        if (directory) {
            if (!firstVisit(it->path().string())) it.disable_recursion_pending();
            continue;
        }
        if (it->is_regular_file(code)) out->push_back(it->path().string());
    }
    if (code) {
        *error = dir + ": cannot read the directory: " + code.message();
        return false;
    }
    return true;
}

// With fromGlob set, path is a match of a pattern: it is not expanded again, and a socket or
// device among the matches is passed over where the same path given by name is an error.
bool AddPath(const std::string& path, bool fromGlob, std::vector<std::string>* out,
             std::string* error) {
    struct stat st;
    // The path is tried as it stands before it is taken for a pattern, so an existing file named
    // "night[1].zip" is read as itself.
    if (stat(path.c_str(), &st) == 0) {
        if (S_ISDIR(st.st_mode)) return AddDirectory(path, out, error);
        if (S_ISREG(st.st_mode)) {
            out->push_back(path);
            return true;
        }
        if (fromGlob) return true;
        *error = path + ": not a file or a directory";
        return false;
    }
    // errno still holds stat's failure for the last message, so no call that may change it belongs
    // on the path that skips this block.
    if (!fromGlob && path.find_first_of("*?[") != std::string::npos) {
        glob_t matches;
        const int status = glob(path.c_str(), 0, nullptr, &matches);
        if (status == GLOB_NOMATCH) {
            *error = path + ": no file matches";
            return false;
        }
        bool ok = status == 0;
        if (!ok) *error = path + ": cannot expand the pattern";
        // The first match that fails stops the loop, yet control still reaches globfree.
        for (size_t i = 0; ok && i < matches.gl_pathc; ++i) {
            ok = AddPath(matches.gl_pathv[i], true, out, error);
        }
        globfree(&matches);
        return ok;
    }
    *error = path + ": " + strerror(errno);
    return false;
}

}  // namespace

std::string AbsolutePath(const std::string& path) {
    std::error_code code;
    const fs::path absolute = fs::absolute(path, code);
    // Symbolic links are not resolved: "x/../a.zip" in /lab becomes /lab/a.zip, but two links to
    // one file stay two paths.
    return (code ? fs::path(path) : absolute).lexically_normal().string();
}

std::string DisplayPath(const std::string& path) {
    std::error_code code;
    const fs::path here = fs::current_path(code);
    if (code) return path;
    const fs::path relative = fs::path(path).lexically_relative(here);
    // From /lab, /lab/night/a.zip shows as night/a.zip; from /lab/other it would begin with "..",
    // so it stays whole.
    if (relative.empty() || *relative.begin() == "..") return path;
    return relative.string();
}

bool ExpandInputs(const std::vector<std::string>& inputs, const std::vector<std::string>& skip,
                  std::vector<std::string>* paths, std::string* error) {
    std::vector<std::string> found;
    for (const std::string& input : inputs) {
        if (input.size() > 1 && input[0] == '@') {
            const std::string list = input.substr(1);
            std::ifstream file(list);
            if (!file) {
                *error = list + ": cannot read the list: " + strerror(errno);
                return false;
            }
            std::string line;
            uint64_t number = 0;
            while (std::getline(file, line)) {
                // Blank and # lines count too, so the number in an error matches the line in an
                // editor.
                ++number;
                if (!line.empty() && line.back() == '\r') line.pop_back();
                if (line.empty() || line[0] == '#') continue;
                // A list's line goes straight to AddPath, so "@" has no special meaning there, and
                // a relative path starts from the working directory, not the list's.
                if (!AddPath(line, false, &found, error)) {
                    *error = list + ":" + std::to_string(number) + ": " + *error;
                    return false;
                }
            }
            continue;
        }
        if (!AddPath(input, false, &found, error)) return false;
    }
    std::set<std::string> skipped;
    for (const std::string& path : skip) skipped.insert(AbsolutePath(path));
    std::set<std::string> unique;
    for (const std::string& path : found) {
        std::string absolute = AbsolutePath(path);
        if (skipped.count(absolute) == 0) unique.insert(std::move(absolute));
    }
    // The caller's vector is replaced only on success, and may come out empty.
    paths->assign(unique.begin(), unique.end());
    return true;
}

}  // namespace gc1fleet
