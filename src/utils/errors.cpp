/*
 * Throws from an errno value passed by copy, so later library calls cannot change the code being
 * reported.
 */
#include "utils/errors.h"

#include <cerrno>
#include <cstring>

namespace ormavex {

void raise_os_error(int err, const std::string& path) {
    const std::string message = "[Errno " + std::to_string(err) + "] " + std::strerror(err) + ": '" + path + "'";
    if (err == ENOENT) throw FileNotFoundError(message);
    throw OSError(message);
}

}  // namespace ormavex
