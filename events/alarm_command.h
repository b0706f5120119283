#pragma once
// The command a station runs on each alarm: a program started with the alarm in its
// environment (TQ3_CHANNEL, TQ3_LEVEL, ...), never through a shell, on a thread of its own so
// the link never waits for it. One runs at a time, in the order the alarms came; alarms that
// come while one runs wait in a bounded queue. A program still running at its time limit gets
// SIGTERM, and SIGKILL a few seconds later; its exit and the start of its output are reported.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "events/alarm_event.h"

namespace tq3 {

// How one run of the alarm command ended.
struct AlarmCommandRun {
    AlarmEvent event;
    std::string startError;      // why it could not start ("No such file or directory")
    std::optional<int> exitCode; // it exited
    std::optional<int> signal;   // it was ended by a signal
    bool timedOut = false;       // it was still running at its time limit
    std::string output;          // the start of its standard output and error, merged
    bool outputCut = false;      // there was more than kAlarmOutputKept bytes
    bool succeeded() const { return exitCode == 0 && !timedOut; }
};

inline constexpr std::size_t kAlarmOutputKept = 4096;
inline constexpr std::size_t kAlarmQueueLength = 32;
inline constexpr std::chrono::seconds kDefaultAlarmTimeout{30};
// How long a program has between SIGTERM and SIGKILL.
inline constexpr std::chrono::seconds kAlarmTermGrace{3};

// Runs program once with the event's variables added to this process's environment, its
// standard input /dev/null, its standard output and error gathered. Blocks until it ended;
// still running at deadline, it is ended. program: a path, or a name looked up in PATH; it
// gets no arguments.
AlarmCommandRun runAlarmProgram(const std::string& program, const AlarmEvent& event,
                                std::chrono::steady_clock::time_point deadline);

// Journal-ready lines of a run: the first says how it ended ("alarm command /x/notify
// (Battery Voltage red): exit status 3"), then its output indented, one line each.
std::vector<std::string> alarmRunLines(const std::string& program, const AlarmCommandRun& run);

class AlarmCommand {
public:
    // report is called after each run on the command's thread, and on the caller's with a
    // run whose startError says so for an alarm that found the queue full.
    AlarmCommand(std::string program, std::chrono::milliseconds timeout,
                 std::function<void(const AlarmCommandRun&)> report);
    // As finish().
    ~AlarmCommand();
    AlarmCommand(const AlarmCommand&) = delete;
    AlarmCommand& operator=(const AlarmCommand&) = delete;

    // Queues a run for event; returns at once.
    void run(AlarmEvent event);
    // No more alarms: those queued still run while one time limit lasts from now (a program
    // still running then is ended), and the alarms left are reported as not run. Returns when
    // the thread has ended.
    void finish();

private:
    void work();

    std::string m_program;
    std::chrono::milliseconds m_timeout;
    std::function<void(const AlarmCommandRun&)> m_report;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::deque<AlarmEvent> m_queue;
    bool m_finishing = false;
    std::optional<std::chrono::steady_clock::time_point> m_endBy; // set by finish()
    std::thread m_thread;
};

} // namespace tq3
