// What only a PostgreSQL archive does: a server that goes away and comes back, its own schema
// beside other tables, texts kept as bytes, and connection URLs that never show a password.
#include <QProcess>
#include <QThread>
#include <mutex>

#include "archive/archive_feed.h"
#include "archive/archive_schema.h"
#include "network/url_text.h"
#include "tests/archive/archive_test_support.h"
#include "tests/kiss_server.h"
#include "tests/qt_wait.h"

using namespace tq3;
using namespace tq3::test;

namespace {
Bytes distinctFrame(int i) {
    return i % 2 ? synth::type2Frame(1644070000u + static_cast<std::uint32_t>(i), i)
                 : synth::type1Frame(1644070000u + static_cast<std::uint32_t>(i), i);
}
std::string timeOf(int i) {
    return "2022-02-05 12:" + std::string(i / 60 < 10 ? "0" : "") + std::to_string(i / 60) + ":" +
           std::string(i % 60 < 10 ? "0" : "") + std::to_string(i % 60);
}

// Frames of both types in the archive at location; -1 when it cannot be read now.
long countArchived(const std::string& location) {
    std::string error;
    const auto archive = openArchive(location, error);
    if (!archive) return -1;
    long count = 0;
    for (const int type : {1, 2})
        if (!archive->forEachFrame(
                type, kNoInstant, INT64_MAX, [&](const Archive::StoredFrame&) { return ++count; },
                error))
            return -1;
    return count;
}

// The one value a query gives, as text ("" on failure).
std::string queryValue(const std::string& url, const std::string& sql) {
    PGconn* db = PQconnectdb(url.c_str());
    std::string value;
    if (PQstatus(db) == CONNECTION_OK) {
        PGresult* result = PQexec(db, sql.c_str());
        if (PQresultStatus(result) == PGRES_TUPLES_OK && PQntuples(result) == 1)
            value = PQgetvalue(result, 0, 0);
        PQclear(result);
    }
    PQfinish(db);
    return value;
}

// A PostgreSQL server of the test's own, which it stops and starts again (the suite's shared
// server serves other tests at the same time).
class OwnServer {
public:
    OwnServer() : m_state(m_dir.file("server")) {
        if (!script("start")) return;
        std::ifstream in(m_state);
        std::getline(in, m_url);
    }
    ~OwnServer() { script("stop"); }
    bool started() const { return !m_url.empty(); }
    bool pause() { return script("pause"); }
    bool resume() { return script("resume"); }
    // A new database on it, as a URL with a password (the server trusts 127.0.0.1, so any
    // password does: messages must never show it).
    std::string freshDatabase() {
        const std::string name = "outage" + std::to_string(++m_count);
        PostgresEngine::run(m_url, "CREATE DATABASE " + name);
        const auto at = m_url.find('@');
        return m_url.substr(0, at) + ":s3cr3t" + m_url.substr(at, m_url.rfind('/') - at + 1) + name;
    }

private:
    bool script(const char* action) {
        QProcess run;
        run.start("bash", {TQ3_POSTGRES_SERVER_SCRIPT, action, q(m_state)});
        return run.waitForFinished(120'000) && run.exitCode() == 0;
    }
    TempDir m_dir;
    std::string m_state, m_url;
    int m_count = 0;
};

class ServerOutage : public ::testing::Test {
protected:
    static void SetUpTestSuite() { server = new OwnServer; }
    static void TearDownTestSuite() {
        delete server;
        server = nullptr;
    }
    void SetUp() override {
        ASSERT_TRUE(server->started()) << "the test's own server did not start";
    }
    static OwnServer* server;
    TempDir dir;
};
OwnServer* ServerOutage::server = nullptr;

struct Station {
    KissServer kiss;
    QProcess cli;
    const TempDir* captures = nullptr;
    std::string err; // stderr so far
    bool start(const std::string& db, const TempDir& dir) {
        captures = &dir;
        cli.start(TQ3_CLI_PATH,
                  {"--live", QString("127.0.0.1:%1").arg(kiss.port()), "--capture-dir",
                   q(dir.path().string()), "-o", q(dir.file("live.csv")), "--db", q(db)});
        return cli.waitForStarted() && kiss.accept(10'000);
    }
    // Each frame its own arrival: the next is sent once the station captured this one.
    bool send(int from, int to) {
        for (int i = from; i < to; ++i) {
            const std::uintmax_t before = capturedBytes(*captures);
            kiss.send(synth::kissFrame(distinctFrame(i)));
            if (!waitUntil([&] { return capturedBytes(*captures) > before; }, 60'000)) return false;
        }
        return true;
    }
    // Waits until the station has said text on stderr.
    bool said(const std::string& text) {
        return waitUntil(
            [&] {
                err += cli.readAllStandardError().toStdString();
                return err.find(text) != std::string::npos;
            },
            60'000);
    }
    // Ends the session as the KISS server closing does; its exit code and stderr.
    std::pair<int, std::string> end() {
        kiss.closeClient();
        if (!waitUntil([&] { return cli.state() == QProcess::NotRunning; }, 90'000)) {
            cli.kill();
            cli.waitForFinished();
            return {-1, "did not end"};
        }
        return {cli.exitCode(), err + cli.readAllStandardError().toStdString()};
    }
};

constexpr const char* kKeptNotice = "frames are kept and archived when the server is back";
} // namespace

TEST_F(ServerOutage, liveSessionArchivesEveryFrameThroughAServerRestartAndSaysSo) {
    const std::string db = server->freshDatabase();
    ASSERT_EQ(countArchived(db), 0);
    Station station;
    ASSERT_TRUE(station.start(db, dir));
    ASSERT_TRUE(station.send(0, 20));
    ASSERT_TRUE(waitUntil([&] { return countArchived(db) == 20; }, 30'000));

    ASSERT_TRUE(server->pause());
    ASSERT_TRUE(station.send(20, 40)); // heard while the server is away
    ASSERT_TRUE(station.said(kKeptNotice)) << station.err;
    ASSERT_TRUE(server->resume());
    ASSERT_TRUE(station.send(40, 60));

    EXPECT_TRUE(waitUntil([&] { return countArchived(db) == 60; }, 60'000))
        << countArchived(db) << " of 60 archived";
    const auto [code, err] = station.end();
    EXPECT_EQ(code, 0) << err;
    EXPECT_NE(err.find(kKeptNotice), std::string::npos) << err;
    EXPECT_NE(err.find("the server is back: "), std::string::npos) << err;
    EXPECT_EQ(err.find("s3cr3t"), std::string::npos) << err;
}

TEST_F(ServerOutage, liveSessionEndingWhileTheServerIsAwaySaysHowManyFramesAreMissingAndFails) {
    const std::string db = server->freshDatabase();
    ASSERT_EQ(countArchived(db), 0);
    Station station;
    ASSERT_TRUE(station.start(db, dir));
    ASSERT_TRUE(station.send(0, 3));
    ASSERT_TRUE(waitUntil([&] { return countArchived(db) == 3; }, 30'000));
    ASSERT_TRUE(server->pause());
    ASSERT_TRUE(station.send(3, 8));
    ASSERT_TRUE(station.said(kKeptNotice)) << station.err; // the outage is seen, then the end
    const auto [code, err] = station.end();
    ASSERT_TRUE(server->resume());
    EXPECT_EQ(code, 1) << err;
    EXPECT_NE(err.find("5 frames are missing from the archive"), std::string::npos) << err;
    EXPECT_EQ(err.find("s3cr3t"), std::string::npos) << err;
    EXPECT_EQ(countArchived(db), 3);
}

// The window's path: the feed's worker keeps what arrives while the server is away.
TEST_F(ServerOutage, workerFeedKeepsFramesThroughARestartAndSaysTheOutageAndTheCatchUp) {
    const std::string db = server->freshDatabase();
    std::mutex guard;
    std::vector<std::string> said;
    ArchiveFeed feed(
        db,
        [&](const std::string& text) {
            const std::lock_guard lock(guard);
            said.push_back(text);
        },
        ArchiveUse::shared, FeedThread::worker);
    const auto arrive = [&](int from, int to) {
        for (int i = from; i < to; ++i) {
            feed.push(heardReception(distinctFrame(i), timeOf(i), "127.0.0.1:8001"));
            feed.flush();
        }
    };
    arrive(0, 10);
    ASSERT_TRUE(feed.drain());
    ASSERT_TRUE(server->pause());
    arrive(10, 25);
    EXPECT_TRUE(waitUntil([&] { return feed.failed(); }, 15'000)) << "the outage is not seen";
    ASSERT_TRUE(server->resume());
    arrive(25, 30);
    EXPECT_TRUE(waitUntil([&] { return countArchived(db) == 30; }, 60'000));
    EXPECT_TRUE(feed.finish());
    EXPECT_EQ(feed.unarchived(), 0u);
    EXPECT_EQ(feed.totals().added, 30);
    const std::lock_guard lock(guard);
    ASSERT_EQ(said.size(), 2u);
    EXPECT_NE(said[0].find("frames are kept"), std::string::npos) << said[0];
    EXPECT_NE(said[1].find("the server is back"), std::string::npos) << said[1];
    for (const auto& text : said)
        EXPECT_EQ(text.find("s3cr3t"), std::string::npos) << text;
}

TEST_F(ServerOutage, workerFeedStartedWhileTheServerIsAwaySaysItIsBackOnlyOnceItWrote) {
    const std::string db = server->freshDatabase();
    ASSERT_TRUE(server->pause());
    std::mutex guard;
    std::vector<std::string> said;
    const auto saidSoFar = [&] {
        const std::lock_guard lock(guard);
        return said;
    };
    ArchiveFeed feed(
        db,
        [&](const std::string& text) {
            const std::lock_guard lock(guard);
            said.push_back(text);
        },
        ArchiveUse::shared, FeedThread::worker);
    ASSERT_TRUE(waitUntil([&] { return saidSoFar().size() == 1; }, 15'000));
    QThread::msleep(1500); // tries that are due find nothing kept: nothing is said
    EXPECT_EQ(saidSoFar().size(), 1u) << saidSoFar().back();
    feed.push(heardReception(distinctFrame(1), timeOf(1), ""));
    feed.flush();
    ASSERT_TRUE(server->resume());
    EXPECT_TRUE(waitUntil([&] { return countArchived(db) == 1; }, 60'000));
    EXPECT_TRUE(feed.finish());
    const auto all = saidSoFar();
    ASSERT_GE(all.size(), 2u);
    EXPECT_NE(all.back().find("the server is back: 1 frame kept during the outage is archived"),
              std::string::npos)
        << all.back();
    EXPECT_EQ(feed.unarchived(), 0u);
}

TEST(PostgresLocation, theEnginesOwnMessagesNameTheArchiveAsShownWithoutThePassword) {
    for (const char* url : {"postgresql://tq3:s3cr3t@127.0.0.1:1/tq3",
                            "postgresql://tq3@127.0.0.1:1/tq3?password=s3cr3t&sslmode=disable"}) {
        std::string error;
        EXPECT_FALSE(openArchive(url, error, ArchiveUse::read)) << url;
        EXPECT_TRUE(error.starts_with(shownUrl(url) + ": ")) << error;
        EXPECT_EQ(error.find("s3cr3t"), std::string::npos) << error;
    }
}

TEST(PostgresLocation, cliMessagesNeverShowThePassword) {
    for (const char* url :
         {"postgresql://tq3:s3cr3t@127.0.0.1:1/tq3",
          "postgresql://tq3@127.0.0.1:1/tq3?password=s3cr3t",
          "postgresql://tq3:s3c@r3t@127.0.0.1:1/tq3", "postgresql://tq3:s3c/r3t@127.0.0.1:1/tq3",
          "postgresql://tq3:s3cr3t@127.0.0.1:x/tq3",
          // libpq reads the password's tail as a host it cannot find, and names it
          "postgresql://tq3:p@zq/w@127.0.0.1:1/tq3"}) {
        const CliRun run = runCli({"archive", "export", "--db", url});
        EXPECT_EQ(run.exitCode, 1) << url << ": " << run.err;
        EXPECT_FALSE(run.err.empty()) << url;
        for (const char* part : {"s3cr3t", "r3t", "zq"})
            EXPECT_EQ(run.err.find(part), std::string::npos) << url << ": " << run.err;
    }
}

TEST(PostgresSchema, newArchiveLivesInItsOwnSchemaAndLeavesOtherTablesAlone) {
    PostgresEngine engine;
    const std::string db = engine.freshLocation();
    ASSERT_TRUE(
        engine.execute(db, "CREATE TABLE customers (id integer); CREATE TABLE frame (x text)"));
    {
        const auto archive = openOrFail(db);
        ASSERT_TRUE(archive);
        const ArchiveFrame frame = heardFrame(distinctFrame(1), timeOf(1), "here");
        EXPECT_EQ(archive->add({&frame, 1}).added, 1);
    }
    EXPECT_EQ(queryValue(db, "SELECT string_agg(tablename, ',' ORDER BY tablename) FROM pg_tables"
                             " WHERE schemaname = 'public'"),
              "customers,frame");
    EXPECT_EQ(queryValue(db, "SELECT count(*) FROM public.frame"), "0");
    EXPECT_EQ(queryValue(db, "SELECT count(*) FROM tq3.frame"), "1");
    EXPECT_EQ(countArchived(db), 1);
}

TEST(PostgresSchema, archiveOfEarlierVersionsInPublicKeepsBeingWrittenThere) {
    PostgresEngine engine;
    const std::string db = engine.freshLocation();
    // The layout earlier versions made: the public schema, texts as text.
    std::string layout =
        "CREATE TABLE archive_info (version integer NOT NULL, change_mark bigint NOT NULL);"
        "INSERT INTO archive_info VALUES (1, 0);"
        "CREATE TABLE frame (id bigserial PRIMARY KEY, frame_type integer NOT NULL,"
        " instant_ms bigint NOT NULL, receptions integer NOT NULL, rx_text text NOT NULL,"
        " source text NOT NULL, ax25 bytea NOT NULL UNIQUE);"
        "CREATE TABLE reception (frame_id bigint NOT NULL REFERENCES frame (id),"
        " source text NOT NULL, rx_text text NOT NULL, PRIMARY KEY (frame_id, source, rx_text));";
    for (const int type : {1, 2})
        layout += "CREATE TABLE " + std::string(valueTableName(type)) +
                  " (id bigint PRIMARY KEY REFERENCES frame (id), instant_ms bigint NOT NULL,"
                  " receptions integer NOT NULL" +
                  valueColumns(type, " double precision NOT NULL") + ");";
    ASSERT_TRUE(engine.execute(db, layout));
    const auto archive = openOrFail(db);
    ASSERT_TRUE(archive);
    const ArchiveFrame frames[] = {heardFrame(distinctFrame(2), timeOf(5), "a"),
                                   heardFrame(distinctFrame(2), timeOf(2), "b"),
                                   heardFrame(distinctFrame(1), std::string("12:00\xff", 6), "c")};
    const AddResult result = archive->add(frames);
    EXPECT_EQ(result.error, "");
    EXPECT_EQ(result.added, 2);
    EXPECT_EQ(queryValue(db, "SELECT count(*) FROM public.frame"), "2");
    EXPECT_EQ(queryValue(db, "SELECT count(*) FROM pg_namespace WHERE nspname = 'tq3'"), "0");
    EXPECT_EQ(queryValue(db, "SELECT string_agg(contype::text, '') FROM pg_constraint WHERE"
                             " conrelid = 'public.frame'::regclass AND contype IN ('f', 'u', 'x')"
                             " OR conrelid IN ('public.reception'::regclass,"
                             " 'public.type1'::regclass, 'public.type2'::regclass) AND contype ="
                             " 'f'"),
              "x")
        << "the bytes kept once by their hash, no foreign keys";
    const auto type1 = storedFrames(*archive, 1);
    ASSERT_EQ(type1.size(), 1u);
    EXPECT_EQ(type1[0].rxText, timeOf(2));
    EXPECT_EQ(type1[0].receptions, 2);
}

// An archive of the previous layout (its frame bytes unique, its value and reception rows
// with foreign keys), with a table a club added itself: a writer keeps the bytes once by their
// hash instead, drops only the archive's own foreign keys, and a frame's bytes still enter once
// whoever writes them.
TEST(PostgresSchema, aWriterKeepsTheFramesOfThePreviousLayoutOnceByTheirHash) {
    PostgresEngine engine;
    const std::string db = engine.freshLocation();
    const ArchiveFrame frames[] = {heardFrame(distinctFrame(1), timeOf(1), "a"),
                                   heardFrame(distinctFrame(2), timeOf(2), "a")};
    {
        const auto archive = openOrFail(db);
        ASSERT_TRUE(archive);
        ASSERT_EQ(archive->add(frames).added, 2);
    }
    ASSERT_TRUE(engine.execute(
        db, "SET search_path = tq3; ALTER TABLE frame DROP CONSTRAINT frame_ax25_once,"
            " ADD UNIQUE (ax25); ALTER TABLE type1 ADD FOREIGN KEY (id) REFERENCES frame (id);"
            " ALTER TABLE type2 ADD FOREIGN KEY (id) REFERENCES frame (id);"
            " ALTER TABLE reception ADD FOREIGN KEY (frame_id) REFERENCES frame (id);"
            " CREATE TABLE club_note (frame_id bigint REFERENCES frame (id), note text);"
            " UPDATE archive_info SET version = 3"));
    const std::string constraints =
        "SELECT string_agg(conrelid::regclass::text || ' ' || contype::text, ', ' ORDER BY"
        " conrelid::regclass::text, contype::text) FROM pg_constraint WHERE connamespace = "
        "'tq3'::regnamespace AND contype"
        " IN ('f', 'u', 'x')";
    ASSERT_EQ(queryValue(db, constraints),
              "tq3.club_note f, tq3.frame u, tq3.reception f, tq3.type1 f, tq3.type2 f");
    const auto archive = openOrFail(db);
    ASSERT_TRUE(archive);
    EXPECT_EQ(queryValue(db, "SELECT version FROM tq3.archive_info"), "4");
    EXPECT_EQ(queryValue(db, constraints), "tq3.club_note f, tq3.frame x");
    const ArchiveFrame again[] = {heardFrame(distinctFrame(1), timeOf(1), "b"),
                                  heardFrame(distinctFrame(3), timeOf(3), "b")};
    const AddResult result = archive->add(again);
    EXPECT_EQ(result.error, "");
    EXPECT_EQ(result.added, 1);
    EXPECT_EQ(result.repeats, 1);
    EXPECT_EQ(queryValue(db, "SELECT count(*) FROM tq3.frame"), "3");
    EXPECT_FALSE(engine.execute(db, "INSERT INTO tq3.frame (frame_type, instant_ms, receptions,"
                                    " rx_text, source, ax25) SELECT frame_type, instant_ms,"
                                    " receptions, rx_text, source, ax25 FROM tq3.frame LIMIT 1"));
    EXPECT_EQ(queryValue(db, "SELECT count(*) FROM tq3.frame"), "3");
}

TEST(PostgresSchema, schemaOfAnotherProgramNamedLikeOursIsRefusedAndLeftAsItWas) {
    PostgresEngine engine;
    const std::string db = engine.freshLocation();
    ASSERT_TRUE(engine.execute(db, "CREATE SCHEMA tq3; CREATE TABLE tq3.frame (x text)"));
    std::string error;
    EXPECT_FALSE(openArchive(db, error));
    EXPECT_NE(error.find("schema tq3"), std::string::npos) << error;
    EXPECT_EQ(queryValue(db, "SELECT string_agg(tablename, ',') FROM pg_tables WHERE schemaname ="
                             " 'tq3'"),
              "frame");
}

TEST(PostgresTexts, timeTextsAndSourcesThatAreNotUtf8OrHoldNulComeBackByteExact) {
    PostgresEngine engine;
    const auto archive = openOrFail(engine.freshLocation());
    ASSERT_TRUE(archive);
    const std::string late("2022-02-05 12:00:09\xff\x00z", 22), early("2022-02-05 12:00:01");
    const std::string north("north\x00\xe9", 7), south("s\xfe\xffouth", 8);
    const ArchiveFrame frames[] = {
        heardFrame(distinctFrame(2), late, north), heardFrame(distinctFrame(2), early, south),
        heardFrame(distinctFrame(2), late, south), heardFrame(distinctFrame(1), late, north)};
    const AddResult result = archive->add(frames);
    ASSERT_EQ(result.error, "");
    EXPECT_EQ(result.added, 2);
    const auto type1 = storedFrames(*archive, 1), type2 = storedFrames(*archive, 2);
    ASSERT_EQ(type1.size(), 1u);
    EXPECT_EQ(type1[0].rxText, early);
    EXPECT_EQ(type1[0].source, south);
    EXPECT_EQ(type1[0].receptions, 3) << "three distinct receptions, none merged";
    ASSERT_EQ(type2.size(), 1u);
    EXPECT_EQ(type2[0].rxText, late);
    EXPECT_EQ(type2[0].source, north);
}

TEST(PostgresTexts, exportOfAHostileCaptureIsTheSameAsSqlites) {
    PostgresEngine postgres;
    SqliteEngine sqlite;
    TempDir dir;
    const std::string capture = dir.write(
        "st\xc3\xa9tion.kss", captureOf({{"2022-02-05 10:00:00.000\xff\x80", distinctFrame(1)},
                                         {"2022-02-05 10:00:01.000", distinctFrame(2)},
                                         {"2022-02-05 10:00:02.000\xc3", distinctFrame(3)}}));
    std::string exported[2];
    int i = 0;
    for (Engine* engine : std::initializer_list<Engine*>{&postgres, &sqlite}) {
        const std::string db = engine->freshLocation();
        const CliRun import = runCli({"archive", "import", "--db", q(db), q(capture)});
        ASSERT_EQ(import.exitCode, 0) << import.err;
        for (const char* type : {"1", "2"}) {
            const CliRun run = runCli({"archive", "export", "--db", q(db), "--type", type});
            ASSERT_EQ(run.exitCode, 0) << run.err;
            exported[i] += run.out;
        }
        ++i;
    }
    EXPECT_FALSE(exported[0].empty());
    EXPECT_EQ(exported[0], exported[1]);
}

TEST(PostgresExport, anExportStoppedEarlyLeavesTheArchiveReadyForTheNext) {
    PostgresEngine engine;
    const auto archive = openOrFail(engine.freshLocation());
    ASSERT_TRUE(archive);
    std::vector<ArchiveFrame> frames;
    for (int i = 0; i < 9000; ++i)
        frames.push_back(
            heardFrame(synth::type1Frame(1644070000u + static_cast<std::uint32_t>(i), i),
                       timeOf(i % 3600), "here"));
    ASSERT_EQ(archive->add(frames).added, 9000);
    int seen = 0;
    std::string error;
    EXPECT_TRUE(archive->forEachFrame(
        1, kNoInstant, INT64_MAX, [&](const Archive::StoredFrame&) { return ++seen < 5; }, error));
    EXPECT_EQ(seen, 5);
    EXPECT_EQ(storedFrames(*archive, 1).size(), 9000u) << "every slice of the export comes";
    const ArchiveFrame more = heardFrame(distinctFrame(2), timeOf(1), "here");
    EXPECT_EQ(archive->add({&more, 1}).error, "");
}

// Readers create nothing: a database without an archive (empty, or holding another program's
// public.frame) is said to hold none, as a missing SQLite file is, and stays as it was.
TEST(PostgresReaders, createNothingInADatabaseWithoutAnArchive) {
    PostgresEngine engine;
    struct Case {
        const char* name;
        const char* before; // what the database holds
    };
    for (const Case c :
         {Case{"empty", ""}, Case{"another program's frame", "CREATE TABLE frame (x text)"}}) {
        const std::string db = engine.freshLocation();
        if (*c.before) ASSERT_TRUE(engine.execute(db, c.before)) << c.name;
        const auto objects = [&] {
            return queryValue(db, "SELECT count(*) FROM pg_class c JOIN pg_namespace n ON"
                                  " n.oid = c.relnamespace WHERE n.nspname NOT IN"
                                  " ('pg_catalog', 'information_schema', 'pg_toast')") +
                   "/" + queryValue(db, "SELECT count(*) FROM pg_namespace WHERE nspname = 'tq3'");
        };
        const std::string held = objects();
        struct Command {
            QStringList args;
            int exitCode;
        };
        for (const auto& command : std::vector<Command>{{{"archive", "export"}, 1},
                                                        {{"archive", "sources"}, 1},
                                                        {{"archive", "passes"}, 1},
                                                        {{"archive", "check"}, 3}}) {
            const CliRun run = runCli(command.args + QStringList{"--db", q(db)});
            const std::string name =
                std::string(c.name) + ": " + command.args.join(' ').toStdString();
            EXPECT_EQ(run.exitCode, command.exitCode) << name << run.err << run.out;
            EXPECT_NE((run.err + run.out).find("no TQ-3 archive in"), std::string::npos)
                << name << run.err << run.out;
            EXPECT_EQ(objects(), held) << name << ": a reader created something";
        }
        std::string error;
        EXPECT_FALSE(openArchive(db, error, ArchiveUse::read)) << c.name;
        EXPECT_EQ(objects(), held) << c.name;
    }
}
