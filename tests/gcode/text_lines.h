#pragma once
// Splits a G-code text at its line feeds, as the tests compare it line by line.
#include <string>
#include <vector>

namespace ormavex::testing_lines {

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

}  // namespace ormavex::testing_lines
