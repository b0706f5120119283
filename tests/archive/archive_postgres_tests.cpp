// The archive behaviours against the real PostgreSQL server the test fixture started, and a
// club's stations writing it together.
#include <QProcess>
#include <QThread>

#include "tests/archive/archive_test_support.h"
#include "tests/kiss_server.h"
#include "tests/qt_wait.h"

using namespace tq3;
using namespace tq3::test;

// Runs the shared ArchiveEngine parameterised suite once more with the single parameter
// "postgres"; the name generator makes that parameter the suffix of each test's name.
INSTANTIATE_TEST_SUITE_P(Postgres, ArchiveEngine, ::testing::Values("postgres"),
                         [](const auto& param) { return param.param; });

// Three processes write one server database at once: two live stations and an import of an export.
// The archive must end with each of the 40 frames stored once, with every reception counted.
TEST(SharedArchive, twoLiveStationsAndAnImportWriteTogetherEachTransmissionOnce) {
    PostgresEngine engine;
    TempDir dir;
    const std::string db = engine.freshLocation();
    // The fresh location must open before any writer starts, so a failure here is about the server
    // and not about the program under test.
    ASSERT_TRUE(openOrFail(db));
    constexpr int kFrames = 40;
    std::vector<Bytes> frames;
    // Even indices give type-1 frames and odd ones type-2 frames, so each type gets 20 of the 40.
    // Every frame gets its own instant and index.
    for (int i = 0; i < kFrames; ++i)
        frames.push_back(i % 2 ? synth::type2Frame(1644064400u + i, i)
                               : synth::type1Frame(1644064400u + i, i));
    // The member's old export holds every frame too, heard an hour before.
    std::string export_;
    // The zero pad is added only below 10, so i = 5 gives "09:00:05" and i = 25 gives "09:00:25".
    // All 40 times fall within one minute.
    for (int i = 0; i < kFrames; ++i)
        export_ +=
            satnogsLine("2022-02-05 09:00:" + std::string(i < 10 ? "0" : "") + std::to_string(i),
                        frames[static_cast<std::size_t>(i)]);
    const std::string old = dir.write("old.csv", export_);

    KissServer north, south;
    QProcess stations[2];
    KissServer* servers[2] = {&north, &south};
    // Each station gets its own KISS server and its own CSV. accept() waits for that station's
    // connection before any frame is sent, so no frame is lost to a client that is not yet
    // connected.
    for (int s = 0; s < 2; ++s) {
        stations[s].start(TQ3_CLI_PATH,
                          {"--live", QString("127.0.0.1:%1").arg(servers[s]->port()),
                           "--capture-dir", q(dir.path().string()), "-o",
                           q(dir.file("live" + std::to_string(s) + ".csv")), "--db", q(db)});
        ASSERT_TRUE(stations[s].waitForStarted());
        ASSERT_TRUE(servers[s]->accept());
    }
    QProcess importer;
    importer.start(TQ3_CLI_PATH, {"archive", "import", "--db", q(db), q(old)});
    ASSERT_TRUE(importer.waitForStarted());
    for (int i = 0; i < kFrames; ++i) // both stations hear every frame, one arrival each
        for (KissServer* server : servers)
            server->send(synth::kissFrame(frames[static_cast<std::size_t>(i)]));
    // The loop below requires every station to exit with code 0 once its KISS client is closed.
    for (int s = 0; s < 2; ++s)
        servers[s]->closeClient();
    for (QProcess* process : {&stations[0], &stations[1], &importer}) {
        // Each process gets up to 60 s; stderr is printed only when its exit code is not 0.
        ASSERT_TRUE(waitUntil([&] { return process->state() == QProcess::NotRunning; }, 60'000));
        EXPECT_EQ(process->exitCode(), 0) << process->readAllStandardError().toStdString();
    }

    const auto archive = openOrFail(db);
    ASSERT_TRUE(archive);
    std::size_t kept = 0;
    for (const int type : {1, 2}) {
        for (const auto& frame : storedFrames(*archive, type)) {
            ++kept;
            EXPECT_EQ(frame.receptions, 3); // two stations and the export
            EXPECT_EQ(frame.source, old) << "the export heard it first";
            EXPECT_TRUE(frame.rxText.starts_with("2022-02-05 09:00:")) << frame.rxText;
        }
    }
    // Together the type-1 and type-2 rows must number exactly 40, so no frame is missing and none
    // is stored twice.
    EXPECT_EQ(kept, static_cast<std::size_t>(kFrames));
}
