#pragma once
// Test helpers: looking for texts in a command's output or a program.
#include <algorithm>
#include <cstddef>
#include <string>
#include <vector>

/// Whether `part` occurs in `text`.
inline bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

/// How many times `part` occurs in `text`, each occurrence starting after the
/// one before it ends.
inline std::size_t count_of(const std::string& text, const std::string& part) {
    const std::size_t step = std::max<std::size_t>(1, part.size());
    std::size_t n = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + step)) ++n;
    return n;
}

/// The lines of a text, split at line feeds (carriage returns kept); a line
/// feed at the end ends the last line and starts no empty one.
inline std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> out;
    std::size_t start = 0;
    while (start < text.size()) {
        const std::size_t end = text.find('\n', start);
        if (end == std::string::npos) {
            out.push_back(text.substr(start));
            break;
        }
        out.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return out;
}
