/*
 * Checks that configuration values have fixed defaults and separate extras, and that log records
 * reach the console and a file in one exact format. The logging tests swap the buffer of std::cout
 * for a local string stream, log, then put the old buffer back before the stream is destroyed.
 * Loggers are looked up by name and keep their handlers between calls, so the tests use different
 * names to keep their output apart.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iostream>
#include <regex>
#include <sstream>

#include "utils/config.h"
#include "utils/errors.h"
#include "utils/logger.h"
#include "../support/file_bytes.h"
#include "../support/scratch_dir.h"

using namespace ormavex;

TEST(Config, DefaultsEqualityAndSeparateExtras) {
    Config a, b;
    EXPECT_EQ(a.default_feed_rate, 800);
    EXPECT_EQ(a.default_plunge_rate, 100);
    EXPECT_EQ(a.default_spindle_speed, 12000);
    EXPECT_EQ(a.default_safe_z, 5.0);
    EXPECT_EQ(a.coordinate_precision, 3);
    EXPECT_TRUE(a.optimize_rapid_moves);
    EXPECT_TRUE(a.remove_redundant_moves);
    EXPECT_TRUE(a.extra.is_object() && a.extra.empty());
    EXPECT_EQ(a, b);
    // Up to here a and b are equal, so this one key is their only difference: the inequality below
    // shows that extra takes part in the comparison.
    a.extra["k"] = 1;
    EXPECT_TRUE(b.extra.empty());
    EXPECT_FALSE(a == b);
    Config c{1000};
    EXPECT_EQ(c.default_feed_rate, 1000);
    EXPECT_FALSE(c == b);
}

TEST(Config, FilesAreNeitherReadNorWritten) {
    const ScratchDir dir("ormavex_config_probe");
    const std::filesystem::path path = dir.dir / "config.json";
    // A path that does not exist yields the defaults rather than an exception.
    EXPECT_EQ(Config::load_from_file("/no/such/config.json"), Config{});
    Config{}.save_to_file(path.string());
    EXPECT_FALSE(std::filesystem::exists(path));
}

TEST(SetupLogger, InfoLevelRecordsGoToStdoutInTheRecordFormat) {
    std::ostringstream out;
    auto* old = std::cout.rdbuf(out.rdbuf());
    Logger& logger = setup_logger("test.setup.default");
    logger.debug("hidden");
    logger.info("shown");
    std::cout.rdbuf(old);
    EXPECT_EQ(logger.level(), LogLevel::INFO);
    // regex_match must cover the entire captured text, so a leaked debug line would fail it as
    // surely as a wrong timestamp.
    const std::regex line(R"(\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2},\d{3} - test\.setup\.default - INFO - shown\n)");
    EXPECT_TRUE(std::regex_match(out.str(), line)) << out.str();
}

TEST(SetupLogger, DefaultNameAndRepeatedSetupDoublesLines) {
    std::ostringstream out;
    auto* old = std::cout.rdbuf(out.rdbuf());
    Logger& first = setup_logger();
    // Each setup adds another console handler to the same logger, so one warning passes through
    // two handlers and gives two newlines.
    Logger& second = setup_logger();
    second.warning("twice");
    std::cout.rdbuf(old);
    EXPECT_EQ(&first, &second);
    EXPECT_EQ(first.name(), "zov_erazaro");
    const std::string text = out.str();
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 2);
    EXPECT_NE(text.find(" - zov_erazaro - WARNING - twice"), std::string::npos);
}

TEST(SetupLogger, LogFileKeepsItsTextAndAppends) {
    const ScratchDir dir("ormavex_logger_append");
    const std::filesystem::path path = dir.touch("append.log", "earlier line\n");
    std::ostringstream out;
    auto* old = std::cout.rdbuf(out.rdbuf());
    Logger& logger = setup_logger("test.setup.file", LogLevel::INFO, path.string());
    logger.info("记录");
    std::cout.rdbuf(old);
    // The logger is still alive here, so the record must have reached the file by the time info()
    // returned.
    const std::string text = read_file(path);
    // Searching backwards from position 0 can match only at the start, which makes this a prefix
    // test.
    EXPECT_EQ(text.rfind("earlier line\n", 0), 0u);
    EXPECT_NE(text.find(" - test.setup.file - INFO - 记录\n"), std::string::npos);
    EXPECT_NE(out.str().find(" - test.setup.file - INFO - 记录\n"), std::string::npos);
}

TEST(SetupLogger, MissingFolderFailsAfterTheConsoleHandlerIsAttached) {
    std::ostringstream out;
    auto* old = std::cout.rdbuf(out.rdbuf());
    EXPECT_THROW(setup_logger("test.setup.badfile", LogLevel::WARNING, std::string("/no/such/dir/x.log")),
                 FileNotFoundError);
    // The failed setup leaves the logger registered, with its level set and just the console
    // handler attached.
    Logger& logger = get_logger("test.setup.badfile");
    EXPECT_EQ(logger.level(), LogLevel::WARNING);
    EXPECT_EQ(logger.handler_count(), 1u);
    std::cout.rdbuf(old);
}

TEST(ModuleLoggers, PrintNothingWithoutAHandler) {
    std::ostringstream out, err;
    auto* old_out = std::cout.rdbuf(out.rdbuf());
    auto* old_err = std::cerr.rdbuf(err.rdbuf());
    get_logger("toolpaths.pocket").info("quiet");
    std::cout.rdbuf(old_out);
    std::cerr.rdbuf(old_err);
    EXPECT_EQ(out.str(), "");
    EXPECT_EQ(err.str(), "");
}
