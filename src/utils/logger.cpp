/*
 * Keeps a process-wide table of named loggers and passes each record that clears a logger's level
 * to its handlers in the order they were attached. Setup adds handlers that format the record and
 * flush after every line, so no line waits in a stream buffer.
 */
#include "utils/logger.h"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <ctime>
#include <fstream>
#include <iostream>
#include <map>
#include <mutex>

#include "utils/errors.h"

namespace ormavex {

const char* log_level_name(LogLevel level) {
    switch (level) {
        case LogLevel::DEBUG: return "DEBUG";
        case LogLevel::INFO: return "INFO";
        case LogLevel::WARNING: return "WARNING";
        case LogLevel::ERROR: return "ERROR";
        case LogLevel::CRITICAL: return "CRITICAL";
    }
    // Reached by a value cast from an integer that matches no enumerator, such as 25.
    return "NOTSET";
}

void Logger::log(LogLevel level, const std::string& message) const {
    if (!enabled_for(level)) return;
    for (const auto& h : handlers_) h(name_, level, message);
}

Logger& get_logger(const std::string& name) {
    static std::mutex mutex;
    static std::map<std::string, std::unique_ptr<Logger>> loggers;
    std::lock_guard<std::mutex> lock(mutex);
    auto& slot = loggers[name];
    // The map owns the logger through a pointer and never erases it, so the returned reference
    // stays valid after the lock is released.
    if (!slot) slot = std::make_unique<Logger>(name);
    return *slot;
}

std::string format_log_record(const std::string& name, LogLevel level, const std::string& message) {
    using namespace std::chrono;
    const auto now = system_clock::now();
    const std::time_t t = system_clock::to_time_t(now);
    const auto ms = duration_cast<milliseconds>(now.time_since_epoch()).count() % 1000;
    std::tm local{};
    localtime_r(&t, &local);
    char stamp[64];
    std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &local);
    char msbuf[8];
    std::snprintf(msbuf, sizeof msbuf, ",%03d", static_cast<int>(ms));
    return std::string(stamp) + msbuf + " - " + name + " - " + log_level_name(level) + " - " + message;
}

Logger& setup_logger(const std::string& name, LogLevel level, const std::optional<std::string>& log_file) {
    Logger& logger = get_logger(name);
    logger.set_level(level);

    // The console handler keeps the standard output of this moment.
    std::streambuf* console = std::cout.rdbuf();
    // The level is captured, so lowering the logger's level later does not make this handler print
    // more: one set up at WARNING still drops INFO.
    logger.add_handler([console, level](const std::string& n, LogLevel l, const std::string& message) {
        if (l < level || !console) return;
        std::ostream out(console);
        out << format_log_record(n, l, message) << '\n';
        out.flush();
    });

    if (log_file && !log_file->empty()) {
        // A std::function needs a copyable callable, which a stream is not, so the handler shares
        // ownership and the file stays open while a copy of it exists.
        auto file = std::make_shared<std::ofstream>(*log_file, std::ios::app | std::ios::binary);
        if (!*file) {
            raise_os_error(errno, *log_file);
        }
        logger.add_handler([file, level](const std::string& n, LogLevel l, const std::string& message) {
            if (l < level) return;
            *file << format_log_record(n, l, message) << '\n';
            file->flush();
        });
    }
    return logger;
}

}  // namespace ormavex
