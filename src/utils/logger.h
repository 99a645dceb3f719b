#pragma once
// Module loggers. Modules log through a logger named after the module
// ("toolpaths.pocket", ...). No handler is installed by default, so their
// records go nowhere unless a handler is attached (setup_logger).
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace ormavex {

enum class LogLevel { DEBUG = 10, INFO = 20, WARNING = 30, ERROR = 40, CRITICAL = 50 };

/// Name of a level as records print it ("INFO").
const char* log_level_name(LogLevel level);

/// A named logger; records reach the handlers attached to it.
class Logger {
public:
    using Handler = std::function<void(const std::string& name, LogLevel level, const std::string& message)>;

    explicit Logger(std::string name) : name_(std::move(name)) {}
    const std::string& name() const { return name_; }

    void set_level(LogLevel level) { level_ = level; }
    LogLevel level() const { return level_; }
    void add_handler(Handler handler) { handlers_.push_back(std::move(handler)); }
    std::size_t handler_count() const { return handlers_.size(); }
    /// True when a record of this level would reach a handler; callers can skip
    /// building expensive messages otherwise.
    bool enabled_for(LogLevel level) const { return !handlers_.empty() && level >= level_; }

    void log(LogLevel level, const std::string& message) const;
    void debug(const std::string& message) const { log(LogLevel::DEBUG, message); }
    void info(const std::string& message) const { log(LogLevel::INFO, message); }
    void warning(const std::string& message) const { log(LogLevel::WARNING, message); }
    void error(const std::string& message) const { log(LogLevel::ERROR, message); }

private:
    std::string name_;
    LogLevel level_ = LogLevel::DEBUG;
    std::vector<Handler> handlers_;
};

/// The process-wide logger of the given name (created on first use).
Logger& get_logger(const std::string& name);

}  // namespace ormavex

#include <optional>

namespace ormavex {

/// Name of the logger that setup_logger configures by default.
inline constexpr const char* DEFAULT_LOGGER_NAME = "zov_erazaro";

/// Formats one record as "<asctime> - <name> - <LEVEL> - <message>", the time
/// as local "YYYY-MM-DD HH:MM:SS,mmm".
std::string format_log_record(const std::string& name, LogLevel level, const std::string& message);

/// Configures and returns the named logger: sets its level, attaches a handler
/// writing to the standard output of the moment of the call, and, when
/// `log_file` is given and not empty, a handler appending UTF-8 lines to that
/// file (opened now; a failure to open raises OSError / FileNotFoundError
/// after the level and the console handler are already set). Every call
/// attaches its handlers again.
Logger& setup_logger(const std::string& name = DEFAULT_LOGGER_NAME, LogLevel level = LogLevel::INFO,
                     const std::optional<std::string>& log_file = std::nullopt);

}  // namespace ormavex
