#pragma once
// Test helper: a fresh folder under /tmp, removed with everything in it when the
// helper goes out of scope.
#include <stdlib.h>

#include <filesystem>
#include <fstream>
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
