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
    EXPECT_EQ(response.failure, HttpFailure::noAnswer);
}

TEST(HttpClient, failuresThatStaySoAreToldFromOnesThatMayPass) {
    HttpServer server([](const HttpRequest& request) {
        // A connection that breaks off in the middle of the body.
        if (request.target == "/cut")
            return HttpReply{200, "0123456789", "text/plain", {{"Content-Length", "100"}}};
        return HttpReply{200, "ok"};
    });
    struct Case {
        std::string url;
        HttpFailure failure;
    } cases[] = {{server.url("/"), HttpFailure::none},
                 {server.url("/cut"), HttpFailure::noAnswer},
                 {"ftp://127.0.0.1/file", HttpFailure::other},
                 {"http://[::1/", HttpFailure::other}};
    for (const Case& c : cases) {
        const HttpResponse response = httpGet(c.url);
        EXPECT_EQ(response.failure, c.failure) << c.url << ": " << response.error;
        EXPECT_EQ(response.answered(), c.failure == HttpFailure::none) << c.url;
    }
}

TEST(HttpClient, anAnswerBeyondTheLimitIsCutAndIsAFailureNotATruncatedBody) {
    constexpr std::size_t kLimit = 64 * 1024;
    const std::string exact(kLimit, 'x');
    struct Case {
        const char* what;
        HttpReply reply;
        bool fits;
    } cases[] = {
        {"exactly the limit", HttpReply{200, exact, "text/plain"}, true},
        {"one byte more", HttpReply{200, exact + "y", "text/plain"}, false},
        {"a refusal's long body", HttpReply{400, exact + exact, "text/plain"}, false},
        {"endless, no length", HttpReply{200, "[1,2,3]", "text/plain"}, false},
        {"endless, a huge length announced",
         HttpReply{200, "[1,2,3]", "text/plain", {{"Content-Length", "107374182400"}}}, false},
    };
    cases[3].reply.endless = cases[4].reply.endless = true;
    for (const Case& c : cases) {
        HttpServer server([&](const HttpRequest&) { return c.reply; });
        HttpOptions options;
        options.maxBodyBytes = kLimit;
        for (const bool post : {false, true}) {
            const HttpResponse response = post
                                              ? httpPostForm(server.url("/"), {{"a", "1"}}, options)
                                              : httpGet(server.url("/"), options);
            if (c.fits) {
                EXPECT_TRUE(response.answered()) << c.what << ": " << response.error;
                EXPECT_EQ(response.body.size(), kLimit) << c.what;
                continue;
            }
            EXPECT_FALSE(response.answered()) << c.what;
            EXPECT_EQ(response.failure, HttpFailure::tooLarge) << c.what << ": " << response.error;
            EXPECT_EQ(response.error, "answer larger than 64 KiB; not read") << c.what;
            EXPECT_EQ(response.status, 0) << c.what;
            EXPECT_TRUE(response.body.empty()) << c.what;
        }
    }
}

TEST(HttpClient, byteCountsAreSaidInTheLargestWholeUnit) {
    const std::pair<std::size_t, const char*> cases[] = {{1, "1 byte"},
                                                         {1000, "1000 bytes"},
                                                         {1024, "1 KiB"},
                                                         {1536, "1536 bytes"},
                                                         {std::size_t{64} << 20, "64 MiB"},
                                                         {std::size_t{3} << 30, "3 GiB"}};
    for (const auto& [bytes, text] : cases)
        EXPECT_EQ(byteCountText(bytes), text);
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

TEST(HttpClient, theNextLinkIsFoundAmongTheLinksOfTheAnswer) {
    struct Case {
        const char* header;
        const char* next;
    } cases[] = {
        {"", ""},
        {"<https://db.example/api/t/?cursor=b2>; rel=\"next\"",
         "https://db.example/api/t/?cursor=b2"},
        {"</t/?page=1>; rel=\"prev\", </t/?page=3>; rel=\"next\"", "/t/?page=3"},
        {"</t/?page=9>; rel=\"last\"", ""},
        {"</t/?page=3>; REL=NEXT", "/t/?page=3"},
        {"</t/?page=3>; title=\"x, y\"; rel=\"next last\"", "/t/?page=3"},
        {"</t/?page=3>; rel=\"nextpage\"", ""},
        {"<broken; rel=\"next\"", ""},
    };
    for (const Case& c : cases) {
        HttpResponse response;
        if (*c.header) response.headers["link"] = c.header;
        EXPECT_EQ(nextLinkOf(response), c.next) << c.header;
    }
}

TEST(HttpClient, aGetKeptOnItsServerFollowsRedirectsThereAndRefusesOnesElsewhere) {
    HttpServer elsewhere([](const HttpRequest&) { return HttpReply{200, "elsewhere"}; });
    HttpServer server([&](const HttpRequest& request) {
        if (request.target == "/old")
            return HttpReply{301, "", "text/plain", {{"Location", "/new"}}};
        if (request.target == "/away")
            return HttpReply{302, "", "text/plain", {{"Location", elsewhere.url("/x")}}};
        return HttpReply{200, "here", "text/plain"};
    });
    HttpOptions options;
    options.headers = {"Authorization: Token abc"};
    options.redirectsWithin = server.url("");
    const HttpResponse moved = httpGet(server.url("/old"), options);
    EXPECT_EQ(moved.status, 200) << moved.error;
    EXPECT_EQ(moved.body, "here");
    const HttpResponse away = httpGet(server.url("/away"), options);
    EXPECT_FALSE(away.answered());
    EXPECT_EQ(away.failure, HttpFailure::other);
    EXPECT_EQ(away.error, "redirected to another server (" + elsewhere.url("") +
                              "); not followed, so nothing sent goes there");
    EXPECT_EQ(elsewhere.requestCount(), 0u);
    // Without the rule, a redirect goes anywhere (and libcurl keeps the token to itself).
    EXPECT_EQ(httpGet(server.url("/away")).body, "elsewhere");
}

} // namespace
} // namespace tq3
