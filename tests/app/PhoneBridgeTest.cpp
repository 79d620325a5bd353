/*
 * Talks raw HTTP over loopback to a running PhoneBridge and checks what it serves, what it takes
 * in and what it turns away. The fixture starts a bridge that offers two files and a missing third
 * and receives into the folder "in"; small helpers build the requests and split the answers.
 * Limits and timeouts are static members that a start takes over, so a test sets them, starts the
 * bridge again and then asks for the new token and port. Tests that share from a browser window
 * stop this bridge and work with the shared bridge and panel.
 */
#include "App/CommandRouter.h"
#include "DeskTestSupport.h"
#include "FileCore/VolumeSpace.h"
#include "FileOps/Journal/ScratchJournal.h"
#include "Menus/ContextMenu.h"
#include "PaneCommandsTestSupport.h"
#include "Share/PhoneBridge.h"
#include "Share/PhoneBridgeServer.h"
#include "Share/PhonePanel.h"
#include "Share/ShareCommands.h"
#include "Tools/ToolKit/ToolWindow.h"
#include "WindowThreadLookups.h"
#include "common/RandomKills.h"

#include <QLabel>
#include <QProcess>
#include <QScopeGuard>
#include <QSet>
#include <QTcpSocket>
#include <QThread>
#include <QToolButton>
#include <QVBoxLayout>
#include <QtTest/QTest>
#include <csignal>
#include <mutex>
#include <sys/wait.h>
#include <unistd.h>

namespace kestrove::test {
namespace {

// A phone's browser: raw HTTP over loopback.
class Phone {
public:
    // This only begins to connect; a test has to ask connected() before it sends.
    explicit Phone(quint16 port) { socket.connectToHost(QHostAddress::LocalHost, port); }
    bool connected() {
        return socket.state() == QAbstractSocket::ConnectedState || socket.waitForConnected(5000);
    }
    // write only fills Qt's buffer. The flush hands the bytes to the system at once, as the test
    // may not run an event loop before its next step.
    void send(const QByteArray& bytes) {
        socket.write(bytes);
        socket.flush();
    }
    // Everything the server sends until it closes.
    QByteArray answer() {
        QByteArray all;
        QElapsedTimer timer;
        timer.start();
        // The server closes after its answer, so the end of the connection marks the end of the
        // data and no length has to be read. Ten seconds bound a server that never closes.
        while (socket.state() != QAbstractSocket::UnconnectedState && timer.elapsed() < 10000) {
            socket.waitForReadyRead(100);
            all += socket.readAll();
        }
        // Bytes that came in together with the close are still in the buffer.
        return all + socket.readAll();
    }
    // Open to the tests, which need to cut a connection off or look at its state.
    QTcpSocket socket;
};

QByteArray statusLine(const QByteArray& answer) {
    return answer.left(answer.indexOf("\r\n"));
}

QByteArray bodyOf(const QByteArray& answer) {
    // Skips the blank line that ends the head, four bytes in all; it expects an answer with a
    // complete head.
    return answer.mid(answer.indexOf("\r\n\r\n") + 4);
}

// Builds a form as a browser would send it. A plain text field always goes first, so even an empty
// list gives a valid form, one without a file in it.
QByteArray multipart(const QList<std::pair<QByteArray, QByteArray>>& files,
                     const QByteArray& boundary = "XyZ") {
    QByteArray body = "--" + boundary + "\r\nContent-Disposition: form-data; name=\"note\"\r\n\r\nhello\r\n";
    for (const auto& [name, content] : files)
        body += "--" + boundary + "\r\nContent-Disposition: form-data; name=\"f\"; filename=\"" + name +
                "\"\r\nContent-Type: application/octet-stream\r\n\r\n" + content + "\r\n";
    // The line break before each delimiter belongs to the delimiter and not to the file, so
    // contents have to arrive without it. Two more dashes mark the last one.
    return body + "--" + boundary + "--\r\n";
}

// A negative length means the true size of the body. Any other value is announced as it stands,
// which lets a test send a head alone or promise more bytes than will come.
QByteArray post(const QByteArray& token, const QByteArray& body, qint64 length = -1,
                const QByteArray& boundary = "XyZ") {
    return "POST /" + token +
           "/upload HTTP/1.1\r\nHost: x\r\nContent-Type: multipart/form-data; boundary=" + boundary +
           "\r\nContent-Length: " + QByteArray::number(length < 0 ? body.size() : length) + "\r\n\r\n" + body;
}

class PhoneBridgeTest : public PaneFileCommandsTest {
protected:
    PhoneBridge bridge;
    // Filled by the bridge's signal, one entry for each file that arrived whole, in the order of
    // arrival.
    QList<QUrl> received;

    void SetUp() override {
        PaneFileCommandsTest::SetUp();
        // Ties the server to loopback, so the tests need no network and the address is known to be
        // 127.0.0.1.
        PhoneBridge::listenAddressForTesting = QHostAddress(QHostAddress::LocalHost);
        dir.makeFolder("in");
        // A name full of HTML characters shows whether the page escapes it. The next one has a
        // letter outside ASCII and a space, and is big enough not to fit in one small write.
        dir.writeFile("out/a & <b>.txt", "offered bytes");
        dir.writeFile("out/ü x.bin", QByteArray(300000, 'z'));
        QObject::connect(&bridge, &PhoneBridge::received, [this](const QUrl& url) { received.append(url); });
        // out/gone.txt is never created. It still takes position 2, so the offered positions are 0
        // to 2 and the first one not offered is 3.
        ASSERT_TRUE(
            bridge.start({dir.url("out/a & <b>.txt"), dir.url("out/ü x.bin"), dir.url("out/gone.txt")},
                         dir.url("in", true)));
    }
    // The bridge stops before its settings go back. They are static and would otherwise carry over
    // into the next test; idleSeconds is missing here because the test that changes it restores it
    // itself.
    void TearDown() override {
        bridge.stop();
        PhoneBridge::listenAddressForTesting.reset();
        PhoneBridge::uploadLimit = qint64(4) << 30;
        PhoneBridge::perPeerLimit = 8;
        PhoneBridge::headDeadline = std::chrono::seconds(10);
        PaneFileCommandsTest::TearDown();
    }
    // Each request gets a connection of its own, since the server closes after it has answered.
    QByteArray get(const QByteArray& target) {
        Phone phone(bridge.port());
        EXPECT_TRUE(phone.connected());
        phone.send("GET " + target + " HTTP/1.1\r\nHost: x\r\n\r\n");
        return phone.answer();
    }
    // Sends the bytes exactly as given, so it serves for malformed requests as well as for
    // uploads.
    QByteArray upload(const QByteArray& request) {
        Phone phone(bridge.port());
        EXPECT_TRUE(phone.connected());
        phone.send(request);
        return phone.answer();
    }
    QList<QByteArray> inFolder() { return namesIn(dir.path("in")); }
};

TEST_F(PhoneBridgeTest, ServesThePageAndOnlyTheOfferedFiles) {
    const QByteArray token = bridge.token();
    // The alphabet has 32 letters, five bits each, and leaves out l, o, 0 and 1. 128 bits need 26
    // letters, as 25 would hold only 125.
    EXPECT_EQ(token.size(), 26);
    for (char c : token)
        EXPECT_TRUE(QByteArray("abcdefghijkmnpqrstuvwxyz23456789").contains(c));
    // 128 bits: the last letter carries the last three bits, so its two low bits are clear.
    const qsizetype last = QByteArray("abcdefghijkmnpqrstuvwxyz23456789").indexOf(token.back());
    EXPECT_EQ(last % 4, 0);
    QSet<QByteArray> tokens;
    for (int i = 0; i < 200; ++i)
        tokens.insert(PhoneBridge::makeToken());
    EXPECT_EQ(tokens.size(), 200);
    EXPECT_EQ(*bridge.address(),
              QStringLiteral("http://127.0.0.1:%1/%2/").arg(bridge.port()).arg(QString::fromLatin1(token)));

    // Empty pieces of the path are skipped, so doubled slashes lead to the same page.
    for (const QByteArray& target : {"/" + token, "/" + token + "/", "//" + token + "//"}) {
        const QByteArray answer = get(target);
        EXPECT_EQ(statusLine(answer), "HTTP/1.1 200 OK");
        EXPECT_TRUE(answer.contains("Referrer-Policy: no-referrer"));
        // The name must appear escaped, and the next line makes sure it doesn't appear raw as
        // well.
        EXPECT_TRUE(bodyOf(answer).contains("a &amp; &lt;b&gt;.txt"));
        EXPECT_FALSE(bodyOf(answer).contains("<b>.txt"));
        EXPECT_TRUE(bodyOf(answer).contains("“in”"));
    }
    const QByteArray file = get("/" + token + "/f/0");
    EXPECT_EQ(statusLine(file), "HTTP/1.1 200 OK");
    EXPECT_EQ(bodyOf(file), "offered bytes");
    const QByteArray big = get("/" + token + "/f/1");
    // In UTF-8 the ü is the two bytes C3 BC, and the space becomes %20.
    EXPECT_TRUE(big.contains("filename*=UTF-8''%C3%BC%20x.bin"));
    EXPECT_EQ(bodyOf(big), QByteArray(300000, 'z'));

    // Nothing else: other tokens, paths out of the token, positions not offered.
    const QList<QByteArray> refused = {
        "/",
        "/" + token.toUpper(),
        "/" + token.left(25),
        "/" + token + "x",
        "/" + token + "/?x=1",
        "/" + token + "/f/3",
        "/" + token + "/f/-1",
        "/" + token + "/f/1x",
        "/" + token + "/f/+1",
        "/" + token + "/../" + token + "/f/0",
        "/x/../" + token + "/f/0",
        "/" + token + "/f/%30",
        "/" + token + "/f/0/../../etc/passwd",
    };
    // Everything gets the same plain 404, with no hint of how close the guess was. Paths are
    // matched as they were sent: dots are not resolved, %30 is not read as 0, and a position is
    // made of digits only, without sign or tail.
    for (const QByteArray& target : refused) {
        SCOPED_TRACE(target.constData());
        EXPECT_EQ(statusLine(get(target)), "HTTP/1.1 404 Not Found");
    }
    // A file offered that has gone since.
    const QByteArray gone = get("/" + token + "/f/2");
    EXPECT_EQ(statusLine(gone), "HTTP/1.1 404 Not Found");
    // The file is looked for before the head goes out, so a file that has vanished gives a clean
    // 404 and not a 200 with nothing behind it.
    EXPECT_TRUE(gone.contains("Content-Length: 0\r\n"));
    // Malformed requests.
    for (const QByteArray& request :
         QList<QByteArray>{"GET /" + token + "\r\n\r\n", "GET  /" + token + " HTTP/1.1\r\n\r\n",
                           "GET /" + token + " HTTP/1.1\r\n folded\r\n\r\n",
                           "GET /" + token + " HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n"}) {
        const QByteArray status = statusLine(upload(request));
        // Either status will do: what counts is that the request is refused and not half
        // understood.
        EXPECT_TRUE(status == "HTTP/1.1 400 Bad Request" || status == "HTTP/1.1 501 Not Implemented")
            << status.constData();
    }
    // Lines that end in a bare LF are taken as well.
    EXPECT_EQ(statusLine(upload("GET /" + token + "/ HTTP/1.1\nHost: x\n\n")), "HTTP/1.1 200 OK");
    // Line ends may be mixed within one head, but a carriage return left inside a line, as in the
    // next request, is refused.
    EXPECT_EQ(statusLine(upload("GET /" + token + "/ HTTP/1.1\r\nHost: x\n\r\n")), "HTTP/1.1 200 OK");
    EXPECT_EQ(statusLine(upload("GET /" + token + "/ HTTP/1.1\r\nHost: x\r\r\n\r\n")),
              "HTTP/1.1 400 Bad Request");
    // A head that never ends is cut off.
    EXPECT_EQ(statusLine(upload("GET /" + token + " HTTP/1.1\r\nX: " + QByteArray(20000, 'a'))),
              "HTTP/1.1 431 Request Header Fields Too Large");
}

TEST_F(PhoneBridgeTest, UploadsGetSafeFreeNamesAndNeverReplace) {
    dir.writeFile("in/IMG.jpg", "original");
    // 304 bytes in all, more than the 255 that common file systems allow for one name.
    const QByteArray longName = QByteArray(300, 'n') + ".jpg";
    // Seven files in one request, each with a name that needs care. The literal with the control
    // characters is split because the b would otherwise be read as part of the \x1f escape.
    const QByteArray answer = upload(post(bridge.token(), multipart({
                                                              {"IMG.jpg", "new picture"},
                                                              {"../../escape.txt", "tricky"},
                                                              {".bashrc", "dot file"},
                                                              {"..", "dots"},
                                                              {"a\x01\x1f"
                                                               "b.txt",
                                                               "controls"},
                                                              {longName, "long"},
                                                              {"", "nameless"},
                                                          })));
    EXPECT_EQ(statusLine(answer), "HTTP/1.1 200 OK");
    EXPECT_TRUE(bodyOf(answer).contains("Sent 7 items to your computer."));
    EXPECT_EQ(readFile(dir.path("in/IMG.jpg")), "original");
    EXPECT_EQ(readFile(dir.path("in/IMG 2.jpg")), "new picture");
    EXPECT_EQ(readFile(dir.path("in/escape.txt")), "tricky");
    EXPECT_EQ(readFile(dir.path("in/bashrc")), "dot file");
    EXPECT_FALSE(exists(dir.path("in/.bashrc")));
    // A name with nothing usable left becomes "From Phone". The file named ".." came first and got
    // it, so the nameless one is numbered 2.
    EXPECT_EQ(readFile(dir.path("in/From Phone")), "dots");
    EXPECT_EQ(readFile(dir.path("in/From Phone 2")), "nameless");
    EXPECT_EQ(readFile(dir.path("in/ab.txt")), "controls");
    // ../../ counted from "in" would land beside the test folder; one level less would land inside
    // it. Neither place may have the file.
    EXPECT_FALSE(exists(dir.path("escape.txt")));
    EXPECT_FALSE(exists(dir.path("../escape.txt")));
    bool foundLong = false;
    for (const QByteArray& name : inFolder())
        if (name.startsWith("nnnn")) {
            foundLong = true;
            // Cut to the limit from the stem and not from the end: 251 letters n and the four
            // bytes of .jpg.
            EXPECT_EQ(name.size(), 255);
            EXPECT_TRUE(name.endsWith(".jpg"));
        }
    EXPECT_TRUE(foundLong);
    // The original picture and the seven uploads; a temporary name left behind would make it nine.
    EXPECT_EQ(inFolder().size(), 8);
    // The signals may come after the answer, so the test has to wait for them.
    ASSERT_TRUE(waitFor([&] { return received.size() == 7; }));
    EXPECT_EQ(FileUrl::path(received[0]), dir.path("in/IMG 2.jpg"));

    struct Case {
        const char* name;
        QByteArray request;
        QByteArray status;
        QByteArray says;
    };
    // Limits hold from the next start on.
    PhoneBridge::uploadLimit = 1000;
    // Each start makes a new token, so the requests below are built only after it.
    ASSERT_TRUE(bridge.start(bridge.sending(), dir.url("in", true)));
    // Each refusal also has words for the person holding the phone. A form without a file is no
    // error, hence the 200, but the page still says that nothing came.
    const Case refused[] = {
        {"wrong token", post(PhoneBridge::makeToken(), multipart({{"x.txt", "x"}})), "HTTP/1.1 404 Not Found",
         "Not found"},
        {"too large", post(bridge.token(), {}, 5000), "HTTP/1.1 413 Content Too Large", "too much at once"},
        {"no length",
         "POST /" + bridge.token() +
             "/upload HTTP/1.1\r\nHost: x\r\nContent-Type: multipart/form-data; boundary=XyZ\r\n\r\n",
         "HTTP/1.1 411 Length Required", "said nothing about its size"},
        {"no boundary", post(bridge.token(), multipart({{"x.txt", "x"}})).replace("; boundary=XyZ", ""),
         "HTTP/1.1 400 Bad Request", "Nothing was received."},
        {"no file part", post(bridge.token(), multipart({})), "HTTP/1.1 200 OK", "Nothing was received."},
    };
    for (const Case& c : refused) {
        SCOPED_TRACE(c.name);
        const QByteArray got = upload(c.request);
        EXPECT_EQ(statusLine(got), c.status);
        EXPECT_TRUE(bodyOf(got).contains(c.says)) << bodyOf(got).constData();
    }
    EXPECT_EQ(inFolder().size(), 8);
    EXPECT_FALSE(hasTemporaryNames(dir.path("in")));
}

// The name a browser saves a download under: every character an extended
// header value may not hold is encoded, or the browser drops the name.
TEST_F(PhoneBridgeTest, DownloadsNameTheirFilesAsBrowsersReadThem) {
    // Letters, digits and signs such as &, #, $ and _ may stand as they are. Quote, brackets,
    // comma, star and the like are written as % and two hex digits: the apostrophe as %27, because
    // it also parts the pieces of the value.
    const struct {
        QByteArray name;
        QByteArray header;
    } cases[] = {
        {"plain-name_1.txt", "plain-name_1.txt"},
        {"it's (1), v2.txt", "it%27s%20%281%29%2C%20v2.txt"},
        {"a=b;c@d*e:f.txt", "a%3Db%3Bc%40d%2Ae%3Af.txt"},
        {"Grüße & #1 $.txt", "Gr%C3%BC%C3%9Fe%20&%20#1%20$.txt"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name.constData());
        dir.writeFile("out/" + c.name, "x");
        // The offered files can change while the bridge runs. The token stays, and position 0 now
        // means this file.
        bridge.setSending({dir.url("out/" + c.name)});
        const QByteArray got = get("/" + bridge.token() + "/f/0");
        EXPECT_EQ(statusLine(got), "HTTP/1.1 200 OK");
        // The line end is part of the comparison, so a longer value or a second parameter would
        // not pass.
        EXPECT_TRUE(got.contains("Content-Disposition: attachment; filename*=UTF-8''" + c.header + "\r\n"))
            << got.left(got.indexOf("\r\n\r\n")).constData();
    }
}

// The head alone decides: a phone that would send gigabytes in vain is told so at once.
TEST_F(PhoneBridgeTest, RefusalsComeFromTheHeadBeforeAnyBodyIsSent) {
    // The free space is read here, and one case asks for a GiB more than that, so small changes on
    // the disk meanwhile don't matter.
    const std::optional<int64_t> free = VolumeSpace::freeAt(dir.url("in", true));
    ASSERT_TRUE(free);
    // A limit of 2 to the power of 50 bytes is meant to lie above the free space, so that in the
    // second case the space refuses and not the limit. The third case goes one byte over it and
    // breaks both rules; the answer then speaks of the limit, which shows that it is checked
    // first.
    PhoneBridge::uploadLimit = qint64(1) << 50;
    ASSERT_TRUE(bridge.start(bridge.sending(), dir.url("in", true)));
    struct Case {
        const char* name;
        QByteArray token;
        qint64 length;
        QByteArray status;
        QByteArray says;
    } cases[] = {
        {"wrong token", PhoneBridge::makeToken(), qint64(10) << 30, "HTTP/1.1 404 Not Found", "Not found"},
        {"more than the free space", bridge.token(), *free + (qint64(1) << 30),
         "HTTP/1.1 413 Content Too Large", "There isn't enough free space on the computer for that"},
        {"more than the limit", bridge.token(), (qint64(1) << 50) + 1, "HTTP/1.1 413 Content Too Large",
         "too much at once"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QByteArray request = post(c.token, {}, c.length);
        const QByteArray got = upload(request); // the head, and no byte of the body
        EXPECT_EQ(statusLine(got), c.status);
        EXPECT_TRUE(bodyOf(got).contains(c.says)) << bodyOf(got).constData();
    }
    // A refusal must leave nothing in the folder, not even an empty temporary file.
    EXPECT_TRUE(inFolder().isEmpty());
}

// Until its closing delimiter has arrived, a file lies only under a hidden temporary name.
TEST_F(PhoneBridgeTest, AFileArrivesUnderItsNameOnlyWhenWhole) {
    // Half the request ends well inside the 3,000,000 bytes of the file, as the headers take only
    // a few hundred.
    const QByteArray content(3000000, 'p');
    const QByteArray request = post(bridge.token(), multipart({{"film.mov", content}}));
    const qsizetype half = request.size() / 2;
    Phone phone(bridge.port());
    ASSERT_TRUE(phone.connected());
    phone.send(request.left(half));
    // A size above zero shows that the bytes go to disk as they arrive instead of being held in
    // memory until the end.
    ASSERT_TRUE(waitFor([&] {
        const QList<QByteArray> names = inFolder();
        return names.size() == 1 && names[0].startsWith(".kestrove-upload-") &&
               statOf(dir.path("in/" + names[0])).st_size > 0;
    })) << inFolder().join(' ').constData();
    EXPECT_FALSE(exists(dir.path("in/film.mov")));
    phone.send(request.mid(half));
    EXPECT_TRUE(bodyOf(phone.answer()).contains("Sent 1 item to your computer."));
    EXPECT_EQ(readFile(dir.path("in/film.mov")), content);
    // The temporary file has become the finished one; nothing else is left beside it.
    EXPECT_EQ(inFolder(), QList<QByteArray>{"film.mov"});
}

TEST_F(PhoneBridgeTest, TruncatedUploadsKeepOnlyWholeFilesAndTwoPhonesAtOnce) {
    // The phone goes away inside its second file: the first stays, the cut one leaves nothing.
    QByteArray body = multipart({{"whole.txt", "whole"}, {"cut.txt", QByteArray(50000, 'c')}});
    // Cuts the body 20,000 bytes into the 50,000 of the second file, so its closing delimiter
    // never comes.
    body.truncate(body.indexOf("ccc") + 20000);
    {
        Phone phone(bridge.port());
        ASSERT_TRUE(phone.connected());
        // Promises 40,000 bytes more than are sent, so the server goes on waiting and doesn't take
        // the cut for the end.
        phone.send(post(bridge.token(), body, body.size() + 40000));
        // Waits for the first file before hanging up; otherwise the abort could overtake it and
        // there would be nothing to keep.
        ASSERT_TRUE(waitFor([&] { return received.size() == 1; }));
        phone.socket.abort();
    }
    // The server notices the lost connection in its own time, so the hidden name may still be
    // there for a moment.
    ASSERT_TRUE(waitFor([&] {
        const QList<QByteArray> names = inFolder();
        return names == QList<QByteArray>{"whole.txt"};
    })) << inFolder().join(' ').constData();

    // Two phones send at the same time, each in pieces.
    Phone one(bridge.port());
    Phone two(bridge.port());
    ASSERT_TRUE(one.connected());
    ASSERT_TRUE(two.connected());
    // Each phone has its own boundary and its own digit, so if the two streams were mixed up the
    // contents would show it.
    const QByteArray first =
        post(bridge.token(), multipart({{"one.bin", QByteArray(200000, '1')}}, "AaA"), -1, "AaA");
    const QByteArray second =
        post(bridge.token(), multipart({{"two.bin", QByteArray(200000, '2')}}, "BbB"), -1, "BbB");
    // The pieces alternate, so both uploads are under way together. For the shorter request a
    // position past its end gives an empty piece, which does no harm.
    for (qsizetype at = 0; at < std::max(first.size(), second.size()); at += 30000) {
        one.send(first.mid(at, 30000));
        two.send(second.mid(at, 30000));
        runFor(5);
    }
    EXPECT_TRUE(bodyOf(one.answer()).contains("Sent 1 item to your computer."));
    EXPECT_TRUE(bodyOf(two.answer()).contains("Sent 1 item to your computer."));
    EXPECT_EQ(readFile(dir.path("in/one.bin")), QByteArray(200000, '1'));
    EXPECT_EQ(readFile(dir.path("in/two.bin")), QByteArray(200000, '2'));
    EXPECT_FALSE(hasTemporaryNames(dir.path("in")));

    // A phone that says nothing is dropped; a stopped bridge takes nobody.
    const QByteArray oldToken = bridge.token();
    const quint16 oldPort = bridge.port();
    // The start takes the value over, so it can go back to 30 right after it and this bridge still
    // drops idle phones after one second.
    PhoneBridge::idleSeconds = 1;
    ASSERT_TRUE(bridge.start({}, dir.url("in", true)));
    PhoneBridge::idleSeconds = 30;
    Phone silent(bridge.port());
    ASSERT_TRUE(silent.connected());
    // The silent phone is closed without any answer, not even an error page.
    EXPECT_TRUE(silent.answer().isEmpty());
    EXPECT_NE(bridge.token(), oldToken);
    EXPECT_EQ(statusLine(get("/" + oldToken + "/")), "HTTP/1.1 404 Not Found");
    bridge.stop();
    EXPECT_FALSE(bridge.address());
    Phone late(oldPort);
    // The old port may be refused or may still take a connection; the test fails only if something
    // answers on it.
    EXPECT_FALSE(late.socket.waitForConnected(1000) &&
                 late.socket.state() == QAbstractSocket::ConnectedState && !late.answer().isEmpty());
}

// The program killed while a phone's file is arriving: its hidden name is
// in the crash journal, so the next launch removes it; the file that had
// arrived whole before it stays.
TEST_F(PhoneBridgeTest, AKilledUploadLeavesNoHiddenNameAfterTheNextLaunch) {
    // The journal gets a folder of its own, so recover() below can't touch what the real program
    // or another test has noted.
    TempDir journal;
    const std::optional<QByteArray> previous = ScratchJournal::directory();
    ScratchJournal::setDirectory(journal.path());
    const auto restore = qScopeGuard([&] { ScratchJournal::setDirectory(previous); });
    // Through this pipe the child tells the parent which port it listens on.
    int ports[2];
    ASSERT_EQ(::pipe(ports), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // A server of its own, killed at the moment the file it receives
        // grows past a megabyte.
        ::close(ports[0]);
        ::alarm(60); // never left running should the kill not come
        ScratchJournal::noteLowerLevelNames();
        // The limit is 1 MiB and the film is 3 MiB, so the kill falls inside the film. small.txt
        // stays far below it and is finished before.
        test::killWhenAFileGrowsPast(1 << 20);
        // The server is built directly, without a PhoneBridge, with a fixed token that the parent
        // knows without being told.
        auto session = std::make_shared<PhoneSession>();
        session->token = "token";
        session->receiveFolder = dir.url("in", true);
        PhoneServer server(session, {}, {});
        const quint16 port = server.listen(QHostAddress(QHostAddress::LocalHost));
        // _exit ends the child at once, without running the parent's test clean-up a second time
        // in the copy.
        if (::write(ports[1], &port, sizeof port) != sizeof port || port == 0) ::_exit(2);
        // The server works on threads of its own, so this one has nothing to do but keep the
        // process alive until the kill.
        for (;;)
            ::pause();
    }
    ::close(ports[1]);
    quint16 port = 0;
    // The parent closed its writing end first. If the child dies early, the read therefore returns
    // short instead of waiting for ever.
    const bool told = ::read(ports[0], &port, sizeof port) == sizeof port;
    ::close(ports[0]);
    // A child that never gave its port would not be killed by an upload, and waitpid below would
    // hang until its alarm.
    if (!told || port == 0) ::kill(child, SIGKILL);
    int status = 0;
    if (told && port != 0) {
        Phone phone(port);
        EXPECT_TRUE(phone.connected());
        phone.send(
            post("token", multipart({{"small.txt", "small"}, {"film.mov", QByteArray(3 << 20, 'p')}})));
        phone.answer(); // until the server is gone
    }
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(told && port != 0);
    // Only SIGKILL will do: an exit code means that the server didn't start, and SIGALRM that the
    // file never grew far enough.
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
    const QList<QByteArray> left = inFolder();
    // small.txt and the hidden name of the film, which nobody was left to remove.
    ASSERT_EQ(left.size(), 2) << left.join(' ').constData();
    EXPECT_TRUE(left.contains("small.txt"));

    // This is what the next launch does. One entry is cleaned up, the film's; small.txt had its
    // final name and is not in the journal any more.
    EXPECT_EQ(ScratchJournal::recover(), 1);
    EXPECT_TRUE(ScratchJournal::unfinished().isEmpty());
    EXPECT_EQ(inFolder(), QList<QByteArray>{"small.txt"});
    EXPECT_EQ(readFile(dir.path("in/small.txt")), "small");
}

// Connections that send a little and then trickle, the way a flood holds its places.
struct Flood {
    std::vector<std::unique_ptr<Phone>> phones;
    // Each connection sends the start of a request line without its end, so the server can't tell
    // yet whether it knows the address.
    Flood(quint16 port, int count) {
        for (int i = 0; i < count; ++i) {
            // Sockets can be neither copied nor moved, so the list holds pointers to them.
            phones.push_back(std::make_unique<Phone>(port));
            EXPECT_TRUE(phones.back()->connected());
            phones.back()->send("GET /");
        }
    }
    // The positions of the connections the server has not closed.
    QList<int> open() const {
        QList<int> still;
        // A close by the server shows only once Qt has handled the socket's events, so callers ask
        // this inside waitFor.
        for (int i = 0; i < int(phones.size()); ++i)
            if (phones[size_t(i)]->socket.state() == QAbstractSocket::ConnectedState) still.append(i);
        return still;
    }
    void trickle() {
        for (const auto& phone : phones)
            if (phone->socket.state() == QAbstractSocket::ConnectedState) phone->send("x");
    }
};

// When places run out, the oldest connection that has not shown the address gives way to the new
// one. Connections that have shown it are kept, so a flood can't push out a transfer or keep a new
// phone waiting.
TEST_F(PhoneBridgeTest, AFloodOfSlowConnectionsNeverKeepsThePhoneOut) {
    const struct {
        const char* name;
        // 8 lets the limit for one address act first. 64 is more than the 41 connections made
        // here, so only the limit of 32 for the whole server is left to act.
        int perPeer;
        int kept; // of the 40, the newest stay
    } cases[] = {
        {"one address holds eight places", 8, 8},
        {"many addresses fill every place", 64, 31}, // with the early phone, 32
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        PhoneBridge::perPeerLimit = c.perPeer;
        ASSERT_TRUE(bridge.start(bridge.sending(), dir.url("in", true)));
        // A phone that has sent its request line is in, and stays in through the flood.
        Phone early(bridge.port());
        ASSERT_TRUE(early.connected());
        // The request line is complete but the head is not, so this phone has proved that it knows
        // the address while its request stays open.
        early.send("GET /" + bridge.token() + "/f/0 HTTP/1.1\r\n");
        // The count with true takes in only connections that have shown the address. Waiting for
        // it makes sure the flood comes second.
        ASSERT_TRUE(
            waitFor([&] { return bridge.openConnections() == 1 && bridge.openConnections(true) == 1; }));

        Flood flood(bridge.port(), 40);
        QList<int> newest;
        // With 8 kept these are positions 32 to 39, with 31 kept 9 to 39.
        for (int i = 40 - c.kept; i < 40; ++i)
            newest.append(i);
        ASSERT_TRUE(waitFor([&] { return flood.open() == newest; })) << flood.open().size();
        // In the first case nine connections come from one address: the early phone is not counted
        // towards the eight.
        EXPECT_EQ(bridge.openConnections(), c.kept + 1);
        flood.trickle();

        // The phone with the address is served at once.
        const QByteArray answer = get("/" + bridge.token() + "/");
        EXPECT_EQ(statusLine(answer), "HTTP/1.1 200 OK");
        early.send("Host: x\r\n\r\n");
        EXPECT_EQ(bodyOf(early.answer()), "offered bytes");
        // The phone took the place of the oldest connection without the address.
        newest.removeFirst();
        EXPECT_TRUE(waitFor([&] { return flood.open() == newest; })) << flood.open().size();
    }
}

TEST_F(PhoneBridgeTest, AHeadThatTricklesInIsCutOffAtItsDeadline) {
    // Much shorter than the idle time, so a connection closed within this test was closed by the
    // deadline.
    PhoneBridge::headDeadline = std::chrono::milliseconds(400);
    ASSERT_TRUE(bridge.start(bridge.sending(), dir.url("in", true)));
    Flood flood(bridge.port(), 3);
    // A byte every 50 ms keeps the idle timer from ever running out; the deadline doesn't wait.
    ASSERT_TRUE(waitFor([&] {
        flood.trickle();
        runFor(50);
        return flood.open().isEmpty();
    }));
    // A whole head in time is answered, and its body may take longer.
    Phone phone(bridge.port());
    ASSERT_TRUE(phone.connected());
    const QByteArray request = post(bridge.token(), multipart({{"slow.txt", "slowly"}}));
    const qsizetype headEnd = request.indexOf("\r\n\r\n") + 4;
    phone.send(request.left(headEnd));
    // Waits longer than the 400 ms deadline, but with the head already complete: the deadline
    // covers only the head.
    runFor(600);
    phone.send(request.mid(headEnd));
    EXPECT_TRUE(bodyOf(phone.answer()).contains("Sent 1 item to your computer."));
    EXPECT_EQ(readFile(dir.path("in/slow.txt")), "slowly");
}

// Shows the order of the steps. The name is cut after the last slash or backslash, control
// characters go, and only then leading dots and blanks; in the other order "\x01.profile" would
// end up as a hidden file. Dots further in stay, and if nothing is left the name is "From Phone".
// Length counts in UTF-8 bytes, with the extension kept: 125 é of two bytes each and the five of
// ".heic" make 255.
TEST_F(PhoneBridgeTest, CleanNames) {
    const struct {
        QString given;
        QString stored;
    } cases[] = {
        {QStringLiteral("photo.jpg"), QStringLiteral("photo.jpg")},
        {QStringLiteral("a/b\\c.jpg"), QStringLiteral("c.jpg")},
        {QStringLiteral("C:\\Users\\me\\IMG_1.HEIC"), QStringLiteral("IMG_1.HEIC")},
        {QStringLiteral("photos/"), QStringLiteral("From Phone")},
        {QStringLiteral(" . "), QStringLiteral("From Phone")},
        {QStringLiteral(".."), QStringLiteral("From Phone")},
        {QStringLiteral(".bashrc"), QStringLiteral("bashrc")},
        {QStringLiteral(". .. .ssh"), QStringLiteral("ssh")},
        {QStringLiteral("a/.config"), QStringLiteral("config")},
        {QStringLiteral("\x01.profile"), QStringLiteral("profile")},
        {QStringLiteral("keep.the.inner.dots"), QStringLiteral("keep.the.inner.dots")},
        {QStringLiteral("x\ny\t\u007f.txt"), QStringLiteral("xy.txt")},
        {QString(200, QChar(0x00E9)) + QStringLiteral(".heic"),
         QString(125, QChar(0x00E9)) + QStringLiteral(".heic")},
    };
    for (const auto& c : cases)
        EXPECT_EQ(PhoneBridge::cleanName(c.given), c.stored) << c.given.toStdString();
}

TEST_F(PhoneBridgeTest, SendToPhoneShowsTheCodeAndRecordsWhatArrives) {
    // The fixture's bridge isn't used here: the command works with the shared one.
    bridge.stop();
    Wiring::installShare();
    dir.writeFile("A/photo.txt", "on the computer");
    routeCommandsThroughWindows();
    BrowserWindowController* window = BrowserWindowController::open(dir.url("A", true));
    // Closed again however the test ends (a skip too), so later tests start without it.
    const auto closeWindows = qScopeGuard([] { closeWindowsAndForget(); });
    window->window()->show();
    settle();
    FolderViewController* pane = window->folder();
    choose(*pane, "A", {"photo.txt"});
    // Built the way a right click builds it, so the test also covers that the entry is offered for
    // a file, inside the Share submenu.
    std::unique_ptr<QMenu> menu(ContextMenu::build(pane->selectedItems(), pane));
    QAction* send = nullptr;
    for (QAction* top : menu->actions())
        if (top->menu() && top->text() == u"Share") // with the other ways of sharing
            for (QAction* action : top->menu()->actions())
                if (action->objectName() == u"sendToPhone:") send = action;
    ASSERT_TRUE(send);
    send->trigger();
    settle();
    PhonePanel& panel = PhonePanel::shared();
    PhoneBridge& shared = PhoneBridge::shared();
    ASSERT_TRUE(shared.isRunning());
    ASSERT_TRUE(ToolWindow::window(QLatin1String(PhonePanel::toolIdentifier)));
    auto* page = window->window()->findChild<PhonePage*>();
    ASSERT_TRUE(page);
    // The tooltip is compared because it holds the address in full.
    EXPECT_EQ(page->addressLabel()->toolTip(), *shared.address());
    // The page says who can use the address while it is open.
    auto* who = page->findChild<QLabel*>(QStringLiteral("PhoneWhoCanUseIt"));
    ASSERT_TRUE(who);
    EXPECT_TRUE(who->text().startsWith(u"Anyone on the same network who sees this address"));
    EXPECT_EQ(panel.sending, QList<QUrl>{dir.url("A/photo.txt")});

    // The QR code reads back as the address.
    const QByteArray png = dir.path("qr.png");
    ASSERT_TRUE(panel.qr.save(QString::fromLocal8Bit(png)));
    QProcess zbar;
    zbar.start(QStringLiteral("zbarimg"),
               {QStringLiteral("--raw"), QStringLiteral("-q"), QString::fromLocal8Bit(png)});
    // From here on the test needs the decoder, so on a computer without it everything below is
    // skipped as well.
    if (!zbar.waitForStarted(5000)) GTEST_SKIP() << "zbarimg is not installed";
    ASSERT_TRUE(zbar.waitForFinished(20000));
    EXPECT_EQ(QString::fromUtf8(zbar.readAllStandardOutput()).trimmed(), *shared.address());

    // A file from the phone lands in the pane's folder as one undoable copy.
    {
        Phone phone(shared.port());
        ASSERT_TRUE(phone.connected());
        phone.send(post(shared.token(), multipart({{"from phone.jpg", "jpeg"}})));
        EXPECT_EQ(statusLine(phone.answer()), "HTTP/1.1 200 OK");
    }
    ASSERT_TRUE(waitFor([&] { return panel.received.size() == 1; }));
    EXPECT_EQ(readFile(dir.path("A/from phone.jpg")), "jpeg");
    // The upload goes into the same history as copies made on the computer, with the new file as
    // its result.
    const OperationRecordPtr last = OperationCenter::shared().history().last();
    EXPECT_EQ(last->results(), QList<QUrl>{dir.url("A/from phone.jpg")});

    // The address is copied whole; a withdrawn file can no longer be fetched.
    QTest::mouseClick(page->findChild<QToolButton*>(QStringLiteral("PhoneCopyAddress")), Qt::LeftButton);
    EXPECT_EQ(QGuiApplication::clipboard()->text(), *shared.address());
    QTest::mouseClick(page->findChild<QToolButton*>(QStringLiteral("PhoneWithdraw")), Qt::LeftButton);
    // Withdrawing has to reach both lists: the panel's, which the page shows, and the bridge's,
    // which decides what can be fetched.
    ASSERT_TRUE(waitFor([&] { return panel.sending.isEmpty(); }));
    EXPECT_TRUE(shared.sending().isEmpty());

    // Leaving the page ends sharing.
    const quint16 port = shared.port();
    ToolWindow::close(QLatin1String(PhonePanel::toolIdentifier));
    ASSERT_TRUE(waitFor([&] { return !shared.isRunning(); }, 3000));
    Phone late(port);
    EXPECT_FALSE(late.socket.waitForConnected(1000) && !late.answer().isEmpty());
}

TEST_F(PhoneBridgeTest, ThePageSetsTheCodeBesideTheListsOnlyWhereBothFit) {
    PhonePanel& panel = PhonePanel::shared();
    // Nothing offered or received yet: the lists say so in their longest texts.
    const QList<QUrl> sending = std::exchange(panel.sending, {});
    const QList<QUrl> received = std::exchange(panel.received, {});
    const auto restore = qScopeGuard([&] {
        panel.sending = sending;
        panel.received = received;
    });
    struct Case {
        int width;
        bool beside;
        bool stopUnder; // Stop Sharing under the heading's text, not beside it
    };
    // 1000 is wide enough for two columns. 510 and 420 are not, and there the code goes above the
    // lists and the button below the heading.
    for (const Case& c : {Case{1000, true, false}, Case{510, false, true}, Case{420, false, true}}) {
        SCOPED_TRACE(c.width);
        QWidget frame;
        auto* layout = new QVBoxLayout(&frame);
        layout->setContentsMargins(0, 0, 0, 0);
        auto* page = new PhonePage(&panel, panel.generation);
        layout->addWidget(page);
        frame.resize(c.width, 700);
        frame.show();
        settle();
        const auto* card = page->findChild<QWidget*>(QStringLiteral("PhoneCodeCard"));
        ASSERT_TRUE(card);
        // The widgets sit in different parents, so their positions are brought into the page's
        // coordinates before they are compared.
        const auto place = [&](const QWidget* w) { return QRect(w->mapTo(page, QPoint()), w->size()); };
        const QRect code = place(card);
        QRect sending;
        QRect empty;
        for (const QLabel* label : page->findChildren<QLabel*>()) {
            if (label->text() == u"SENDING TO YOUR PHONE") sending = place(label);
            if (label->text().startsWith(u"Nothing yet.")) empty = place(label);
        }
        ASSERT_TRUE(sending.isValid());
        ASSERT_TRUE(empty.isValid());
        if (c.beside) {
            EXPECT_LT(code.right(), sending.left());
            EXPECT_LT(code.right(), empty.left());
            // Beside the lists the card keeps a width of 300; stacked, it may grow, but not past
            // 360.
            EXPECT_EQ(code.width(), 300);
        } else {
            EXPECT_LT(code.bottom(), sending.top());
            EXPECT_LE(code.width(), 360);
        }
        const auto* stop = page->findChild<QWidget*>(QStringLiteral("PhoneStopSharing"));
        ASSERT_TRUE(stop);
        const QRect stopAt = place(stop);
        QRect heading;
        for (const QLabel* label : page->findChildren<QLabel*>())
            if (label->text().startsWith(u"Send files to your phone")) heading = place(label);
        ASSERT_TRUE(heading.isValid());
        // This and the next check leave no middle way: the button is either wholly below the
        // heading or wholly to its right.
        EXPECT_EQ(stopAt.top() > heading.bottom(), c.stopUnder);
        EXPECT_EQ(stopAt.left() > heading.right(), !c.stopUnder);
        EXPECT_LE(stopAt.right(), page->width());
        // Nothing runs past the page's right edge, and the text wraps whole.
        EXPECT_LE(code.right(), page->width());
        EXPECT_LE(empty.right(), page->width());
        const QLabel* emptyLabel = nullptr;
        for (const QLabel* label : page->findChildren<QLabel*>())
            if (label->text().startsWith(u"Nothing yet.")) emptyLabel = label;
        // A label lower than its text needs at this width would cut off the last lines.
        EXPECT_GE(empty.height(), emptyLabel->heightForWidth(empty.width()));
    }
}

TEST_F(PhoneBridgeTest, AddedFilesAndTheirSizesAreReadOffTheWindowsThread) {
    bridge.stop();
    Wiring::installShare();
    dir.writeFile("A/photo.txt", "on the computer");
    dir.writeFile("B/more.txt", "thirteen byte");
    dir.makeFolder("B/folder");
    routeCommandsThroughWindows();
    BrowserWindowController* window = BrowserWindowController::open(dir.url("A", true));
    const auto closeWindows = qScopeGuard([] {
        ToolWindow::close(QLatin1String(PhonePanel::toolIdentifier));
        closeWindowsAndForget();
    });
    window->window()->show();
    settle();
    FolderViewController* pane = window->folder();
    choose(*pane, "A", {"photo.txt"});
    // Whether an added item is a folder, and each offered file's size, are
    // read off the window's thread: a mount that hangs must not freeze it.
    const WindowThreadLookups lookups(dir.path(""));
    focus(pane);
    ASSERT_TRUE(CommandRouter::shared().perform(QStringLiteral("sendToPhone:")));
    PhonePanel& panel = PhonePanel::shared();
    ASSERT_TRUE(waitFor([&] { return window->window()->findChild<PhonePage*>() != nullptr; }));
    auto* page = window->window()->findChild<PhonePage*>();
    const auto details = [&] {
        // Replaced rows are deleted later, through the event loop. Without this, findChildren
        // would still find them and each size would appear twice.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete); // the rows a rebuild replaced
        QStringList texts;
        for (const QLabel* label : page->findChildren<QLabel*>())
            if (label->text().endsWith(u"bytes")) texts.append(label->text());
        // Sorted, so the comparison doesn't depend on the order in which the labels are found.
        texts.sort();
        return texts;
    };
    EXPECT_TRUE(waitFor([&] { return details() == QStringList{QStringLiteral("15 bytes")}; }))
        << details().join(u'|').toStdString();

    AnsweringDesk desk;
    // The next file dialog is answered with three choices, of which only more.txt is new and a
    // file.
    desk.answers.push_back({dir.url("B/more.txt"), dir.url("B/folder", true), dir.url("A/photo.txt")});
    auto* add = page->findChild<QPushButton*>(QStringLiteral("PhoneAddFiles"));
    ASSERT_TRUE(add);
    QTest::mouseClick(add, Qt::LeftButton);
    // The folder and the file already offered are left out.
    ASSERT_TRUE(waitFor([&] { return panel.sending.size() == 2; }));
    EXPECT_EQ(panel.sending, (QList<QUrl>{dir.url("A/photo.txt"), dir.url("B/more.txt")}));
    EXPECT_EQ(PhoneBridge::shared().sending(), panel.sending);
    // The sizes come in after the rows, hence the wait: 13 bytes for more.txt and 15 for
    // photo.txt.
    EXPECT_TRUE(waitFor([&] {
        return details() == QStringList{QStringLiteral("13 bytes"), QStringLiteral("15 bytes")};
    })) << details().join(u'|').toStdString();
    // Checked last, so that it covers the first command, the added files and the sizes of both.
    EXPECT_EQ(lookups.paths(), QList<QByteArray>());
}

} // namespace
} // namespace kestrove::test
