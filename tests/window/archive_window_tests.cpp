// The window archives what its open commands decode, as conf.ini's ARCHIVE says.
#include <netinet/in.h>
#include <sqlite3.h>
#include <sys/socket.h>
#include <unistd.h>

#include "archive/archive.h"
#include "archive/archive_feed.h"
#include "places/user_places.h"
#include "tests/kiss_server.h"
#include "tests/qt_wait.h"
#include "tests/window/window_fixture.h"
#include "window/live_link_panel.h"

using namespace tq3;
using namespace tq3::test;

namespace {
std::size_t archivedFrames(const std::string& location, int frameType,
                           std::string* source = nullptr) {
    std::string error;
    const auto archive = openArchive(location, error);
    EXPECT_TRUE(archive) << error;
    if (!archive) return 0;
    std::size_t count = 0;
    archive->forEachFrame(
        frameType, kNoInstant, INT64_MAX,
        [&](const Archive::StoredFrame& frame) {
            ++count;
            if (source) *source = frame.source;
            return true;
        },
        error);
    return count;
}

// A server that takes every connection and never answers, as a PostgreSQL server that hangs
// does: the kernel completes each handshake and nobody reads. Closing it resets them all.
class SilentServer {
public:
    SilentServer() {
        m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (::bind(m_fd, reinterpret_cast<sockaddr*>(&address), length) == 0 &&
            ::listen(m_fd, 8) == 0 &&
            ::getsockname(m_fd, reinterpret_cast<sockaddr*>(&address), &length) == 0)
            m_port = ntohs(address.sin_port);
    }
    ~SilentServer() { close(); }
    int port() const { return m_port; } // 0: not listening
    void close() {
        if (m_fd >= 0) ::close(m_fd);
        m_fd = -1;
    }

private:
    int m_fd = -1;
    int m_port = 0;
};

synth::Bytes markedType1Frame(int marker) {
    auto frame = synth::type1Frame(1644064400 + static_cast<std::uint32_t>(marker), marker);
    frame[21] = static_cast<std::uint8_t>(marker);
    return frame;
}
} // namespace

class WindowArchive : public WindowTest {};

TEST_F(WindowArchive, openCommandsArchiveEveryDecodedFrameOnce) {
    const std::string db = dir.file("mission.sqlite");
    makeWindow("ARCHIVE=" + db + "\r\n");
    EXPECT_EQ(window->archiveLocation(), QString::fromStdString(db));
    const std::string capture = writeCapture("pass.kss", {1, 2, 3}, 2);
    chooser->choose({path("pass.kss")});
    window->openKissFiles();
    chooser->choose({path("pass.kss")}); // the same pass again: nothing new
    window->openKissFiles();
    EXPECT_EQ(window->state().type1Store.count(), 3);
    ASSERT_TRUE(window->archiveFeed()->drain());
    std::string source;
    EXPECT_EQ(archivedFrames(db, 1, &source), 3u);
    EXPECT_EQ(source, capture);
    EXPECT_EQ(archivedFrames(db, 2), 2u);
}

TEST_F(WindowArchive, theProgramsOwnSamplesNeverEnterTheArchive) {
    const std::filesystem::path samples = samplesDirectory(executableDirectory());
    ASSERT_FALSE(samples.empty());
    const std::string sample = (samples / "2022-02-05_tq3.kss").string();
    const std::string db = dir.file("mission.sqlite");
    makeWindow("ARCHIVE=" + db + "\r\n");
    // The sample as the start command opens it, and by a path of another spelling.
    const std::string roundabout = (samples / ".." / "samples" / "2022-02-05_tq3.kss").string();
    window->openFiles({QString::fromStdString(sample), QString::fromStdString(roundabout)});
    EXPECT_EQ(window->state().type1Store.count(), 72); // read and shown, twice
    ASSERT_TRUE(window->archiveFeed()->drain());
    EXPECT_EQ(archivedFrames(db, 1), 0u);
    EXPECT_EQ(archivedFrames(db, 2), 0u);

    // The same frames in a file of the user's own are the user's receptions.
    std::filesystem::copy_file(sample, dir.file("mine.kss"));
    window->openFiles({path("mine.kss")});
    ASSERT_TRUE(window->archiveFeed()->drain());
    std::string source;
    EXPECT_EQ(archivedFrames(db, 1, &source), 36u);
    EXPECT_EQ(source, dir.file("mine.kss"));
    EXPECT_EQ(archivedFrames(db, 2), 24u);
}

TEST_F(WindowArchive, locationIsTheDefaultOrOffAsConfIniSays) {
    struct Case {
        std::string confIni;
        QString location;
    };
    const std::vector<Case> cases = {
        {"TCP_PORT=8001\r\n", QString::fromStdString(defaultArchiveLocation())},
        {"ARCHIVE=no\r\n", QString()},
        {"ARCHIVE=postgresql://tq3@127.0.0.1:1/Mission\r\n",
         "postgresql://tq3@127.0.0.1:1/Mission"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.confIni);
        makeWindow(c.confIni);
        EXPECT_EQ(window->archiveLocation(), c.location);
    }
    EXPECT_TRUE(std::filesystem::exists(defaultArchiveLocation()));
}

TEST_F(WindowArchive, anArchiveThatCannotBeOpenedIsSaidOnceAndDecodingGoesOn) {
    const std::string plain = dir.write("plain", std::string("x"));
    makeWindow("ARCHIVE=" + plain + "/mission.sqlite\r\n");
    EXPECT_TRUE(waitUntil([&] {
        return window->statusLine()->text().startsWith("Archive: " + path("plain"));
    })) << window->statusLine()->text().toStdString();
    writeCapture("pass.kss", {1, 2, 3});
    chooser->choose({path("pass.kss")});
    window->openKissFiles();
    EXPECT_EQ(window->state().type1Store.count(), 3);
    EXPECT_FALSE(window->statusLine()->text().contains("Archive:"));
}

TEST_F(WindowArchive, liveClientArchivesEachArrivalAsItComes) {
    const std::string db = dir.file("mission.sqlite");
    KissServer server;
    makeWindow("TCP_SERVER=127.0.0.1\r\nTCP_PORT=" + std::to_string(server.port()) +
               "\r\nARCHIVE=" + db + "\r\n");
    window->linkBox()->click();
    ASSERT_TRUE(server.accept());
    ASSERT_TRUE(waitUntil([&] { return window->liveLink()->state() == LinkState::Connected; }));
    server.send(synth::kissFrame(synth::type1Frame(1644064400, 5)));
    std::string source;
    ASSERT_TRUE(waitUntil([&] { return archivedFrames(db, 1, &source) == 1; }));
    EXPECT_EQ(source, "127.0.0.1:" + std::to_string(server.port()));
    server.send(synth::kissFrame(synth::type2Frame(1644064401, 6)));
    ASSERT_TRUE(waitUntil([&] { return archivedFrames(db, 2) == 1; }));
    window->linkBox()->click();
}

TEST_F(WindowArchive, aServerThatNeverAnswersLeavesTheWindowUsableWhileTheArchiveOpens) {
    SilentServer postgres;
    ASSERT_NE(postgres.port(), 0);
    KissServer kiss;
    makeWindow("TCP_SERVER=127.0.0.1\r\nTCP_PORT=" + std::to_string(kiss.port()) +
               "\r\nARCHIVE=postgresql://tq3@127.0.0.1:" + std::to_string(postgres.port()) +
               "/mission\r\n");
    window->show();
    EXPECT_TRUE(window->isVisible());
    writeCapture("pass.kss", {1, 2, 3});
    chooser->choose({path("pass.kss")});
    window->openKissFiles();
    EXPECT_EQ(window->state().type1Store.count(), 3);
    EXPECT_EQ(type1Marker(3), 3);

    window->linkBox()->click();
    ASSERT_TRUE(kiss.accept());
    ASSERT_TRUE(waitUntil([&] { return window->liveLink()->state() == LinkState::Connected; }));
    kiss.send(synth::kissFrame(markedType1Frame(9)));
    ASSERT_TRUE(waitUntil([&] { return window->state().type1Store.count() == 4; }));
    EXPECT_EQ(type1Marker(4), 9);
    EXPECT_TRUE(window->recordCounter()->text().endsWith(" / 4"));
    EXPECT_FALSE(window->statusLine()->text().contains("Archive:"));

    // Only now does the server go: the archive's open fails, and the window says it.
    postgres.close();
    EXPECT_TRUE(waitUntil([&] {
        return window->statusLine()->text().startsWith("Archive: postgresql://tq3@127.0.0.1:");
    })) << window->statusLine()->text().toStdString();
    window->linkBox()->click();
}

TEST_F(WindowArchive, anArchiveServerThatIsAwayIsSaidWithFramesKeptAndNoPassword) {
    makeWindow("ARCHIVE=postgresql://tq3:s3cr3t@127.0.0.1:1/mission?password=s3cr3t\r\n");
    EXPECT_TRUE(waitUntil([&] {
        return window->statusLine()->text().contains(
            "frames are kept and archived when the server is back");
    })) << window->statusLine()->text().toStdString();
    EXPECT_TRUE(
        window->statusLine()->text().startsWith("Archive: postgresql://tq3@127.0.0.1:1/mission:"))
        << window->statusLine()->text().toStdString();
    EXPECT_FALSE(window->statusLine()->text().contains("s3cr3t"));
}

TEST_F(WindowArchive, anotherWritersLockLeavesThePanelFollowingLiveFramesArchivedOnceItGoes) {
    const std::string db = dir.file("mission.sqlite");
    std::string error;
    ASSERT_TRUE(openArchive(db, error)) << error;
    sqlite3* holder = nullptr;
    ASSERT_EQ(sqlite3_open(db.c_str(), &holder), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(holder, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
    const auto archivedByHolder = [&] {
        int count = -1;
        sqlite3_exec(
            holder, "SELECT count(*) FROM frame",
            [](void* out, int, char** values, char**) {
                *static_cast<int*>(out) = std::atoi(values[0]);
                return 0;
            },
            &count, nullptr);
        return count;
    };

    KissServer server;
    makeWindow("TCP_SERVER=127.0.0.1\r\nTCP_PORT=" + std::to_string(server.port()) +
               "\r\nARCHIVE=" + db + "\r\n");
    window->linkBox()->click();
    ASSERT_TRUE(server.accept());
    ASSERT_TRUE(waitUntil([&] { return window->liveLink()->state() == LinkState::Connected; }));
    for (int marker = 1; marker <= 5; ++marker) {
        SCOPED_TRACE(marker);
        server.send(synth::kissFrame(markedType1Frame(marker)));
        ASSERT_TRUE(waitUntil([&] { return window->state().type1Store.count() == marker; }));
        EXPECT_EQ(type1Marker(marker), marker);
        EXPECT_EQ(window->recordCounter()->text(), QString("#%1 / %1").arg(marker));
    }
    EXPECT_EQ(archivedByHolder(), 0);

    ASSERT_EQ(sqlite3_exec(holder, "COMMIT", nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(holder);
    ASSERT_TRUE(window->archiveFeed()->drain());
    EXPECT_EQ(archivedFrames(db, 1), 5u);
    EXPECT_FALSE(window->statusLine()->text().contains("Archive:"));
    window->linkBox()->click();
}
