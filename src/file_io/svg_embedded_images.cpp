// Image data of a drawing: embedded base64 pictures written to temporary
// files, and referenced image files read with their checks.
#include "file_io/svg_reader_v5.h"

#include "file_io/svg_reader_internal.h"
#include "utils/errors.h"

#include <cstdint>
#include <iostream>
#include <optional>
#include <string>
#include <vector>
#include <filesystem>
#include <fstream>
#include <unistd.h>

namespace ormavex {

namespace fs = std::filesystem;
using svg_reading::single_quoted;

namespace svg_reading {

/// Standard base64 with characters outside the alphabet skipped; an incomplete
/// final group is an error.
std::string base64_decode(std::string_view data) {
    // Gives a character's six-bit value, or -1 outside the alphabet, which the loop passes over;
    // spaces and line breaks inside the data need no stripping first.
    auto value = [](char c) -> int {
        if (c >= 'A' && c <= 'Z') return c - 'A';
        if (c >= 'a' && c <= 'z') return c - 'a' + 26;
        if (c >= '0' && c <= '9') return c - '0' + 52;
        if (c == '+') return 62;
        if (c == '/') return 63;
        return -1;
    };
    std::string out;
    // `acc` gathers six bits per character and `quad` counts the characters of the current group;
    // both return to zero once four characters have given three bytes.
    std::uint32_t acc = 0;
    int quad = 0;
    int pads = 0;
    for (char c : data) {
        if (c == '=') {
            // Padding counts only after two or three characters of a group; elsewhere an equals
            // sign is ignored. Once characters and padding make four, decoding ends and the rest
            // is not read.
            if (quad >= 2) {
                ++pads;
                if (quad + pads >= 4) {
                    // Two characters hold 12 bits, one byte and four spare bits: "TQ==" gives 19
                    // and 16, so `acc` is 1232, and 1232 >> 4 is 77, "M".
                    if (quad == 2) out += static_cast<char>((acc >> 4) & 0xff);
                    else {
                        out += static_cast<char>((acc >> 10) & 0xff);
                        out += static_cast<char>((acc >> 2) & 0xff);
                    }
                    return out;
                }
            }
            continue;
        }
        int v = value(c);
        if (v < 0) continue;
        // Data after unfinished padding, as in "TQ=x", stops the loop with the group still open,
        // so the padding error below is thrown.
        if (pads > 0) break;
        acc = (acc << 6) | static_cast<std::uint32_t>(v);
        if (++quad == 4) {
            out += static_cast<char>((acc >> 16) & 0xff);
            out += static_cast<char>((acc >> 8) & 0xff);
            out += static_cast<char>(acc & 0xff);
            acc = 0;
            quad = 0;
        }
    }
    if (quad == 1) throw ValueError("Invalid base64-encoded string: number of data characters cannot be 1 more than a multiple of 4");
    if (quad != 0) throw ValueError("Incorrect padding");
    return out;
}

/// Writes bytes to a new file "svg_embedded_<unique>.png" in the temporary
/// folder and returns its full path; the file stays after the run.
std::string write_embedded_image(const std::string& bytes) {
    std::string pattern = (fs::temp_directory_path() / "svg_embedded_XXXXXX.png").string();
    // mkstemps replaces the six X characters in place, so it needs a writable, null-terminated
    // buffer; the 4 passed to it is the length of ".png".
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    int fd = ::mkstemps(name.data(), 4);
    if (fd < 0) throw OSError("cannot create a temporary file for an embedded image");
    ::close(fd);
    std::string path(name.data());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    out.close();
    // Tested after close, so a failed open, write or final flush all show here; the file is
    // removed before the error is thrown.
    if (!out) {
        ::unlink(path.c_str());
        throw OSError("cannot write the embedded image to " + path);
    }
    return path;
}

// Takes the reference from `url`, then `href`, then the xlink attribute, the first non-empty one
// winning. The result is empty when there is no reference, an embedded picture cannot be decoded
// or written, or the file is refused.
std::optional<std::string> image_file(const svg::Element& element, const std::string& base_dir,
                                      std::vector<std::string>& temporary_paths, std::ostream& console) {
    std::optional<std::string> image_path;
    std::string href = element.url;
    if (href.empty()) {
        if (const std::string* v = element.value("href"); v && !v->empty()) href = *v;
        else if (const std::string* x = element.value("{http://www.w3.org/1999/xlink}href")) href = *x;
    }
    if (href.empty()) return image_path;
    if (href.rfind("data:image", 0) == 0) {
        try {
            auto comma = href.find(',');
            if (comma != std::string::npos) {
                // The path is recorded only after decoding and writing succeed, so
                // `temporary_paths` never names a file whose writing failed.
                image_path = write_embedded_image(base64_decode(href.substr(comma + 1)));
                temporary_paths.push_back(*image_path);
            }
        } catch (const std::exception&) {
            image_path.reset();
        }
    } else {
        image_path = (!href.empty() && href.front() == '/') ? href : (fs::path(base_dir) / href).string();
        // A reference may name only a regular file of bounded size; a
        // file that does not exist yet is left to whoever opens it.
        std::error_code ec;
        auto status = fs::status(*image_path, ec);
        if (!ec && fs::exists(status)) {
            std::string reason;
            // The type is tested before the size. A size that cannot be read also refuses the
            // reference, under the same "larger than" reason.
            if (!fs::is_regular_file(status)) reason = "not a regular file";
            else if (fs::file_size(*image_path, ec) > MAX_IMAGE_BYTES || ec)
                reason = "larger than " + std::to_string(MAX_IMAGE_BYTES) + " bytes";
            if (!reason.empty()) {
                console << "[SVGReaderV5] Refused image reference " << single_quoted(*image_path) << ": "
                        << reason << std::endl;
                image_path.reset();
            }
        }
    }
    return image_path;
}

}  // namespace svg_reading

std::string read_image_reference(const std::string& path, std::uintmax_t max_bytes) {
    std::error_code ec;
    auto status = fs::status(path, ec);
    if (ec || !fs::exists(status)) throw FileNotFoundError("[Errno 2] No such file or directory: " + single_quoted(path));
    if (!fs::is_regular_file(status)) throw OSError("Image reference is not a regular file: " + single_quoted(path));
    auto size = fs::file_size(path, ec);
    if (ec) throw OSError("Cannot read image reference: " + single_quoted(path));
    // A file of exactly `max_bytes` is still accepted.
    if (size > max_bytes)
        throw OSError("Image reference is larger than " + std::to_string(max_bytes) + " bytes: " + single_quoted(path));
    std::ifstream in(path, std::ios::binary);
    if (!in) throw OSError("Cannot open image reference: " + single_quoted(path));
    // The buffer has the size measured above; if fewer bytes arrive, it is cut to the count really
    // read.
    std::string data(static_cast<std::size_t>(size), '\0');
    in.read(data.data(), static_cast<std::streamsize>(size));
    data.resize(static_cast<std::size_t>(in.gcount()));
    return data;
}

}  // namespace ormavex
