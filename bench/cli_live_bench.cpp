// tq3-cli --live over a flood of 10,000 frames into an archive: without an MQTT feed, with a
// real broker taking every record, and with a broker that takes the connection and never
// answers. The feed must not slow the link or the archive.
#include <benchmark/benchmark.h>
#include <optional>
#include <spawn.h>
#include <sys/wait.h>

#include "samples/generator/frame_synth.h"
#include "tests/kiss_server.h"
#include "tests/mqtt_broker.h"
#include "tests/temp_dir.h"

namespace {
// The values travel as the benchmark argument and are cast back in floodOf10000Frames, so they
// must match the Arg calls.
enum Feed { none = 0, broker = 1, silentBroker = 2 };

// Runs one session over burst; its exit status.
int floodSession(const tq3::synth::Bytes& burst, const std::string& mqttUrl) {
    // Each session gets its own directory and KISS server, so every run writes its capture and
    // archive afresh.
    tq3::test::TempDir dir;
    tq3::test::KissServer server;
    std::vector<std::string> args = {TQ3_CLI_PATH,
                                     "--live",
                                     "127.0.0.1:" + std::to_string(server.port()),
                                     "-q",
                                     "--capture-dir",
                                     dir.path().string(),
                                     "--db",
                                     dir.file("archive.sqlite")};
    // With an empty URL no --mqtt option is passed at all.
    if (!mqttUrl.empty()) args.insert(args.end(), {"--mqtt", mqttUrl});
    // The pointers point into the strings of args, which must outlive posix_spawn; the trailing
    // null ends the list.
    std::vector<char*> argv;
    for (std::string& arg : args)
        argv.push_back(arg.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t files;
    posix_spawn_file_actions_init(&files);
    // The child's descriptor 2 is opened on /dev/null, so its error output is dropped.
    posix_spawn_file_actions_addopen(&files, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    ::posix_spawn(&pid, argv[0], &files, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&files);
    // The burst is sent only once the child has connected, and the connection is closed before the
    // exit is awaited.
    server.accept();
    server.send(burst);
    server.closeClient();
    int status = 0;
    ::waitpid(pid, &status, 0);
    // A child that did not exit normally yields -1, which the loop counts as a failure.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

void floodOf10000Frames(benchmark::State& loop) {
    const auto feed = static_cast<Feed>(loop.range(0));
    std::optional<tq3::test::MosquittoBroker> realBroker;
    std::uint16_t silentPort = 0;
    int silent = -1;
    std::string url;
    if (feed == broker) {
        realBroker.emplace();
        url = realBroker->url();
    } else if (feed == silentBroker) {
        // The silent broker is a bare loopback listener on the port put in silentPort; nothing
        // ever answers its connections.
        silent = tq3::test::listenOnLoopback(0, 8, silentPort);
        url = "mqtt://127.0.0.1:" + std::to_string(silentPort);
    }
    tq3::synth::Bytes burst;
    // Even indices make type 1 frames and odd ones type 2, with consecutive timestamps, each in a
    // KISS frame with command byte 0x00.
    for (int i = 0; i < 10'000; ++i)
        tq3::synth::appendKissFrame(burst, 0x00,
                                    i % 2 ? tq3::synth::type2Frame(1644064400 + i, i)
                                          : tq3::synth::type1Frame(1644064400 + i, i));
    int failures = 0;
    for (auto _ : loop)
        failures += floodSession(burst, url) != 0;
    loop.counters["failed"] = failures;
    // The silent listener is closed only after every iteration has used it.
    if (silent >= 0) ::close(silent);
}
// Three iterations per case, since each one spawns a full session.
BENCHMARK(floodOf10000Frames)
    ->ArgName("mqtt")
    ->Arg(none)
    ->Arg(broker)
    ->Arg(silentBroker)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3)
    ->UseRealTime();
} // namespace

BENCHMARK_MAIN();
