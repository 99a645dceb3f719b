/*
 * Reads whole files as bytes and replaces whole files through a temporary one. A write fills and
 * closes the temporary file before renaming it over the target, so a failure on the way leaves the
 * target as it was. System errors are reported with the path the caller gave, even when a link was
 * followed.
 */
#include "gcode/text_file.h"

#include "utils/errors.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>

namespace ormavex {
namespace {

bool write_all(int fd, std::string_view data) {
    while (!data.empty()) {
        // A call may take only part of the data, so the rest goes round again. On failure errno is
        // left for the caller to read.
        const ssize_t n = ::write(fd, data.data(), data.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        data.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

// Permission bits of a new file: 0666 less the process's umask.
mode_t new_file_mode() {
    // The mask can only be read by setting it, so it is changed and put back at once.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return 0666 & ~mask;
}

}  // namespace

void write_text_file(const std::string& requested, const std::string& text) {
    // Write through a symbolic link to the file it names, as opening it would.
    std::string path = requested;
    struct stat link {};
    if (::lstat(requested.c_str(), &link) == 0 && S_ISLNK(link.st_mode)) {
        if (char* resolved = ::realpath(requested.c_str(), nullptr)) {
            path = resolved;
            std::free(resolved);
        }
    }
    const std::size_t slash = path.rfind('/');
    const std::string folder = slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);

    struct stat target {};
    mode_t mode;
    if (::stat(path.c_str(), &target) == 0) {
        if (S_ISDIR(target.st_mode)) raise_os_error(EISDIR, requested);
        mode = target.st_mode & 07777;
    } else {
        mode = new_file_mode();
    }

    // The temporary file shares the target's folder because rename cannot cross file systems.
    std::string temp = folder + "." + name + ".XXXXXX";
    const int fd = ::mkostemp(temp.data(), O_CLOEXEC);
    if (fd < 0) raise_os_error(errno, requested);
    // mkostemp creates the file readable and writable by its owner alone, so the chosen mode has
    // to be applied.
    bool ok = write_all(fd, text) && ::fchmod(fd, mode) == 0;
    // Saved here because close and unlink can overwrite errno.
    int err = ok ? 0 : errno;
    if (::close(fd) != 0 && ok) {
        ok = false;
        err = errno;
    }
    if (ok && ::rename(temp.c_str(), path.c_str()) != 0) {
        ok = false;
        err = errno;
    }
    if (!ok) {
        ::unlink(temp.c_str());
        raise_os_error(err, requested);
    }
}

std::string read_file_bytes(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) raise_os_error(errno, path);
    struct stat info {};
    // A directory can be opened for reading, so it is turned away here.
    if (::fstat(fd, &info) == 0 && S_ISDIR(info.st_mode)) {
        ::close(fd);
        raise_os_error(EISDIR, path);
    }
    std::string data;
    char buf[1 << 16];
    while (true) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR) continue;
            const int err = errno;
            ::close(fd);
            raise_os_error(err, path);
        }
        if (n == 0) break;
        data.append(buf, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return data;
}

}  // namespace ormavex
