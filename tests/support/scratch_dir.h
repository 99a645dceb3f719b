#pragma once
// Test helper: a fresh folder of the test's own in the temporary folder,
// removed with everything in it when the helper goes out of scope.
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <stdexcept>
#include <string>

#include "file_bytes.h"

struct ScratchDir {
    std::filesystem::path dir;
    bool keep = false;  // left in place when set, to look at what a benchmark wrote
    /// A new folder named `prefix` and a unique ending; the prefix lets a test
    /// put characters of interest in the folder's name.
    explicit ScratchDir(const std::string& prefix = "ormavex_scratch") {
        std::string pattern = (std::filesystem::temp_directory_path() / (prefix + "_XXXXXX")).string();
        if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("cannot make the scratch folder " + pattern);
        dir = pattern;
    }
    ~ScratchDir() {
        std::error_code ec;
        if (!keep) std::filesystem::remove_all(dir, ec);
    }
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;
    /// The path of `name` inside the folder.
    std::string path(const std::string& name) const { return (dir / name).string(); }
    /// Writes `text` to `name`, byte for byte, making its folders first; returns its path.
    std::string touch(const std::string& name, const std::string& text = "old") const {
        std::filesystem::create_directories((dir / name).parent_path());
        std::ofstream(dir / name, std::ios::binary) << text;
        return path(name);
    }
};

/// Every entry below `folder`, hidden ones included, by its path relative to the
/// folder: a file's content, or "<folder>" for a folder. Empty for a missing folder.
inline std::map<std::string, std::string> folder_tree(const std::filesystem::path& folder) {
    namespace fs = std::filesystem;
    std::map<std::string, std::string> tree;
    std::error_code ec;
    for (fs::recursive_directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = fs::relative(it->path(), folder).string();
        tree[name] = it->is_directory() ? "<folder>" : read_file(it->path());
    }
    return tree;
}
