#pragma once
// Test helper: a fresh folder under /tmp, removed with everything in it when the
// helper goes out of scope.
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

struct ScratchDir {
    std::filesystem::path dir;
    ScratchDir() {
        char name[] = "/tmp/ormavex_scratch_XXXXXX";
        dir = mkdtemp(name);
    }
    ~ScratchDir() {
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    }
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;
    /// The path of `name` inside the folder.
    std::string path(const std::string& name) const { return (dir / name).string(); }
    /// Writes `text` to `name`, making its folders first.
    void touch(const std::string& name, const std::string& text = "old") const {
        std::filesystem::create_directories((dir / name).parent_path());
        std::ofstream(dir / name) << text;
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
        if (it->is_directory()) {
            tree[name] = "<folder>";
        } else {
            std::ifstream in(it->path(), std::ios::binary);
            std::ostringstream text;
            text << in.rdbuf();
            tree[name] = text.str();
        }
    }
    return tree;
}
