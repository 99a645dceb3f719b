#include "platform/text_file.h"

#include "platform/interrupt.h"
#include "utils/errors.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <signal.h>
#include <optional>
#include <string>
#include <vector>
#include <fcntl.h>
#include <span>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>

namespace ormavex {
namespace {

/// Opens `path`, waiting as long as it takes (a pipe without a reader or a
/// writer yet) but not past an interrupt, which raises KeyboardInterrupt.
/// Raises OSError.
int open_waiting(const std::string& path, int flags) {
    while (true) {
        const int fd = ::open(path.c_str(), flags);
        if (fd >= 0) return fd;
        if (errno != EINTR) raise_os_error(errno, path);
        check_interrupt();
    }
}

/// The most bytes one write hands the system: a write of tens of megabytes
/// costs the kernel several times what the same bytes cost in writes of this size.
constexpr std::size_t WRITE_SLICE = std::size_t{1} << 20;

bool write_all(int fd, std::string_view data) {
    while (!data.empty()) {
        const ssize_t n = ::write(fd, data.data(), std::min(data.size(), WRITE_SLICE));
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        data.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

bool write_all(int fd, std::span<const std::string_view> pieces) {
    for (const std::string_view piece : pieces)
        if (!write_all(fd, piece)) return false;
    return true;
}

// Permission bits of a new file: 0666 less the process's umask.
mode_t new_file_mode() {
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return 0666 & ~mask;
}

/// Writes `text` into the existing non-regular file at `path` (a pipe, a device, a
/// link to a stream) as opening it for writing would, without replacing it.
void write_in_place(const std::string& path, std::span<const std::string_view> text) {
    const int fd = open_waiting(path, O_WRONLY | O_TRUNC | O_CLOEXEC | O_NOCTTY);
    const bool ok = write_all(fd, text);
    const int err = errno;
    ::close(fd);
    if (!ok) raise_os_error(err, path);
}

/// Random characters that end a temporary name.
constexpr std::size_t TEMP_RANDOM = 6;
/// Fewest bytes of the target's name that a temporary name keeps.
constexpr std::size_t TEMP_STEM_MIN = 8;

/// The temporary name of `name` for the process `pid`, its last six characters
/// left for mkostemp to fill: ".name.<pid>.XXXXXX". Where the target's name is
/// long enough, the copy of it is cut (at a character's start) so that the
/// temporary name is no longer than the target's own: a name the folder takes
/// then has a temporary name it takes too.
std::string temp_name(const std::string& name, pid_t pid) {
    const std::string tail = "." + std::to_string(pid) + "." + std::string(TEMP_RANDOM, 'X');
    std::size_t stem = name.size();
    if (name.size() >= 1 + tail.size() + TEMP_STEM_MIN) {
        stem = std::min(stem, name.size() - 1 - tail.size());
        while (stem > 0 && (static_cast<unsigned char>(name[stem]) & 0xC0) == 0x80) --stem;
    }
    return "." + name.substr(0, stem) + tail;
}

/// Whether `entry` is a temporary name that temp_name() makes of `name`, and
/// the id of the process that made it.
std::optional<pid_t> temp_name_owner(std::string_view entry, const std::string& name) {
    if (entry.size() < 1 + 1 + 1 + 1 + TEMP_RANDOM || entry.front() != '.') return std::nullopt;
    const std::size_t random_dot = entry.size() - TEMP_RANDOM - 1;
    if (entry[random_dot] != '.') return std::nullopt;
    const std::size_t pid_dot = entry.rfind('.', random_dot - 1);
    if (pid_dot == std::string_view::npos || pid_dot == 0) return std::nullopt;
    const std::string_view digits = entry.substr(pid_dot + 1, random_dot - pid_dot - 1);
    if (digits.empty() || digits.size() > 9 || digits.find_first_not_of("0123456789") != std::string_view::npos)
        return std::nullopt;
    const std::string_view stem = entry.substr(1, pid_dot - 1);
    // The whole name, or the cut copy that fills the target's length (a cut
    // falls back by at most three bytes to a character's start).
    const bool whole = stem == name;
    const bool cut = stem.size() < name.size() && std::string_view(name).substr(0, stem.size()) == stem &&
                     entry.size() <= name.size() && entry.size() + 3 >= name.size();
    if (!whole && !cut) return std::nullopt;
    return static_cast<pid_t>(std::stol(std::string(digits)));
}

/// Removes temporary files of `name` in `folder` that a write killed before its
/// rename left behind: those whose writing process no longer runs.
void remove_stale_temps(const std::string& folder, const std::string& name) {
    DIR* dir = ::opendir(folder.empty() ? "." : folder.c_str());
    if (!dir) return;
    std::vector<std::string> stale;
    while (const dirent* entry = ::readdir(dir)) {
        const std::optional<pid_t> pid = temp_name_owner(entry->d_name, name);
        if (pid && *pid > 0 && ::kill(*pid, 0) != 0 && errno == ESRCH) stale.emplace_back(entry->d_name);
    }
    ::closedir(dir);
    for (const std::string& temp : stale) {
        struct stat info {};
        const std::string temp_path = folder + temp;
        if (::lstat(temp_path.c_str(), &info) == 0 && S_ISREG(info.st_mode)) ::unlink(temp_path.c_str());
    }
}

}  // namespace

void write_text_file(const std::string& path, const std::string& text) {
    const std::string_view whole(text);
    write_text_file(path, std::span<const std::string_view>(&whole, 1));
}

void write_text_file(const std::string& requested, std::span<const std::string_view> text) {
    // An interrupted run writes no new file.
    check_interrupt();
    struct stat target {};
    const bool exists = ::stat(requested.c_str(), &target) == 0;
    if (exists && S_ISDIR(target.st_mode)) raise_os_error(EISDIR, requested);
    // A pipe, a device or a link to a stream is written as it stands: renaming a
    // file over it would take it from its reader (or from the system).
    if (exists && !S_ISREG(target.st_mode)) {
        write_in_place(requested, text);
        return;
    }

    // A symbolic link to a file is written through: the file it names is replaced.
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
    const mode_t mode = exists ? (target.st_mode & 07777) : new_file_mode();

    remove_stale_temps(folder, name);
    std::string temp = folder + temp_name(name, ::getpid());
    const int fd = ::mkostemp(temp.data(), O_CLOEXEC);
    if (fd < 0) raise_os_error(errno, requested);
    bool ok = write_all(fd, text) && ::fchmod(fd, mode) == 0;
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
    InputFile file(path);
    std::string data;
    char buf[1 << 16];
    while (const std::size_t n = file.read(buf, sizeof buf)) data.append(buf, n);
    return data;
}

InputFile::InputFile(const std::string& path) : path_(path) {
    fd_ = open_waiting(path, O_RDONLY | O_CLOEXEC);
    struct stat info {};
    const int err = ::fstat(fd_, &info) != 0 ? errno : S_ISDIR(info.st_mode) ? EISDIR : 0;
    if (err != 0) {
        ::close(fd_);
        raise_os_error(err, path);
    }
    regular_ = S_ISREG(info.st_mode);
    size_ = static_cast<std::uint64_t>(info.st_size);
}

InputFile::~InputFile() { ::close(fd_); }

std::size_t InputFile::read(char* buffer, std::size_t capacity) {
    while (true) {
        const ssize_t n = ::read(fd_, buffer, capacity);
        if (n >= 0) return static_cast<std::size_t>(n);
        if (errno != EINTR) raise_os_error(errno, path_);
        check_interrupt();
    }
}

std::size_t InputFile::read_at(char* buffer, std::size_t capacity, std::uint64_t offset) {
    while (true) {
        const ssize_t n = ::pread(fd_, buffer, capacity, static_cast<off_t>(offset));
        if (n >= 0) return static_cast<std::size_t>(n);
        if (errno != EINTR) raise_os_error(errno, path_);
        check_interrupt();
    }
}

void InputFile::seek(std::uint64_t offset) {
    if (::lseek(fd_, static_cast<off_t>(offset), SEEK_SET) < 0) raise_os_error(errno, path_);
}

}  // namespace ormavex
