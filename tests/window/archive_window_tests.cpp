// The window archives what its open commands decode, as conf.ini's ARCHIVE says.
#include "archive/archive.h"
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
    std::string source;
    EXPECT_EQ(archivedFrames(db, 1, &source), 3u);
    EXPECT_EQ(source, capture);
    EXPECT_EQ(archivedFrames(db, 2), 2u);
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
    EXPECT_TRUE(window->statusLine()->text().startsWith("Archive: " + path("plain")))
        << window->statusLine()->text().toStdString();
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
    window->check5()->click();
    ASSERT_TRUE(server.accept());
    ASSERT_TRUE(waitUntil([&] { return window->liveLink()->state() == LinkState::Connected; }));
    server.send(synth::kissFrame(synth::type1Frame(1644064400, 5)));
    std::string source;
    ASSERT_TRUE(waitUntil([&] { return archivedFrames(db, 1, &source) == 1; }));
    EXPECT_EQ(source, "127.0.0.1:" + std::to_string(server.port()));
    server.send(synth::kissFrame(synth::type2Frame(1644064401, 6)));
    ASSERT_TRUE(waitUntil([&] { return archivedFrames(db, 2) == 1; }));
    window->check5()->click();
}
