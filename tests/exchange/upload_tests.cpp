// Uploads of own receptions with the archive as the outbox, against a real local HTTP server
// and a real archive of each engine.
#include <atomic>
#include <gtest/gtest.h>
#include <thread>

#include "exchange/outbox_upload.h"
#include "exchange/sids_uploader.h"
#include "network/url_text.h"
#include "samples/generator/frame_synth.h"
#include "tests/archive/archive_test_support.h"
#include "tests/exchange/upload_test_support.h"
#include "tests/qt_wait.h"

using namespace tq3;
using namespace tq3::test;

namespace {
UploadTarget targetAt(const std::string& url) {
    return {url, {"DL0TQ3", 52.52, -13.405, "99999", std::nullopt, std::nullopt}};
}

SidsUploader::Timing quickRetries() {
    SidsUploader::Timing timing;
    timing.retries = {std::chrono::milliseconds(50), std::chrono::milliseconds(200),
                      std::chrono::milliseconds(50), std::chrono::hours(1)};
    timing.recheck = std::chrono::milliseconds(200);
    return timing;
}

// Notices of the worker, kept for the test's thread.
struct Notices {
    std::mutex mutex;
    std::vector<std::string> lines;
    std::function<void(const std::string&)> sink() {
        return [this](const std::string& line) {
            std::lock_guard lock(mutex);
            lines.push_back(line);
        };
    }
    std::string all() {
        std::lock_guard lock(mutex);
        std::string text;
        for (const auto& line : lines)
            text += line + "\n";
        return text;
    }
    bool said(const std::string& part) { return all().find(part) != std::string::npos; }
};

std::vector<Bytes> someFrames(int count, int from = 0) {
    std::vector<Bytes> frames;
    for (int i = from; i < from + count; ++i)
        frames.push_back(i % 3 == 2 ? synth::type2Frame(1644064400u + i, i)
                                    : synth::type1Frame(1644064400u + i, i));
    return frames;
}

std::string rxTextOf(int i) {
    return "2022-02-05 12:40:" + std::string(i < 10 ? "0" : "") + std::to_string(i) + ".250";
}
} // namespace

using UploadOutbox = ArchiveEngine;
INSTANTIATE_TEST_SUITE_P(Engine, UploadOutbox, ::testing::Values(TQ3_TEST_ENGINE),
                         [](const auto& param) { return param.param; });

TEST_P(UploadOutbox, eachFrameArrivesOnceThroughRefusedConnectionsAnd503s) {
    const std::string db = engine->freshLocation();
    AcceptedFrames accepted;
    std::atomic<int> answered503{0};
    HttpServer server([&](const HttpRequest& request) {
        if (answered503++ < 2)
            return HttpReply{503, "maintenance", "text/plain", {{"Retry-After", "0"}}};
        accepted.add(request);
        return HttpReply{201, "{}"};
    });
    const std::uint16_t port = server.port();
    server.stop(); // connections refused first
    Notices notices;
    const auto frames = someFrames(5);
    {
        SidsUploader uploader(db, targetAt(server.url("/api/telemetry/")), notices.sink(),
                              quickRetries());
        for (int i = 0; i < 5; ++i)
            uploader.enqueue(heardReception(frames[static_cast<std::size_t>(i)], rxTextOf(i),
                                            "127.0.0.1:8001", ReceptionOrigin::ownLive));
        // The outage is said after the figures are set: the notice is waited for.
        ASSERT_TRUE(waitUntil([&] { return notices.said("Couldn't connect to server"); }))
            << notices.all();
        EXPECT_TRUE(uploader.counts().waiting);
        EXPECT_EQ(uploader.counts().queued, 5);
        server.start(port);
        ASSERT_TRUE(waitUntil([&] { return uploader.counts().sent == 5; }, 20'000))
            << notices.all();
        EXPECT_EQ(uploader.counts().queued, 0);
        EXPECT_FALSE(uploader.counts().waiting);
        EXPECT_NE(notices.all().find("the server answers again"), std::string::npos);
    }
    EXPECT_EQ(answered503.load(), 7);
    ASSERT_EQ(accepted.size(), 5u);
    for (int i = 0; i < 5; ++i) {
        const auto& form = accepted.forms[static_cast<std::size_t>(i)];
        EXPECT_EQ(form.at("frame"), upperHex(frames[static_cast<std::size_t>(i)]));
        EXPECT_EQ(form.at("timestamp"), "2022-02-05T12:40:0" + std::to_string(i) + ".250Z");
        EXPECT_EQ(form.at("noradID"), "99999");
        EXPECT_EQ(form.at("source"), "DL0TQ3");
        EXPECT_EQ(form.at("locator"), "longLat");
        EXPECT_EQ(form.at("latitude"), "52.5200N");
        EXPECT_EQ(form.at("longitude"), "13.4050W");
        EXPECT_EQ(form.at("version"), userAgent().substr(4));
        EXPECT_EQ(form.count("azimuth"), 0u);
    }

    // A later session finds nothing left to send; the same reception heard again is not new.
    {
        SidsUploader again(db, targetAt(server.url("/api/telemetry/")), notices.sink(),
                           quickRetries());
        again.enqueue(
            heardReception(frames[0], rxTextOf(0), "127.0.0.1:8001", ReceptionOrigin::ownLive));
        ASSERT_TRUE(again.waitUntilSettled(std::chrono::seconds(10)));
        EXPECT_EQ(again.counts().sent, 0);
    }
    EXPECT_EQ(accepted.size(), 5u);
}

TEST_P(UploadOutbox, theQueuedCountIsTheWholeBacklogAnEarlierSessionLeft) {
    const std::string db = engine->freshLocation();
    constexpr int kLeft = 600; // more than two of the worker's reads of the outbox
    const auto frames = someFrames(kLeft + 1);
    {
        std::vector<ArchiveFrame> left;
        for (int i = 0; i < kLeft; ++i)
            left.push_back(heardFrame(frames[static_cast<std::size_t>(i)],
                                      "2022-02-05 12:" + std::to_string(10 + i / 60) + ":" +
                                          std::string(i % 60 < 10 ? "0" : "") +
                                          std::to_string(i % 60) + ".250",
                                      "live"));
        const auto archive = openOrFail(db);
        ASSERT_TRUE(archive);
        std::string error;
        std::int64_t recorded = -1;
        ASSERT_TRUE(archive->addOwnReceptions(left, "DL0TQ3", error, &recorded)) << error;
        EXPECT_EQ(recorded, kLeft);
        ASSERT_TRUE(
            archive->addOwnReceptions(std::span(left).first(2), "DL0TQ3", error, &recorded));
        EXPECT_EQ(recorded, 0); // recorded before: not again
        std::int64_t unsent = -1;
        ASSERT_TRUE(archive->countUnsentReceptions("http://x/", "DL0TQ3", 0, unsent, error))
            << error;
        EXPECT_EQ(unsent, kLeft);
        ASSERT_TRUE(archive->recordAnswer(1, "http://y/", 1, 201, "", error)) << error;
        ASSERT_TRUE(archive->countUnsentReceptions("http://y/", "DL0TQ3", 0, unsent, error))
            << error;
        EXPECT_EQ(unsent, kLeft - 1); // per server
        ASSERT_TRUE(archive->countUnsentReceptions("http://x/", "DL0TQ3", 550, unsent, error))
            << error;
        EXPECT_EQ(unsent, kLeft - 550);
    }

    // Away for maintenance first: each try reaches the server, so the tries can be counted.
    AcceptedFrames accepted;
    std::atomic<bool> away{true};
    HttpServer server([&](const HttpRequest& request) {
        if (away) return HttpReply{503, "maintenance", "text/plain"};
        accepted.add(request);
        return HttpReply{201, "{}"};
    });
    Notices notices;
    SidsUploader uploader(db, targetAt(server.url("/sids")), notices.sink(), quickRetries());
    ASSERT_TRUE(waitUntil([&] { return notices.said(", trying again"); })) << notices.all();
    EXPECT_TRUE(uploader.counts().waiting);
    EXPECT_EQ(uploader.counts().queued, kLeft);
    EXPECT_TRUE(notices.said("; 600 queued, trying again")) << notices.all();
    // One new reception and one the outbox holds already: one more waits, not two.
    uploader.enqueue(heardReception(frames[kLeft], rxTextOf(1), "live", ReceptionOrigin::ownLive));
    uploader.enqueue(
        heardReception(frames[0], "2022-02-05 12:10:00.250", "live", ReceptionOrigin::ownLive));
    ASSERT_TRUE(waitUntil([&] { return uploader.counts().queued == kLeft + 1; }));
    // Recorded; the worker tries the server again after that: the figure stays.
    const std::size_t tries = server.requestCount();
    ASSERT_TRUE(waitUntil([&] { return server.requestCount() >= tries + 2; }));
    EXPECT_EQ(SidsUploader::countsText(uploader.counts()),
              "uploads: 0 sent, 601 queued (server away), 0 refused");

    away = false;
    ASSERT_TRUE(waitUntil([&] { return uploader.counts().sent == kLeft + 1; }, 60'000))
        << notices.all();
    ASSERT_TRUE(uploader.waitUntilSettled(std::chrono::seconds(10)));
    EXPECT_EQ(uploader.counts().queued, 0);
    EXPECT_EQ(accepted.size(), static_cast<std::size_t>(kLeft + 1));
}

TEST_P(UploadOutbox, receptionsHandedOverAtStopWaitInTheOutboxForTheNextPass) {
    const std::string db = engine->freshLocation();
    AcceptedFrames accepted;
    HttpServer server([&](const HttpRequest& request) {
        accepted.add(request);
        return HttpReply{200, "ok"};
    });
    const std::uint16_t port = server.port();
    server.stop();
    const auto frames = someFrames(3);
    {
        SidsUploader uploader(db, targetAt(server.url("/sids")), {}, quickRetries());
        for (int i = 0; i < 3; ++i)
            uploader.enqueue(heardReception(frames[static_cast<std::size_t>(i)], rxTextOf(i),
                                            "live", ReceptionOrigin::ownLive));
        uploader.stop(); // at once: whatever the worker had not yet recorded is recorded now
        EXPECT_EQ(uploader.counts().unkept, 0);
        EXPECT_EQ(uploader.counts().sent, 0);
    }
    server.start(port);
    const auto archive = openOrFail(db);
    ASSERT_TRUE(archive);
    const OutboxUploadTotals totals =
        uploadOutbox(*archive, targetAt(server.url("/sids")), {}, {}, {});
    EXPECT_EQ(totals.sent, 3);
    EXPECT_EQ(totals.unsent, 0);
    EXPECT_TRUE(totals.failure.empty()) << totals.failure;
    EXPECT_EQ(accepted.countByFrame(),
              (std::map<std::string, int>{
                  {upperHex(frames[0]), 1}, {upperHex(frames[1]), 1}, {upperHex(frames[2]), 1}}));
    // Another server has its own record of what it accepted.
    const OutboxUploadTotals second =
        uploadOutbox(*archive, targetAt(server.url("/sids")), {}, {}, {});
    EXPECT_EQ(second.sent, 0);
    const OutboxUploadTotals other =
        uploadOutbox(*archive, targetAt(server.url("/other")), {}, {}, {});
    EXPECT_EQ(other.sent, 3);
}

TEST_P(UploadOutbox, aRefusalIsSaidAndNotRetried) {
    const std::string db = engine->freshLocation();
    HttpServer server([](const HttpRequest&) {
        return HttpReply{400, "frame: not a known satellite", "text/plain"};
    });
    Notices notices;
    const auto frames = someFrames(3);
    SidsUploader uploader(db, targetAt(server.url("/sids")), notices.sink(), quickRetries());
    for (int i = 0; i < 2; ++i)
        uploader.enqueue(heardReception(frames[static_cast<std::size_t>(i)], rxTextOf(i), "live",
                                        ReceptionOrigin::ownLive));
    ASSERT_TRUE(waitUntil([&] { return uploader.counts().refused == 2; }));
    ASSERT_TRUE(uploader.waitUntilSettled(std::chrono::seconds(30)));
    // Another program of the station records a reception: the worker's next look at the
    // outbox finds it and posts it alone; the refused ones are not posted again.
    {
        const auto other = openOrFail(db);
        ASSERT_TRUE(other);
        std::string error;
        ASSERT_TRUE(other->addOwnReceptions(
            std::vector<ArchiveFrame>{heardFrame(frames[2], rxTextOf(2), "127.0.0.1:8001")},
            "DL0TQ3", error))
            << error;
    }
    ASSERT_TRUE(waitUntil([&] { return uploader.counts().refused == 3; }));
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 3u);
    for (std::size_t i = 0; i < 3; ++i)
        EXPECT_EQ(formOf(requests[i].body).at("frame"), upperHex(frames[i])) << i;
    const SidsUploader::Counts counts = uploader.counts();
    EXPECT_EQ(counts.sent, 0);
    EXPECT_EQ(counts.lastRefusal, "HTTP 400: frame: not a known satellite");
    EXPECT_EQ(SidsUploader::countsText(counts),
              "uploads: 0 sent, 0 queued, 3 refused (HTTP 400: frame: not a known satellite)");
    EXPECT_NE(notices.all().find("2022-02-05T12:40:00.250Z was refused: HTTP 400: frame: not a "
                                 "known satellite"),
              std::string::npos)
        << notices.all();
    // The refusal is that server's answer: a later pass does not post those frames again.
    uploader.stop();
    const auto archive = openOrFail(db);
    ASSERT_TRUE(archive);
    const OutboxUploadTotals later =
        uploadOutbox(*archive, targetAt(server.url("/sids")), {}, {}, {});
    EXPECT_EQ(later.refused + later.sent + later.unsent, 0);
    EXPECT_EQ(server.requestCount(), 3u);
}

TEST_P(UploadOutbox, onlyOwnReceptionsWithATimeAreSent) {
    const std::string db = engine->freshLocation();
    HttpServer server([](const HttpRequest&) { return HttpReply{201}; });
    const auto frames = someFrames(3);
    {
        // Another station's export, archived: not ours to share.
        const auto archive = openOrFail(db);
        ASSERT_TRUE(archive);
        const std::vector<ArchiveFrame> imported{
            heardFrame(frames[0], rxTextOf(0), "/data/other.csv"),
            heardFrame(frames[1], rxTextOf(1), "/data/other.csv")};
        ASSERT_TRUE(archive->add(imported).error.empty());
        const OutboxUploadTotals none =
            uploadOutbox(*archive, targetAt(server.url("/sids")), {}, {}, {});
        EXPECT_EQ(none.sent, 0);
        EXPECT_TRUE(none.failure.empty()) << none.failure;
    }
    Notices notices;
    SidsUploader uploader(db, targetAt(server.url("/sids")), notices.sink(), quickRetries());
    uploader.enqueue(
        heardReception(frames[2], "", "live", ReceptionOrigin::ownLive)); // no reception time
    uploader.enqueue(heardReception(frames[1], "yesterday", "live",
                                    ReceptionOrigin::ownLive)); // none that can be read
    uploader.enqueue(heardReception(frames[0], rxTextOf(7), "live", ReceptionOrigin::ownLive));
    ASSERT_TRUE(waitUntil([&] { return uploader.counts().sent == 1; }, 10'000));
    ASSERT_TRUE(uploader.waitUntilSettled(std::chrono::seconds(5)));
    EXPECT_EQ(uploader.counts().refusedLocally, 2);
    EXPECT_EQ(server.requestCount(), 1u);
    EXPECT_EQ(formOf(server.requests()[0].body).at("frame"), upperHex(frames[0]));
    EXPECT_NE(notices.all().find("without a usable time"), std::string::npos);
}

TEST_P(UploadOutbox, readersOfAnArchiveWithoutOutboxFindNothingToSend) {
    const std::string db = engine->freshLocation();
    const auto archive = openOrFail(db);
    ASSERT_TRUE(archive);
    std::vector<Archive::OwnReception> unsent{{1, {}, "x", 0}};
    std::string error;
    EXPECT_TRUE(archive->unsentReceptions("http://example/", "DL0TQ3", 0, 10, unsent, error))
        << error;
    EXPECT_TRUE(unsent.empty());
    // The outbox's tables leave the archive an archive of this version.
    const auto frames = someFrames(1);
    ASSERT_TRUE(archive->addOwnReceptions(
        std::vector<ArchiveFrame>{heardFrame(frames[0], rxTextOf(1), "live")}, "DL0TQ3", error))
        << error;
    std::string reopenError;
    EXPECT_TRUE(openArchive(db, reopenError, ArchiveUse::read)) << reopenError;
    EXPECT_TRUE(openArchive(db, reopenError, ArchiveUse::shared)) << reopenError;
}

TEST_P(UploadOutbox, aRetryAfterOfZeroNeverMakesTheUploaderSpin) {
    const std::string db = engine->freshLocation();
    std::mutex mutex;
    std::vector<std::chrono::steady_clock::time_point> asked; // when each 503 was answered
    HttpServer server([&](const HttpRequest&) {
        std::lock_guard lock(mutex);
        if (asked.size() < 4) {
            asked.push_back(std::chrono::steady_clock::now());
            return HttpReply{503, "busy", "text/plain", {{"Retry-After", "0"}}};
        }
        return HttpReply{201, "{}"};
    });
    Notices notices;
    SidsUploader uploader(db, targetAt(server.url("/sids")), notices.sink(), quickRetries());
    uploader.enqueue(
        heardReception(someFrames(1)[0], rxTextOf(0), "live", ReceptionOrigin::ownLive));
    ASSERT_TRUE(waitUntil([&] { return uploader.counts().sent == 1; }, 20'000)) << notices.all();
    EXPECT_EQ(server.requestCount(), 5u);
    std::lock_guard lock(mutex);
    for (std::size_t i = 1; i < asked.size(); ++i)
        EXPECT_GE(asked[i] - asked[i - 1], std::chrono::milliseconds(50)) << i;
}

TEST_P(UploadOutbox, aPasswordInTheUploadUrlIsNeverShownNorStoredAndChangingItSendsNothingAgain) {
    const std::string db = engine->freshLocation();
    AcceptedFrames accepted;
    HttpServer server([&](const HttpRequest& request) {
        accepted.add(request);
        return HttpReply{201, "{}"};
    });
    const std::uint16_t port = server.port();
    const std::string withSecret =
        "http://tq3:secret@127.0.0.1:" + std::to_string(port) + "/api/telemetry/";
    const auto frames = someFrames(3);
    // An outbox of an earlier version keyed its answers by the URL as given, password and all.
    {
        const auto archive = openOrFail(db);
        ASSERT_TRUE(archive);
        std::string error;
        std::vector<ArchiveFrame> earlier{heardFrame(frames[0], rxTextOf(0), "live")};
        ASSERT_TRUE(archive->addOwnReceptions(earlier, "DL0TQ3", error)) << error;
        ASSERT_TRUE(archive->recordAnswer(1, withSecret, 1, 201, "", error)) << error;
    }
    server.stop(); // an outage is said, with the server's URL
    Notices notices;
    {
        SidsUploader uploader(db, targetAt(withSecret), notices.sink(), quickRetries());
        uploader.enqueue(heardReception(frames[1], rxTextOf(1), "live", ReceptionOrigin::ownLive));
        ASSERT_TRUE(waitUntil([&] { return uploader.counts().waiting; }));
        ASSERT_TRUE(waitUntil([&] { return notices.all().find("trying again") != std::string::npos; }));
        server.start(port);
        ASSERT_TRUE(waitUntil([&] { return uploader.counts().sent == 1; }, 20'000))
            << notices.all();
    }
    EXPECT_EQ(accepted.size(), 1u); // frame 0 was accepted under the old key already
    // Another password, no trailing '/', the host's default spelling: the same server.
    {
        SidsUploader again(db,
                           targetAt("http://tq3:changed@127.0.0.1:" + std::to_string(port) +
                                    "/api/telemetry"),
                           notices.sink(), quickRetries());
        again.enqueue(heardReception(frames[2], rxTextOf(2), "live", ReceptionOrigin::ownLive));
        ASSERT_TRUE(waitUntil([&] { return again.counts().sent == 1; }, 20'000)) << notices.all();
        ASSERT_TRUE(again.waitUntilSettled(std::chrono::seconds(10)));
    }
    EXPECT_EQ(accepted.size(), 2u);
    EXPECT_EQ(notices.all().find("secret"), std::string::npos) << notices.all();
    EXPECT_NE(notices.all().find("upload to http://tq3@127.0.0.1:"), std::string::npos)
        << notices.all();
    const auto archive = openOrFail(db);
    ASSERT_TRUE(archive);
    std::vector<std::string> servers;
    std::string error;
    ASSERT_TRUE(archive->uploadServers(servers, error)) << error;
    EXPECT_EQ(servers, std::vector<std::string>{"http://127.0.0.1:" + std::to_string(port) +
                                                "/api/telemetry"});
}

namespace {
UploadTarget stationTarget(const std::string& url, const std::string& callsign, double latitude) {
    return {url, {callsign, latitude, 8.5, "99999", std::nullopt, std::nullopt}};
}

// Own receptions of station recorded as a program of this version records them.
void recordOwn(const std::string& db, const std::vector<Bytes>& frames, int from, int count,
               const std::string& station) {
    std::vector<ArchiveFrame> own;
    for (int i = from; i < from + count; ++i)
        own.push_back(heardFrame(frames[static_cast<std::size_t>(i)],
                                 "2022-02-05 12:" + std::to_string(10 + i / 60) + ":" +
                                     std::string(i % 60 < 10 ? "0" : "") + std::to_string(i % 60) +
                                     ".250",
                                 "live"));
    const auto archive = openOrFail(db);
    ASSERT_TRUE(archive);
    std::string error;
    ASSERT_TRUE(archive->addOwnReceptions(own, station, error)) << error;
}
} // namespace

TEST_P(UploadOutbox, twoStationsOnOneArchivePostEachReceptionOnceUnderTheirOwnCallsign) {
    const std::string db = engine->freshLocation();
    AcceptedFrames accepted;
    HttpServer server([&](const HttpRequest& request) {
        accepted.add(request);
        return HttpReply{201, "{}"};
    });
    const auto frames = someFrames(20);
    {
        SidsUploader first(db, stationTarget(server.url("/sids"), "Q1AAA", 10), {}, quickRetries());
        SidsUploader second(db, stationTarget(server.url("/sids"), "Q2BBB", 20), {},
                            quickRetries());
        for (int i = 0; i < 20; ++i)
            (i % 2 == 0 ? first : second)
                .enqueue(heardReception(frames[static_cast<std::size_t>(i)], rxTextOf(i), "live",
                                        ReceptionOrigin::ownLive));
        ASSERT_TRUE(waitUntil([&] { return accepted.size() >= 20; }, 20'000));
        ASSERT_TRUE(first.waitUntilSettled(std::chrono::seconds(10)));
        ASSERT_TRUE(second.waitUntilSettled(std::chrono::seconds(10)));
        EXPECT_EQ(first.counts().sent, 10);
        EXPECT_EQ(second.counts().sent, 10);
    }
    // A later pass of either station finds nothing of its own left, and never the other's.
    const auto archive = openOrFail(db);
    ASSERT_TRUE(archive);
    for (const char* callsign : {"Q1AAA", "Q2BBB"})
        EXPECT_EQ(
            uploadOutbox(*archive, stationTarget(server.url("/sids"), callsign, 0), {}, {}, {})
                .sent,
            0)
            << callsign;
    ASSERT_EQ(accepted.size(), 20u);
    for (int i = 0; i < 20; ++i) {
        const std::string frame = upperHex(frames[static_cast<std::size_t>(i)]);
        EXPECT_EQ(accepted.countByFrame()[frame], 1) << i;
        for (const auto& form : accepted.forms)
            if (form.at("frame") == frame) {
                EXPECT_EQ(form.at("source"), i % 2 == 0 ? "Q1AAA" : "Q2BBB") << i;
                EXPECT_EQ(form.at("latitude"), i % 2 == 0 ? "10.0000N" : "20.0000N") << i;
            }
    }
}

TEST_P(UploadOutbox, threeUploadPassesAndALiveSessionPostEachReceptionOnce) {
    const std::string db = engine->freshLocation();
    constexpr int kReceptions = 200;
    const auto frames = someFrames(kReceptions);
    recordOwn(db, frames, 0, kReceptions, "DL0TQ3");
    AcceptedFrames accepted;
    HttpServer server([&](const HttpRequest& request) {
        accepted.add(request);
        return HttpReply{201, "{}"};
    });
    const UploadTarget target = targetAt(server.url("/api/telemetry/"));
    std::vector<OutboxUploadTotals> totals(3);
    {
        SidsUploader live(db, target, {}, quickRetries()); // drains the backlog meanwhile
        std::vector<std::thread> passes;
        for (OutboxUploadTotals& pass : totals)
            passes.emplace_back([&db, &target, &pass] {
                std::string error;
                const auto archive = openArchive(db, error);
                if (!archive) {
                    pass.failure = error;
                    return;
                }
                pass = uploadOutbox(*archive, target, {}, {}, {});
            });
        for (std::thread& pass : passes)
            pass.join();
        ASSERT_TRUE(waitUntil([&] { return accepted.size() >= kReceptions; }, 60'000));
        ASSERT_TRUE(live.waitUntilSettled(std::chrono::seconds(20)));
        std::int64_t sent = live.counts().sent;
        for (const OutboxUploadTotals& pass : totals) {
            EXPECT_TRUE(pass.failure.empty()) << pass.failure;
            sent += pass.sent;
        }
        EXPECT_EQ(sent, kReceptions);
    }
    EXPECT_EQ(server.requestCount(), static_cast<std::size_t>(kReceptions));
    const auto posts = accepted.countByFrame();
    EXPECT_EQ(posts.size(), static_cast<std::size_t>(kReceptions));
    for (const auto& [frame, count] : posts)
        EXPECT_EQ(count, 1) << frame;
}

TEST_P(UploadOutbox, refusalsAreListedWithTheirWordsAndRequeuedForOneStationAndServer) {
    const std::string db = engine->freshLocation();
    const auto frames = someFrames(5);
    recordOwn(db, frames, 0, 3, "DL0TQ3");
    recordOwn(db, frames, 3, 2, "Q2BBB");
    std::atomic<bool> refusing{true};
    HttpServer server([&](const HttpRequest&) {
        return refusing ? HttpReply{400, "frame: unknown satellite", "text/plain"}
                        : HttpReply{201, "{}"};
    });
    const std::string url = server.url("/sids");
    const UploadTarget ours = targetAt(url), theirs = stationTarget(url, "Q2BBB", 20);
    const auto archive = openOrFail(db);
    ASSERT_TRUE(archive);
    EXPECT_EQ(uploadOutbox(*archive, ours, {}, {}, {}).refused, 3);
    EXPECT_EQ(uploadOutbox(*archive, theirs, {}, {}, {}).refused, 2);

    // Listed by a reader: per station, per server, with the server's words.
    std::string error;
    const auto reader = openArchive(db, error, ArchiveUse::read);
    ASSERT_TRUE(reader) << error;
    OutboxListing listing;
    ASSERT_TRUE(reader->listOutbox(listing, error)) << error;
    const std::string key = serverKey(url);
    ASSERT_EQ(listing.stations.size(), 2u);
    EXPECT_EQ(listing.stations[0].station, "DL0TQ3");
    EXPECT_EQ(listing.stations[0].receptions, 3);
    ASSERT_EQ(listing.answers.size(), 2u);
    EXPECT_EQ(listing.answers[0].server, key);
    EXPECT_EQ(listing.answers[0].station, "DL0TQ3");
    EXPECT_EQ(listing.answers[0].refused, 3);
    EXPECT_EQ(listing.answers[0].accepted, 0);
    ASSERT_EQ(listing.refusals.size(), 2u);
    EXPECT_EQ(listing.refusals[0].status, 400);
    EXPECT_EQ(listing.refusals[0].reason, "HTTP 400: frame: unknown satellite");
    EXPECT_EQ(listing.refusals[0].count, 3);

    // Requeued for this station and this server only.
    std::int64_t requeued = -1;
    ASSERT_TRUE(
        archive->requeueRefused(serverKey(server.url("/other")), "DL0TQ3", requeued, error));
    EXPECT_EQ(requeued, 0);
    ASSERT_TRUE(archive->requeueRefused(key, "DL0TQ3", requeued, error)) << error;
    EXPECT_EQ(requeued, 3);
    refusing = false;
    EXPECT_EQ(uploadOutbox(*archive, ours, {}, {}, {}).sent, 3);
    EXPECT_EQ(uploadOutbox(*archive, theirs, {}, {}, {}).sent, 0);
    EXPECT_EQ(server.requestCount(), 8u);
}

TEST_P(UploadOutbox, a401EndsThePassWithEveryReceptionWaitingAndALaterPassPostsThemAll) {
    const std::string db = engine->freshLocation();
    const auto frames = someFrames(8);
    recordOwn(db, frames, 0, 5, "DL0TQ3");
    std::atomic<int> unauthorized{1};
    AcceptedFrames accepted;
    HttpServer server([&](const HttpRequest& request) {
        if (unauthorized-- > 0) return HttpReply{401, "Invalid token", "text/plain"};
        accepted.add(request);
        return HttpReply{201, "{}"};
    });
    const auto archive = openOrFail(db);
    ASSERT_TRUE(archive);
    const OutboxUploadTotals first =
        uploadOutbox(*archive, targetAt(server.url("/sids")), {}, {}, {});
    EXPECT_EQ(first.sent + first.refused, 0);
    EXPECT_EQ(first.unsent, 5);
    EXPECT_NE(first.away.find("HTTP 401: Invalid token"), std::string::npos) << first.away;
    EXPECT_EQ(server.requestCount(), 1u); // no retries against a refused authorization
    const OutboxUploadTotals second =
        uploadOutbox(*archive, targetAt(server.url("/sids")), {}, {}, {});
    EXPECT_EQ(second.sent, 5);
    EXPECT_EQ(second.refused, 0);

    // A live session waits through 401s and posts everything once the server takes it.
    unauthorized = 2;
    SidsUploader live(db, targetAt(server.url("/sids")), {}, quickRetries());
    for (int i = 5; i < 8; ++i)
        live.enqueue(heardReception(frames[static_cast<std::size_t>(i)], rxTextOf(i), "live",
                                    ReceptionOrigin::ownLive));
    ASSERT_TRUE(waitUntil([&] { return live.counts().sent == 3; }, 20'000));
    EXPECT_EQ(live.counts().refused, 0);
    const auto posts = accepted.countByFrame();
    EXPECT_EQ(posts.size(), 8u);
    for (const auto& [frame, count] : posts)
        EXPECT_EQ(count, 1) << frame;
}

TEST_P(UploadOutbox, receptionsAnOlderProgramRecordedAreListedAndPostedOnlyOnceAdopted) {
    const std::string db = engine->freshLocation();
    const auto frames = someFrames(2);
    {
        const auto archive = openOrFail(db);
        ASSERT_TRUE(archive);
        ASSERT_TRUE(
            archive->add(std::vector<ArchiveFrame>{heardFrame(frames[0], rxTextOf(0), "live")})
                .error.empty());
    }
    // The outbox as an older program left it: no station, no claims, a 401 taken as final.
    const bool sqlite = GetParam() == "sqlite";
    const std::string text = sqlite ? "TEXT" : "bytea";
    const auto bytesOf = [&](const Bytes& frame) {
        return sqlite ? "X'" + upperHex(frame) + "'" : "'\\x" + upperHex(frame) + "'::bytea";
    };
    const auto textOf = [&](const std::string& value) {
        return sqlite ? "'" + value + "'" : "convert_to('" + value + "', 'UTF8')";
    };
    ASSERT_TRUE(engine->execute(
        db, "CREATE TABLE own_reception (id " +
                std::string(sqlite ? "INTEGER PRIMARY KEY" : "bigserial PRIMARY KEY") +
                ", instant_ms bigint NOT NULL, rx_text " + text + " NOT NULL, source " + text +
                " NOT NULL, ax25 " + (sqlite ? "BLOB" : "bytea") +
                " NOT NULL, UNIQUE (ax25, rx_text));"
                "CREATE TABLE upload_answer (server " +
                text +
                " NOT NULL, reception_id bigint NOT NULL REFERENCES own_reception (id),"
                " answered_ms bigint NOT NULL, status integer NOT NULL,"
                " PRIMARY KEY (server, reception_id));"
                "INSERT INTO own_reception (instant_ms, rx_text, source, ax25) VALUES"
                " (1644064800250, " +
                textOf("2022-02-05 12:40:00.250") + ", " + textOf("live") + ", " +
                bytesOf(frames[0]) + "), (1644064801250, " + textOf("2022-02-05 12:40:01.250") +
                ", " + textOf("live") + ", " + bytesOf(frames[1]) +
                ");"
                "INSERT INTO upload_answer VALUES (" +
                textOf("http://127.0.0.1:1/sids") + ", 2, 1, 401);"));
    const std::string columns =
        sqlite ? "SELECT name FROM pragma_table_info('own_reception')"
               : "SELECT column_name FROM information_schema.columns WHERE table_schema = 'tq3'"
                 " AND table_name = 'own_reception'";

    // A reader lists them as no station's, and changes nothing.
    std::string error;
    {
        const auto reader = openArchive(db, error, ArchiveUse::read);
        ASSERT_TRUE(reader) << error;
        OutboxListing listing;
        ASSERT_TRUE(reader->listOutbox(listing, error)) << error;
        ASSERT_EQ(listing.stations.size(), 1u);
        EXPECT_EQ(listing.stations[0].station, "");
        EXPECT_EQ(listing.stations[0].receptions, 2);
        ASSERT_EQ(listing.refusals.size(), 1u);
        EXPECT_EQ(listing.refusals[0].status, 401);
    }
    EXPECT_EQ(engine->texts(db, columns).size(), 5u);

    // Never posted by guess; adopted, they are this station's.
    AcceptedFrames accepted;
    HttpServer server([&](const HttpRequest& request) {
        accepted.add(request);
        return HttpReply{201, "{}"};
    });
    const auto archive = openOrFail(db);
    ASSERT_TRUE(archive);
    const UploadTarget target = targetAt(server.url("/sids"));
    EXPECT_EQ(uploadOutbox(*archive, target, {}, {}, {}).sent, 0);
    EXPECT_EQ(server.requestCount(), 0u);
    std::int64_t adopted = 0;
    ASSERT_TRUE(archive->adoptReceptions("DL0TQ3", adopted, error)) << error;
    EXPECT_EQ(adopted, 2);
    EXPECT_EQ(engine->texts(db, columns).size(), 6u); // the writer added the station
    EXPECT_EQ(uploadOutbox(*archive, target, {}, {}, {}).sent, 2);
    ASSERT_TRUE(archive->adoptReceptions("Q2BBB", adopted, error)) << error;
    EXPECT_EQ(adopted, 0);
    EXPECT_EQ(accepted.size(), 2u);
}
