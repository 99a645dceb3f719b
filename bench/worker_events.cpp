// Throughput of the worker's output path: a job printing many lines through
// the captured std::cout becomes one log event per line, and long engines
// print progress lines through the relay.
#include <benchmark/benchmark.h>

#include <iostream>
#include <sstream>
#include <string>
#include <nlohmann/json.hpp>

#include "commands/serve_cmd.h"
#include "utils/json_writer.h"
#include "utils/progress.h"

namespace {

void BM_CapturedJobLines(benchmark::State& state) {
    std::size_t bytes = 0;
    // The writer holds bytes by reference, so it is unset below before that local goes out of
    // scope.
    ormavex::set_event_writer([&](const std::string& line) { bytes += line.size(); });
    const std::string line = "{\"progress\": 45, \"log\": \"浮雕加工进度: 45%\"}";
    for (auto _ : state) {
        ormavex::JsonLogWriter sink("job-1", "stdout");
        std::streambuf* old = std::cout.rdbuf(&sink);
        for (int k = 0; k < 1000; ++k) std::cout << line << '\n';
        // Hands std::cout its own buffer back while sink still exists; sink dies at the end of the
        // iteration, and std::cout must not be left pointing at it.
        std::cout.rdbuf(old);
        sink.flush();
    }
    ormavex::set_event_writer(nullptr);
    // Counts printed lines, 1000 per iteration, not iterations.
    state.SetItemsProcessed(state.iterations() * 1000);
    benchmark::DoNotOptimize(bytes);
}
BENCHMARK(BM_CapturedJobLines);

void BM_ProgressLines(benchmark::State& state) {
    std::ostringstream out;
    // Progress text printed to std::cout lands in memory, so the terminal's speed stays out of the
    // timing.
    std::streambuf* old = std::cout.rdbuf(out.rdbuf());
    ormavex::ProgressCallback relay;
    int p = 0;
    for (auto _ : state) {
        relay.update(p++ % 101, "浮雕加工进度: 50%");
        // Caps the collected text at about 1 MiB. tellp sees what std::cout wrote because both
        // streams share this buffer.
        if (out.tellp() > (1 << 20)) out.str({});
    }
    std::cout.rdbuf(old);
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ProgressLines);

void BM_EventDump(benchmark::State& state) {
    // The tab must be escaped in JSON and the Chinese text is multi-byte UTF-8, so the dump cannot
    // treat the string as plain ASCII throughout.
    const nlohmann::ordered_json event = {{"id", "job-1"}, {"type", "log"}, {"stream", "stdout"},
                                          {"line", std::string(200, 'x') + "\t中文"}};
    for (auto _ : state) benchmark::DoNotOptimize(ormavex::json_dumps(event));
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_EventDump);

}  // namespace
