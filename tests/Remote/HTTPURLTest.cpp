#include "FileCore/Remote/HTTPTransport.h"

#include <gtest/gtest.h>

using namespace kestrove;

TEST(HTTPURL, SplitsRequestAddressesAsWritten) {
    const struct {
        const char* text;
        const char* scheme;
        const char* host;
        std::optional<int> port;
        const char* path;
        std::optional<QByteArray> query;
    } cases[] = {
        {"HTTPS://Example.org:8443/a%2Fb/../c?x=1&y=%20#frag", "https", "Example.org", 8443, "/a%2Fb/../c",
         QByteArray("x=1&y=%20")},
        {"http://[::1]:9000/bucket/key", "http", "[::1]", 9000, "/bucket/key", std::nullopt},
        {"http://host", "http", "host", std::nullopt, "/", std::nullopt},
        {"http://host/example space/", "http", "host", std::nullopt, "/example space/", std::nullopt},
        {"https://host/\xE1\x88\xB4", "https", "host", std::nullopt, "/\xE1\x88\xB4", std::nullopt},
    };
    for (const auto& c : cases) {
        const std::optional<HTTPURL> url = HTTPURL::parse(c.text);
        ASSERT_TRUE(url) << c.text;
        EXPECT_EQ(url->scheme, c.scheme) << c.text;
        EXPECT_EQ(url->host, c.host) << c.text;
        EXPECT_EQ(url->port, c.port) << c.text;
        EXPECT_EQ(url->path, c.path) << c.text;
        EXPECT_EQ(url->query, c.query) << c.text;
    }
    for (const char* text : {"", "host/path", "http://", "http://user:secret@host/", "http://host:99999/",
                             "http://host:port/", "http://[::1/"})
        EXPECT_FALSE(HTTPURL::parse(text)) << text;
}
