/*
 * Runs a user's program for alarm events, one at a time on a worker thread, and reports each run.
 * AlarmCommand::run queues an event or reports it at once as not run; work pops events and calls
 * runAlarmProgram with a deadline. runAlarmProgram spawns the program in its own process group,
 * with the alarm's variables in its environment and its standard output and error on one pipe.
 * watch reads that pipe and ends the group once the deadline passes. finish lets the worker drain
 * the queue within one more timeout and joins it, and alarmRunLines turns a run into log lines.
 */
#include "events/alarm_command.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace tq3 {

namespace {

using Clock = std::chrono::steady_clock;

// Owns one descriptor and closes it on reset or destruction; -1 means none, so a failed open
// leaves nothing to close. It cannot be copied, so each descriptor is closed once.
class FileDescriptor {
public:
    explicit FileDescriptor(int fd = -1) : m_fd(fd) {}
    ~FileDescriptor() { reset(); }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    int get() const { return m_fd; }
    void reset(int fd = -1) {
        if (m_fd >= 0) ::close(m_fd);
        m_fd = fd;
    }

private:
    int m_fd;
};

// This process's environment with the alarm's variables set over any of the same name.
std::vector<std::string> childEnvironment(const AlarmEvent& event) {
    const auto added = alarmEnvironment(event);
    std::vector<std::string> entries;
    // environ may be null, hence the check before walking it.
    for (char** entry = environ; entry && *entry; ++entry) {
        const std::string_view text(*entry);
        bool replaced = false;
        for (const auto& [name, value] : added)
            replaced = replaced || (text.size() > name.size() && text.starts_with(name) &&
                                    text[name.size()] == '=');
        if (!replaced) entries.emplace_back(text);
    }
    for (const auto& [name, value] : added)
        entries.push_back(name + '=' + value);
    return entries;
}

int millisecondsUntil(Clock::time_point deadline) {
    // ceil makes 0.4 ms left wait 1 ms rather than spin with 0. The clamp to 0..60000 fits poll's
    // int timeout and gives 0 once the deadline has passed.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
    return static_cast<int>(std::clamp<std::int64_t>(left.count(), 0, 60'000));
}

// Keeps the first kAlarmOutputKept bytes of what the program writes; the rest is read and
// dropped, so a talkative program never stalls on a full pipe.
void readOutput(int fd, AlarmCommandRun& run, bool& open) {
    char buffer[4096];
    for (;;) {
        // The read end is non-blocking, so the loop drains whatever is available and stops on
        // EAGAIN.
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got > 0) {
            // output never grows past kAlarmOutputKept, so room cannot underflow; once room is 0,
            // further bytes are read and dropped and outputCut is set.
            const std::size_t room = kAlarmOutputKept - run.output.size();
            run.output.append(buffer, std::min<std::size_t>(room, static_cast<std::size_t>(got)));
            if (static_cast<std::size_t>(got) > room) run.outputCut = true;
            continue;
        }
        // 0 means end of file: every writer, the program and anything it started, has closed the
        // pipe.
        if (got == 0) open = false;
        if (got < 0 && errno == EINTR) continue;
        return; // EAGAIN: all there is for now
    }
}

// Waits for the program (its own process group) to end by deadline, reading its output; then
// SIGTERM to the group, and SIGKILL after the grace.
void watch(pid_t pid, int outputFd, Clock::time_point deadline, AlarmCommandRun& run) {
    // A descriptor of the process tells its end even while a child of it holds the output open.
    const FileDescriptor exitFd(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
    bool outputOpen = true;
    bool exited = false;
    int status = 0;
    int stage = 0; // 0 running, 1 SIGTERM sent, 2 SIGKILL sent
    for (;;) {
        // The process is reaped first on each turn, so a program that has already ended is not
        // signalled.
        if (::waitpid(pid, &status, WNOHANG) == pid) {
            exited = true;
            break;
        }
        if (Clock::now() >= deadline) {
            if (stage == 0) run.timedOut = true;
            // Escalates in stages: at the deadline SIGTERM goes to the whole group (-pid), after
            // kAlarmTermGrace SIGKILL follows, and after that the loop only waits, checking again
            // every second. timedOut is set only at the first step.
            if (stage < 2) {
                ::kill(-pid, stage == 0 ? SIGTERM : SIGKILL);
                deadline = Clock::now() + kAlarmTermGrace;
                ++stage;
            } else {
                deadline = Clock::now() + std::chrono::seconds(1);
            }
        }
        // poll skips entries with a negative fd, so a missing process descriptor adds nothing.
        // Once the output is closed, only the process descriptor is watched.
        pollfd fds[2] = {{outputFd, POLLIN, 0}, {exitFd.get(), POLLIN, 0}};
        int timeout = millisecondsUntil(deadline);
        // Without a process descriptor the end is looked for every tenth of a second.
        if (exitFd.get() < 0) timeout = std::min(timeout, 100);
        const int ready = ::poll(outputOpen ? fds : fds + 1, outputOpen ? 2 : 1, timeout);
        if (ready > 0 && outputOpen && (fds[0].revents & (POLLIN | POLLHUP)))
            readOutput(outputFd, run, outputOpen);
    }
    // Bytes written just before the end may still sit in the pipe.
    if (exited && outputOpen) readOutput(outputFd, run, outputOpen); // what is left in the pipe
    // At most one of exitCode and signal is set, depending on how the process ended.
    if (WIFEXITED(status)) run.exitCode = WEXITSTATUS(status);
    if (WIFSIGNALED(status)) run.signal = WTERMSIG(status);
}

} // namespace

AlarmCommandRun runAlarmProgram(const std::string& program, const AlarmEvent& event,
                                Clock::time_point deadline) {
    AlarmCommandRun run;
    run.event = event;
    int pipeFds[2];
    // O_CLOEXEC keeps both ends out of the program, except the copies made onto its descriptors 1
    // and 2; O_NONBLOCK serves the reading loop in readOutput.
    if (::pipe2(pipeFds, O_CLOEXEC | O_NONBLOCK) != 0) {
        run.startError = std::strerror(errno);
        return run;
    }
    FileDescriptor readEnd(pipeFds[0]);
    FileDescriptor writeEnd(pipeFds[1]);
    // The program's end of the pipe blocks as any standard output does.
    ::fcntl(writeEnd.get(), F_SETFL, 0);

    std::vector<std::string> environment = childEnvironment(event);
    std::vector<char*> envp;
    // envp points into the strings of environment, which must live until posix_spawnp returns.
    for (std::string& entry : environment)
        envp.push_back(entry.data());
    envp.push_back(nullptr);
    std::string programText = program;
    // The program gets no arguments besides its own name; posix_spawnp looks it up on PATH when
    // the name has no slash.
    char* argv[] = {programText.data(), nullptr};

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Standard input is /dev/null, and standard output and errors share the pipe in the order they
    // are written.
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, writeEnd.get(), 1);
    posix_spawn_file_actions_adddup2(&actions, writeEnd.get(), 2);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    // A group of its own, so the time limit ends what it started too; default signal
    // handling, whatever this process ignores or blocks.
    sigset_t none;
    sigset_t all;
    sigemptyset(&none);
    sigfillset(&all);
    // Process group 0 means a new group whose id is the child's pid, which the kill(-pid) in watch
    // relies on.
    posix_spawnattr_setpgroup(&attributes, 0);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setsigdefault(&attributes, &all);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK |
                                              POSIX_SPAWN_SETSIGDEF);
    pid_t pid = 0;
    const int spawned =
        ::posix_spawnp(&pid, programText.c_str(), &actions, &attributes, argv, envp.data());
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    // The parent drops its own write end; otherwise the pipe would never reach end of file while
    // watch reads it.
    writeEnd.reset();
    if (spawned != 0) {
        run.startError = std::strerror(spawned);
        return run;
    }
    watch(pid, readEnd.get(), deadline, run);
    return run;
}

std::vector<std::string> alarmRunLines(const std::string& program, const AlarmCommandRun& run) {
    const LimitTransition& t = run.event.transition;
    // Status precedence is start error, then time-out, then exit status, then signal; when none is
    // set the head ends with ": ".
    std::string head = "alarm command " + program + " (" + run.event.channelName + " " +
                       std::string(alarmLevelName(t.level)) + "): ";
    if (!run.startError.empty())
        head += "not run: " + run.startError;
    else if (run.timedOut)
        head += "still running at its time limit, ended" +
                (run.signal ? " by signal " + std::to_string(*run.signal) : std::string());
    else if (run.exitCode)
        head += "exit status " + std::to_string(*run.exitCode);
    else if (run.signal)
        head += "ended by signal " + std::to_string(*run.signal);
    std::vector<std::string> lines{head};
    // Each output line becomes one line prefixed "  | ". A trailing newline adds no empty line,
    // but blank lines inside are kept: "a\n\nb" gives "a", "" and "b".
    for (std::size_t start = 0; start < run.output.size();) {
        std::size_t end = run.output.find('\n', start);
        if (end == std::string::npos) end = run.output.size();
        lines.push_back("  | " + run.output.substr(start, end - start));
        start = end + 1;
    }
    if (run.outputCut)
        lines.push_back("  | (output cut after " + std::to_string(kAlarmOutputKept) + " bytes)");
    return lines;
}

AlarmCommand::AlarmCommand(std::string program, std::chrono::milliseconds timeout,
                           std::function<void(const AlarmCommandRun&)> report)
    : m_program(std::move(program)), m_timeout(timeout), m_report(std::move(report)),
      m_thread([this] { work(); }) {}

AlarmCommand::~AlarmCommand() {
    // Joining here means every queued event is run or reported before the object is gone.
    finish();
}

void AlarmCommand::run(AlarmEvent event) {
    bool finishing = false;
    {
        const std::lock_guard lock(m_mutex);
        finishing = m_finishing;
        // An event is queued only while not finishing and while fewer than kAlarmQueueLength are
        // waiting; otherwise it is reported as not run.
        if (!finishing && m_queue.size() < kAlarmQueueLength) {
            m_queue.push_back(std::move(event));
            m_wake.notify_one();
            return;
        }
    }
    AlarmCommandRun dropped;
    dropped.event = std::move(event);
    dropped.startError =
        finishing ? "the session ended first" : "too many alarms waiting for the command";
    // The report is made on the caller's thread after the lock is released, so m_report may run
    // both here and on the worker.
    m_report(dropped);
}

void AlarmCommand::finish() {
    {
        const std::lock_guard lock(m_mutex);
        // Only the first call sets m_endBy, so a later finish does not extend it; the notify wakes
        // a worker that is waiting on an empty queue.
        if (!m_finishing) {
            m_finishing = true;
            m_endBy = Clock::now() + m_timeout;
        }
        m_wake.notify_one();
    }
    // joinable is false after the first join, so finish may be called again, as the destructor
    // does.
    if (m_thread.joinable()) m_thread.join();
}

void AlarmCommand::work() {
    for (;;) {
        AlarmEvent event;
        Clock::time_point deadline;
        {
            std::unique_lock lock(m_mutex);
            m_wake.wait(lock, [this] { return m_finishing || !m_queue.empty(); });
            // The wait ends only for finishing or for work, and the thread returns only when
            // finishing with an empty queue, so each queued event is run or reported.
            if (m_queue.empty()) return;
            event = std::move(m_queue.front());
            m_queue.pop_front();
            // Each run gets its own full timeout, cut short at m_endBy once finish has been
            // called.
            deadline = Clock::now() + m_timeout;
            if (m_endBy) {
                if (Clock::now() >= *m_endBy) {
                    // The lock is released before m_report, so a report that calls run does not
                    // deadlock on m_mutex.
                    lock.unlock();
                    AlarmCommandRun left;
                    left.event = std::move(event);
                    left.startError = "the session ended first";
                    m_report(left);
                    continue;
                }
                deadline = std::min(deadline, *m_endBy);
            }
        }
        // Runs outside the lock, so run can queue more events while the program works.
        m_report(runAlarmProgram(m_program, event, deadline));
    }
}

} // namespace tq3
