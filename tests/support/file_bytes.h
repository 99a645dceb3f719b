#pragma once
// Test helper: the whole content of a file, byte for byte.
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

/// Every byte of the file at `path`, line ends untouched; empty when the file
/// cannot be opened (tests compare that against what they expect).
inline std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}
