#pragma once
// Helpers shared by the G-code tests: line splitting and a fixture with a private
// temporary folder.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "../support/file_bytes.h"
#include "../support/scratch_dir.h"

namespace ormavex::testing_lines {

/// Splits a G-code text at its line feeds, as the tests compare it line by line.
inline std::vector<std::string> split_lines(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (true) {
        const std::size_t end = text.find('\n', start);
        lines.push_back(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return lines;
}

/// A fixture with a fresh folder of its own, removed afterwards.
class TempFolderTest : public ::testing::Test {
public:
    static void write(const std::filesystem::path& p, const std::string& bytes) {
        std::ofstream out(p, std::ios::binary);
        out << bytes;
    }

protected:
    const ScratchDir scratch_{"ormavex_gcode"};
    const std::filesystem::path& dir_ = scratch_.dir;
};

}  // namespace ormavex::testing_lines
