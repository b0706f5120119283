#include "network/http_client.h"

#include <climits>

#include <gtest/gtest.h>

#include "tests/http_server.h"

namespace tq3 {
namespace {

using test::HttpReply;
using test::HttpRequest;
using test::HttpServer;

TEST(HttpClient, postSendsFormFieldsEncodedInOrder) {
    HttpServer server([](const HttpRequest&) { return HttpReply{201, "created"}; });
    const HttpResponse response =
        httpPostForm(server.url("/sids"), {{"frame", "C0FF"}, {"source", "DL1 ABC/p&x=y"}});
    ASSERT_TRUE(response.answered()) << response.error;
    EXPECT_EQ(response.status, 201);
    EXPECT_EQ(response.body, "created");
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "POST");
    EXPECT_EQ(requests[0].target, "/sids");
    EXPECT_EQ(requests[0].body, "frame=C0FF&source=DL1%20ABC%2Fp%26x%3Dy");
    EXPECT_EQ(requests[0].headers.at("content-type"), "application/x-www-form-urlencoded");
    EXPECT_EQ(requests[0].headers.at("user-agent"), userAgent());
}

TEST(HttpClient, getSendsHeadersAndKeepsTheAnswersHeaders) {
    HttpServer server([](const HttpRequest&) {
        return HttpReply{429, "slow down", "text/plain", {{"Retry-After", "7"}}};
    });
    const HttpResponse response =
        httpGet(server.url("/api?page=2"), {{"Authorization: Token abc"}});
    ASSERT_TRUE(response.answered()) << response.error;
    EXPECT_EQ(response.status, 429);
    EXPECT_EQ(retryAfterSeconds(response), 7);
    EXPECT_EQ(server.requests().at(0).headers.at("authorization"), "Token abc");
    EXPECT_EQ(server.requests().at(0).target, "/api?page=2");
}

TEST(HttpClient, redirectKeepsThePost) {
    HttpServer target([](const HttpRequest&) { return HttpReply{200, "ok"}; });
    const std::string moved = target.url("/new");
    HttpServer server([moved](const HttpRequest&) {
        return HttpReply{308, "", "text/plain", {{"Location", moved}}};
    });
    const HttpResponse response = httpPostForm(server.url("/old"), {{"a", "1"}});
    EXPECT_EQ(response.status, 200);
    ASSERT_EQ(target.requests().size(), 1u);
    EXPECT_EQ(target.requests()[0].method, "POST");
    EXPECT_EQ(target.requests()[0].body, "a=1");
}

TEST(HttpClient, refusedConnectionIsAnErrorWithoutStatus) {
    HttpServer server([](const HttpRequest&) { return HttpReply{}; });
    const std::string url = server.url("/");
    server.stop();
    const HttpResponse response = httpGet(url);
    EXPECT_FALSE(response.answered());
    EXPECT_EQ(response.status, 0);
    EXPECT_FALSE(response.error.empty());
}

TEST(HttpClient, retryAfterReadsSecondsAndDates) {
    struct Case {
        const char* header;
        long low, high;
    } cases[] = {{"", -1, -1},
                 {"12", 12, 12},
                 {"soon", -1, -1},
                 {"Wed, 21 Oct 2015 07:28:00 GMT", 0, 0},
                 {"Fri, 01 Jan 2100 00:00:00 GMT", 1, LONG_MAX}};
    for (const Case& c : cases) {
        HttpResponse response;
        if (*c.header) response.headers["retry-after"] = c.header;
        const long wait = retryAfterSeconds(response);
        EXPECT_GE(wait, c.low) << c.header;
        EXPECT_LE(wait, c.high) << c.header;
    }
}

} // namespace
} // namespace tq3
