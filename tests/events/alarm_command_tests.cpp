/*
 * Runs alarm programs written as small shell scripts in a temporary folder and checks what they
 * get and how their ends are reported. batteryEvent builds a battery-voltage alarm, script writes
 * an executable or plain file, and runNow turns a relative timeout into the deadline that
 * runAlarmProgram takes. The tests check that the alarm reaches the program only through the
 * environment, that each way a run ends (exit, not started, killed at its deadline) is reported in
 * alarmRunLines, that output is cut to its first bytes, and that AlarmCommand runs queued alarms
 * one at a time in order until finish.
 */
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <sys/stat.h>

#include "events/alarm_command.h"
#include "tests/scoped_environment.h"
#include "tests/temp_dir.h"

using namespace tq3;
using tq3::test::TempDir;

namespace {

using namespace std::chrono_literals;

AlarmEvent batteryEvent(LimitLevel level, double value, std::string source = "127.0.0.1:8001") {
    LimitTransition t;
    t.channel = kBatteryVoltageChannel;
    t.level = level;
    t.value = value;
    // Red gets a limit of 3300 and yellow 3500; any other level gets kNoLimit, which the JSON
    // tests show as a null limit.
    t.limit = level == LimitLevel::red ? 3300 : level == LimitLevel::yellow ? 3500 : kNoLimit;
    t.fromSatellite = true;
    t.previous = LimitLevel::green;
    return alarmEvent(t, utcInstantOfMs(1797278462345), source);
}

// A script file in dir; executable unless told.
std::string script(const std::string& path, const std::string& body, bool executable = true) {
    // The temporary stream is flushed and closed at the end of this statement, so the file is
    // complete before chmod changes its mode.
    std::ofstream(path) << "#!/bin/sh\n" << body << "\n";
    ::chmod(path.c_str(), executable ? 0755 : 0644);
    return path;
}

AlarmCommandRun runNow(const std::string& program, const AlarmEvent& event,
                       std::chrono::milliseconds timeout = 20s) {
    // runAlarmProgram takes an absolute steady-clock deadline, not a duration, so the timeout is
    // added to the current time here.
    return runAlarmProgram(program, event, std::chrono::steady_clock::now() + timeout);
}

} // namespace

// The alarm arrives in the environment, beside what the station itself was given, and
// nothing of it passes through a shell: a folder and a source with ";" and "$(...)" arrive
// as written, and the command in them never runs.
TEST(AlarmCommand, theAlarmIsInTheEnvironmentAsWrittenWithoutAShell) {
    const TempDir dir;
    // If any part of this path went through a shell, the ";" or "$(...)" would run "touch
    // injected" and leave a file named injected, which the last three checks look for.
    const std::filesystem::path odd = dir.path() / "a;b $(touch injected)";
    std::filesystem::create_directory(odd);
    const std::string program = script((odd / "notify").string(),
                                       "env | grep -E '^(TQ3_|STATION_TEST=)' | sort >\"$0.env\"");
    test::ScopedEnvironment environment;
    environment.set("STATION_TEST", "kept");
    environment.set("TQ3_LEVEL", "stale"); // the alarm's own value wins
    const std::string source = "host;$(touch injected) `touch injected`";

    // A value of 3200 at red, with a limit of 3300 from batteryEvent, is what TQ3_VALUE and
    // TQ3_LIMIT must show.
    const AlarmCommandRun run = runNow(program, batteryEvent(LimitLevel::red, 3200, source));
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_TRUE(run.startError.empty()) << run.startError;
    // TQ3_ORIGIN is satellite because batteryEvent sets fromSatellite; TQ3_LEVEL shows red even
    // though the inherited environment said stale.
    EXPECT_EQ(TempDir::read(program + ".env"), "STATION_TEST=kept\n"
                                               "TQ3_CHANNEL=Battery Voltage\n"
                                               "TQ3_LEVEL=red\n"
                                               "TQ3_LIMIT=3300\n"
                                               "TQ3_ORIGIN=satellite\n"
                                               "TQ3_SOURCE=" +
                                                   source +
                                                   "\n"
                                                   "TQ3_TIME=2026-12-14T20:01:02.345Z\n"
                                                   "TQ3_UNIT=mV\n"
                                                   "TQ3_VALUE=3200\n");
    // Each of the three places a stray "touch injected" could have written is checked: the temp
    // folder, the odd folder and the working directory.
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "injected"));
    EXPECT_FALSE(std::filesystem::exists(odd / "injected"));
    EXPECT_FALSE(std::filesystem::exists("injected"));
}

// How each way a program can end is told in the log, its output after it.
TEST(AlarmCommand, eachEndOfTheProgramIsReported) {
    const TempDir dir;
    const struct {
        const char* name;
        const char* body; // null: no such file
        bool executable;
        std::chrono::milliseconds timeout;
        std::vector<std::string> lines; // after the head line's "(Battery Voltage red): "
    } cases[] = {
        {"ok",
         "echo sent to the operator",
         true,
         20s,
         {"exit status 0", "  | sent to the operator"}},
        {"fails",
         "echo no route to the mail server >&2; exit 3",
         true,
         20s,
         {"exit status 3", "  | no route to the mail server"}},
        {"missing", nullptr, true, 20s, {"not run: No such file or directory"}},
        {"not-executable", "exit 0", false, 20s, {"not run: Permission denied"}},
        {"hangs",
         "echo waiting; exec sleep 600",
         true,
         300ms,
         {"still running at its time limit, ended by signal 15", "  | waiting"}},
        {"deaf",
         "trap '' TERM; echo deaf; while :; do sleep 1; done",
         true,
         300ms,
         {"still running at its time limit, ended by signal 9", "  | deaf"}},
        // A child left running with the output open does not hold the report back.
        {"leaves-a-child", "sleep 5 & echo done", true, 20s, {"exit status 0", "  | done"}},
    };
    // "missing" writes no file, and "not-executable" is mode 0644, so both fail at start. "hangs"
    // replaces its shell with sleep and so ends on SIGTERM (15). "deaf" ignores TERM and must be
    // ended with SIGKILL (9).
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir.file(c.name);
        if (c.body) script(path, c.body, c.executable);
        const AlarmCommandRun run = runNow(path, batteryEvent(LimitLevel::red, 3200), c.timeout);
        std::vector<std::string> expected = c.lines;
        // Only the first line carries the "alarm command <path> (channel level): " head; the
        // output lines after it are indented with "  | ".
        expected[0] = "alarm command " + path + " (Battery Voltage red): " + expected[0];
        EXPECT_EQ(alarmRunLines(path, run), expected);
        // Only a zero exit counts as success; a non-zero exit, a program that never started and
        // one ended by a signal all do not.
        EXPECT_EQ(run.succeeded(),
                  std::string(c.name) == "ok" || std::string(c.name) == "leaves-a-child");
    }
}

TEST(AlarmCommand, outputIsKeptToItsFirstBytes) {
    const TempDir dir;
    // The script writes 100000 bytes of 'x', far more than the run keeps.
    const std::string program = script(dir.file("talks"), "head -c 100000 /dev/zero | tr '\\0' x");
    const AlarmCommandRun run = runNow(program, batteryEvent(LimitLevel::red, 3200));
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(run.output, std::string(kAlarmOutputKept, 'x'));
    EXPECT_TRUE(run.outputCut);
    // The report line names 4096, so this test holds only while kAlarmOutputKept is 4096 bytes.
    EXPECT_EQ(alarmRunLines(program, run).back(), "  | (output cut after 4096 bytes)");
}

// Alarms run one after the other in the order they came, each once; the session's end waits
// for those queued.
TEST(AlarmCommand, queuedAlarmsRunOnceEachInOrder) {
    const TempDir dir;
    // Each run appends its level and value to "$0.txt" and then sleeps a tenth of a second, so
    // runs that overlapped or ran out of order would show in the file.
    const std::string program =
        script(dir.file("log"), "echo \"$TQ3_LEVEL $TQ3_VALUE\" >>\"$0.txt\"; sleep 0.1");
    std::mutex mutex;
    std::vector<std::string> reports;
    {
        // The report callback is guarded by a mutex, because the test does not assume it runs on
        // its own thread.
        AlarmCommand command(program, 20s, [&](const AlarmCommandRun& run) {
            const std::lock_guard lock(mutex);
            reports.push_back(alarmRunLines(program, run).front());
        });
        command.run(batteryEvent(LimitLevel::yellow, 3400));
        command.run(batteryEvent(LimitLevel::red, 3200));
        // A green alarm reaches the program as TQ3_LEVEL "ok", as the expected file shows.
        command.run(batteryEvent(LimitLevel::green, 3600));
        // finish waits for the three queued runs; an alarm given after it is not run but still
        // reported, as "the session ended first".
        command.finish();
        command.run(batteryEvent(LimitLevel::red, 3100)); // after the end: not run
    }
    // This is read after the block, once the command has been destroyed, so all four reports are
    // in.
    EXPECT_EQ(TempDir::read(program + ".txt"), "yellow 3400\nred 3200\nok 3600\n");
    const std::string head = "alarm command " + program + " (Battery Voltage ";
    EXPECT_EQ(reports,
              (std::vector<std::string>{head + "yellow): exit status 0",
                                        head + "red): exit status 0", head + "ok): exit status 0",
                                        head + "red): not run: the session ended first"}));
}
