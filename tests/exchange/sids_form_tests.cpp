// The SiDS form of one reception and what a server's answer means, with known answers.
#include <gtest/gtest.h>

#include "archive/archive.h"
#include "exchange/sids.h"
#include "tests/http_server.h"

using namespace tq3;

TEST(SidsForm, timestampsAreUtcIsoWithMillisecondsAndZ) {
    const struct {
        std::int64_t instantMs;
        const char* expected; // nullptr: none
    } cases[] = {
        {1644064836090, "2022-02-05T12:40:36.090Z"},
        {0, "1970-01-01T00:00:00.000Z"},
        {-1, "1969-12-31T23:59:59.999Z"},
        {253402300799999, "9999-12-31T23:59:59.999Z"},
        {253402300800000, nullptr}, // year 10000
        {kNoInstant, nullptr},
    };
    for (const auto& c : cases) {
        const auto text = sidsTimestamp(c.instantMs);
        if (c.expected) {
            ASSERT_TRUE(text) << c.instantMs;
            EXPECT_EQ(*text, c.expected);
        } else {
            EXPECT_FALSE(text) << c.instantMs;
        }
    }
}

TEST(SidsForm, positionsAreDegreesWithHemisphereLetters) {
    const struct {
        double degrees;
        const char *longitude, *latitude;
    } cases[] = {
        {13.405, "13.4050E", "13.4050N"},    {-0.5, "0.5000W", "0.5000S"},
        {-33.86786, "33.8679W", "33.8679S"}, {0, "0.0000E", "0.0000N"},
        {-0.00001, "0.0000E", "0.0000N"}, // rounds to zero: no western zero
        {180, "180.0000E", "180.0000N"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(sidsLongitude(c.degrees), c.longitude) << c.degrees;
        EXPECT_EQ(sidsLatitude(c.degrees), c.latitude) << c.degrees;
    }
}

TEST(SidsForm, fieldsNameTheStationTheTimeAndTheFrameInUpperCaseHex) {
    SidsStation station{"DL0TQ3", 52.52, 13.405, "99999", std::nullopt, std::nullopt};
    const std::vector<std::uint8_t> frame{0x00, 0x9f, 0xab, 0x10};
    FormFields fields = sidsFields(station, frame, "2022-02-05T12:40:36.090Z");
    const std::string version = userAgent().substr(4);
    EXPECT_EQ(fields, (FormFields{{"noradID", "99999"},
                                  {"source", "DL0TQ3"},
                                  {"timestamp", "2022-02-05T12:40:36.090Z"},
                                  {"frame", "009FAB10"},
                                  {"locator", "longLat"},
                                  {"longitude", "13.4050E"},
                                  {"latitude", "52.5200N"},
                                  {"version", version}}));
    station.azimuthDeg = 271.25;
    station.elevationDeg = 12;
    fields = sidsFields(station, frame, "2022-02-05T12:40:36.090Z");
    ASSERT_EQ(fields.size(), 10u);
    EXPECT_EQ(fields[7], (std::pair<std::string, std::string>{"azimuth", "271.2"}));
    EXPECT_EQ(fields[8], (std::pair<std::string, std::string>{"elevation", "12.0"}));
}

TEST(SidsForm, answersAreAcceptedRefusedOrRetriedLater) {
    const auto answer = [](long status, std::string body = {},
                           std::map<std::string, std::string> headers = {}) {
        HttpResponse response;
        response.status = status;
        response.body = std::move(body);
        response.headers = std::move(headers);
        return response;
    };
    HttpResponse refusedConnection;
    refusedConnection.error = "Connection refused";
    const struct {
        HttpResponse response;
        UploadVerdict verdict;
        long retryAfter;
        const char* reason;
    } cases[] = {
        {answer(200), UploadVerdict::accepted, -1, "HTTP 200"},
        {answer(201, "Created\n"), UploadVerdict::accepted, -1, "HTTP 201: Created"},
        {answer(400, "\n{\"frame\": [\"not hex\"]}\r\nmore"), UploadVerdict::refused, -1,
         "HTTP 400: {\"frame\": [\"not hex\"]}"},
        {answer(404, "no\x01such"), UploadVerdict::refused, -1, "HTTP 404: no such"},
        {answer(429, "", {{"retry-after", "7"}}), UploadVerdict::retryLater, 7, "HTTP 429"},
        {answer(503, "down"), UploadVerdict::retryLater, -1, "HTTP 503: down"},
        {answer(500), UploadVerdict::retryLater, -1, "HTTP 500"},
        {refusedConnection, UploadVerdict::retryLater, -1, "Connection refused"},
        // Definite refusals of the reception itself.
        {answer(403), UploadVerdict::refused, -1, "HTTP 403"},
        {answer(405), UploadVerdict::refused, -1, "HTTP 405"},
        {answer(410), UploadVerdict::refused, -1, "HTTP 410"},
        {answer(413), UploadVerdict::refused, -1, "HTTP 413"},
        {answer(415), UploadVerdict::refused, -1, "HTTP 415"},
        {answer(422, "bad timestamp"), UploadVerdict::refused, -1, "HTTP 422: bad timestamp"},
        // A passing state: the reception waits.
        {answer(401, "token?"), UploadVerdict::retryLater, -1, "HTTP 401: token?"},
        {answer(408), UploadVerdict::retryLater, -1, "HTTP 408"},
        {answer(302), UploadVerdict::retryLater, -1, "HTTP 302"}, // a redirect not followed
        {answer(409), UploadVerdict::retryLater, -1, "HTTP 409"},
        {answer(418), UploadVerdict::retryLater, -1, "HTTP 418"},
        {answer(502), UploadVerdict::retryLater, -1, "HTTP 502"},
        {answer(100), UploadVerdict::retryLater, -1, "HTTP 100"},
    };
    for (const auto& c : cases) {
        const UploadOutcome outcome = judgeUploadAnswer(c.response);
        EXPECT_EQ(outcome.verdict, c.verdict) << c.reason;
        EXPECT_EQ(outcome.retryAfterSeconds, c.retryAfter) << c.reason;
        EXPECT_EQ(outcome.reason, c.reason);
        EXPECT_EQ(outcome.unauthorized, c.response.status == 401) << c.reason;
    }
}

TEST(SidsForm, anEndlessAnswerIsCutAtItsLimitAndTriedAgainLater) {
    test::HttpServer server([](const test::HttpRequest&) {
        test::HttpReply reply{200, std::string(4096, 'x'), "text/plain"};
        reply.endless = true;
        return reply;
    });
    SidsStation station;
    station.callsign = "Q1AAA";
    station.noradId = "99999";
    const std::uint8_t frame[] = {0x01, 0x02};
    const UploadOutcome outcome =
        postReception({server.url("/sids"), station}, frame, "2022-02-05T12:40:36.090Z");
    EXPECT_EQ(outcome.verdict, UploadVerdict::retryLater);
    EXPECT_EQ(outcome.reason, "answer larger than 1 MiB; not read");
    EXPECT_EQ(server.requestCount(), 1u);
}
