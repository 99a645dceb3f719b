#include "utils/logger.h"

#include <map>
#include <mutex>

namespace ormavex {

const char* log_level_name(LogLevel level) {
    switch (level) {
        case LogLevel::DEBUG: return "DEBUG";
        case LogLevel::INFO: return "INFO";
        case LogLevel::WARNING: return "WARNING";
        case LogLevel::ERROR: return "ERROR";
        case LogLevel::CRITICAL: return "CRITICAL";
    }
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
    if (!slot) slot = std::make_unique<Logger>(name);
    return *slot;
}

}  // namespace ormavex
