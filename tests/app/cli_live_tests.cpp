#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <csignal>
#include <cstdio>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "samples/generator/frame_synth.h"
#include "sources/live_capture.h"
#include "sources/utc_clock.h"
#include "tests/kiss_server.h"
#include "tests/limit_frames.h"
#include "tests/notify_socket.h"
#include "tests/pseudo_terminal.h"
#include "tests/qt_wait.h"
#include "tests/temp_dir.h"

using namespace tq3;
using test::KissServer;
using test::PseudoTerminal;
using test::TempDir;
using test::waitUntil;

namespace {
using Bytes = std::vector<std::uint8_t>;
using synth::kissFrame;

std::size_t countLines(const std::string& text) {
    return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
}

std::uintmax_t capturedBytes(const TempDir& dir) {
    std::uintmax_t total = 0;
    for (const auto& entry : std::filesystem::directory_iterator(dir.path()))
        if (entry.path().string().ends_with("_tq3.kss")) total += entry.file_size();
    return total;
}

void startCli(QProcess& cli, const QStringList& args) {
    cli.setProcessChannelMode(QProcess::SeparateChannels);
    cli.start(TQ3_CLI_PATH, args);
    ASSERT_TRUE(cli.waitForStarted());
}

// Sends each arrival, waiting until its capture block is written (so each is an arrival of its
// own), then closes the connection and waits for the session to end.
void sendArrivalsAndClose(KissServer& server, const QProcess& cli, const TempDir& dir,
                          const std::vector<Bytes>& arrivals) {
    std::uintmax_t sent = 0;
    for (const Bytes& arrival : arrivals) {
        server.send(arrival);
        sent += 30u + arrival.size();
        ASSERT_TRUE(waitUntil([&] { return capturedBytes(dir) == sent; }));
    }
    server.closeClient();
    ASSERT_TRUE(waitUntil([&] { return cli.state() == QProcess::NotRunning; }, 10000));
}

// A quiet live session from server, capturing into dir, the type-1 and type-2 records each to
// a file of their own.
void startQuietLive(QProcess& cli, const KissServer& server, const TempDir& dir,
                    const std::string& type1, const std::string& type2) {
    startCli(cli, {"--live", QString("127.0.0.1:%1").arg(server.port()), "--capture-dir",
                   QString::fromStdString(dir.path().string()), "-q", "-o",
                   QString::fromStdString(type1), QString::fromStdString("--type2-out=" + type2)});
}
} // namespace

TEST(CliLive, endsWhenTheServerClosesAndWritesTheCsv) {
    TempDir dir;
    KissServer server;
    QProcess cli;
    const QString out = QString::fromStdString(dir.file("live.csv"));
    startCli(cli, {"--live", QString("127.0.0.1:%1").arg(server.port()), "--capture-dir",
                   QString::fromStdString(dir.path().string()), "-o", out, "-v"});
    ASSERT_TRUE(server.accept());
    Bytes burst;
    for (int i = 0; i < 3; ++i) {
        const Bytes f = kissFrame(synth::type1Frame(1644064400 + i, i));
        burst.insert(burst.end(), f.begin(), f.end());
    }
    const Bytes t2 = kissFrame(synth::type2Frame(1, 1));
    burst.insert(burst.end(), t2.begin(), t2.end());
    server.send(burst);
    ASSERT_TRUE(waitUntil([&] { return capturedBytes(dir) == 30u + burst.size(); }));
    server.closeClient();
    ASSERT_TRUE(waitUntil([&] { return cli.state() == QProcess::NotRunning; }, 10000));
    EXPECT_EQ(cli.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(cli.exitCode(), 0);
    EXPECT_EQ(countLines(TempDir::read(out.toStdString())), 1u + 3u);
    const QString err = QString::fromLocal8Bit(cli.readAllStandardError());
    // Capture reports only with -v.
    EXPECT_TRUE(err.contains("bytes has been added to")) << err.toStdString();
}

// The live CSV lines are those a batch export of the session's capture gives: the same records,
// in the same order, with the same header; only the time reads without the capture's " UTC".
TEST(CliLive, theLiveCsvHoldsWhatABatchExportOfItsCaptureHolds) {
    TempDir dir;
    KissServer server;
    QProcess cli;
    startQuietLive(cli, server, dir, dir.file("live1.csv"), dir.file("live2.csv"));
    ASSERT_TRUE(server.accept());
    std::vector<Bytes> arrivals(6);
    for (int arrival = 0; arrival < 6; ++arrival) {
        for (int i = 0; i <= arrival % 3; ++i) {
            const int n = arrival * 3 + i;
            const Bytes f = kissFrame(n % 4 == 3 ? synth::type2Frame(1644064400 + n, n)
                                                 : synth::type1Frame(0xC0DB0000 + n, n));
            arrivals[static_cast<std::size_t>(arrival)].insert(
                arrivals[static_cast<std::size_t>(arrival)].end(), f.begin(), f.end());
        }
    }
    ASSERT_NO_FATAL_FAILURE(sendArrivalsAndClose(server, cli, dir, arrivals));
    ASSERT_EQ(cli.exitCode(), 0);

    QStringList args = {"-q", "-o", QString::fromStdString(dir.file("batch1.csv")), "--type2-out",
                        QString::fromStdString(dir.file("batch2.csv"))};
    for (const auto& entry : std::filesystem::directory_iterator(dir.path()))
        if (entry.path().string().ends_with("_tq3.kss"))
            args << QString::fromStdString(entry.path().string());
    ASSERT_EQ(args.size(), 6) << "one day's capture";
    QProcess batch;
    startCli(batch, args);
    ASSERT_TRUE(batch.waitForFinished(10000));
    ASSERT_EQ(batch.exitCode(), 0);
    const auto withoutUtc = [](std::string csv) {
        for (std::size_t at; (at = csv.find(" UTC;")) != std::string::npos;)
            csv.erase(at, 4);
        return csv;
    };
    for (const auto& [live, exported] :
         {std::pair{dir.file("live1.csv"), dir.file("batch1.csv")},
          std::pair{dir.file("live2.csv"), dir.file("batch2.csv")}}) {
        SCOPED_TRACE(live);
        const std::string text = TempDir::read(live);
        EXPECT_EQ(text, withoutUtc(TempDir::read(exported)));
        EXPECT_GT(countLines(text), 1u);
    }
}

TEST(CliLive, connectionThatCannotBeMadeExitsOne) {
    TempDir dir;
    KissServer server;
    const quint16 port = server.port();
    server.stopListening();
    QProcess cli;
    startCli(cli, {"--live", QString("127.0.0.1:%1").arg(port), "--capture-dir",
                   QString::fromStdString(dir.path().string())});
    ASSERT_TRUE(cli.waitForFinished(10000));
    EXPECT_EQ(cli.exitCode(), 1);
    EXPECT_EQ(QString::fromLocal8Bit(cli.readAllStandardError()),
              QString("tq3-cli: 127.0.0.1:%1: Connection refused\n").arg(port));
    EXPECT_TRUE(cli.readAllStandardOutput().isEmpty());
}

TEST(CliLive, reconnectsAfterTheServerRestartsAndEndsOnSigterm) {
    TempDir dir;
    auto server = std::make_unique<KissServer>();
    const quint16 port = server->port();
    QProcess cli;
    startCli(cli, {"--live", QString("127.0.0.1:%1").arg(port), "--reconnect", "--capture-dir",
                   QString::fromStdString(dir.path().string()), "-o", "-"});
    ASSERT_TRUE(server->accept());
    const Bytes first = kissFrame(synth::type1Frame(1644064400, 1));
    server->send(first);
    ASSERT_TRUE(waitUntil([&] { return capturedBytes(dir) == 30u + first.size(); }));
    server->closeClient();
    server.reset();                              // the server goes away ...
    server = std::make_unique<KissServer>(port); // ... and comes back on the same port
    ASSERT_TRUE(server->accept(10000));
    server->send(first);
    ASSERT_TRUE(waitUntil([&] { return capturedBytes(dir) == 2 * (30u + first.size()); }));
    EXPECT_EQ(cli.state(), QProcess::Running);
    cli.terminate(); // SIGTERM
    ASSERT_TRUE(waitUntil([&] { return cli.state() == QProcess::NotRunning; }, 10000));
    EXPECT_EQ(cli.exitCode(), 0);
    const std::string csv = cli.readAllStandardOutput().toStdString();
    EXPECT_EQ(countLines(csv), 1u + 2u);
    EXPECT_TRUE(QString::fromLocal8Bit(cli.readAllStandardError()).contains("reconnecting in 1 s"));
}

TEST(CliLive, recordsReachTheFileAtEachArrivalAndSurviveAKill) {
    TempDir dir;
    KissServer server;
    QProcess cli;
    const std::string out = dir.file("live.csv");
    startCli(cli, {"--live", QString("127.0.0.1:%1").arg(server.port()), "--capture-dir",
                   QString::fromStdString(dir.path().string()), "-o", QString::fromStdString(out)});
    ASSERT_TRUE(server.accept());
    for (int arrival = 1; arrival <= 3; ++arrival) {
        server.send(kissFrame(synth::type1Frame(1644064400 + arrival, arrival)));
        // Each arrival's record is in the file while the session goes on.
        ASSERT_TRUE(waitUntil([&] {
            return countLines(TempDir::read(out)) == 1u + static_cast<std::size_t>(arrival);
        })) << arrival;
    }
    cli.kill(); // SIGKILL: nothing more is written
    ASSERT_TRUE(cli.waitForFinished(10000));
    EXPECT_EQ(countLines(TempDir::read(out)), 1u + 3u);
    const QString err = QString::fromLocal8Bit(cli.readAllStandardError());
    EXPECT_FALSE(err.contains("dropped")) << err.toStdString();

    // A new session goes on at the end of the same CSV, without a second header.
    KissServer again;
    QProcess second;
    startCli(second,
             {"--live", QString("127.0.0.1:%1").arg(again.port()), "--capture-dir",
              QString::fromStdString(dir.path().string()), "-o", QString::fromStdString(out)});
    ASSERT_TRUE(again.accept());
    again.send(kissFrame(synth::type1Frame(1644064500, 9)));
    ASSERT_TRUE(waitUntil([&] { return countLines(TempDir::read(out)) == 5u; }));
    again.closeClient();
    ASSERT_TRUE(second.waitForFinished(10000));
    EXPECT_EQ(second.exitCode(), 0);
    const std::string csv = TempDir::read(out);
    EXPECT_EQ(csv.rfind("time;", 0), 0u);
    EXPECT_EQ(csv.find("\ntime;"), std::string::npos);
}

TEST(CliLive, failedCaptureAppendsAreCountedAndExitOne) {
    TempDir dir;
    KissServer server;
    QProcess cli;
    // The day's capture file cannot be written: a directory stands at its name.
    const std::string today = SystemUtcClock().utcClockText();
    std::filesystem::create_directory(dailyCapturePath(dir.path().string(), today));
    startCli(cli, {"--live", QString("127.0.0.1:%1").arg(server.port()), "--capture-dir",
                   QString::fromStdString(dir.path().string()), "-o", "-"});
    ASSERT_TRUE(server.accept());
    server.send(kissFrame(synth::type1Frame(1644064401, 1)));
    ASSERT_TRUE(waitUntil([&] { return cli.bytesAvailable() > 0; }));
    server.send(kissFrame(synth::type1Frame(1644064402, 2)));
    ASSERT_TRUE(waitUntil([&] { return countLines(cli.peek(1 << 20).toStdString()) >= 3u; }));
    server.closeClient();
    ASSERT_TRUE(cli.waitForFinished(10000));
    EXPECT_EQ(cli.exitCode(), 1);
    const QString err = QString::fromLocal8Bit(cli.readAllStandardError());
    EXPECT_TRUE(err.contains("tq3-cli: 2 capture appends failed: their frames are missing from "
                             "the capture files\n"))
        << err.toStdString();
    // The failure is said once, naming the file, not once per arrival.
    const QString path = QString::fromStdString(dailyCapturePath(dir.path().string(), today));
    EXPECT_EQ(err.count(path), 1) << err.toStdString();
    EXPECT_TRUE(err.contains("tq3-cli: " + path + ": Is a directory; ")) << err.toStdString();
}

TEST(CliLive, logsBothFrameTypesQuietlyAndEndsWithASummary) {
    TempDir dir;
    KissServer server;
    QProcess cli;
    const std::string type1 = dir.file("t1.csv");
    const std::string type2 = dir.file("t2.csv");
    startQuietLive(cli, server, dir, type1, type2);
    ASSERT_TRUE(server.accept());
    Bytes burst;
    for (int i = 0; i < 3; ++i) {
        const Bytes f = kissFrame(synth::type1Frame(1644064400 + i, i));
        burst.insert(burst.end(), f.begin(), f.end());
    }
    for (int i = 0; i < 2; ++i) {
        const Bytes f = kissFrame(synth::type2Frame(1644064400 + i, i));
        burst.insert(burst.end(), f.begin(), f.end());
    }
    server.send(burst);
    ASSERT_TRUE(waitUntil([&] { return capturedBytes(dir) == 30u + burst.size(); }));
    server.closeClient();
    ASSERT_TRUE(waitUntil([&] { return cli.state() == QProcess::NotRunning; }, 10000));
    EXPECT_EQ(cli.exitCode(), 0);
    EXPECT_EQ(countLines(TempDir::read(type1)), 1u + 3u);
    EXPECT_EQ(countLines(TempDir::read(type2)), 1u + 2u);
    EXPECT_TRUE(cli.readAllStandardOutput().isEmpty());
    // No frame lines and no capture reports: the connection, its end and the summary.
    const QString endpoint = QString("127.0.0.1:%1").arg(server.port());
    const QStringList err =
        QString::fromLocal8Bit(cli.readAllStandardError()).split('\n', Qt::SkipEmptyParts);
    ASSERT_EQ(err.size(), 3) << err.join('\n').toStdString();
    EXPECT_EQ(err[0], "tq3-cli: connected to " + endpoint);
    EXPECT_TRUE(err[1].startsWith("tq3-cli: " + endpoint + ": ")) << err[1].toStdString();
    EXPECT_EQ(err[2],
              "tq3-cli: " + endpoint + ": 1 connection, 5 frames, 3 type-1 and 2 type-2 records");
}

// A serial TNC on a pseudo terminal: frames split across writes and joined in one write are
// each captured, decoded and exported once; the device pulled and plugged in again is
// reopened under its name; a stop signal ends the session.
TEST(CliSerial, framesSplitOrJoinedAndAReconnectAfterTheDeviceReturns) {
    TempDir dir;
    PseudoTerminal tnc(dir.file("ttyTNC"));
    ASSERT_TRUE(tnc.isOpen());
    QProcess cli;
    const QString out = QString::fromStdString(dir.file("serial.csv"));
    const QString device = QString::fromStdString(tnc.path());
    startCli(cli, {"--live", device, "--baud", "19200", "--reconnect", "--capture-dir",
                   QString::fromStdString(dir.path().string()), "-o", out});
    QString err;
    // Waits until stderr has said text the times given.
    const auto said = [&](const QString& text, int times = 1) {
        return waitUntil(
            [&] {
                err += QString::fromLocal8Bit(cli.readAllStandardError());
                return err.count(text) >= times;
            },
            10000);
    };
    ASSERT_TRUE(said("tq3-cli: connected to " + device)) << err.toStdString();
    // Bytes a terminal would take as control characters (CR, XON, XOFF, ^C) pass unchanged.
    const Bytes a = kissFrame(synth::type1Frame(0x0D11130D, 1));
    const Bytes b = kissFrame(synth::type1Frame(1644064401, 2));
    ASSERT_TRUE(tnc.send(Bytes(a.begin(), a.begin() + 7)));
    waitUntil([] { return false; }, 200); // the rest comes in a later read
    EXPECT_EQ(capturedBytes(dir), 0u);
    ASSERT_TRUE(tnc.send(Bytes(a.begin() + 7, a.end())));
    ASSERT_TRUE(waitUntil([&] { return capturedBytes(dir) == 30u + a.size(); }));
    Bytes joined = b;
    joined.insert(joined.end(), a.begin(), a.end());
    ASSERT_TRUE(tnc.send(joined));
    // A capture block (30-byte header) per arrival that completed frames.
    const std::uintmax_t threeFrames = 2 * 30u + 2 * a.size() + b.size();
    ASSERT_TRUE(waitUntil([&] { return capturedBytes(dir) == threeFrames; }));

    tnc.unplug(); // the adapter is pulled ...
    ASSERT_TRUE(said("reconnecting in 1 s")) << err.toStdString();
    tnc.plugIn(); // ... and comes back under the same name
    ASSERT_TRUE(said("tq3-cli: connected to " + device, 2)) << err.toStdString();
    EXPECT_TRUE(err.contains(device + ": the device hung up; reconnecting in 1 s"));
    ASSERT_TRUE(tnc.send(b));
    ASSERT_TRUE(waitUntil([&] { return capturedBytes(dir) == threeFrames + 30u + b.size(); }));
    EXPECT_EQ(cli.state(), QProcess::Running);
    cli.terminate();
    ASSERT_TRUE(waitUntil([&] { return cli.state() == QProcess::NotRunning; }, 10000));
    EXPECT_EQ(cli.exitCode(), 0);
    EXPECT_EQ(countLines(TempDir::read(out.toStdString())), 1u + 4u);
}

TEST(CliSerial, aMissingDeviceExitsOneAndBaudNeedsADevice) {
    TempDir dir;
    QProcess cli;
    const QString missing = QString::fromStdString(dir.file("ttyNone"));
    startCli(cli,
             {"--live", missing, "--capture-dir", QString::fromStdString(dir.path().string())});
    ASSERT_TRUE(cli.waitForFinished(10000));
    EXPECT_EQ(cli.exitCode(), 1);
    EXPECT_EQ(QString::fromLocal8Bit(cli.readAllStandardError()),
              "tq3-cli: " + missing + ": No such file or directory\n");

    QProcess tcpWithBaud;
    startCli(tcpWithBaud, {"--live", "127.0.0.1:8001", "--baud", "9600"});
    ASSERT_TRUE(tcpWithBaud.waitForFinished(10000));
    EXPECT_EQ(tcpWithBaud.exitCode(), 2);
    EXPECT_TRUE(QString::fromLocal8Bit(tcpWithBaud.readAllStandardError())
                    .contains("--baud goes with a serial device"));
}

// Two sessions on one serial TNC: the second is refused, naming the first's process, even
// when it would reconnect; a speed with leading zeros is the speed.
TEST(CliSerial, aSecondSessionOnTheDeviceIsRefusedNamingTheFirst) {
    TempDir dir;
    PseudoTerminal tnc(dir.file("ttyTNC"));
    ASSERT_TRUE(tnc.isOpen());
    const QString device = QString::fromStdString(tnc.path());
    const QString captures = QString::fromStdString(dir.path().string());
    QProcess first;
    startCli(first, {"--live", device, "--baud", "009600", "--capture-dir", captures});
    QString err;
    ASSERT_TRUE(waitUntil(
        [&] {
            err += QString::fromLocal8Bit(first.readAllStandardError());
            return err.contains("connected to " + device);
        },
        10000))
        << err.toStdString();
    QProcess second;
    startCli(second, {"--live", device, "--reconnect", "--capture-dir", captures});
    ASSERT_TRUE(second.waitForFinished(10000));
    EXPECT_EQ(second.exitCode(), 1);
    EXPECT_EQ(QString::fromLocal8Bit(second.readAllStandardError()),
              "tq3-cli: " + device + ": in use by another program (process " +
                  QString::number(first.processId()) + "); a serial TNC has one reader\n");
    EXPECT_EQ(first.state(), QProcess::Running);
    first.terminate();
    ASSERT_TRUE(first.waitForFinished(10000));
    EXPECT_EQ(first.exitCode(), 0);
}

// A real KISS TNC on a pseudo terminal: Dire Wolf demodulates the audio of telemetry frames
// sent at 1200 baud AFSK and hands them to tq3-cli over its pseudo terminal. Dire Wolf names
// its terminal /tmp/kisstnc. When it ends, the terminal hangs up and the session ends.
TEST(CliSerial, framesFromADireWolfTncOnAPseudoTerminal) {
    TempDir dir;
    const std::string config = dir.write(
        "dw.conf", std::string("ADEVICE stdin null\nCHANNEL 0\nMYCALL N0CALL\nMODEM 1200\n"
                               "KISSPORT 0\nAGWPORT 0\n"));
    // Each frame's audio, made from its monitor text. The text has room for little more than
    // 200 characters, so the telemetry bytes are made printable (they stay a type-1 frame
    // of 152 bytes) and only the type byte is written as <0x01>.
    constexpr int kFrames = 3;
    QByteArray audio(44100 / 2 * 2, '\0'); // half a second of silence first
    std::vector<std::string> infoHex;
    for (int i = 0; i < kFrames; ++i) {
        Bytes info = synth::type1Frame(1644064400 + i, i);
        info.erase(info.begin(), info.begin() + 16); // after addresses, control and PID
        std::string text = "TQ3-1>CQ:<0x01>";
        for (std::size_t n = 1; n < info.size(); ++n) {
            std::uint8_t& b = info[n];
            if (b < 0x20 || b > 0x7e || b == '<') b = static_cast<std::uint8_t>('A' + b % 26);
            text += static_cast<char>(b);
        }
        std::string hex;
        for (const std::uint8_t b : info) {
            char digits[3];
            std::snprintf(digits, sizeof digits, "%02X", b);
            hex += digits;
        }
        infoHex.push_back(hex);
        const std::string name = "frame" + std::to_string(i);
        dir.write(name + ".txt", text);
        QProcess gen;
        gen.start("gen_packets", {"-o", QString::fromStdString(dir.file(name + ".wav")),
                                  QString::fromStdString(dir.file(name + ".txt"))});
        ASSERT_TRUE(gen.waitForFinished(10000)) << "gen_packets (Debian direwolf) cannot run";
        ASSERT_EQ(gen.exitCode(), 0);
        const std::string wav = TempDir::read(dir.file(name + ".wav"));
        ASSERT_GT(wav.size(), 44u);
        audio += QByteArray(wav.data() + 44, static_cast<qsizetype>(wav.size() - 44));
        audio += QByteArray(44100 / 4 * 2, '\0');
    }
    audio += QByteArray(44100 * 2, '\0');

    QProcess direwolf;
    direwolf.setProcessChannelMode(QProcess::MergedChannels);
    direwolf.start("direwolf",
                   {"-c", QString::fromStdString(config), "-p", "-t", "0", "-r", "44100", "-"});
    ASSERT_TRUE(direwolf.waitForStarted()) << "direwolf (Debian direwolf) cannot start";
    QString said;
    ASSERT_TRUE(waitUntil(
        [&] {
            said += QString::fromLocal8Bit(direwolf.readAll());
            return said.contains("Created symlink /tmp/kisstnc");
        },
        10000))
        << said.toStdString();

    QProcess cli;
    const QString out = QString::fromStdString(dir.file("tnc.csv"));
    startCli(cli, {"--live", "/tmp/kisstnc", "--capture-dir",
                   QString::fromStdString(dir.path().string()), "-o", out});
    QString err;
    ASSERT_TRUE(waitUntil(
        [&] {
            err += QString::fromLocal8Bit(cli.readAllStandardError());
            return err.contains("tq3-cli: connected to /tmp/kisstnc");
        },
        10000))
        << err.toStdString();
    direwolf.write(audio);
    ASSERT_TRUE(waitUntil(
        [&] { return countLines(TempDir::read(out.toStdString())) == 1u + kFrames; }, 20000))
        << (said + direwolf.readAll()).toStdString() << err.toStdString()
        << cli.readAllStandardError().toStdString();
    direwolf.terminate(); // the TNC goes away: its terminal hangs up
    ASSERT_TRUE(direwolf.waitForFinished(10000));
    ASSERT_TRUE(waitUntil([&] { return cli.state() == QProcess::NotRunning; }, 10000));
    EXPECT_EQ(cli.exitCode(), 0);
    err += QString::fromLocal8Bit(cli.readAllStandardError());
    EXPECT_TRUE(err.contains("/tmp/kisstnc: the device hung up")) << err.toStdString();
    EXPECT_EQ(countLines(TempDir::read(out.toStdString())), 1u + kFrames);
    EXPECT_GT(capturedBytes(dir), kFrames * 152u);
    for (const std::string& hex : infoHex) // each frame's information bytes, as sent
        EXPECT_EQ(err.count(QString::fromStdString(hex)), 1) << hex;
}

TEST(CliLive, aRecordEnteringRedIsOneAlarmLineOnStderrEvenWhenQuiet) {
    TempDir dir;
    KissServer server;
    // Line 3 is malformed: said with its number, and the rest of the file holds.
    const std::string limits = dir.write("limits.ini", std::string("[Temperature 1]\n"
                                                                   "red_high = 60\n"
                                                                   "yellow_high = hot\n"));
    QProcess cli;
    startCli(cli, {"--live", QString("127.0.0.1:%1").arg(server.port()), "--capture-dir",
                   QString::fromStdString(dir.path().string()), "-q", "--limits",
                   QString::fromStdString(limits), "-o", QString::fromStdString(dir.file("o"))});
    ASSERT_TRUE(server.accept());
    // Battery: red, red, yellow, red again; Temperature 1: red in the last two frames.
    const std::vector<Bytes> arrivals{
        kissFrame(test::thresholdsFrame(7000, 7400)), kissFrame(test::batteryFrame(6900)),
        kissFrame(test::batteryFrame(6800)), kissFrame(test::batteryFrame(7200, 61)),
        kissFrame(test::batteryFrame(6950, 62))};
    ASSERT_NO_FATAL_FAILURE(sendArrivalsAndClose(server, cli, dir, arrivals));
    EXPECT_EQ(cli.exitCode(), 0);
    const QStringList lines = QString::fromLocal8Bit(cli.readAllStandardError()).split('\n');
    QStringList alarms;
    for (const QString& line : lines)
        if (line.startsWith("ALARM ")) alarms << line.section(' ', 3); // without the time
    EXPECT_EQ(alarms.join('\n').toStdString(),
              "Battery Voltage 6900 mV below Battery Crit Volt 7000 mV\n"
              "Temperature 1 61 C above red high 60 C\n"
              "Battery Voltage 6950 mV below Battery Crit Volt 7000 mV");
    EXPECT_TRUE(lines.contains(
        QString::fromStdString("tq3-cli: " + limits +
                               " line 3: yellow_high \"hot\" is no number (digits with a \".\" "
                               "for decimals)")))
        << lines.join('\n').toStdString();
    EXPECT_FALSE(lines.join('\n').contains("bytes has been added")); // -q
}

// The station's ON_ALARM program runs once as the battery falls under the satellite's
// critical threshold and once as it recovers, not for each record; each run is logged.
TEST(CliLive, theAlarmCommandRunsOnTheBatteryCrossingItsThresholdAndOnRecovery) {
    TempDir dir;
    KissServer server;
    const std::string program = dir.file("alarm");
    dir.write("alarm", std::string("#!/bin/sh\necho \"$TQ3_CHANNEL|$TQ3_LEVEL|$TQ3_VALUE|$TQ3_UNIT|"
                                   "$TQ3_LIMIT|$TQ3_ORIGIN|$TQ3_SOURCE|$TQ3_TIME\" >>\"$0.txt\"\n"
                                   "echo told the operator\n"));
    ::chmod(program.c_str(), 0755);
    const std::string limits = dir.write("limits.ini", std::string());
    const std::string conf = dir.write(
        "station.conf", "LIMITS=" + limits + "\nON_ALARM=" + program + "\nON_ALARM_TIMEOUT=20\n");
    QProcess cli;
    startCli(cli, {"--config", QString::fromStdString(conf), "--live",
                   QString("127.0.0.1:%1").arg(server.port()), "--capture-dir",
                   QString::fromStdString(dir.path().string()), "-q"});
    ASSERT_TRUE(server.accept());
    const std::vector<Bytes> arrivals{
        kissFrame(test::batteryFrame(6900)), // no thresholds yet: not judged
        kissFrame(test::thresholdsFrame(7000, 7400)), kissFrame(test::batteryFrame(6900)),
        kissFrame(test::batteryFrame(6800)),          kissFrame(test::batteryFrame(6850)),
        kissFrame(test::batteryFrame(7600)),          kissFrame(test::batteryFrame(7700))};
    ASSERT_NO_FATAL_FAILURE(sendArrivalsAndClose(server, cli, dir, arrivals));
    EXPECT_EQ(cli.exitCode(), 0);
    const QString err = QString::fromLocal8Bit(cli.readAllStandardError());
    const QString source = QString("127.0.0.1:%1").arg(server.port());
    const QStringList runs = QString::fromStdString(TempDir::read(program + ".txt")).split('\n');
    ASSERT_EQ(runs.size(), 3) << err.toStdString(); // two runs and the end of the last line
    const QRegularExpression time(R"(\|\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z$)");
    EXPECT_EQ(runs[0].section('|', 0, 6), "Battery Voltage|red|6900|mV|7000|satellite|" + source);
    EXPECT_TRUE(time.match(runs[0]).hasMatch()) << runs[0].toStdString();
    EXPECT_EQ(runs[1].section('|', 0, 6), "Battery Voltage|ok|7600|mV||satellite|" + source);
    EXPECT_TRUE(time.match(runs[1]).hasMatch()) << runs[1].toStdString();
    const QString head = QString::fromStdString("tq3-cli: alarm command " + program);
    EXPECT_EQ(err.count(head + " (Battery Voltage red): exit status 0\n  | told the operator\n"), 1)
        << err.toStdString();
    EXPECT_EQ(err.count(head + " (Battery Voltage ok): exit status 0\n  | told the operator\n"), 1)
        << err.toStdString();
}

// The service's command line names nothing but its configuration: the link (a KISS server or
// a serial TNC), the capture folder and the archive all come from the file.
TEST(CliLive, aStationConfigurationAloneNamesTheLinkTheCapturesAndTheArchive) {
    TempDir dir;
    KissServer server;
    PseudoTerminal tnc(dir.file("ttyTNC"));
    ASSERT_TRUE(tnc.isOpen());
    const std::string port = std::to_string(server.port());
    struct Case {
        std::string link, endpoint;
        bool serial;
    };
    for (const Case& c :
         {Case{"TCP_SERVER=127.0.0.1\nTCP_PORT=" + port, "127.0.0.1:" + port, false},
          Case{"SERIAL_PORT=" + tnc.path() + "\nSERIAL_BAUD=19200", tnc.path(), true}}) {
        TempDir station;
        const std::string conf = station.write(
            "station.conf", "# a station\n" + c.link + "\nCAPTURE_PATH=" + station.path().string() +
                                "\nARCHIVE=" + station.file("archive.sqlite") + "\n");
        QProcess cli;
        startCli(cli, {"--live", "--config", QString::fromStdString(conf), "-q"});
        if (!c.serial) {
            ASSERT_TRUE(server.accept());
        }
        QString err;
        ASSERT_TRUE(waitUntil([&] {
            err += QString::fromLocal8Bit(cli.readAllStandardError());
            return err.contains(QString::fromStdString("tq3-cli: connected to " + c.endpoint));
        })) << err.toStdString();
        const Bytes frame = kissFrame(synth::type1Frame(1644064400, 1));
        if (c.serial) {
            ASSERT_TRUE(tnc.send(frame));
        } else {
            server.send(frame);
        }
        EXPECT_TRUE(waitUntil([&] { return capturedBytes(station) == 30u + frame.size(); }))
            << c.endpoint;
        cli.terminate();
        ASSERT_TRUE(cli.waitForFinished(10000));
        EXPECT_TRUE(std::filesystem::exists(station.file("archive.sqlite"))) << c.endpoint;
        if (!c.serial) server.closeClient();
    }
}

namespace {
bool runsAsRoot() {
    return ::geteuid() == 0;
}

// Makes path the service user's own (as root; otherwise it is ours already).
void giveToServiceUser(const std::filesystem::path& path) {
    if (runsAsRoot()) {
        ASSERT_EQ(::chown(path.c_str(), 65534, 65534), 0) << path;
    }
}

// A test folder that the service user may pass through and read.
void openToServiceUser(const TempDir& dir) {
    std::filesystem::permissions(dir.path(), std::filesystem::perms(0755));
}

// The station as its service runs it: as root, the program runs as the unprivileged user a
// unit names (nobody here), with no supplementary groups.
std::pair<QString, QStringList> serviceCommand(const QStringList& args) {
    if (!runsAsRoot()) return {TQ3_CLI_PATH, args};
    return {"setpriv",
            QStringList{"--reuid=nobody", "--regid=nogroup", "--clear-groups", TQ3_CLI_PATH} +
                args};
}

// The station's own command line: the unit's ExecStart, with the program built here and its
// configuration (the link, the archive in the state folder) in place of /etc/tq3/station.conf.
// Captures go to the state folder as the service manager names it.
std::pair<QString, QStringList> stationCommand(const KissServer& server, const std::string& state) {
    QFile unit(TQ3_STATION_UNIT);
    EXPECT_TRUE(unit.open(QIODevice::ReadOnly)) << TQ3_STATION_UNIT;
    QStringList words;
    for (const QString& line : QString::fromUtf8(unit.readAll()).split('\n'))
        if (line.startsWith("ExecStart=")) words = line.mid(10).split(' ', Qt::SkipEmptyParts);
    EXPECT_GE(words.size(), 2) << "no ExecStart in " << TQ3_STATION_UNIT;
    if (words.isEmpty()) return {};
    EXPECT_EQ(words.takeFirst(), "/usr/bin/tq3-cli");
    const QString conf = QString::fromStdString(state + "/station.conf");
    QFile file(conf);
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(QString("TCP_SERVER=127.0.0.1\nTCP_PORT=%1\nTCP_RECONNECT=YES\nARCHIVE=%2\n")
                   .arg(server.port())
                   .arg(QString::fromStdString(state + "/archive.sqlite"))
                   .toUtf8());
    file.close();
    EXPECT_EQ(words.count("/etc/tq3/station.conf"), 1);
    words.replaceInStrings(QRegularExpression("^/etc/tq3/station.conf$"), conf);
    return serviceCommand(words);
}

// The environment of a service: nothing of the test's manager or journal, HOME its own.
QProcessEnvironment serviceEnvironment(const std::string& home) {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const char* name : {"NOTIFY_SOCKET", "WATCHDOG_USEC", "WATCHDOG_PID", "JOURNAL_STREAM",
                             "STATE_DIRECTORY", "XDG_DATA_HOME", "XDG_CONFIG_HOME"})
        env.remove(name);
    env.insert("HOME", QString::fromStdString(home));
    return env;
}

std::uintmax_t capturedBytesIn(const std::filesystem::path& folder) {
    std::uintmax_t total = 0;
    std::error_code missing;
    for (const auto& entry : std::filesystem::directory_iterator(folder, missing))
        if (entry.path().string().ends_with("_tq3.kss")) total += entry.file_size();
    return total;
}
} // namespace

// Under a service manager: READY=1 once the archive is open and the link up, STATUS= as the
// frames come, WATCHDOG=1 while the link's thread runs, STOPPING=1 at the end. Captures go to
// the state folder; no CSV reaches standard output.
TEST(CliService, tellsTheManagerReadyStatusAndWatchdogAsTheServiceUser) {
    TempDir dir;
    openToServiceUser(dir);
    const std::filesystem::path state = dir.path() / "state";
    std::filesystem::create_directory(state);
    ASSERT_NO_FATAL_FAILURE(giveToServiceUser(state));
    test::NotifySocket manager(dir.file("notify"));
    ASSERT_TRUE(manager.bound());
    KissServer server;
    QProcess cli;
    QProcessEnvironment env = serviceEnvironment(state.string());
    env.insert("STATE_DIRECTORY", QString::fromStdString(state.string()));
    env.insert("NOTIFY_SOCKET", QString::fromStdString(dir.file("notify")));
    env.insert("WATCHDOG_USEC", "400000");
    cli.setProcessEnvironment(env);
    const auto [program, args] = stationCommand(server, state.string());
    cli.start(program, args);
    ASSERT_TRUE(cli.waitForStarted());
    ASSERT_TRUE(server.accept());

    std::vector<std::string> said;
    // The first message that holds part, waiting for it as long as the manager would.
    const auto message = [&](const std::string& part) -> std::string {
        for (int waited = 0;; ++waited) {
            for (const std::string& text : said)
                if (text.find(part) != std::string::npos) return text;
            if (waited == 60) return {};
            if (std::string text = manager.receive(500); !text.empty()) said.push_back(text);
        }
    };
    const std::string endpoint = "127.0.0.1:" + std::to_string(server.port());
    EXPECT_EQ(message("READY=1"),
              "READY=1\nSTATUS=connected to " + endpoint + "; 0 frames archived; no frame yet");
    server.send(kissFrame(synth::type1Frame(1644064400, 1)));
    ASSERT_TRUE(waitUntil([&] { return capturedBytesIn(state / "captures") > 0; }));
    const std::string status = message("; 1 frame archived; last frame ");
    EXPECT_EQ(
        status.rfind("STATUS=connected to " + endpoint + "; 1 frame archived; last frame ", 0), 0u)
        << status;
    EXPECT_EQ(message("WATCHDOG=1"), "WATCHDOG=1");
    cli.terminate();
    ASSERT_TRUE(cli.waitForFinished(10000));
    EXPECT_EQ(cli.exitCode(), 0);
    EXPECT_EQ(message("STOPPING=1"), "STOPPING=1");
    EXPECT_TRUE(cli.readAllStandardOutput().isEmpty());
    const QString err = QString::fromLocal8Bit(cli.readAllStandardError());
    EXPECT_TRUE(err.endsWith(QString::fromStdString(
        "tq3-cli: " + endpoint + ": 1 connection, 1 frame, 1 type-1 and 0 type-2 records\n")))
        << err.toStdString();
    struct stat captures {};
    ASSERT_EQ(::stat((state / "captures").c_str(), &captures), 0);
    EXPECT_EQ(captures.st_uid, runsAsRoot() ? 65534u : ::geteuid());
}

// SIGHUP keeps the session: a capture renamed away (log rotation) is followed by a new file at
// its path with the next frame. Captures older than --keep-captures days go at the start.
TEST(CliService, hangupKeepsTheSessionAndTheNextFrameGoesToANewCapture) {
    TempDir dir;
    KissServer server;
    dir.write("2001-01-01_tq3.kss", std::string("\xC0\xC0"));
    dir.write("notes.txt", std::string("mine"));
    QProcess cli;
    const std::string out = dir.file("live.csv");
    startCli(cli, {"--live", QString("127.0.0.1:%1").arg(server.port()), "--capture-dir",
                   QString::fromStdString(dir.path().string()), "--keep-captures", "30", "-o",
                   QString::fromStdString(out)});
    ASSERT_TRUE(server.accept());
    const Bytes first = kissFrame(synth::type1Frame(1644064400, 1));
    server.send(first);
    ASSERT_TRUE(waitUntil([&] { return capturedBytes(dir) == 30u + first.size(); }));
    const std::string today =
        dailyCapturePath(dir.path().string(), SystemUtcClock().utcClockText());
    std::filesystem::rename(today, today + ".1");
    ASSERT_EQ(::kill(static_cast<pid_t>(cli.processId()), SIGHUP), 0);
    QString err;
    ASSERT_TRUE(waitUntil([&] {
        err += QString::fromLocal8Bit(cli.readAllStandardError());
        return err.contains("SIGHUP");
    })) << err.toStdString();
    const Bytes second = kissFrame(synth::type1Frame(1644064401, 2));
    server.send(second);
    ASSERT_TRUE(waitUntil([&] { return capturedBytes(dir) == 30u + second.size(); }));
    EXPECT_EQ(cli.state(), QProcess::Running);
    EXPECT_EQ(std::filesystem::file_size(today + ".1"), 30u + first.size());
    server.closeClient();
    ASSERT_TRUE(cli.waitForFinished(10000));
    EXPECT_EQ(cli.exitCode(), 0);
    EXPECT_EQ(countLines(TempDir::read(out)), 1u + 2u);
    err += QString::fromLocal8Bit(cli.readAllStandardError());
    EXPECT_TRUE(err.contains(QString::fromStdString(
        "tq3-cli: " + dir.path().string() + ": 1 capture file older than 30 days removed\n")))
        << err.toStdString();
    EXPECT_FALSE(std::filesystem::exists(dir.file("2001-01-01_tq3.kss")));
    EXPECT_TRUE(std::filesystem::exists(dir.file("notes.txt")));
}

// SIGHUP reads the configuration again: a setting the session started with is said to hold
// from the next start, a file that no longer reads leaves the session as it was; the session
// goes on either way.
TEST(CliService, hangupReadsTheConfigurationAgainAndSaysWhatWaitsForARestart) {
    struct Case {
        std::string added;     // the line the operator adds before SIGHUP
        std::string expected;  // what the session says of it
    };
    for (const Case& c :
         {Case{"CAPTURE_KEEP_DAYS=30",
               "tq3-cli: SIGHUP: --keep-captures changed; it holds when the session starts again"},
          Case{"ON_ALARM=/usr/local/bin/tq3-alarm-mail",
               "tq3-cli: SIGHUP: --on-alarm changed; it holds when the session starts again"},
          Case{"TCP_PORT=99999", "tq3-cli: SIGHUP: the configuration could not be taken; the "
                                 "session goes on as it started"}}) {
        TempDir dir;
        KissServer server;
        const std::string settings = "TCP_SERVER=127.0.0.1\nTCP_PORT=" +
                                     std::to_string(server.port()) +
                                     "\nCAPTURE_PATH=" + dir.path().string() + "\n";
        const std::string conf = dir.write("station.conf", settings);
        QProcess cli;
        startCli(cli, {"--live", "--config", QString::fromStdString(conf), "-q"});
        ASSERT_TRUE(server.accept());
        QString err;
        ASSERT_TRUE(waitUntil([&] {
            err += QString::fromLocal8Bit(cli.readAllStandardError());
            return err.contains("tq3-cli: connected to ");
        })) << err.toStdString();
        dir.write("station.conf", settings + c.added + "\n");
        ASSERT_EQ(::kill(static_cast<pid_t>(cli.processId()), SIGHUP), 0);
        EXPECT_TRUE(waitUntil([&] {
            err += QString::fromLocal8Bit(cli.readAllStandardError());
            return err.contains("tq3-cli: SIGHUP: configuration and limits read again");
        })) << err.toStdString();
        EXPECT_TRUE(err.contains(QString::fromStdString(c.expected))) << err.toStdString();
        const Bytes frame = kissFrame(synth::type1Frame(1644064400, 1));
        server.send(frame);
        EXPECT_TRUE(waitUntil([&] { return capturedBytes(dir) == 30u + frame.size(); }));
        EXPECT_EQ(cli.state(), QProcess::Running);
        cli.terminate();
        ASSERT_TRUE(cli.waitForFinished(10000));
        EXPECT_EQ(cli.exitCode(), 0);
    }
}

// What keeps a station from running is found before a frame is taken: one line naming the
// absolute path (the working folder is of no help in a service's log), exit 1, no connection.
// A stop before the first connection still ends with the summary, exit 0.
TEST(CliService, startupFaultsAreOneLineEachBeforeAnyConnection) {
    TempDir dir;
    openToServiceUser(dir);
    namespace fs = std::filesystem;
    // The service user may not write here: as root the program runs as nobody.
    fs::create_directory(dir.path() / "locked");
    fs::permissions(dir.path() / "locked", fs::perms(runsAsRoot() ? 0755 : 0555));
    fs::create_directory(dir.path() / "captures");
    ASSERT_NO_FATAL_FAILURE(giveToServiceUser(dir.path() / "captures"));
    const std::string tnc = dir.write("ttyTNC", std::string());
    fs::permissions(tnc, fs::perms(runsAsRoot() ? 0660 : 0));
    if (runsAsRoot()) { // root:dialout, as udev makes it
        ASSERT_EQ(::chown(tnc.c_str(), 0, 20), 0);
    }
    KissServer server;
    const QString link = QString("127.0.0.1:%1").arg(server.port());
    const std::string locked = dir.file("locked");
    struct Case {
        QStringList args; // run in dir: relative paths are said absolute
        std::string line; // the one line said, up to its end or its reason
    };
    const Case cases[] = {
        {{"--live", link, "--capture-dir", "locked"},
         "tq3-cli: " + locked + ": Permission denied\n"},
        {{"--live", link, "--capture-dir", "./captures/../locked/new"},
         "tq3-cli: " + locked + "/new: Permission denied\n"},
        {{"--live", link, "--capture-dir", "captures", "--db", "locked/archive.sqlite"},
         "tq3-cli: " + locked + "/archive.sqlite: "},
        {{"--live", "./ttyTNC", "--capture-dir", "captures"},
         "tq3-cli: " + tnc + ": Permission denied (the station's user needs the group "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args.join(' ').toStdString());
        QProcess cli;
        cli.setWorkingDirectory(QString::fromStdString(dir.path().string()));
        cli.setProcessEnvironment(serviceEnvironment(dir.path().string()));
        const auto [program, args] = serviceCommand(c.args);
        cli.start(program, args);
        ASSERT_TRUE(cli.waitForFinished(10000));
        EXPECT_EQ(cli.exitCode(), 1);
        const std::string err = cli.readAllStandardError().toStdString();
        EXPECT_EQ(err.rfind(c.line, 0), 0u) << err;
        EXPECT_EQ(countLines(err), 1u) << err;
        EXPECT_FALSE(server.accept(0)) << "connected before the checks passed";
    }

    // SIGTERM while the link is not up yet: the summary, and a stop asked for is no failure.
    server.stopListening();
    QProcess cli;
    cli.setWorkingDirectory(QString::fromStdString(dir.path().string()));
    cli.setProcessEnvironment(serviceEnvironment(dir.path().string()));
    const auto [program, args] =
        serviceCommand({"--live", link, "--reconnect", "--capture-dir", "captures"});
    cli.start(program, args);
    QString err;
    ASSERT_TRUE(waitUntil([&] {
        err += QString::fromLocal8Bit(cli.readAllStandardError());
        return err.contains("reconnecting in");
    })) << err.toStdString();
    cli.terminate();
    ASSERT_TRUE(cli.waitForFinished(10000));
    EXPECT_EQ(cli.exitCode(), 0);
    err += QString::fromLocal8Bit(cli.readAllStandardError());
    const QString summary =
        "tq3-cli: " + link + ": 0 connections, 0 frames, 0 type-1 and 0 type-2 records\n";
    EXPECT_TRUE(err.endsWith(summary)) << err.toStdString();
    EXPECT_EQ(err.count(summary), 1);
    for (const QString& line : err.split('\n', Qt::SkipEmptyParts))
        EXPECT_TRUE(line.startsWith("tq3-cli: ")) << line.toStdString();
}

// When standard error is the journal (JOURNAL_STREAM names its device and inode), each line
// starts with its priority: alarms, limits faults and link drops warn, a connection that
// cannot be made is an error, the rest is information.
TEST(CliService, linesCarryJournalPrioritiesWhenStandardErrorIsTheJournal) {
    TempDir dir;
    const std::string limits = dir.write("limits.ini", std::string("[Temperature 1]\n"
                                                                   "yellow_high = hot\n"));
    const std::string journal = dir.write("journal", std::string());
    struct stat info {};
    ASSERT_EQ(::stat(journal.c_str(), &info), 0);
    QProcessEnvironment env = serviceEnvironment(dir.path().string());
    env.insert("JOURNAL_STREAM", QString("%1:%2").arg(info.st_dev).arg(info.st_ino));
    KissServer server;
    const QString endpoint = QString("127.0.0.1:%1").arg(server.port());
    QProcess cli;
    cli.setProcessEnvironment(env);
    cli.setStandardErrorFile(QString::fromStdString(journal));
    startCli(cli, {"--live", endpoint, "--capture-dir", QString::fromStdString(dir.path().string()),
                   "-q", "--limits", QString::fromStdString(limits)});
    ASSERT_TRUE(server.accept());
    ASSERT_NO_FATAL_FAILURE(sendArrivalsAndClose(
        server, cli, dir,
        {kissFrame(test::thresholdsFrame(7000, 7400)), kissFrame(test::batteryFrame(6900))}));
    EXPECT_EQ(cli.exitCode(), 0);
    QStringList lines = QString::fromStdString(TempDir::read(journal)).split('\n');
    ASSERT_EQ(lines.size(), 6) << lines.join('\n').toStdString();
    EXPECT_EQ(lines[0], "<4>tq3-cli: " + QString::fromStdString(limits) +
                            " line 2: yellow_high \"hot\" is no number (digits with a \".\" for "
                            "decimals)");
    EXPECT_EQ(lines[1], "<6>tq3-cli: connected to " + endpoint);
    EXPECT_TRUE(lines[2].startsWith("<4>ALARM ")) << lines[2].toStdString();
    EXPECT_TRUE(lines[2].endsWith(" Battery Voltage 6900 mV below Battery Crit Volt 7000 mV"));
    EXPECT_TRUE(lines[3].startsWith("<4>tq3-cli: " + endpoint + ": ")) << lines[3].toStdString();
    EXPECT_EQ(lines[4].toStdString(), ("<6>tq3-cli: " + endpoint +
                                       ": 1 connection, 2 frames, 1 type-1 and 1 type-2 records")
                                          .toStdString());
    EXPECT_EQ(lines[5], "");

    server.stopListening();
    QProcess refused;
    refused.setProcessEnvironment(env);
    refused.setStandardErrorFile(QString::fromStdString(journal));
    startCli(refused,
             {"--live", endpoint, "--capture-dir", QString::fromStdString(dir.path().string())});
    ASSERT_TRUE(refused.waitForFinished(10000));
    EXPECT_EQ(refused.exitCode(), 1);
    EXPECT_EQ(TempDir::read(journal),
              "<3>tq3-cli: " + endpoint.toStdString() + ": Connection refused\n");
}
