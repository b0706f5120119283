/*
 * Tests the live reception path without a network link. KissStreamFramer cuts a KISS byte stream
 * into raw frames. handleLiveArrival logs, decodes and appends each arrival to a daily capture
 * file, CaptureWriter does those appends on its own thread, and removeOldCaptures prunes old daily
 * files. The arrival tests build their own TempDir, TelemetryState, RecordingSink and SetClock, so
 * both the capture file name and the log timestamp come from the clock's text. Several tests read
 * a capture back through readKissCapture to check that it gives the same records.
 */
#include <csignal>
#include <deque>
#include <filesystem>
#include <map>
#include <mutex>
#include <sys/resource.h>

#include <gtest/gtest.h>

#include "decoding/date_time.h"

#include "samples/generator/frame_synth.h"
#include "sources/kiss_capture.h"
#include "sources/kiss_stream.h"
#include "sources/live_capture.h"
#include "tests/date_text.h"
#include "tests/recording_sink.h"
#include "tests/temp_dir.h"
#include "tests/test_bytes.h"

using namespace tq3;
using test::hexBytes;
using test::RecordingSink;
using test::TempDir;

namespace {
using Bytes = std::vector<std::uint8_t>;
using synth::kissFrame;

// A clock that shows a set time.
class SetClock : public UtcClock {
public:
    // Parses text on every call, so a test moves the time by assigning text before the next
    // arrival; text must be a form receivedTimeInstant accepts, because its result is opened with
    // value().
    UtcInstant now() override { return receivedTimeInstant(text).value(); }
    std::string text = "2022-02-05 12:34:56.045";
};

// Concatenates the parts in the order given, e.g. {1,2} and {3} give {1,2,3}.
Bytes join(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const auto& p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

// The raw frame of a KISS frame: its bytes between the FENDs.
RawFrame rawOf(const Bytes& kiss) {
    // Expects kiss to start and end with a FEND, as kissFrame output does; escape sequences inside
    // are left as they are, which is the form the framer returns.
    return RawFrame(kiss.begin() + 1, kiss.end() - 1);
}
} // namespace

TEST(KissStreamFramer, cutsFramesWhereverTheArrivalsSplitThem) {
    const Bytes a = kissFrame(synth::type1Frame(0xC0DB0000, 1)); // holds escapes
    const Bytes b = kissFrame(synth::type2Frame(2, 2));
    const Bytes stream = join({a, b});
    // Every split from 0 to stream.size() is tried, so an empty first or second push and splits
    // inside an escape sequence are all covered.
    for (std::size_t split = 0; split <= stream.size(); ++split) {
        KissStreamFramer framer;
        auto frames = framer.push(std::span(stream).first(split));
        const auto rest = framer.push(std::span(stream).subspan(split));
        frames.insert(frames.end(), rest.begin(), rest.end());
        ASSERT_EQ(frames.size(), 2u) << split;
        EXPECT_EQ(frames[0], rawOf(a)) << split;
        EXPECT_EQ(frames[1], rawOf(b)) << split;
        EXPECT_EQ(framer.pendingBytes(), 0u);
    }
}

TEST(KissStreamFramer, garbageSharedFendsAndUnfinishedFrames) {
    KissStreamFramer framer;
    // Bytes before the first FEND are no frame; those between two frames are a segment.
    const auto frames = framer.push(hexBytes("11 22 C0 00 41 C0 33 44 C0 C0 00 42 C0 00 43"));
    // The C0 C0 pair closes one frame and opens the next with nothing between, and no empty frame
    // is returned for it.
    ASSERT_EQ(frames.size(), 3u);
    EXPECT_EQ(frames[0], hexBytes("00 41"));
    EXPECT_EQ(frames[1], hexBytes("33 44"));
    EXPECT_EQ(frames[2], hexBytes("00 42"));
    // The trailing 00 43 has no closing FEND yet, so its two bytes stay pending.
    EXPECT_EQ(framer.pendingBytes(), 2u);
    framer.reset(); // the connection closed in the middle of a frame
    // After reset the pending 00 43 is gone, so the closing C0 yields no frame.
    EXPECT_TRUE(framer.push(hexBytes("44 C0")).empty());
}

TEST(LiveArrival, oneTelemetryFrameIsLoggedDecodedAndCaptured) {
    TempDir dir;
    TelemetryState state;
    RecordingSink sink;
    SetClock clock;
    const Bytes ax25 = synth::type1Frame(1644064400, 3);
    const Bytes kiss = kissFrame(ax25);
    // The KISS form adds three bytes to the 152-byte AX.25 frame, two of them FENDs; the status
    // line below reports this 155.
    ASSERT_EQ(kiss.size(), 155u);
    const ArrivalResult result =
        handleLiveArrival({rawOf(kiss)}, state, sink, clock, dir.path().string());
    EXPECT_EQ(result.framesDecoded, 1);
    EXPECT_EQ(state.type1Store.count(), 1);
    EXPECT_EQ(state.type1Store.record(1).rxTime, "2022-02-05 12:34:56.045");
    // The log line is the clock text, " | ", the AX.25 bytes as hex, then CRLF.
    std::string hex;
    for (const auto b : ax25)
        byteToHex(b, hex);
    EXPECT_EQ(sink.log, "2022-02-05 12:34:56.045 | " + hex + "\r\n");
    // The file is named from the date part of the clock text and holds a timestamp frame followed
    // by the KISS frame exactly as received.
    const std::string path = dir.file("2022-02-05_tq3.kss");
    EXPECT_EQ(TempDir::read(path),
              test::asString(join({synth::Bytes(timestampFrame(clock.text)), kiss})));
    EXPECT_EQ(sink.statusLines, std::vector<std::string>{"155 bytes has been added to " + path});
    // The state keeps the receive time with a " UTC" suffix while the stored record keeps the bare
    // clock text; the reloaded record below carries the suffix.
    EXPECT_EQ(state.currentRxTime, "2022-02-05 12:34:56.045 UTC");

    // The file reader gives the same record back.
    TelemetryState reloaded;
    RecordingSink quiet;
    const auto bytes = TempDir::read(path);
    // The file text is viewed as unsigned bytes for readKissCapture.
    readKissCapture(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()),
                    reloaded, quiet);
    ASSERT_EQ(reloaded.type1Store.count(), 1);
    EXPECT_EQ(reloaded.type1Store.record(1).values, state.type1Store.record(1).values);
    EXPECT_EQ(reloaded.type1Store.record(1).rxTime, "2022-02-05 12:34:56.045 UTC");
}

TEST(LiveArrival, shortFramesLeaveNoTraceAndOthersAreLoggedNotDecoded) {
    TempDir dir;
    TelemetryState state;
    RecordingSink sink;
    SetClock clock;
    // A 45-byte frame leaves no trace, while a 46-byte one is logged; neither reaches the 152
    // bytes a type 1 record needs.
    Bytes ax45(45, 0x41), ax46(46, 0x41);
    ax46[16] = 1; // type byte 1, but not 152 bytes: logged, not decoded
    handleLiveArrival({rawOf(kissFrame(ax45))}, state, sink, clock, dir.path().string());
    EXPECT_TRUE(sink.log.empty());
    EXPECT_EQ(sink.arrivalRefreshes, 0);
    // Nothing was logged, so no capture file was created either.
    EXPECT_FALSE(std::filesystem::exists(dir.file("2022-02-05_tq3.kss")));
    const ArrivalResult result =
        handleLiveArrival({rawOf(kissFrame(ax46))}, state, sink, clock, dir.path().string());
    EXPECT_EQ(result.framesLogged, 1);
    EXPECT_EQ(result.framesDecoded, 0);
    EXPECT_EQ(state.type1Store.count(), 0);
    // The 30-byte timestamp frame plus the 49-byte KISS frame (46 bytes plus 3) are captured even
    // though nothing was decoded.
    EXPECT_EQ(std::filesystem::file_size(dir.file("2022-02-05_tq3.kss")), 30u + 49u);
    EXPECT_EQ(sink.arrivalRefreshes, 1); // once per arrival that logged a frame
}

TEST(LiveArrival, twoFramesOneBlockAndEscapesKeptInTheFile) {
    TempDir dir;
    TelemetryState state;
    RecordingSink sink;
    SetClock clock;
    const Bytes a = kissFrame(synth::type1Frame(0x0000C000, 1)); // OBC time byte C0 escaped
    const Bytes b = kissFrame(synth::type2Frame(1644064400, 2));
    // Both raw frames come in one arrival, so the file holds one timestamp frame for the two.
    handleLiveArrival({rawOf(a), rawOf(b)}, state, sink, clock, dir.path().string());
    EXPECT_EQ(state.type1Store.count(), 1);
    EXPECT_EQ(state.type2Store.count(), 1);
    EXPECT_EQ(state.type2Store.record(1).obcTime, test::obcTimeText(unixTimeToDate(1644064400)));
    ASSERT_EQ(sink.telemetryFrames.size(), 2u); // unescaped, in arrival order
    EXPECT_EQ(sink.telemetryFrames[0], synth::type1Frame(0x0000C000, 1));
    EXPECT_NE(sink.log.find("00C00000"), std::string::npos); // unescaped in the hex line
    const std::string file = TempDir::read(dir.file("2022-02-05_tq3.kss"));
    // The file keeps the escapes, while the sink and log above see unescaped bytes.
    EXPECT_EQ(file, test::asString(join({timestampFrame(clock.text), a, b})));
    EXPECT_EQ(std::count(sink.log.begin(), sink.log.end(), '\n'), 2);
}

TEST(LiveArrival, utcMidnightStartsANewFile) {
    TempDir dir;
    TelemetryState state;
    RecordingSink sink;
    SetClock clock;
    const RawFrame frame = rawOf(kissFrame(synth::type1Frame(1, 1)));
    clock.text = "2022-02-05 23:59:59.900";
    handleLiveArrival({frame}, state, sink, clock, dir.path().string());
    clock.text = "2022-02-06 00:00:00.100";
    handleLiveArrival({frame}, state, sink, clock, dir.path().string());
    // frame is raw, without its FENDs, so each day's file holds the 30-byte timestamp frame, the
    // frame and 2 FENDs.
    EXPECT_EQ(std::filesystem::file_size(dir.file("2022-02-05_tq3.kss")), 30u + frame.size() + 2);
    EXPECT_EQ(std::filesystem::file_size(dir.file("2022-02-06_tq3.kss")), 30u + frame.size() + 2);
    // Checks that utcClockTextOf turns epoch milliseconds into the same text form the clock uses.
    EXPECT_EQ(utcClockTextOf(1644105599900), "2022-02-05 23:59:59.900");
}

TEST(LiveArrival, unwritableCaptureDirectoryIsSaidAndNothingIsUndone) {
    TempDir dir;
    // A regular file stands where the capture directory should be, so creating the day's file
    // under it fails.
    const std::string notADirectory = dir.write("file", std::string("x"));
    TelemetryState state;
    RecordingSink sink;
    SetClock clock;
    const ArrivalResult result = handleLiveArrival({rawOf(kissFrame(synth::type1Frame(1, 1)))},
                                                   state, sink, clock, notADirectory);
    // Decoding, logging and the refresh all happen although the capture failed; the failure shows
    // in captureError and in one status line.
    EXPECT_EQ(state.type1Store.count(), 1);
    EXPECT_FALSE(sink.log.empty());
    EXPECT_EQ(sink.arrivalRefreshes, 1);
    EXPECT_FALSE(result.captureError.empty());
    ASSERT_EQ(sink.statusLines.size(), 1u);
    EXPECT_EQ(sink.statusLines[0],
              notADirectory + "/2022-02-05_tq3.kss could not be written: Not a directory");
}

TEST(LiveCapture, aFailedAppendLeavesNoTornFrameInTheCapture) {
    TempDir dir;
    SetClock clock;
    // Built from the same directory and clock text the arrival uses, so the 100 earlier bytes sit
    // in the very file it appends to.
    const std::string path = dailyCapturePath(dir.path().string(), clock.text);
    const std::string earlier(100, 'x');
    dir.write(std::filesystem::path(path).filename().string(), earlier);
    // The file may grow by 50 bytes only: the append of a 200-byte block fails part way.
    struct rlimit old {};
    ::getrlimit(RLIMIT_FSIZE, &old);
    // SIGXFSZ is ignored so that writing past the limit fails with "File too large" instead of
    // ending the test process.
    const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = old;
    // Only the soft limit is lowered: the 100 earlier bytes leave room for 50, less than the
    // 30-byte timestamp frame plus the 155-byte KISS frame.
    small.rlim_cur = 150;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    TelemetryState state;
    RecordingSink sink;
    const ArrivalResult result = handleLiveArrival({rawOf(kissFrame(synth::type1Frame(1, 1)))},
                                                   state, sink, clock, dir.path().string());
    ::setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, oldHandler);
    EXPECT_EQ(result.captureError, "File too large");
    // The file is back to the earlier 100 bytes, with no part of the block left.
    EXPECT_EQ(TempDir::read(path), earlier);
    EXPECT_EQ(state.type1Store.count(), 1); // the record is decoded all the same
}

TEST(CaptureWriter, arrivalsReachTheDaysFilesWholeAndInOrderFromItsThread) {
    TempDir dir;
    TelemetryState state;
    RecordingSink sink;
    SetClock clock;
    std::vector<std::string> failures; // read after drain
    CaptureWriter captures([&](const std::string& failure) { failures.push_back(failure); });
    // Given &captures, LiveArrivals hands its blocks to the writer thread instead of writing them
    // itself.
    LiveArrivals arrivals(state, sink, clock, dir.path().string(), "127.0.0.1:8001", &captures);
    std::map<std::string, Bytes> expected; // file name -> its bytes
    for (int i = 0; i < 40; ++i) {
        // Midnight falls in the middle: the blocks after it go to the next day's file.
        clock.text = i < 25 ? "2022-02-05 23:59:59.900" : "2022-02-06 00:00:00.100";
        const Bytes frame = kissFrame(i % 2 ? synth::type2Frame(1644064400, i)
                                            : synth::type1Frame(0xC0DB0000 + i, i));
        // Some frames are split across two arrivals: the block comes with the second.
        if (i % 4 == 3) {
            // The first 50 bytes complete no frame; only the second take queues the block, so the
            // file still gets one timestamp per frame.
            arrivals.take(std::span(frame).first(50));
            arrivals.take(std::span(frame).subspan(50));
        } else {
            arrivals.take(frame);
        }
        // Expected bytes are gathered per file name from the date part of the clock text, e.g.
        // 2022-02-06_tq3.kss from i = 25 on.
        Bytes& file = expected[clock.text.substr(0, 10) + "_tq3.kss"];
        const Bytes stamp = timestampFrame(clock.text);
        file.insert(file.end(), stamp.begin(), stamp.end());
        file.insert(file.end(), frame.begin(), frame.end());
    }
    // drain waits until the writer thread has written everything queued, so the files and failures
    // are complete.
    captures.drain();
    for (const auto& [name, bytes] : expected)
        EXPECT_EQ(TempDir::read(dir.file(name)), test::asString(bytes)) << name;
    EXPECT_TRUE(failures.empty());
    EXPECT_EQ(arrivals.captureFailures(), 0);
    EXPECT_EQ(state.type1Store.count() + state.type2Store.count(), 40);
}

TEST(CaptureWriter, aFailedAppendIsSaidFromItsThreadAndLaterBlocksAreWritten) {
    TempDir dir;
    const std::string notADirectory = dir.write("file", std::string("x"));
    const struct {
        std::string path;
        std::string reason;
    } cases[] = {
        {notADirectory + "/2022-02-05_tq3.kss", "Not a directory"},
        {"/dev/full", "No space left on device"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        // The callback runs on the writer thread, so failures is guarded by the mutex there and
        // when checked below.
        std::mutex mutex;
        std::vector<std::string> failures;
        CaptureWriter captures([&](const std::string& failure) {
            const std::lock_guard lock(mutex);
            failures.push_back(failure);
        });
        const std::string good = dir.file("2022-02-05_tq3.kss");
        // Removed so that each case sees only its own three bytes in the good file.
        std::filesystem::remove(good);
        captures.append(c.path, Bytes(30, 0x41));
        // Queued after the failing append, to show that a failure does not stop later blocks.
        captures.append(good, Bytes{0xC0, 0x00, 0xC0});
        captures.drain();
        EXPECT_EQ(captures.failures(), 1);
        const std::lock_guard lock(mutex);
        EXPECT_EQ(failures,
                  std::vector<std::string>{c.path + " could not be written: " + c.reason});
        EXPECT_EQ(TempDir::read(good), test::asString(Bytes{0xC0, 0x00, 0xC0}));
    }
}

TEST(CaptureWriter, blocksHandedOverAreWrittenBeforeItEnds) {
    TempDir dir;
    const std::string path = dir.file("2022-02-05_tq3.kss");
    Bytes all;
    {
        // With no drain, leaving the scope destroys the writer, which must first write all 200
        // queued blocks in order.
        CaptureWriter captures({});
        for (int i = 0; i < 200; ++i) {
            const Bytes block = kissFrame(synth::type1Frame(1, i));
            captures.append(path, block);
            all.insert(all.end(), block.begin(), block.end());
        }
    } // no drain: the end writes what waits
    EXPECT_EQ(TempDir::read(path), test::asString(all));
}

TEST(KissStreamFramer, aFrameLongerThanAnyIsDroppedAndItsBytesFreed) {
    const Bytes next = kissFrame(synth::type1Frame(1, 1));
    // 1000-byte pieces feed the overlong frame over many pushes; pieces longer than kMaxFrameBytes
    // deliver the whole stream in two.
    for (const std::size_t piece : {std::size_t{1000}, KissStreamFramer::kMaxFrameBytes + 10}) {
        SCOPED_TRACE(piece);
        KissStreamFramer framer;
        Bytes stream = {0xC0};
        // One byte over the limit; the next frame's leading FEND ends it, and the bytes after it
        // form a frame of their own.
        stream.insert(stream.end(), KissStreamFramer::kMaxFrameBytes + 1, 0x41);
        stream.insert(stream.end(), next.begin(), next.end());
        std::vector<RawFrame> frames;
        std::size_t mostPending = 0;
        for (std::size_t at = 0; at < stream.size(); at += piece) {
            const auto got =
                framer.push(std::span(stream).subspan(at, std::min(piece, stream.size() - at)));
            frames.insert(frames.end(), got.begin(), got.end());
            mostPending = std::max(mostPending, framer.pendingBytes());
        }
        ASSERT_EQ(frames.size(), 1u);
        EXPECT_EQ(frames[0], rawOf(next));
        // Pending bytes stay within kMaxFrameBytes while the overlong frame arrives.
        EXPECT_LE(mostPending, KissStreamFramer::kMaxFrameBytes);
    }
}

// Old captures go by the date in their name: only files of the daily form, dated more than
// the days kept before today; anything else in the folder stays.
TEST(LiveCapture, oldDailyCapturesGoAndEverythingElseStays) {
    TempDir dir;
    // The bool says whether the file must still exist; with 30 days kept and today 2026-12-14,
    // only the two plain daily files dated before 2026-11-14 go.
    const std::vector<std::pair<std::string, bool>> files{
        {"2026-12-14_tq3.kss", true},   // today
        {"2026-11-14_tq3.kss", true},   // 30 days ago: kept
        {"2026-11-13_tq3.kss", false},  // 31 days ago
        {"2025-02-28_tq3.kss", false},  // long ago
        {"2026-11-13_tq3.kss.1", true}, // renamed by log rotation
        {"2026-11-13_other.kss", true}, // not a daily capture
        {"notes.txt", true},            //
        {"2026-13-01_tq3.kss", true},   // no such date
        {"x2026-01-01_tq3.kss", true},  // not of the form
    };
    for (const auto& [name, kept] : files)
        dir.write(name, std::string("\xC0\xC0"));
    std::filesystem::create_directory(dir.file("2020-01-01_tq3.kss.d"));
    std::vector<std::string> faults;
    // Takes the folder, the days kept, the current clock text and a vector for fault messages, and
    // returns the number of files removed; the directory made above is not among the 2.
    EXPECT_EQ(removeOldCaptures(dir.path().string(), 30, "2026-12-14 10:00:00.000", faults), 2);
    EXPECT_TRUE(faults.empty());
    for (const auto& [name, kept] : files)
        EXPECT_EQ(std::filesystem::exists(dir.file(name)), kept) << name;

    // A folder that cannot be read is said, not a crash.
    EXPECT_EQ(removeOldCaptures(dir.file("notes.txt"), 1, "2026-12-14 10:00:00.000", faults), 0);
    ASSERT_EQ(faults.size(), 1u);
    EXPECT_EQ(faults[0].rfind(dir.file("notes.txt") + ": ", 0), 0u) << faults[0];
}
