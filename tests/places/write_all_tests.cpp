// Bytes written whole through interruptions and short writes, or the reason they were not.
#include <gtest/gtest.h>

#include <csignal>
#include <fcntl.h>
#include <pthread.h>
#include <string>
#include <sys/time.h>
#include <thread>
#include <unistd.h>

#include "places/write_all.h"

using namespace tq3;

namespace {
extern "C" void ignoreAlarm(int) {}

// Reads fd to its end, slowly enough that a writer of a pipe waits; SIGALRM never lands here.
std::string drain(int fd) {
    sigset_t alarm;
    sigemptyset(&alarm);
    sigaddset(&alarm, SIGALRM);
    pthread_sigmask(SIG_BLOCK, &alarm, nullptr);
    std::string bytes;
    char chunk[4096];
    for (ssize_t n; (n = ::read(fd, chunk, sizeof chunk)) != 0;) {
        if (n < 0) continue;
        bytes.append(chunk, static_cast<std::size_t>(n));
        if (bytes.size() % (64 * 1024) < sizeof chunk) ::usleep(2'000);
    }
    return bytes;
}
} // namespace

TEST(WriteAll, aPipeGetsEveryByteInOrderThoughSignalsInterruptTheWrites) {
    // A signal without SA_RESTART every millisecond: write() comes back short or with EINTR.
    struct sigaction action {};
    action.sa_handler = ignoreAlarm;
    struct sigaction former {};
    ASSERT_EQ(::sigaction(SIGALRM, &action, &former), 0);
    int pipe[2];
    ASSERT_EQ(::pipe(pipe), 0);
    std::string bytes(8 << 20, '\0');
    for (std::size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<char>(i * 7 + i / 251);
    std::string received;
    std::thread reader([&] { received = drain(pipe[0]); });
    itimerval every{{0, 1000}, {0, 1000}};
    ::setitimer(ITIMER_REAL, &every, nullptr);
    std::size_t written = 0;
    const std::string error = writeAllBytes(pipe[1], bytes, &written);
    const itimerval off{};
    ::setitimer(ITIMER_REAL, &off, nullptr);
    ::close(pipe[1]);
    reader.join();
    ::close(pipe[0]);
    ::sigaction(SIGALRM, &former, nullptr);
    EXPECT_EQ(error, "");
    EXPECT_EQ(written, bytes.size());
    EXPECT_TRUE(received == bytes) << received.size() << " of " << bytes.size() << " bytes";
}

TEST(WriteAll, aFailureSaysWhyAndHowMuchWasWritten) {
    struct Case {
        const char* name;
        int flags;
        std::string expected;
    };
    for (const Case& c : {Case{"/dev/full", O_WRONLY, "No space left on device"},
                          Case{"/dev/null", O_RDONLY, "Bad file descriptor"}}) {
        SCOPED_TRACE(c.name);
        const int fd = ::open(c.name, c.flags);
        ASSERT_GE(fd, 0);
        std::size_t written = 99;
        EXPECT_EQ(writeAllBytes(fd, "telemetry", &written), c.expected);
        EXPECT_EQ(written, 0u);
        ::close(fd);
    }
    std::size_t written = 99;
    EXPECT_EQ(writeAllBytes(-1, "", &written), ""); // nothing to write: nothing fails
    EXPECT_EQ(written, 0u);
}
