// The WebDAV client: URLs, authorization, multistatus replies and the status
// rule as tables; error answers from a scripted server; the main paths
// against a real WebDAV server (rclone) on loopback.
#include "FileCore/Remote/PauseGate.h"
#include "FileCore/Remote/RemoteServer.h"
#include "FileCore/Remote/RemoteStaging.h"
#include "FileCore/Remote/RemoteTree.h"
#include "FileCore/Remote/WebDAVClient.h"
#include "LoopbackServers.h"
#include "platform/FileUrl.h"

#include <QDateTime>
#include <chrono>
#include <filesystem>
#include <future>
#include <gtest/gtest.h>
#include <map>
#include <mutex>
#include <thread>

namespace kestrove {
namespace {

using namespace std::chrono_literals;

// Checks the WebDAV client at three levels that share the small helpers at the top. Tables call
// the URL, parsing and status code directly, with no network involved. The scripted tests start a
// server whose handler picks an answer from the request's method or target; they then compare the
// error or result with the requests that server recorded, so both the outcome and the traffic are
// pinned. The same two XML builders feed the parser tests and the scripted replies. The fixture
// tests at the end run against a real server and look into its data folder on disk, so the
// client's own view is not the sole evidence.
WebDAVClient client(const QString& base, const QString& user = {}, const QString& password = {}) {
    return WebDAVClient({QUrl(base), user, password});
}

TEST(WebDAVClient, ServerPathsMapUnderTheBaseURL) {
    // None, one or two trailing slashes on the base must come out the same: the stored path is
    // "/dav" without a slash, and the root is that path plus exactly one. The root keeps its slash
    // even when the folder flag is false.
    for (const char* base : {"https://h/dav", "https://h/dav/", "https://h/dav//"}) {
        const WebDAVClient c = client(QString::fromLatin1(base));
        EXPECT_EQ(c.basePercentPath(), QByteArray("/dav")) << base;
        EXPECT_EQ(c.url(QStringLiteral("/"), false), QByteArray("https://h/dav/"));
        EXPECT_EQ(c.url(QStringLiteral("/"), true), QByteArray("https://h/dav/"));
    }
    // A base without a path is stored as an empty string, not as "/". Joining it with "/" then
    // gives one slash after the port instead of two.
    const WebDAVClient root = client(QStringLiteral("http://127.0.0.1:8080"));
    EXPECT_EQ(root.basePercentPath(), QByteArray());
    EXPECT_EQ(root.url(QStringLiteral("/"), false), QByteArray("http://127.0.0.1:8080/"));
    // User info and query in the base URL must not reach request URLs. The base's own "%20" is
    // kept as it is, not encoded a second time to "%2520", while the space in "/x y" is encoded
    // here.
    const WebDAVClient c = client(QStringLiteral("https://user:pw@h:8443/a%20b/?q=1"));
    EXPECT_EQ(c.url(QStringLiteral("/x y/caf\u00e9.txt"), false),
              QByteArray("https://h:8443/a%20b/x%20y/caf%C3%A9.txt"));
    EXPECT_EQ(c.url(QStringLiteral("/folder"), true), QByteArray("https://h:8443/a%20b/folder/"));
    // The path is split into segments and rebuilt. Empty and "." segments vanish, the missing
    // leading slash is supplied, and the trailing one is dropped because the folder flag is false.
    // "#", "?" and "%" must be encoded, or they would start a fragment, a query or an escape.
    EXPECT_EQ(c.url(QStringLiteral("a//./#?%/"), false), QByteArray("https://h:8443/a%20b/a/%23%3F%25"));
    // An IPv6 host needs its square brackets in the rebuilt URL, or its colons would run into the
    // port.
    EXPECT_EQ(client(QStringLiteral("https://[::1]:8443/d")).url(QStringLiteral("/x"), false),
              QByteArray("https://[::1]:8443/d/x"));
}

TEST(WebDAVClient, BasicAuthorizationWhenAnyCredentialIsSet) {
    const HTTPRequest userOnly = client(QStringLiteral("https://h/"), QStringLiteral("user"))
                                     .request("GET", QStringLiteral("/a"), false);
    // A user name alone is enough for the header to be sent; the password then counts as empty.
    // With neither value set, the header is left out altogether, which the next check covers.
    EXPECT_EQ(userOnly.header("Authorization"), std::optional<QByteArray>("Basic dXNlcjo="));
    EXPECT_FALSE(client(QStringLiteral("https://h/"))
                     .request("GET", QStringLiteral("/a"), false)
                     .header("Authorization"));
    const HTTPRequest both =
        client(QStringLiteral("https://h/"), QStringLiteral("\u00e9"), QStringLiteral("p:w"))
            .request("MKCOL", QStringLiteral("/a"), true, {{"Depth", "1"}});
    EXPECT_EQ(both.header("Authorization"),
              std::optional<QByteArray>("Basic " + QByteArray("\xc3\xa9:p:w").toBase64()));
    EXPECT_EQ(both.header("Depth"), std::optional<QByteArray>("1"));
    EXPECT_EQ(both.method, QByteArray("MKCOL"));
    // Pins the length of the fixed PROPFIND body in bytes. A change to the properties asked for
    // has to change this number too.
    EXPECT_EQ(WebDAVClient::propfindBody().size(), 166);
}

TEST(WebDAVClient, PlainHTTPCarriesPasswordsOnlyOnLoopback) {
    struct Case {
        const char* base;
        bool credentials;
        bool usable;
    };
    const Case cases[] = {
        {"http://files.example.com/dav/", true, false},
        {"http://192.168.1.10/", true, false},
        {"http://files.example.com/dav/", false, true},
        {"https://files.example.com/dav/", true, true},
        {"http://127.0.0.1:1/", true, true},
        {"http://127.9.9.9:1/", true, true},
        {"http://localhost:1/", true, true},
        {"http://[::1]:1/", true, true},
        {"http://128.0.0.1/", true, false},
        {"http://localhost.example.com/", true, false},
    };
    const TransferContext context;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.base);
        WebDAVClient dav = c.credentials
                               ? client(QString::fromLatin1(c.base), QStringLiteral("u"), QStringLiteral("p"))
                               : client(QString::fromLatin1(c.base));
        // The expected answer is read off the base's text. The colon in "localhost:" keeps
        // "localhost.example.com" out, and the dot in "127." ties the match to the address form.
        // Loopback is judged from the host alone, so the row without credentials expects false
        // here although it is usable.
        EXPECT_EQ(WebDAVClient::isLoopbackHost(QUrl(QString::fromLatin1(c.base)).host()),
                  QByteArray(c.base).contains("127.") || QByteArray(c.base).contains("localhost:") ||
                      QByteArray(c.base).contains("::1"));
        // Usable rows stop after the host check. Going on would make list() contact hosts and
        // ports that this test doesn't serve.
        if (c.usable) continue;
        try {
            dav.list(QStringLiteral("/"), context);
            ADD_FAILURE() << "sent the password in the clear";
        } catch (const RemoteError& error) {
            // The code tells a refusal by the client from a network failure: a host that can't be
            // reached must not be mistaken for the rule at work. The text has to point the user to
            // https.
            EXPECT_EQ(error.code, RemoteError::Code::configuration);
            EXPECT_TRUE(error.text.contains(QStringLiteral("https://")));
        }
    }
}

TEST(WebDAVXML, HrefsBecomeServerPaths) {
    struct Case {
        const char* href;
        const char* path;
    };
    // What the rows pin: surrounding spaces are trimmed, scheme, host and port are dropped, a
    // missing path becomes "/", and query and fragment are cut off. A percent sign without two hex
    // digits after it stays as written, so "/dav/100%" is not rejected or shortened.
    const Case cases[] = {
        {" https://h:8080/dav/a%20b/ ", "/dav/a b/"},
        {"https://h", "/"},
        {"/dav/x?query=1#frag", "/dav/x"},
        {"/dav/caf%C3%A9", "/dav/caf\u00e9"},
        {"/dav/100%", "/dav/100%"},
        {"/dav/%zz", "/dav/%zz"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(WebDAVXML::decodedPath(QString::fromUtf8(c.href)), QString::fromUtf8(c.path)) << c.href;
}

// Builds one response element with a single propstat. Both the href and the properties are pasted
// in unescaped, so callers can pass markup as properties but must pass an href that is already
// valid XML text. A null status leaves the status element out.
QByteArray response(const char* href, const QByteArray& props, const char* status = "HTTP/1.1 200 OK") {
    QByteArray out =
        "<d:response><d:href>" + QByteArray(href) + "</d:href><d:propstat><d:prop>" + props + "</d:prop>";
    if (status) out += "<d:status>" + QByteArray(status) + "</d:status>";
    return out + "</d:propstat></d:response>";
}

// Binds the prefix "d" to the DAV: namespace. The fragments from response() use that prefix
// without declaring it, so they parse properly only inside this wrapper. An empty argument gives a
// well-formed reply that names no item.
QByteArray multistatus(const QByteArray& responses) {
    return "<?xml version=\"1.0\"?><d:multistatus xmlns:d=\"DAV:\">" + responses + "</d:multistatus>";
}

TEST(WebDAVXML, MultistatusReplies) {
    // The last two entries are written by hand because response() can build neither several
    // propstats nor an entry without an href. In "two", the first propstat has no status and still
    // counts, which is where the size 7 comes from.
    const QByteArray body = multistatus(
        response("/dav/Dir/", "<d:resourcetype><d:collection/></d:resourcetype>") +
        response("/dav/Dir/file.txt",
                 "<d:getcontentlength>1234</d:getcontentlength><d:getlastmodified>Sun, 06 Nov 1994 08:49:37 "
                 "GMT</d:getlastmodified><d:getetag>\"abc\"</d:getetag>") +
        response("/DAV/Dir/Upper", "<d:getcontentlength>+5</d:getcontentlength>") +
        response("/elsewhere/x", "<d:getetag>W/\"weak\"</d:getetag>") +
        response("/dav/Dir/sub/", "<d:getcontentlength>99</d:getcontentlength>") +
        "<d:response><d:href>/dav/Dir/two</d:href>"
        "<d:propstat><d:prop><d:getcontentlength>7</d:getcontentlength><d:getlastmodified>Sun, 06 Nov 1994 "
        "08:49:37 GMT</d:getlastmodified></d:prop></d:propstat>"
        "<d:propstat><d:prop><d:getcontentlength>x</d:getcontentlength><d:getlastmodified>soon</"
        "d:getlastmodified>"
        "</d:prop><d:status>HTTP/1.1 200 OK</d:status></d:propstat>"
        "<d:propstat><d:prop><d:getcontentlength>8</d:getcontentlength><d:resourcetype><d:collection/>"
        "</d:resourcetype></d:prop><d:status>HTTP/1.1 404 Not Found</d:status></d:propstat></d:response>"
        "<d:response><d:propstat/></d:response>");
    const QList<RemoteItem> items = WebDAVXML::multistatus(body, QStringLiteral("/dav/"));
    // Seven responses go in and six items come out: the one without an href is skipped. This must
    // be an ASSERT, since the lines below index the list.
    ASSERT_EQ(items.size(), 6);
    // The Unix time of the HTTP date used in the body, Sun, 06 Nov 1994 08:49:37 GMT.
    const Date date = Date::fromUnix(784111777.0);
    EXPECT_EQ(items[0], RemoteItem(QStringLiteral("/Dir"), true, 0));
    // The quotes around the ETag are not part of the stored value: "abc" in quotes is kept as
    // plain abc.
    EXPECT_EQ(items[1],
              RemoteItem(QStringLiteral("/Dir/file.txt"), false, 1234, date, QStringLiteral("abc")));
    // The base "/dav/" is matched without regard to case, so "/DAV/Dir/Upper" still loses its
    // prefix. A length with a plus sign, "+5", is read as 5.
    EXPECT_EQ(items[2], RemoteItem(QStringLiteral("/Dir/Upper"), false, 5));
    // A path outside the base is kept whole, not dropped. Quotes are trimmed at the ends of the
    // ETag only, so a weak one loses its last quote and keeps the one after "W/". Comparisons
    // elsewhere have to expect this form.
    EXPECT_EQ(items[3],
              RemoteItem(QStringLiteral("/elsewhere/x"), false, 0, std::nullopt, QStringLiteral("W/\"weak")));
    // No resourcetype was sent here; the trailing slash of the href alone makes it a folder. The
    // reported length of 99 is then discarded, as folders carry size 0.
    EXPECT_EQ(items[4], RemoteItem(QStringLiteral("/Dir/sub"), true, 0));
    // Size kept from an earlier propstat; an unreadable date clears the earlier one; 404 props ignored.
    EXPECT_EQ(items[5], RemoteItem(QStringLiteral("/Dir/two"), false, 7));

    // With an empty base, the href "/" must stay "/" and not shrink to an empty path when its
    // trailing slash is removed.
    EXPECT_EQ(WebDAVXML::multistatus(multistatus(response("/", "")), QString()).value(0).path,
              QStringLiteral("/"));
    try {
        WebDAVXML::multistatus("<error/>", QString());
        ADD_FAILURE() << "not a multistatus";
    } catch (const RemoteError& error) {
        // Well-formed XML with another root element is refused, and the message names the element
        // that was found. Text that isn't XML gives a RemoteError as well.
        EXPECT_EQ(error, RemoteError::invalidResponse(QStringLiteral("expected multistatus, got error")));
    }
    EXPECT_THROW(WebDAVXML::multistatus("not xml", QString()), RemoteError);
}

TEST(WebDAVClient, StatusRule) {
    struct Case {
        int status;
        const char* method;
        std::optional<RemoteError> expected;
    };
    const QString p = QStringLiteral("/a/b");
    // The method matters as much as the number. 207 is the normal answer to PROPFIND but a partial
    // failure for DELETE; 405 means "already there" for MKCOL and is a plain HTTP error for PUT.
    // The 207 text quotes the last part of the path, "b" from "/a/b". A status without a reason
    // phrase of its own, such as 599, falls back to "Server Error".
    const Case cases[] = {
        {200, "GET", std::nullopt},
        {204, "DELETE", std::nullopt},
        {207, "PROPFIND", std::nullopt},
        {207, "DELETE",
         RemoteError::http(207, QStringLiteral("Some items inside \u201Cb\u201D couldn't be changed"))},
        {401, "GET", RemoteError::unauthorized()},
        // Signed in, not allowed: not a wrong password.
        {403, "PUT", RemoteError::http(403, QStringLiteral("The server doesn't allow this"))},
        {404, "GET", RemoteError::notFound(p)},
        {410, "GET", RemoteError::notFound(p)},
        {405, "MKCOL", RemoteError::exists(p)},
        {405, "PUT", RemoteError::http(405, QStringLiteral("Method Not Allowed"))},
        {409, "MKCOL", RemoteError::http(409, QStringLiteral("Conflict"))},
        {412, "MOVE", RemoteError::exists(p)},
        {507, "PUT", RemoteError::http(507, QStringLiteral("The server is out of space"))},
        {301, "GET", RemoteError::http(301, QStringLiteral("Moved Permanently"))},
        {500, "GET", RemoteError::http(500, QStringLiteral("Internal Server Error"))},
        {599, "GET", RemoteError::http(599, QStringLiteral("Server Error"))},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.status);
        HTTPResponse r;
        // Just the status is filled in, so the outcome rests on status, path and method, not on
        // headers or a body.
        r.status = c.status;
        if (!c.expected) {
            EXPECT_NO_THROW(WebDAVClient::check(r, p, c.method));
            continue;
        }
        try {
            WebDAVClient::check(r, p, c.method);
            ADD_FAILURE() << "passed";
        } catch (const RemoteError& error) {
            EXPECT_EQ(error, *c.expected);
        }
    }
}

// ---------------------------------------------------------------- scripted answers

TEST(WebDAVScripted, HostileHrefsNeverBecomeChildren) {
    test::ScriptedHTTPServer server([](const test::ScriptedRequest& request) {
        test::ScriptedResponse r;
        // The same handler also serves the tree download further down, which fetches each accepted
        // child with GET. Any other method gets the listing, whatever path it asks for.
        if (request.method == "GET") {
            r.body = "file";
            return r;
        }
        r.status = 207;
        // Of these ten entries two may survive. The folder itself appears twice, with and without
        // its slash. The dot names come plain and percent-encoded, and "a%2F..%2F..%2Fetc" turns
        // into "a/../../etc" once decoded. An encoded NUL and a grandchild are dropped as well.
        r.body = multistatus(response("/dav/f/", "<d:resourcetype><d:collection/></d:resourcetype>") +
                             response("/dav/f/ok.txt", "<d:getcontentlength>3</d:getcontentlength>") +
                             response("/dav/f/..", "") + response("/dav/f/.", "") +
                             response("/dav/f/%2E%2E/", "") + response("/dav/f/a%2F..%2F..%2Fetc", "") +
                             response("/dav/f/nul%00name", "") + response("/dav/f/deeper/x", "") +
                             response("http://other.example/dav/f/remote", "") + response("/dav/f", ""));
        return r;
    });
    WebDAVClient dav = client(server.baseURL(), QStringLiteral("u"), QStringLiteral("p"));
    const TransferContext context;
    const QList<RemoteItem> items = dav.list(QStringLiteral("/f"), context);
    QStringList paths;
    for (const RemoteItem& item : items)
        paths << item.path;
    // "remote" is accepted although its href names another host. The host is ignored and the path
    // is what counts, so a later download asks this server for it.
    EXPECT_EQ(paths, (QStringList{"/f/ok.txt", "/f/remote"}));
    const auto sent = server.requests().value(0);
    EXPECT_EQ(sent.method, QByteArray("PROPFIND"));
    // list() was given "/f" and asks for it with a trailing slash, the form WebDAV servers expect
    // for a collection.
    EXPECT_EQ(sent.target, QByteArray("/dav/f/"));
    EXPECT_EQ(sent.header("Depth"), std::optional<QByteArray>("1"));
    EXPECT_EQ(sent.body, WebDAVClient::propfindBody());

    // Whatever the server lists, a tree download stays inside its target.
    const test::TempDir local;
    // The folder item is made by hand, so the names written below the target come from the
    // server's listing alone. The listing's entry for the folder itself must be skipped, or the
    // download would descend into it again and again.
    const QUrl target = RemoteTree::downloadAs(dav, RemoteItem(QStringLiteral("/f"), true, 0),
                                               local.url("f", true), {}, context);
    EXPECT_EQ(FileUrl::path(target), local.path("f"));
    EXPECT_EQ(test::readFile(local.path("f/ok.txt")), QByteArray("file"));
    EXPECT_EQ(test::readFile(local.path("f/remote")), QByteArray("file"));
}

TEST(WebDAVScripted, StatRepeatsAFolderWithItsSlashOnce) {
    test::ScriptedHTTPServer server([](const test::ScriptedRequest& request) {
        test::ScriptedResponse r;
        // The plain form is refused, so stat() must repeat the request with a slash. The reply to
        // that puts an unrelated item first, which shows that the item is chosen by its path and
        // not by its position.
        if (request.target == "/dav/folder") {
            r.status = 404;
        } else if (request.target == "/dav/folder/") {
            r.status = 207;
            r.body =
                multistatus(response("/dav/other", "") +
                            response("/dav/folder/", "<d:resourcetype><d:collection/></d:resourcetype>"));
        } else if (request.target.startsWith("/dav/gone")) {
            r.status = 404;
        } else if (request.target == "/dav/empty") {
            r.status = 207;
            r.body = multistatus({});
        } else if (request.target == "/dav/locked") {
            r.status = 401;
        } else if (request.target == "/dav/several") {
            // Neither item has the path that was asked for. stat() then takes the first one, of
            // size 1, and reports it under the requested name.
            r.status = 207;
            r.body = multistatus(response("/dav/x", "<d:getcontentlength>1</d:getcontentlength>") +
                                 response("/dav/y", "<d:getcontentlength>2</d:getcontentlength>"));
        } else {
            // This branch serves "/missing": 404 for the plain form, then 500 for the form with
            // the slash. It differs from "/gone", where both forms answer 404.
            r.status = request.target.endsWith('/') ? 500 : 404;
        }
        return r;
    });
    WebDAVClient dav = client(server.baseURL(), QStringLiteral("u"), QStringLiteral("p"));
    const TransferContext context;
    // The name is passed without a leading slash and comes back as "/folder", so stat() returns
    // paths in one normal form.
    EXPECT_EQ(dav.stat(QStringLiteral("folder"), context), RemoteItem(QStringLiteral("/folder"), true, 0));
    EXPECT_EQ(dav.stat(QStringLiteral("/several"), context),
              RemoteItem(QStringLiteral("/several"), false, 1));
    // The count is taken right before the call, so the check below sees the requests of this one
    // stat(). A 401 says nothing about the name, so the form with the slash must not be tried
    // after it.
    const qsizetype before = server.requests().size();
    EXPECT_THROW(dav.stat(QStringLiteral("/locked"), context), RemoteError);
    EXPECT_EQ(server.requests().size(), before + 1) << "a refused login was asked again";
    // "Not found" only when both forms say so: a failing repeat leaves the
    // question open, and an open question must not read as "the name is free".
    try {
        dav.stat(QStringLiteral("/gone"), context);
        ADD_FAILURE() << "found";
    } catch (const RemoteError& error) {
        EXPECT_EQ(error, RemoteError::notFound(QStringLiteral("/gone")));
    }
    try {
        dav.stat(QStringLiteral("/missing"), context);
        ADD_FAILURE() << "found";
    } catch (const RemoteError& error) {
        EXPECT_EQ(error, RemoteError::http(500, QStringLiteral("Internal Server Error")));
    }
    // Only a clear "not found" says a name is free: a reply naming no item is an error.
    try {
        dav.stat(QStringLiteral("/empty"), context);
        ADD_FAILURE() << "found";
    } catch (const RemoteError& error) {
        EXPECT_EQ(error.code, RemoteError::Code::invalidResponse);
    }
}

TEST(WebDAVScripted, ChangesAndTheirFailures) {
    std::mutex lock;
    std::map<QByteArray, int> statusFor; // method -> status
    test::ScriptedHTTPServer server([&](const test::ScriptedRequest& request) {
        test::ScriptedResponse r;
        // Every PROPFIND reports "/dav/src/" as a folder. That is why copy() and move() treat
        // "/src" as one and add the slash to both the request target and the destination.
        if (request.method == "PROPFIND") {
            r.status = 207;
            r.body = multistatus(response("/dav/src/", "<d:resourcetype><d:collection/></d:resourcetype>"));
            return r;
        }
        std::lock_guard guard(lock);
        // Methods without an entry in the map succeed with 201, so a test step lists just the ones
        // that should fail.
        r.status = statusFor.count(request.method) ? statusFor[request.method] : 201;
        return r;
    });
    WebDAVClient dav = client(server.baseURL(), QStringLiteral("u"), QStringLiteral("p"));
    const TransferContext context;
    const auto expectError = [&](const std::function<void()>& call, const RemoteError& expected) {
        try {
            call();
            ADD_FAILURE() << "no failure, expected " << expected.what();
        } catch (const RemoteError& error) {
            EXPECT_EQ(error, expected);
        }
    };
    dav.copy(QStringLiteral("/src"), QStringLiteral("/dst dir"), context);
    const auto copyRequest = server.requests().last();
    EXPECT_EQ(copyRequest.method, QByteArray("COPY"));
    EXPECT_EQ(copyRequest.target, QByteArray("/dav/src/"));
    // The destination is a full URL, percent-encoded like a request target. baseURL() already ends
    // with a slash, so the name is appended directly.
    EXPECT_EQ(copyRequest.header("Destination"),
              std::optional<QByteArray>(server.baseURL().toUtf8() + "dst%20dir/"));
    // "F" makes the server refuse an existing target with 412. The header has to be sent, because
    // WebDAV servers overwrite when it is missing.
    EXPECT_EQ(copyRequest.header("Overwrite"), std::optional<QByteArray>("F"));
    EXPECT_EQ(copyRequest.header("Depth"), std::optional<QByteArray>("infinity"));
    dav.move(QStringLiteral("/src"), QStringLiteral("/dst"), context);
    // A MOVE of a collection covers everything in it by definition, so unlike COPY it needs no
    // Depth header.
    EXPECT_FALSE(server.requests().last().header("Depth"));
    EXPECT_EQ(server.requests().last().header("Overwrite"), std::optional<QByteArray>("F"));

    statusFor = {{"MKCOL", 405}};
    // The path already ends with a slash. The error repeats it exactly as the caller gave it,
    // while the request target still has one slash and not two.
    expectError([&] { dav.makeFolder(QStringLiteral("/there/"), context); },
                RemoteError::exists(QStringLiteral("/there/")));
    EXPECT_EQ(server.requests().last().target, QByteArray("/dav/there/"));
    // One status per method, each read by its own rule. The 412 for MOVE is reported against the
    // destination, "/dst", as that is what exists; the 207 for COPY and DELETE names the source,
    // where the items are.
    statusFor = {{"MOVE", 412}, {"COPY", 207}, {"MKCOL", 409}, {"DELETE", 207}};
    expectError([&] { dav.move(QStringLiteral("/src"), QStringLiteral("/dst"), context); },
                RemoteError::exists(QStringLiteral("/dst")));
    expectError(
        [&] { dav.copy(QStringLiteral("/src"), QStringLiteral("/dst"), context); },
        RemoteError::http(207, QStringLiteral("Some items inside \u201Csrc\u201D couldn't be changed")));
    expectError([&] { dav.makeFolder(QStringLiteral("/a/b"), context); },
                RemoteError::http(409, QStringLiteral("Conflict")));
    expectError(
        [&] { dav.deleteItem(RemoteItem(QStringLiteral("/src"), true, 0), context); },
        RemoteError::http(207, QStringLiteral("Some items inside \u201Csrc\u201D couldn't be changed")));
    const qsizetype before = server.requests().size();
    // All three spellings mean the server's root. They have to be refused before anything is sent,
    // which the unchanged request count after the loop proves.
    for (const char* root : {"/", "", "//"}) {
        try {
            dav.deleteItem(RemoteItem(QString::fromLatin1(root), true, 0), context);
            ADD_FAILURE() << "the root was deleted";
        } catch (const RemoteError& error) {
            EXPECT_EQ(error.code, RemoteError::Code::unsupported);
        }
    }
    EXPECT_EQ(server.requests().size(), before);
}

TEST(WebDAVScripted, RedirectsAreNotFollowedWithTheCredentials) {
    // Stands for the redirect's target. It has to stay without requests: the client would
    // otherwise have carried its login, or at least its request, to a server the user never named.
    test::ScriptedHTTPServer elsewhere([](const test::ScriptedRequest&) { return test::ScriptedResponse{}; });
    test::ScriptedHTTPServer server([&](const test::ScriptedRequest&) {
        test::ScriptedResponse r;
        r.status = 302;
        r.headers = {{"Location", elsewhere.baseURL().toUtf8() + "stolen"}};
        return r;
    });
    WebDAVClient dav = client(server.baseURL(), QStringLiteral("u"), QStringLiteral("p"));
    const TransferContext context;
    const test::TempDir local;
    try {
        dav.download(QStringLiteral("/f"), FileUrl::fromPath(local.path("f")), {}, context);
        ADD_FAILURE() << "followed";
    } catch (const RemoteError& error) {
        // A redirect ends as an ordinary HTTP error with its own status. The body of the 302 must
        // not be saved as if it were the file, so no local file may exist afterwards.
        EXPECT_EQ(error, RemoteError::http(302, QStringLiteral("Found")));
    }
    EXPECT_TRUE(elsewhere.requests().isEmpty());
    EXPECT_FALSE(test::exists(local.path("f")));
}

TEST(WebDAVScripted, DroppedAndSlowAnswers) {
    test::ScriptedHTTPServer server([](const test::ScriptedRequest& request) {
        test::ScriptedResponse r;
        r.status = 207;
        r.body = multistatus(response("/dav/", ""));
        // Targets choose the disturbance: "drop" cuts the connection after 10 bytes, "slow" holds
        // the answer back for 20 seconds, far beyond the 5 seconds allowed for the cancelled call
        // below.
        if (request.target.contains("drop")) r.dropAfterBytes = 10;
        if (request.target.contains("slow")) r.delayMs = 20000;
        return r;
    });
    WebDAVClient dav = client(server.baseURL(), QStringLiteral("u"), QStringLiteral("p"));
    const TransferContext context;
    // The expected outcome is an Error that is not a RemoteError. The more specific handler has to
    // come first, or the general one could take both kinds and the difference would go unnoticed.
    try {
        dav.list(QStringLiteral("/drop"), context);
        ADD_FAILURE() << "a cut answer was read";
    } catch (const RemoteError&) {
        ADD_FAILURE() << "a cut answer is a transport failure";
    } catch (const Error&) {
    }
    TransferContext cancellable;
    const auto slowAsked = [&] {
        for (const test::ScriptedRequest& request : server.requests())
            if (request.target.contains("slow")) return true;
        return false;
    };
    // list() blocks until its answer arrives, so it runs on a thread of its own while this one
    // cancels. The future is declared after the client and the context it refers to, so leaving
    // the test waits for the call before those are destroyed.
    auto call = std::async(std::launch::async, [&] { dav.list(QStringLiteral("/slow"), cancellable); });
    // Cancelled while the server holds its answer back.
    const auto giveUp = std::chrono::steady_clock::now() + 20s;
    // Waits until the server has recorded the request. Cancelling earlier could stop the call
    // before it was sent, which would not test a pending answer. The deadline keeps a lost request
    // from hanging the test.
    while (!slowAsked() && std::chrono::steady_clock::now() < giveUp)
        std::this_thread::sleep_for(5ms);
    EXPECT_TRUE(slowAsked());
    const auto start = std::chrono::steady_clock::now();
    cancellable.cancel();
    EXPECT_THROW(call.get(), CancelledError);
    // The answer is due 20 seconds after the request, so ending within 5 shows that the cancel
    // itself broke the wait.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
}

// A hostile server's answers are refused with an error, never read without end.
TEST(WebDAVScripted, DeepOrHugeListingsAreErrors) {
    QByteArray deep = multistatus(response("/dav/f/", ""));
    // Puts 250,000 opening tags before the end tag. At 5 bytes each that is just 1.25 MB, so the
    // reply is refused for its depth or structure and not for its size.
    deep.replace("</d:multistatus>", QByteArray("<d:x>").repeated(250000) + "</d:multistatus>");
    test::ScriptedHTTPServer server([&](const test::ScriptedRequest& request) {
        test::ScriptedResponse r;
        r.status = 207;
        if (request.target.contains("deep")) {
            r.body = deep;
        } else {
            // Announces 3 GB; a client that believes it reads until the end.
            r.body = multistatus(response("/dav/huge/", ""));
            // Widened to 64 bits before the shift: the result, 3,221,225,472, doesn't fit a 32-bit
            // int.
            r.declaredLength = int64_t(3) << 30;
        }
        return r;
    });
    WebDAVClient dav = client(server.baseURL(), QStringLiteral("u"), QStringLiteral("p"));
    const TransferContext context;
    for (const char* folder : {"/deep", "/huge"}) {
        SCOPED_TRACE(folder);
        try {
            dav.list(QString::fromLatin1(folder), context);
            ADD_FAILURE() << "listed";
        } catch (const RemoteError& error) {
            // Both replies must end as an invalid answer, not as a transport failure, so the user
            // reads that the server sent something unexpected.
            EXPECT_EQ(error.code, RemoteError::Code::invalidResponse);
            EXPECT_TRUE(
                error.description().startsWith(QStringLiteral("The server sent something unexpected")));
        }
    }
}

// An upload goes to a hidden name beside the target and is moved into place
// when complete; what a failed one leaves is removed, at once or, when the
// server refuses then, by the next upload or connection. Only recorded
// names are removed.
TEST(WebDAVScripted, UploadsAreMovedIntoPlaceAndTheirLeftoversRemoved) {
    std::mutex lock;
    std::map<QByteArray, int> statusFor; // method -> status
    test::ScriptedHTTPServer server([&](const test::ScriptedRequest& request) {
        test::ScriptedResponse r;
        std::lock_guard guard(lock);
        if (request.method == "PROPFIND") {
            // The upload target doesn't exist yet, in either form, as the prefix also matches it
            // with a slash. Any other lookup finds the folder "/dav/in/", which makes "/in" a
            // folder in the second upload below.
            r.status = request.target.startsWith("/dav/in/f.txt") ? 404 : 207;
            r.body = multistatus(response("/dav/in/", "<d:resourcetype><d:collection/></d:resourcetype>"));
            return r;
        }
        r.status = statusFor.count(request.method) ? statusFor[request.method] : 201;
        return r;
    });
    // The upload blocks this thread while the handler answers on another, so the map is changed
    // under the same lock the handler takes.
    const auto setStatus = [&](std::map<QByteArray, int> statuses) {
        std::lock_guard guard(lock);
        statusFor = std::move(statuses);
    };
    const test::TempDir local;
    const QUrl file = FileUrl::fromPath(local.writeFile("f.txt", "content"));
    const TransferContext context;
    // Lists the requests since a given position as "METHOD target", without the PROPFINDs. The
    // checks then don't depend on how many lookups an upload makes.
    const auto methodsAndTargets = [&](qsizetype from) {
        QList<QByteArray> out;
        const auto sent = server.requests();
        for (qsizetype i = from; i < sent.size(); ++i)
            if (sent[i].method != "PROPFIND") out.append(sent[i].method + ' ' + sent[i].target);
        return out;
    };
    {
        // This client lives until the end of the block. What it leaves recorded has to outlast it,
        // as the client created after the block must find it.
        WebDAVClient dav = client(server.baseURL(), QStringLiteral("u"), QStringLiteral("p"));
        dav.upload(file, QStringLiteral("/in/f.txt"), {}, context);
        auto sent = server.requests();
        sent.removeIf([](const test::ScriptedRequest& r) { return r.method == "PROPFIND"; });
        ASSERT_EQ(sent.size(), 2);
        EXPECT_EQ(sent[0].method, QByteArray("PUT"));
        EXPECT_TRUE(sent[0].target.startsWith("/dav/in/.kestrove-up-")) << sent[0].target.constData();
        EXPECT_EQ(sent[0].body, QByteArray("content"));
        EXPECT_EQ(sent[1].method, QByteArray("MOVE"));
        EXPECT_EQ(sent[1].target, sent[0].target);
        EXPECT_EQ(sent[1].header("Destination"),
                  std::optional<QByteArray>(server.baseURL().toUtf8() + "in/f.txt"));
        // "T" lets an upload replace a file that is already there, unlike copy() and move(), which
        // send "F".
        EXPECT_EQ(sent[1].header("Overwrite"), std::optional<QByteArray>("T"));

        // A folder at the target is not overwritten by the MOVE.
        const qsizetype beforeFolder = server.requests().size();
        try {
            dav.upload(file, QStringLiteral("/in"), {}, context);
            ADD_FAILURE() << "uploaded over a folder";
        } catch (const RemoteError& error) {
            EXPECT_EQ(error, RemoteError::exists(QStringLiteral("/in")));
        }
        // Not even a PUT may go out. The folder has to be noticed by lookup beforehand, because
        // the final MOVE would be allowed to replace it.
        EXPECT_TRUE(methodsAndTargets(beforeFolder).isEmpty());

        // A failed PUT or MOVE: the staging file is deleted, the target never touched.
        for (const char* failing : {"PUT", "MOVE"}) {
            SCOPED_TRACE(failing);
            setStatus({{failing, 507}});
            const qsizetype before = server.requests().size();
            EXPECT_THROW(dav.upload(file, QStringLiteral("/in/f.txt"), {}, context), RemoteError);
            const QList<QByteArray> calls = methodsAndTargets(before);
            ASSERT_FALSE(calls.isEmpty());
            EXPECT_TRUE(calls.last().startsWith("DELETE /dav/in/.kestrove-up-")) << calls.last().constData();
            EXPECT_TRUE(calls.first().startsWith("PUT /dav/in/.kestrove-up-"));
            // Cutting "DELETE " (7 characters) and "PUT " (4) leaves the bare targets. They must
            // be equal: what is deleted is exactly what this upload created.
            EXPECT_EQ(calls.last().mid(7), calls.first().mid(4));
        }
        // After a successful delete the name must leave the record too, or later connections would
        // keep trying to remove it.
        EXPECT_TRUE(RemoteStaging::leftOver(dav.stagingServer()).isEmpty());

        // The delete is refused too: the name stays recorded...
        setStatus({{"PUT", 507}, {"DELETE", 403}});
        EXPECT_THROW(dav.upload(file, QStringLiteral("/in/f.txt"), {}, context), RemoteError);
        const auto left = RemoteStaging::leftOver(dav.stagingServer());
        ASSERT_EQ(left.size(), 1);
        // The record holds the decoded server path below the base, "/in/...", and not the request
        // target "/dav/in/...".
        EXPECT_TRUE(left.first().name.startsWith(QStringLiteral("/in/.kestrove-up-")));
    }
    // ...and a new connection removes it at its first listing, before anything else.
    setStatus({});
    // The same URL and user name lead to the same record, which is how a new client finds what the
    // earlier one left.
    WebDAVClient again = client(server.baseURL(), QStringLiteral("u"), QStringLiteral("p"));
    const qsizetype before = server.requests().size();
    again.list(QStringLiteral("/in"), context);
    const auto calls = server.requests().mid(before);
    ASSERT_EQ(calls.size(), 2);
    EXPECT_EQ(calls[0].method, QByteArray("DELETE"));
    EXPECT_TRUE(calls[0].target.startsWith("/dav/in/.kestrove-up-"));
    EXPECT_EQ(calls[1].method, QByteArray("PROPFIND"));
    EXPECT_TRUE(RemoteStaging::leftOver(again.stagingServer()).isEmpty());
    // Another account's record is not this one's.
    EXPECT_NE(again.stagingServer(), client(server.baseURL(), QStringLiteral("v")).stagingServer());
}

// ---------------------------------------------------------------- a real server

class WebDAVServerTest : public ::testing::Test {
protected:
    // A fatal failure in SetUp() makes GoogleTest skip the test body, so no test runs against a
    // server that didn't start. Each test has its own fixture object and with it a fresh server
    // and folder.
    void SetUp() override { ASSERT_TRUE(m_server.start()); }
    // Each call makes a new client. Tests use that to stand for a new connection, or for a login
    // with another password.
    WebDAVClient dav(const QString& password = QStringLiteral("secret")) const {
        return client(m_server.baseURL(), QStringLiteral("kestrove"), password);
    }
    test::RcloneWebDAVServer m_server;
    test::TempDir m_local;
    TransferContext m_context;
};

TEST_F(WebDAVServerTest, MainPaths) {
    WebDAVClient c = dav();
    EXPECT_EQ(c.capabilities(), (RemoteCapabilities{true, false, true}));
    const QByteArray content(300000, 'k');
    const QUrl source = FileUrl::fromPath(m_local.writeFile("source", content));
    const QString name = QStringLiteral("a b #1 %20 caf\u00e9?.txt");

    c.makeFolder(QStringLiteral("/docs"), m_context);
    QList<int64_t> sent;
    c.upload(
        source, QStringLiteral("/docs/") + name, [&](int64_t done, int64_t) { sent.append(done); },
        m_context);
    // Read from the server's folder on disk, so an error the client makes the same way in both
    // directions can't hide.
    EXPECT_EQ(test::readFile(m_server.dataFolder() + "/docs/" + name.toUtf8()), content);
    ASSERT_FALSE(sent.isEmpty());
    EXPECT_EQ(sent.last(), content.size());

    const QList<RemoteItem> items = c.list(QStringLiteral("/docs/"), m_context);
    // One item: the server's entry for the folder itself must not appear among its children.
    ASSERT_EQ(items.size(), 1);
    EXPECT_EQ(items[0].path, QStringLiteral("/docs/") + name);
    EXPECT_EQ(items[0].size, content.size());
    EXPECT_TRUE(items[0].modified);
    EXPECT_TRUE(c.stat(QStringLiteral("/docs"), m_context).isFolder);
    EXPECT_EQ(c.stat(QStringLiteral("/docs/") + name, m_context).size, content.size());
    EXPECT_TRUE(c.stat(QStringLiteral("/"), m_context).isFolder);

    QList<int64_t> received;
    c.download(
        QStringLiteral("/docs/") + name, FileUrl::fromPath(m_local.path("back")),
        [&](int64_t done, int64_t) { received.append(done); }, m_context);
    EXPECT_EQ(test::readFile(m_local.path("back")), content);
    ASSERT_FALSE(received.isEmpty());
    EXPECT_EQ(received.last(), content.size());

    // A folder copy has to bring its contents along, which the next line checks on disk.
    c.copy(QStringLiteral("/docs"), QStringLiteral("/copy"), m_context);
    EXPECT_EQ(test::readFile(m_server.dataFolder() + "/copy/" + name.toUtf8()), content);
    // A move or rename never replaces what is at the target.
    const auto expectExists = [&](const QString& from, const QString& to) {
        try {
            c.move(from, to, m_context);
            ADD_FAILURE() << "replaced " << to.toStdString();
        } catch (const RemoteError& error) {
            EXPECT_EQ(error, RemoteError::exists(to));
        }
    };
    expectExists(QStringLiteral("/docs"), QStringLiteral("/copy"));
    // Takes the file out of "/copy" and leaves that folder empty. It is the one thing that should
    // remain at the end of the test.
    c.move(QStringLiteral("/copy/") + name, QStringLiteral("/moved"), m_context);
    EXPECT_TRUE(test::exists(m_server.dataFolder() + "/moved"));
    c.upload(FileUrl::fromPath(m_local.writeFile("other", "other")), QStringLiteral("/other"), {}, m_context);
    expectExists(QStringLiteral("/moved"), QStringLiteral("/other"));
    EXPECT_EQ(test::readFile(m_server.dataFolder() + "/other"), QByteArray("other"));
    EXPECT_EQ(test::readFile(m_server.dataFolder() + "/moved"), content);
    c.deleteItem(c.stat(QStringLiteral("/other"), m_context), m_context);
    // "/docs" still holds its file, so this delete must take a folder together with its contents.
    // The item comes from stat(), which supplies whether it is a folder.
    c.deleteItem(c.stat(QStringLiteral("/docs"), m_context), m_context);
    c.deleteItem(c.stat(QStringLiteral("/moved"), m_context), m_context);
    try {
        c.stat(QStringLiteral("/docs"), m_context);
        ADD_FAILURE() << "still there";
    } catch (const RemoteError& error) {
        EXPECT_EQ(error, RemoteError::notFound(QStringLiteral("/docs")));
    }
    try {
        c.download(QStringLiteral("/gone"), FileUrl::fromPath(m_local.path("gone")), {}, m_context);
        ADD_FAILURE() << "downloaded nothing";
    } catch (const RemoteError& error) {
        EXPECT_EQ(error, RemoteError::notFound(QStringLiteral("/gone")));
    }
    // A failed download must not leave an empty or partial file under the local name.
    EXPECT_FALSE(test::exists(m_local.path("gone")));
    QStringList left;
    for (const RemoteItem& item : c.list(QStringLiteral("/"), m_context))
        left << item.path;
    EXPECT_EQ(left, QStringList{QStringLiteral("/copy")});
}

TEST_F(WebDAVServerTest, WrongPasswordAndServerRecord) {
    try {
        dav(QStringLiteral("wrong")).list(QStringLiteral("/"), m_context);
        ADD_FAILURE() << "accepted";
    } catch (const RemoteError& error) {
        EXPECT_EQ(error, RemoteError::unauthorized());
    }
    RemoteServer record;
    record.kind = RemoteServer::Kind::webdav;
    record.endpoint = m_server.baseURL();
    record.username = QStringLiteral("kestrove");
    // Given without slashes. The file system built from the record treats this folder as its root,
    // so "inner/x" on disk is listed as "/x".
    record.rootPath = QStringLiteral("inner");
    std::filesystem::create_directories(m_server.dataFolder().toStdString() + "/inner/x");
    const auto fs = record.makeFileSystem(QStringLiteral("secret"));
    const QList<RemoteItem> items = fs->list(QStringLiteral("/"), m_context);
    ASSERT_EQ(items.size(), 1);
    // Date and ETag depend on the disk and the server, so they are taken from the item itself. The
    // comparison really covers path, kind and size.
    EXPECT_EQ(items[0], RemoteItem(QStringLiteral("/x"), true, 0, items[0].modified, items[0].etag));
}

TEST_F(WebDAVServerTest, PausedDownloadResumesWhereItStopped) {
    // 8 MiB, so that progress is reported well before the download is complete and there is
    // something left to pause.
    const QByteArray content(8 << 20, 'p');
    m_local.writeFile("big", content);
    WebDAVClient c = dav();
    c.upload(FileUrl::fromPath(m_local.path("big")), QStringLiteral("/big"), {}, m_context);
    auto gate = std::make_shared<PauseGate>();
    TransferContext context(gate);
    std::atomic<bool> paused{false};
    std::atomic<int64_t> atPause{0};
    auto done = std::async(std::launch::async, [&] {
        c.download(
            QStringLiteral("/big"), FileUrl::fromPath(m_local.path("out")),
            [&](int64_t bytes, int64_t) {
                // Progress is reported many times, and exchange() lets just the first report close
                // the gate. Without it, the reports after resume() would pause the download again.
                if (!paused.exchange(true)) {
                    atPause = bytes;
                    gate->pause();
                }
            },
            context);
    });
    // Gives the first progress report up to 500 x 10 ms, or 5 seconds, to arrive.
    ASSERT_TRUE([&] {
        for (int i = 0; i < 500 && !paused; ++i)
            std::this_thread::sleep_for(10ms);
        return paused.load();
    }());
    // Held at the gate: nothing more arrives until resumed.
    const auto giveUp = std::chrono::steady_clock::now() + 20s;
    // The flag is set before the gate is closed, so it doesn't show that the download has stopped.
    // A nonzero waiting() does.
    while (gate->waiting() == 0 && std::chrono::steady_clock::now() < giveUp)
        std::this_thread::sleep_for(2ms);
    EXPECT_GT(gate->waiting(), 0u);
    // While the download is held, nothing may be visible under the final name: the file appears
    // there once it is complete.
    EXPECT_FALSE(test::exists(m_local.path("out")));
    gate->resume();
    // get() passes on any exception from the download thread, so a failed resume shows up here and
    // not as a missing file later.
    done.get();
    EXPECT_EQ(test::readFile(m_local.path("out")), content);
}

// A pasted folder goes several files at a time: into folders it makes, every
// file arrives whole; merged into folders that are there, a file whose place
// holds a folder fails, the folder stays, and nothing temporary is left.
TEST_F(WebDAVServerTest, AFolderUploadSendsSeveralFilesAtOnceAndStopsAtAFailure) {
    // This local name hides the helper function of the same name, so a second connection in this
    // test has to come from dav().
    WebDAVClient client = dav();
    const QByteArray tree = m_local.makeFolder("tree");
    // 36 files of different sizes, 100 * i + f bytes: the first is empty, and the last one has
    // 1,102. Since size and letter vary, files swapped during the parallel upload would differ
    // from the source tree.
    for (int f = 0; f < 3; ++f)
        for (int i = 0; i < 12; ++i)
            m_local.writeFile("tree/folder " + QByteArray::number(f) + "/file " + QByteArray::number(i),
                              QByteArray(100 * i + f, char('a' + i)));
    m_local.writeFile("tree/a b#%?.txt", "odd name");
    std::mutex lock;
    QList<std::pair<int64_t, int64_t>> reports;
    RemoteTree::upload(
        client, FileUrl::fromPath(tree), QStringLiteral("/"),
        [&](int64_t done, int64_t total) {
            // Files are sent several at a time, so reports may come from more than one thread.
            std::lock_guard guard(lock);
            reports.append({done, total});
        },
        m_context);
    EXPECT_EQ(test::treeBelow(m_server.dataFolder() + "/tree"), test::treeBelow(tree));
    ASSERT_FALSE(reports.isEmpty());
    EXPECT_EQ(reports.last().first, reports.last().second);
    // Pairs compare by bytes done first and total second. The check therefore says that progress
    // never runs backwards, however the parallel files finish.
    EXPECT_TRUE(std::is_sorted(reports.begin(), reports.end()));

    // Made through the server, which keeps its own view of its folders.
    const QUrl old = FileUrl::fromPath(m_local.writeFile("old", "old"));
    client.makeFolder(QStringLiteral("/merge"), m_context);
    client.makeFolder(QStringLiteral("/merge/held"), m_context);
    client.upload(old, QStringLiteral("/merge/held/inside"), {}, m_context);
    client.upload(old, QStringLiteral("/merge/a"), {}, m_context);
    const QByteArray merge = m_local.makeFolder("merge");
    // "a" meets a file of the same name, which an upload may replace. "held" is a file here and a
    // folder on the server, so it has to fail the whole upload.
    for (const char* name : {"a", "held"})
        m_local.writeFile(QByteArray("merge/") + name, name);
    EXPECT_THROW(RemoteTree::upload(client, FileUrl::fromPath(merge), QStringLiteral("/"), {}, m_context),
                 Error);
    EXPECT_TRUE(test::exists(m_server.dataFolder() + "/merge/held/inside"));
    EXPECT_TRUE(test::temporariesBelow(m_server.dataFolder()).isEmpty());
    EXPECT_TRUE(RemoteStaging::leftOver(client.stagingServer()).isEmpty());

    // A staging folder an ended process left, recorded, goes with what it
    // holds at the next connection's first listing.
    client.makeFolder(QStringLiteral("/merge/.kestrove-up-C3"), m_context);
    client.upload(old, QStringLiteral("/merge/.kestrove-up-C3/cut off"), {}, m_context);
    // The trailing slash records the name as a folder. release() must not erase the entry, because
    // the listing below has to find it there.
    RemoteStaging::release(
        RemoteStaging::record(client.stagingServer(), QStringLiteral("/merge/.kestrove-up-C3/")));
    // A new client with the same account reads the same record. It lists "/" while the leftover
    // lies in "/merge", so the cleanup is not limited to the folder being listed.
    dav().list(QStringLiteral("/"), m_context);
    EXPECT_TRUE(test::temporariesBelow(m_server.dataFolder()).isEmpty());
    EXPECT_TRUE(RemoteStaging::leftOver(client.stagingServer()).isEmpty());
}

} // namespace
} // namespace kestrove
