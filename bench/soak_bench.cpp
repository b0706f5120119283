// Resident memory over a long live session: tq3-cli --live (without and with an archive) and
// the window left as a station display (TCP_AUTOCONNECT=YES, offscreen), each fed telemetry
// frames from a local KISS server. The resident set is read from /proc once every frame sent
// so far is in the day's capture file, so each figure stands after the same work.
//   build/bin/soak_bench [--frames N] [--per-arrival K] [--every N] [--under "PROGRAM ARG..."]
//                        [cli|cli-db|window]...
// --under runs each program under another (heaptrack -o FILE) to find what grows; the resident
// figures are then the other program's.
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <map>
#include <spawn.h>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "samples/generator/frame_synth.h"
#include "tests/kiss_server.h"
#include "tests/temp_dir.h"

extern char** environ;

namespace {
namespace fs = std::filesystem;

struct Settings {
    int frames = 100'000;
    int perArrival = 10;            // frames per send; the next send waits until they are captured
    int every = 10'000;             // frames between two samples
    std::vector<std::string> under; // a program the live program runs under (heaptrack ...)
    std::vector<std::string> runs;
};

// Telemetry frames of the live programs counted in the day's capture files of a folder, read
// as they grow (timestamp frames are not counted).
class CapturedFrames {
public:
    explicit CapturedFrames(fs::path folder) : m_folder(std::move(folder)) {}
    long count() {
        std::error_code error;
        for (const auto& entry : fs::directory_iterator(m_folder, error))
            if (entry.path().extension() == ".kss") readOn(entry.path());
        return m_count;
    }

private:
    struct File {
        std::streamoff offset = 0;
        std::size_t frameLength = 0;
        std::uint8_t command = 0;
    };
    void readOn(const fs::path& path) {
        File& file = m_files[path.string()];
        std::ifstream in(path, std::ios::binary);
        in.seekg(file.offset);
        char buffer[1 << 16];
        while (in.read(buffer, sizeof buffer) || in.gcount() > 0) {
            const std::streamsize got = in.gcount();
            file.offset += got;
            for (std::streamsize i = 0; i < got; ++i) {
                const auto byte = static_cast<std::uint8_t>(buffer[i]);
                if (byte == 0xC0) {
                    if (file.frameLength > 0 && file.command == 0x00) ++m_count;
                    file.frameLength = 0;
                } else if (file.frameLength++ == 0) {
                    file.command = byte;
                }
            }
        }
    }
    fs::path m_folder;
    std::map<std::string, File> m_files;
    long m_count = 0;
};

// The resident set of a process in bytes, 0 when it has ended.
long residentBytes(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6)) * 1024;
    return 0;
}

bool running(pid_t pid) {
    int status = 0;
    return ::waitpid(pid, &status, WNOHANG) == 0;
}

// Starts program with args; its standard output goes nowhere, its standard error to errPath.
pid_t start(const std::string& program, const std::vector<std::string>& args,
            const std::vector<std::string>& extraEnvironment, const std::string& errPath) {
    std::vector<char*> argv{const_cast<char*>(program.c_str())};
    for (const auto& arg : args)
        argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    std::vector<std::string> environment(extraEnvironment);
    for (char** entry = environ; *entry; ++entry) {
        const std::string text = *entry;
        const std::string key = text.substr(0, text.find('=') + 1);
        if (std::none_of(extraEnvironment.begin(), extraEnvironment.end(),
                         [&](const std::string& extra) { return extra.rfind(key, 0) == 0; }))
            environment.push_back(text);
    }
    std::vector<char*> envp;
    for (auto& entry : environment)
        envp.push_back(entry.data());
    envp.push_back(nullptr);
    posix_spawn_file_actions_t files;
    posix_spawn_file_actions_init(&files);
    posix_spawn_file_actions_addopen(&files, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&files, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0644);
    pid_t pid = -1;
    const int rc = ::posix_spawnp(&pid, program.c_str(), &files, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&files);
    return rc == 0 ? pid : -1;
}

struct Sample {
    int frames;
    long bytes;
};

std::string megabytes(long bytes) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f MB", static_cast<double>(bytes) / 1e6);
    return text;
}

// The frames of index i: types 1, 2, 1, 1, 2 as a satellite sends them, each one new.
void appendFrame(tq3::synth::Bytes& out, int i) {
    const auto obcTime = static_cast<std::uint32_t>(1'800'000'000 + i);
    const bool type2 = i % 5 == 1 || i % 5 == 4;
    tq3::synth::appendKissFrame(
        out, 0x00, type2 ? tq3::synth::type2Frame(obcTime, i) : tq3::synth::type1Frame(obcTime, i));
}

// One program fed settings.frames frames; false when it could not be run to the end.
bool soak(const std::string& run, const fs::path& bin, const Settings& settings) {
    tq3::test::TempDir dir;
    const fs::path captures = dir.path() / "captures";
    fs::create_directories(captures);
    tq3::test::KissServer server;
    const std::string endpoint = "127.0.0.1:" + std::to_string(server.port());
    const std::string archive = (dir.path() / "archive.sqlite").string();
    // The user's folders are the benchmark's own: nothing of the real user's is read or made.
    std::vector<std::string> environment{
        "XDG_CONFIG_HOME=" + (dir.path() / "config").string(),
        "XDG_DATA_HOME=" + (dir.path() / "data").string(),
        "XDG_CACHE_HOME=" + (dir.path() / "cache").string(),
        "XDG_STATE_HOME=" + (dir.path() / "state").string(),
        "XDG_RUNTIME_DIR=" + dir.path().string(),
        "QT_QPA_PLATFORM=offscreen",
    };
    std::string program;
    std::vector<std::string> args;
    std::string title;
    if (run == "window") {
        fs::create_directories(dir.path() / "config/tq3");
        std::ofstream(dir.path() / "config/tq3/conf.ini")
            << "TCP_SERVER=127.0.0.1\r\nTCP_PORT=" << server.port()
            << "\r\nTCP_AUTOCONNECT=YES\r\nCAPTURE_PATH=" << captures.string()
            << "\r\nARCHIVE=" << archive << "\r\n";
        program = (bin / "tq3-decoder").string();
        title = "window, archive on";
    } else {
        program = (bin / "tq3-cli").string();
        args = {"--live", endpoint, "-q", "--capture-dir", captures.string()};
        title = "tq3-cli --live";
        if (run == "cli-db") {
            args.insert(args.end(), {"--db", archive});
            title += " --db";
        }
    }
    if (!settings.under.empty()) { // the figures are then the wrapper's
        args.insert(args.begin(), program);
        args.insert(args.begin(), settings.under.begin() + 1, settings.under.end());
        program = settings.under.front();
    }
    const std::string errPath = (dir.path() / "stderr.txt").string();
    const pid_t pid = start(program, args, environment, errPath);
    if (pid < 0 || !server.accept(60'000)) {
        std::fprintf(stderr, "%s: %s did not connect\n", run.c_str(), program.c_str());
        if (pid > 0) ::kill(pid, SIGKILL), ::waitpid(pid, nullptr, 0);
        return false;
    }
    CapturedFrames captured(captures);
    std::vector<Sample> samples{{0, residentBytes(pid)}};
    tq3::synth::Bytes arrival;
    bool ok = true;
    for (int sent = 0; sent < settings.frames && ok;) {
        arrival.clear();
        const int count = std::min(settings.perArrival, settings.frames - sent);
        for (int i = 0; i < count; ++i)
            appendFrame(arrival, sent + i);
        server.send(arrival);
        sent += count;
        // The next arrival waits for this one: arrivals stay as small as sent.
        while (captured.count() < sent) {
            if (!running(pid)) {
                ok = false;
                break;
            }
            std::this_thread::sleep_for(std::chrono::microseconds(300));
        }
        if (ok && (sent % settings.every == 0 || sent == settings.frames)) {
            samples.push_back({sent, residentBytes(pid)});
            std::printf("  %-22s %7d frames  %s\n", run.c_str(), sent,
                        megabytes(samples.back().bytes).c_str());
            std::fflush(stdout);
        }
    }
    server.closeClient();
    if (run == "window" && running(pid)) ::kill(pid, SIGTERM);
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (!ok) {
        std::fprintf(stderr, "%s ended early; its standard error:\n%s\n", run.c_str(),
                     tq3::test::TempDir::read(errPath).c_str());
        return false;
    }
    // Start, 10k, 50k and the end, and the growth per frame over the whole run, after the first
    // 10,000 frames (the stores fill there) and after 50,000 (the archive's page cache too).
    const auto at = [&](int frames) {
        for (const Sample& sample : samples)
            if (sample.frames == frames) return megabytes(sample.bytes);
        return std::string("-");
    };
    const Sample& last = samples.back();
    const auto growthFrom = [&](int frames) {
        const auto from = std::find_if(samples.begin(), samples.end(),
                                       [&](const Sample& s) { return s.frames >= frames; });
        if (from == samples.end() || from->frames >= last.frames) return std::string("-");
        char text[32];
        std::snprintf(text, sizeof text, "%.1f",
                      static_cast<double>(last.bytes - from->bytes) / (last.frames - from->frames));
        return std::string(text);
    };
    std::printf("%-22s start %s, 10k %s, 50k %s, %dk %s; bytes/frame of growth from start %s, "
                "from 10k %s, from 50k %s\n",
                title.c_str(), megabytes(samples.front().bytes).c_str(), at(10'000).c_str(),
                at(50'000).c_str(), last.frames / 1000, megabytes(last.bytes).c_str(),
                growthFrom(0).c_str(), growthFrom(10'000).c_str(), growthFrom(50'000).c_str());
    std::fflush(stdout);
    return true;
}
} // namespace

int main(int argc, char** argv) {
    Settings settings;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const auto number = [&] { return i + 1 < argc ? std::atoi(argv[++i]) : 0; };
        if (arg == "--frames") {
            settings.frames = number();
        } else if (arg == "--per-arrival") {
            settings.perArrival = number();
        } else if (arg == "--every") {
            settings.every = number();
        } else if (arg == "--under" && i + 1 < argc) {
            std::istringstream words(argv[++i]);
            for (std::string word; words >> word;)
                settings.under.push_back(word);
        } else if (arg == "cli" || arg == "cli-db" || arg == "window") {
            settings.runs.push_back(arg);
        } else {
            std::fprintf(stderr,
                         "usage: soak_bench [--frames N] [--per-arrival K] [--every N] [--under "
                         "\"PROGRAM ARG...\"] [cli|cli-db|window]...\n");
            return 2;
        }
    }
    if (settings.frames <= 0 || settings.perArrival <= 0 || settings.every <= 0) {
        std::fprintf(stderr, "soak_bench: --frames, --per-arrival and --every take a count\n");
        return 2;
    }
    if (settings.runs.empty()) settings.runs = {"cli", "cli-db", "window"};
    std::signal(SIGPIPE, SIG_IGN);
    const fs::path bin = fs::canonical("/proc/self/exe").parent_path();
    std::printf("%d frames, %d a send, resident set every %d frames\n", settings.frames,
                settings.perArrival, settings.every);
    bool ok = true;
    for (const std::string& run : settings.runs)
        ok = soak(run, bin, settings) && ok;
    return ok ? 0 : 1;
}
