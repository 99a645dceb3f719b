#include "file_io/gcode_writer.h"

#include "utils/errors.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace ormavex {

namespace fs = std::filesystem;

namespace {

std::string quoted_path(const std::string& p) { return "'" + p + "'"; }

[[noreturn]] void raise_errno(int err, const std::string& path) {
    std::string msg = "[Errno " + std::to_string(err) + "] " + std::strerror(err) + ": " + quoted_path(path);
    if (err == ENOENT) throw FileNotFoundError(msg);
    throw OSError(msg);
}

/// The folder that holds `path` ("." for a bare file name).
fs::path folder_of(const std::string& path) {
    fs::path parent = fs::path(path).parent_path();
    return parent.empty() ? fs::path(".") : parent;
}

}  // namespace

void write_text_atomic(const std::string& path, std::string_view text) {
    fs::path folder = folder_of(path);
    std::error_code ec;
    auto target_status = fs::status(path, ec);
    if (!ec && fs::is_directory(target_status)) raise_errno(EISDIR, path);
    if (!fs::is_directory(folder, ec)) raise_errno(fs::exists(folder, ec) ? ENOTDIR : ENOENT, path);

    std::string pattern = (folder / ("." + fs::path(path).filename().string() + ".tmpXXXXXX")).string();
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    int fd = ::mkstemp(name.data());
    if (fd < 0) raise_errno(errno, path);
    std::string tmp(name.data());
    std::size_t done = 0;
    while (done < text.size()) {
        ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            int err = errno;
            ::close(fd);
            ::unlink(tmp.c_str());
            raise_errno(err, path);
        }
        done += static_cast<std::size_t>(n);
    }
    // Keep the permissions an existing file had; a new file gets the usual 0666 & ~umask.
    if (!ec && fs::exists(target_status)) {
        ::fchmod(fd, static_cast<mode_t>(target_status.permissions()) & 07777);
    } else {
        mode_t mask = ::umask(0);
        ::umask(mask);
        ::fchmod(fd, 0666 & ~mask);
    }
    if (::fsync(fd) != 0 || ::close(fd) != 0) {
        int err = errno;
        ::unlink(tmp.c_str());
        raise_errno(err, path);
    }
    if (std::rename(tmp.c_str(), path.c_str()) != 0) {
        int err = errno;
        ::unlink(tmp.c_str());
        raise_errno(err, path);
    }
}

void GCodeWriter::write(const std::string& gcode, const std::string& output_file) {
    fs::path parent = fs::path(output_file).parent_path();
    if (!parent.empty()) {
        std::error_code ec;
        fs::create_directories(parent, ec);
        if (ec) raise_errno(ec.value(), parent.string());
    }
    write_text_atomic(output_file, gcode);
}

void GCodeWriter::append(const std::string& gcode, const std::string& output_file) {
    std::error_code ec;
    std::string existing;
    if (fs::exists(output_file, ec)) {
        if (fs::is_directory(output_file, ec)) raise_errno(EISDIR, output_file);
        std::ifstream in(output_file, std::ios::binary);
        if (!in) raise_errno(EACCES, output_file);
        std::ostringstream buf;
        buf << in.rdbuf();
        existing = buf.str();
    }
    existing += gcode;
    write_text_atomic(output_file, existing);
}

}  // namespace ormavex
