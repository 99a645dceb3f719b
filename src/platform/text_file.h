#pragma once
// Whole-file input and output: the atomic text writer and the file readers.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace ormavex {

/// Writes `text` as the whole content of `path`. A regular file (or none yet) is
/// written into a temporary file in the same folder, then renamed over the target,
/// so a failure never leaves a half-written or emptied file; an existing file keeps
/// its permission bits, a symbolic link is written through to the file it names,
/// and temporary files that a killed earlier write of the same name left are
/// removed. A target that exists and is no regular file (a pipe, a device, a link
/// to a stream) is opened and written in place, never replaced. Line feeds are
/// written as they are. A pending interrupt raises KeyboardInterrupt before
/// anything is written, and so does one that comes while the open of a pipe
/// waits for its reader. A temporary name is no longer than the target's name
/// wherever the target's name is long. Raises FileNotFoundError (missing
/// folder) or OSError.
void write_text_file(const std::string& path, const std::string& text);
/// As above, with the text given as pieces written one after the other.
void write_text_file(const std::string& path, std::span<const std::string_view> text);

/// Reads the whole file as bytes. Raises FileNotFoundError or OSError.
std::string read_file_bytes(const std::string& path);

/// A file open for reading, read block by block; closed when it goes.
class InputFile {
public:
    /// Opens `path`, waiting for a pipe's writer until one comes or an interrupt
    /// does (KeyboardInterrupt). Raises FileNotFoundError or OSError; a folder
    /// is an OSError (EISDIR) at once, not at the first read.
    explicit InputFile(const std::string& path);
    ~InputFile();
    InputFile(const InputFile&) = delete;
    InputFile& operator=(const InputFile&) = delete;

    /// Whether the file is a regular file, and its size in bytes when it is.
    bool is_regular() const { return regular_; }
    std::uint64_t size() const { return size_; }

    /// Reads at most `capacity` bytes into `buffer`, retrying a read that a
    /// signal cut short unless it was an interrupt (KeyboardInterrupt); returns
    /// how many, 0 at the end. Raises OSError.
    std::size_t read(char* buffer, std::size_t capacity);
    /// As read, at `offset` of a regular file, leaving the reading position
    /// where it is: several threads may read their own parts at once.
    std::size_t read_at(char* buffer, std::size_t capacity, std::uint64_t offset);
    /// Moves the reading position of a regular file to `offset`. Raises OSError.
    void seek(std::uint64_t offset);

private:
    std::string path_;
    int fd_ = -1;
    bool regular_ = false;
    std::uint64_t size_ = 0;
};

}  // namespace ormavex
