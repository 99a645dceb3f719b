#pragma once
// Error kinds shared by every module. The kind name travels to the worker's
// host as the "code" of an error event, so the names are protocol constants.
#include <stdexcept>
#include <string>

namespace ormavex {

/// Base of every error the system raises on purpose: a kind name and a message.
class Error : public std::runtime_error {
public:
    explicit Error(const std::string& message) : std::runtime_error(message) {}
    /// The kind name of the error ("ValueError", "UsageError", ...).
    virtual const char* kind() const noexcept { return "Exception"; }
};

#define ORMAVEX_ERROR_KIND(Name, Base)                                       \
    class Name : public Base {                                               \
    public:                                                                  \
        explicit Name(const std::string& message) : Base(message) {}         \
        const char* kind() const noexcept override { return #Name; }         \
    };

ORMAVEX_ERROR_KIND(ValueError, Error)
ORMAVEX_ERROR_KIND(TypeError, Error)
ORMAVEX_ERROR_KIND(KeyError, Error)
ORMAVEX_ERROR_KIND(IndexError, Error)
ORMAVEX_ERROR_KIND(FileNotFoundError, Error)
ORMAVEX_ERROR_KIND(NotImplementedError, Error)
ORMAVEX_ERROR_KIND(ZeroDivisionError, Error)
ORMAVEX_ERROR_KIND(RuntimeError, Error)
ORMAVEX_ERROR_KIND(OSError, Error)

/// Errors of the command-line layer. ClickException is a command error meant for
/// the user (status 1); UsageError and its kinds are usage errors (status 2).
ORMAVEX_ERROR_KIND(ClickException, Error)
ORMAVEX_ERROR_KIND(UsageError, ClickException)
ORMAVEX_ERROR_KIND(BadParameter, UsageError)
ORMAVEX_ERROR_KIND(NoSuchOption, UsageError)
ORMAVEX_ERROR_KIND(BadOptionUsage, UsageError)
ORMAVEX_ERROR_KIND(MissingParameter, BadParameter)
/// The user interrupted the run ("Aborted!").
ORMAVEX_ERROR_KIND(Abort, Error)

#undef ORMAVEX_ERROR_KIND

/// a / b, raising ZeroDivisionError("float division by zero") when b is zero.
inline double float_divide(double a, double b) {
    if (b == 0.0) throw ZeroDivisionError("float division by zero");
    return a / b;
}

/// Raises the error of a failed system call on `path` ("[Errno 2] No such file or
/// directory: 'x.nc'"): FileNotFoundError for ENOENT, OSError otherwise.
[[noreturn]] void raise_os_error(int err, const std::string& path);

/// A request to end the run with a given status (the laser's 22, --help, --version).
/// Deliberately not a std::exception: ordinary error handlers let it pass.
struct ExitRequest {
    int status = 0;
};

}  // namespace ormavex
