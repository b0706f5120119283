// How URLs given by the user are shown in messages and kept in stored rows.
#include <gtest/gtest.h>

#include "network/url_text.h"

using namespace tq3;

TEST(UrlText, aUrlIsShownWithoutItsSecretsAndKeptUnderOneKey) {
    struct Case {
        const char* url;
        const char* shown;
        const char* key;
    };
    const Case cases[] = {
        {"https://user:secret@db.example/api/telemetry/", "https://user@db.example/api/telemetry/",
         "https://db.example/api/telemetry"},
        {"HTTPS://User:secret@DB.Example:443/sids", "HTTPS://User@DB.Example:443/sids",
         "https://db.example/sids"},
        {"http://127.0.0.1:8080", "http://127.0.0.1:8080", "http://127.0.0.1:8080"},
        {"http://host/x?satellite=99999&token=secret&page=2",
         "http://host/x?satellite=99999&page=2", "http://host/x?satellite=99999&page=2"},
        {"https://host/a#secret", "https://host/a", "https://host/a"},
        {"postgresql://tq3:secret@db.club.example/tq3", "postgresql://tq3@db.club.example/tq3",
         "postgresql://db.club.example/tq3"},
        {"postgresql://tq3@db.club.example:5433/tq3?password=secret&sslmode=require",
         "postgresql://tq3@db.club.example:5433/tq3?sslmode=require",
         "postgresql://db.club.example:5433/tq3?sslmode=require"},
        {"postgresql://tq3:s3c%40secret@host/tq3", "postgresql://tq3@host/tq3",
         "postgresql://host/tq3"},
        {"postgres://[::1]:5432/tq3", "postgres://[::1]:5432/tq3", "postgres://[::1]:5432/tq3"},
        {"postgresql:///tq3?host=/var/run/postgresql&password=secret",
         "postgresql:///tq3?host=/var/run/postgresql", "postgresql:///tq3?host=/var/run/postgresql"},
        // A raw '@', '/', '?' or ':' in a password leaves the parts ambiguous: nothing is shown.
        {"postgresql://tq3:sec@secret@host/tq3", "postgresql://***", "postgresql://***"},
        {"postgresql://tq3:sec/secret@host/tq3", "postgresql://***", "postgresql://***"},
        {"postgresql://tq3:12/secret@host/tq3", "postgresql://***", "postgresql://***"},
        {"postgresql://tq3:sec?secret@host/tq3", "postgresql://***", "postgresql://***"},
        {"https://user:12?secret@host/x", "https://***", "https://***"},
        {"postgresql://h1:5432,h2:5433/tq3", "postgresql://***", "postgresql://***"},
        // A file path is no URL.
        {"/data/archive.sqlite", "/data/archive.sqlite", "/data/archive.sqlite"},
        {"relative/x://y.sqlite", "relative/x://y.sqlite", "relative/x://y.sqlite"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(shownUrl(c.url), c.shown) << c.url;
        EXPECT_EQ(serverKey(c.url), c.key) << c.url;
        EXPECT_EQ(shownUrl(c.url).find("secret"), std::string::npos) << c.url;
    }
}

TEST(UrlText, aChangedPasswordATrailingSlashOrTheDefaultPortNameTheSameServer) {
    const std::string key = serverKey("https://db.example/api/sids");
    for (const char* same :
         {"https://a:one@db.example/api/sids", "https://a:two@db.example/api/sids/",
          "https://DB.EXAMPLE:443/api/sids", "HTTPS://db.example/api/sids//"})
        EXPECT_EQ(serverKey(same), key) << same;
    for (const char* other : {"http://db.example/api/sids", "https://db.example:8443/api/sids",
                              "https://db.example/api/SIDS", "https://db.example/api/sids?x=1"})
        EXPECT_NE(serverKey(other), key) << other;
}

TEST(UrlText, theOriginOfAUrlNamesItsServerOnly) {
    EXPECT_EQ(urlOrigin("https://u:secret@DB.example:443/api/?page=2"), "https://db.example");
    EXPECT_EQ(urlOrigin("http://127.0.0.1:8080/x"), "http://127.0.0.1:8080");
    EXPECT_EQ(urlOrigin("http:///x"), "");
    EXPECT_EQ(urlOrigin("not a url"), "");
}

TEST(UrlText, aSecretIsBlottedOutWhereverItStands) {
    EXPECT_EQ(blottedOut("token abc and abcabc", "abc"), "token *** and ******");
    EXPECT_EQ(blottedOut("nothing", ""), "nothing");
    EXPECT_EQ(blottedOut("a***b", "***"), "a***b");
}
