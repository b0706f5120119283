/*
 * Checks the service-manager notifier and the journal line writer against a real socket and a real
 * file. ServiceNotifier::fromEnvironment reads NOTIFY_SOCKET and the watchdog variables when the
 * notifier is made, so each case sets them through a ScopedEnvironment first and builds the
 * notifier after; NotifySocket plays the manager and hands back each datagram. JournalLines is
 * tested as a stream buffer over a string stream, and namesJournalStream against the device and
 * inode of a temporary file.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <fcntl.h>
#include <optional>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

#include "service/journal_lines.h"
#include "service/service_notifier.h"
#include "tests/notify_socket.h"
#include "tests/scoped_environment.h"
#include "tests/temp_dir.h"

using namespace tq3;
using test::NotifySocket;
using test::ScopedEnvironment;
using test::TempDir;

// Each message is one datagram to the socket NOTIFY_SOCKET names: a path, or '@' for the
// abstract namespace.
TEST(ServiceNotifier, sendsEachMessageAsOneDatagramToAPathOrAnAbstractName) {
    TempDir dir;
    // The process id keeps this abstract name apart from that of another test run going on at the
    // same time.
    const std::string abstractName = "@tq3-notify-test-" + std::to_string(::getpid());
    for (const std::string& name : {dir.file("notify"), abstractName}) {
        SCOPED_TRACE(name);
        NotifySocket manager(name);
        ASSERT_TRUE(manager.bound());
        // Made inside the loop so NOTIFY_SOCKET is put back before the next name is tried.
        ScopedEnvironment env;
        env.set("NOTIFY_SOCKET", name);
        const ServiceNotifier notifier = ServiceNotifier::fromEnvironment();
        ASSERT_TRUE(notifier.active());
        EXPECT_TRUE(notifier.ready("connected to 127.0.0.1:8001"));
        EXPECT_TRUE(notifier.status("3 frames archived"));
        EXPECT_TRUE(notifier.stopping());
        // ready() puts its status in the same datagram, after READY=1 and a newline.
        EXPECT_EQ(manager.receive(), "READY=1\nSTATUS=connected to 127.0.0.1:8001");
        EXPECT_EQ(manager.receive(), "STATUS=3 frames archived");
        EXPECT_EQ(manager.receive(), "STOPPING=1");
    }
}

// The keep-alive is due at half the manager's timeout, and only when the manager meant this
// process; without NOTIFY_SOCKET nothing is sent at all.
TEST(ServiceNotifier, watchdogOnlyForThisProcessAndNothingWithoutASocket) {
    TempDir dir;
    NotifySocket manager(dir.file("notify"));
    const std::string self = std::to_string(::getpid());
    struct Case {
        std::optional<std::string> socket, usec, pid;
        bool active;
        long long intervalUs;
    };
    // With WATCHDOG_USEC at 4000000 the interval is 2000000 µs, half of it; a WATCHDOG_PID naming
    // another process, a value that is not a number, or no value at all gives 0. A relative socket
    // path leaves the notifier inactive, just as no socket does.
    const Case cases[] = {
        {dir.file("notify"), "4000000", std::nullopt, true, 2'000'000},
        {dir.file("notify"), "4000000", self, true, 2'000'000},
        {dir.file("notify"), "4000000", "1", true, 0}, // another process's watchdog
        {dir.file("notify"), "soon", std::nullopt, true, 0},
        {dir.file("notify"), std::nullopt, std::nullopt, true, 0},
        {"relative/notify", "4000000", std::nullopt, false, 0},
        {std::nullopt, "4000000", std::nullopt, false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.socket.value_or("(none)") + " " + c.usec.value_or("-") + " " +
                     c.pid.value_or("-"));
        ScopedEnvironment env;
        // A nullopt field unsets the variable, so a value from the test's own environment cannot
        // leak into a case.
        env.set("NOTIFY_SOCKET", c.socket);
        env.set("WATCHDOG_USEC", c.usec);
        env.set("WATCHDOG_PID", c.pid);
        const ServiceNotifier notifier = ServiceNotifier::fromEnvironment();
        EXPECT_EQ(notifier.active(), c.active);
        EXPECT_EQ(notifier.watchdogInterval().count(), c.intervalUs);
        // watchdog() is expected to return true exactly when the notifier is active, even in cases
        // whose interval is 0.
        EXPECT_EQ(notifier.watchdog(), c.active);
    }
}

// On the journal's stream each line starts with its priority; a line is info unless named
// otherwise before it, and the naming holds for that line alone.
TEST(JournalLines, eachLineCarriesItsPriorityOnlyOnTheJournal) {
    std::ostringstream target;
    {
        // target is checked after this block ends and lines is destroyed, which is when the
        // unfinished last line is expected to come out with a newline and the info prefix.
        JournalLines lines(target.rdbuf());
        std::ostream out(&lines);
        out << "tq3-cli: connected to "
            << "127.0.0.1:8001" << '\n';
        warningLine(out) << "ALARM Battery Voltage 6900 mV\n";
        // The error priority covers the first line only; next, written in the same insertion,
        // falls back to info.
        errorLine(out) << "tq3-cli: /var/lib/tq3/captures: Permission denied\nnext\n";
        out << "unfinished";
    }
    EXPECT_EQ(target.str(), "<6>tq3-cli: connected to 127.0.0.1:8001\n"
                            "<4>ALARM Battery Voltage 6900 mV\n"
                            "<3>tq3-cli: /var/lib/tq3/captures: Permission denied\n"
                            "<6>next\n"
                            "<6>unfinished\n");
    std::ostringstream plain;
    // On a stream that is not backed by a JournalLines, warningLine adds no prefix.
    warningLine(plain) << "ALARM as it was\n";
    EXPECT_EQ(plain.str(), "ALARM as it was\n");
}

// JOURNAL_STREAM names the journal by device and inode: only the very file standard error
// is open on counts.
TEST(JournalLines, theStreamIsTheJournalOnlyWhenDeviceAndInodeMatch) {
    TempDir dir;
    const std::string path = dir.write("stderr", std::string());
    const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    struct stat info {};
    ASSERT_EQ(::fstat(fd, &info), 0);
    const std::string device = std::to_string(info.st_dev);
    const std::string inode = std::to_string(info.st_ino);
    // Unset, empty and a pair naming another file all fail; the exact device:inode pair below
    // passes, while one trailing character or the next inode fails.
    const std::pair<const char*, bool> cases[] = {
        {nullptr, false},
        {"", false},
        {"1:2", false},
    };
    for (const auto& [text, journal] : cases)
        EXPECT_EQ(namesJournalStream(fd, text), journal) << (text ? text : "(unset)");
    EXPECT_TRUE(namesJournalStream(fd, (device + ":" + inode).c_str()));
    EXPECT_FALSE(namesJournalStream(fd, (device + ":" + inode + "x").c_str()));
    EXPECT_FALSE(namesJournalStream(fd, (device + ":" + std::to_string(info.st_ino + 1)).c_str()));
    ::close(fd);
}
