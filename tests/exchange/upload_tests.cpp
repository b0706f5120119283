// Uploads of own receptions with the archive as the outbox, against a real local HTTP server
// and a real archive of each engine.
#include <atomic>
#include <gtest/gtest.h>

#include "exchange/outbox_upload.h"
#include "exchange/sids_uploader.h"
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
    timing.firstRetry = std::chrono::milliseconds(50);
    timing.longestRetry = std::chrono::milliseconds(200);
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
            uploader.enqueue(frames[static_cast<std::size_t>(i)], rxTextOf(i), "127.0.0.1:8001");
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
        again.enqueue(frames[0], rxTextOf(0), "127.0.0.1:8001");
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
            left.push_back({frames[static_cast<std::size_t>(i)],
                            "2022-02-05 12:" + std::to_string(10 + i / 60) + ":" +
                                std::string(i % 60 < 10 ? "0" : "") + std::to_string(i % 60) +
                                ".250",
                            "live"});
        const auto archive = openOrFail(db);
        ASSERT_TRUE(archive);
        std::string error;
        std::int64_t recorded = -1;
        ASSERT_TRUE(archive->addOwnReceptions(left, error, &recorded)) << error;
        EXPECT_EQ(recorded, kLeft);
        ASSERT_TRUE(archive->addOwnReceptions(std::span(left).first(2), error, &recorded));
        EXPECT_EQ(recorded, 0); // recorded before: not again
        std::int64_t unsent = -1;
        ASSERT_TRUE(archive->countUnsentReceptions("http://x/", 0, unsent, error)) << error;
        EXPECT_EQ(unsent, kLeft);
        ASSERT_TRUE(archive->recordAnswer(1, "http://y/", 1, 201, error)) << error;
        ASSERT_TRUE(archive->countUnsentReceptions("http://y/", 0, unsent, error)) << error;
        EXPECT_EQ(unsent, kLeft - 1); // per server
        ASSERT_TRUE(archive->countUnsentReceptions("http://x/", 550, unsent, error)) << error;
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
    uploader.enqueue(frames[kLeft], rxTextOf(1), "live");
    uploader.enqueue(frames[0], "2022-02-05 12:10:00.250", "live");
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
            uploader.enqueue(frames[static_cast<std::size_t>(i)], rxTextOf(i), "live");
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
        uploader.enqueue(frames[static_cast<std::size_t>(i)], rxTextOf(i), "live");
    ASSERT_TRUE(waitUntil([&] { return uploader.counts().refused == 2; }));
    ASSERT_TRUE(uploader.waitUntilSettled(std::chrono::seconds(30)));
    // Another program of the station records a reception: the worker's next look at the
    // outbox finds it and posts it alone; the refused ones are not posted again.
    {
        const auto other = openOrFail(db);
        ASSERT_TRUE(other);
        std::string error;
        ASSERT_TRUE(other->addOwnReceptions(
            std::vector<ArchiveFrame>{{frames[2], rxTextOf(2), "127.0.0.1:8001"}}, error))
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
        const std::vector<ArchiveFrame> imported{{frames[0], rxTextOf(0), "/data/other.csv"},
                                                 {frames[1], rxTextOf(1), "/data/other.csv"}};
        ASSERT_TRUE(archive->add(imported).error.empty());
        const OutboxUploadTotals none =
            uploadOutbox(*archive, targetAt(server.url("/sids")), {}, {}, {});
        EXPECT_EQ(none.sent, 0);
        EXPECT_TRUE(none.failure.empty()) << none.failure;
    }
    Notices notices;
    SidsUploader uploader(db, targetAt(server.url("/sids")), notices.sink(), quickRetries());
    uploader.enqueue(frames[2], "", "live");          // no reception time
    uploader.enqueue(frames[1], "yesterday", "live"); // none that can be read
    uploader.enqueue(frames[0], rxTextOf(7), "live");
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
    EXPECT_TRUE(archive->unsentReceptions("http://example/", 0, 10, unsent, error)) << error;
    EXPECT_TRUE(unsent.empty());
    // The outbox's tables leave the archive an archive of this version.
    const auto frames = someFrames(1);
    ASSERT_TRUE(archive->addOwnReceptions(
        std::vector<ArchiveFrame>{{frames[0], rxTextOf(1), "live"}}, error))
        << error;
    std::string reopenError;
    EXPECT_TRUE(openArchive(db, reopenError, ArchiveUse::read)) << reopenError;
    EXPECT_TRUE(openArchive(db, reopenError, ArchiveUse::shared)) << reopenError;
}
