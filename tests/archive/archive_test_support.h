#pragma once
// The two real archive engines for tests, inputs made by our generator, and tq3-cli runs.

#include <QProcess>
#include <QStringList>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <libpq-fe.h>
#include <sqlite3.h>
#include <unistd.h>

#include "archive/archive.h"
#include "samples/generator/frame_synth.h"
#include "tests/temp_dir.h"

namespace tq3::test {

using Bytes = std::vector<std::uint8_t>;

// Hands out fresh, empty archive locations of one engine.
class Engine {
public:
    virtual ~Engine() = default;
    virtual std::string name() const = 0;
    virtual std::string freshLocation() = 0;
    // The layout version a writer of this engine brings an archive to, as text.
    virtual std::string newestVersion() const = 0;
    // Runs SQL on the archive at location (to age a layout version, say); false on failure.
    virtual bool execute(const std::string& location, const std::string& sql) = 0;
    // The first column of each row the query gives, as text; empty on failure.
    virtual std::vector<std::string> texts(const std::string& location, const std::string& sql) = 0;
};

// SQLite files in a temporary directory.
class SqliteEngine : public Engine {
public:
    std::string name() const override { return "sqlite"; }
    std::string newestVersion() const override { return "3"; }
    std::string freshLocation() override {
        return m_dir.file("archive" + std::to_string(++m_count) + ".sqlite");
    }
    bool execute(const std::string& location, const std::string& sql) override {
        sqlite3* db = nullptr;
        bool ok = sqlite3_open(location.c_str(), &db) == SQLITE_OK;
        ok = ok && sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK;
        sqlite3_close(db);
        return ok;
    }
    std::vector<std::string> texts(const std::string& location, const std::string& sql) override {
        std::vector<std::string> out;
        sqlite3* db = nullptr;
        sqlite3_stmt* query = nullptr;
        if (sqlite3_open_v2(location.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK &&
            sqlite3_prepare_v2(db, sql.c_str(), -1, &query, nullptr) == SQLITE_OK)
            while (sqlite3_step(query) == SQLITE_ROW)
                out.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(query, 0)));
        sqlite3_finalize(query);
        sqlite3_close(db);
        return out;
    }

private:
    TempDir m_dir;
    int m_count = 0;
};

// The throwaway PostgreSQL server the test fixture started (its URL is in the file named by
// TQ3_POSTGRES_URL_FILE): one fresh database per location, dropped afterwards.
class PostgresEngine : public Engine {
public:
    PostgresEngine() {
        const char* file = std::getenv("TQ3_POSTGRES_URL_FILE");
        if (!file) throw std::runtime_error("TQ3_POSTGRES_URL_FILE is not set: no test server");
        std::ifstream in(file);
        std::getline(in, m_serverUrl);
        if (m_serverUrl.empty())
            throw std::runtime_error(std::string("no server URL in ") + file +
                                     ": the PostgreSQL test server did not start");
    }
    ~PostgresEngine() override {
        for (const auto& database : m_databases)
            run(m_serverUrl, "DROP DATABASE IF EXISTS " + database + " WITH (FORCE)");
    }
    std::string name() const override { return "postgres"; }
    std::string newestVersion() const override { return "4"; }
    std::string freshLocation() override {
        static int count = 0;
        const std::string database =
            "tq3_test_" + std::to_string(::getpid()) + "_" + std::to_string(++count);
        if (!run(m_serverUrl, "CREATE DATABASE " + database))
            throw std::runtime_error("cannot create a database on " + m_serverUrl);
        m_databases.push_back(database);
        return m_serverUrl.substr(0, m_serverUrl.rfind('/') + 1) + database;
    }
    // The archive's tables are found in its own schema (tq3), others in public.
    bool execute(const std::string& location, const std::string& sql) override {
        return run(location, "SET search_path = tq3, public; " + sql);
    }
    std::vector<std::string> texts(const std::string& location, const std::string& sql) override {
        std::vector<std::string> out;
        PGconn* db = PQconnectdb(location.c_str());
        if (PQstatus(db) == CONNECTION_OK) {
            PGresult* result = PQexec(db, sql.c_str());
            if (PQresultStatus(result) == PGRES_TUPLES_OK)
                for (int row = 0; row < PQntuples(result); ++row)
                    out.emplace_back(PQgetvalue(result, row, 0));
            PQclear(result);
        }
        PQfinish(db);
        return out;
    }
    const std::string& serverUrl() const { return m_serverUrl; }

    static bool run(const std::string& url, const std::string& sql) {
        PGconn* db = PQconnectdb(url.c_str());
        bool ok = PQstatus(db) == CONNECTION_OK;
        if (ok) {
            PGresult* result = PQexec(db, sql.c_str());
            ok = PQresultStatus(result) == PGRES_COMMAND_OK ||
                 PQresultStatus(result) == PGRES_TUPLES_OK;
            PQclear(result);
        }
        PQfinish(db);
        return ok;
    }

private:
    std::string m_serverUrl;
    std::vector<std::string> m_databases;
};

// A frame as a reader hands it on: heard at the time text the test gives, with its instant.
inline ArchiveFrame heardFrame(Bytes ax25, std::string rxText, std::string source) {
    const std::int64_t instant = instantMs(receivedTimeInstant(rxText));
    return {std::move(ax25), std::move(rxText), std::move(source), instant};
}
// The same as a reception for a feed or an uploader; it refers to the arguments.
inline Reception heardReception(const Bytes& ax25, const std::string& rxText,
                                const std::string& source,
                                ReceptionOrigin origin = ReceptionOrigin::importedFile) {
    return {ax25, receivedTimeInstant(rxText), rxText, source, origin};
}

inline std::unique_ptr<Archive> openOrFail(const std::string& location) {
    std::string error;
    auto archive = openArchive(location, error);
    EXPECT_TRUE(archive) << error;
    return archive;
}

// What a tq3-cli run left.
struct CliRun {
    int exitCode = -1;
    bool crashed = false;
    std::string out, err;
};

inline CliRun runCli(const QStringList& args, int timeoutMs = 120'000) {
    QProcess cli;
    cli.start(TQ3_CLI_PATH, args);
    CliRun run;
    if (!cli.waitForStarted() || !cli.waitForFinished(timeoutMs)) {
        cli.kill();
        cli.waitForFinished();
        run.err = "tq3-cli did not finish";
        return run;
    }
    run.exitCode = cli.exitCode();
    run.crashed = cli.exitStatus() == QProcess::CrashExit;
    run.out = cli.readAllStandardOutput().toStdString();
    run.err = cli.readAllStandardError().toStdString();
    return run;
}

inline QString q(const std::string& text) {
    return QString::fromStdString(text);
}

// Bytes of the daily capture files a live session wrote in dir: each arrival adds a block.
inline std::uintmax_t capturedBytes(const TempDir& dir) {
    std::uintmax_t total = 0;
    std::error_code ignored;
    for (const auto& entry : std::filesystem::directory_iterator(dir.path(), ignored))
        if (entry.path().string().ends_with("_tq3.kss")) total += entry.file_size(ignored);
    return total;
}

// A SatNOGS export line: time, "|", the frame in hexadecimal.
inline std::string satnogsLine(const std::string& time, const Bytes& frame) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    std::string line = time + "|";
    for (const std::uint8_t b : frame) {
        line += kDigits[b >> 4];
        line += kDigits[b & 15];
    }
    return line + "\r\n";
}

// A capture: each frame behind a text timestamp of its time (none for an empty time).
inline Bytes captureOf(const std::vector<std::pair<std::string, Bytes>>& frames) {
    Bytes out;
    for (const auto& [time, frame] : frames) {
        if (!time.empty()) {
            const std::string text = time + " UTC";
            out.push_back(0xC0);
            out.push_back(0x09);
            out.insert(out.end(), text.begin(), text.end());
            out.push_back(0xC0);
        }
        const Bytes kiss = synth::kissFrame(frame);
        out.insert(out.end(), kiss.begin(), kiss.end());
    }
    return out;
}

// Every archived frame of both types, in reception order.
inline std::vector<Archive::StoredFrame> storedFrames(Archive& archive, int frameType) {
    std::vector<Archive::StoredFrame> frames;
    std::string error;
    EXPECT_TRUE(archive.forEachFrame(
        frameType, kNoInstant, INT64_MAX,
        [&](const Archive::StoredFrame& frame) {
            frames.push_back(frame);
            return true;
        },
        error))
        << error;
    return frames;
}

} // namespace tq3::test

// The behaviours every engine shares run once per engine: each test program instantiates it.
// The parameter names the engine: "sqlite" or "postgres".
class ArchiveEngine : public ::testing::TestWithParam<std::string> {
protected:
    void SetUp() override {
        if (GetParam() == "sqlite")
            engine = std::make_unique<tq3::test::SqliteEngine>();
        else
            engine = std::make_unique<tq3::test::PostgresEngine>();
    }
    std::unique_ptr<tq3::test::Engine> engine;
    tq3::test::TempDir dir;
};
