/*
 * Shares files with a phone browser over a small HTTP server, under a path that starts with a
 * random token. The bridge lives on its caller's thread, while the listener and its connections
 * run on one worker thread, reached through blocking queued calls. Both sides share one Session,
 * whose token, file list and receive folder are read and changed under its lock. Each connection
 * goes from head to body to answer: the head is collected, parsed and routed, then a page or file
 * is sent, or a multipart upload is written part by part into the receive folder. Starting makes a
 * new token before the port opens; stopping closes the listener and its connections before the
 * token is cleared.
 */
#include "Share/PhoneBridge.h"

#include "FileOps/ExclusiveRename.h"
#include "FileOps/Naming.h"
#include "Support/Format.h"
#include "Support/Preferences.h"
#include "platform/FileCalls.h"
#include "platform/FileDescriptor.h"
#include "platform/FileStatus.h"
#include "platform/FileUrl.h"
#include "platform/NewFile.h"
#include "platform/RegularFile.h"

#include <QCoreApplication>
#include <QNetworkInterface>
#include <QPointer>
#include <QRandomGenerator>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>
#include <QTimer>
#include <QUuid>
#include <algorithm>
#include <cctype>
#include <cerrno>
#include <fcntl.h>
#include <functional>
#include <sys/stat.h>
#include <unistd.h>

namespace kestrove {

namespace {

// Most bytes a request head may have without its closing empty line before 431 is answered.
constexpr qsizetype headLimit = 16384;
constexpr qsizetype partHeadLimit = 8192;
// Unit of body reads and file reads; a download keeps about four of these queued in the socket.
constexpr qsizetype chunk = 65536;
// Exactly 32 letters, so any five-bit value is a valid index. None of them needs escaping in a
// URL, and l, o, 0 and 1 are left out.
constexpr const char* alphabet = "abcdefghijkmnpqrstuvwxyz23456789";

QString escaped(QString text) {
    // The ampersand goes first; replaced later, it would turn the "&lt;" made from "<" into
    // "&amp;lt;".
    text.replace(u'&', QStringLiteral("&amp;"));
    text.replace(u'<', QStringLiteral("&lt;"));
    text.replace(u'>', QStringLiteral("&gt;"));
    text.replace(u'"', QStringLiteral("&quot;"));
    return text;
}

// Differences are gathered over the full length instead of returning at the first one, so the time
// taken doesn't tell how many leading bytes of a guessed token were right.
bool sameBytes(const QByteArray& a, const QByteArray& b) {
    if (a.size() != b.size()) return false;
    unsigned char diff = 0;
    for (qsizetype i = 0; i < a.size(); ++i)
        diff |= static_cast<unsigned char>(a[i] ^ b[i]);
    return diff == 0;
}

// Only a hint for picking a name: the answer can be outdated at once, so storePart() still relies
// on the exclusive rename.
bool existsIn(const QByteArray& folder, const QString& name) {
    return FileStatus::read(folder + '/' + name.toUtf8(), false).has_value();
}

// Takes the session lock itself and holds it until the page is built. A caller must have released
// the lock by then, since locking a plain QMutex twice on one thread hangs.
QByteArray page(const PhoneBridge::Session& session, const QString& message) {
    const QMutexLocker locker(&session.lock);
    QString html = QStringLiteral(
        "<!doctype html><html><head><meta charset=\"utf-8\">"
        "<meta name=\"viewport\" "
        "content=\"width=device-width,initial-scale=1\"><title>Kestrove</title><style>"
        "body{font:16px system-ui,sans-serif;margin:0;background:#f5f5f7;color:#111}"
        "main{max-width:520px;margin:0 auto;padding:24px}h1{font-size:22px;margin:8px 0 4px}"
        "p{color:#666;margin:0 0 18px}"
        "a.f{display:flex;justify-content:space-between;gap:12px;background:#fff;border-radius:12px;"
        "padding:14px 16px;margin:8px 0;color:#111;text-decoration:none;box-shadow:0 1px 2px #0001}"
        "a.f span{color:#888;white-space:nowrap}"
        "form{background:#fff;border-radius:12px;padding:16px;margin-top:22px}"
        "label{display:block;background:#4f46e5;color:#fff;text-align:center;border-radius:10px;padding:14px;"
        "font-weight:600}input{display:none}"
        ".m{background:#e7f8ec;color:#176b2c;padding:12px;border-radius:10px;margin-bottom:12px}"
        ".e{background:#fdecec;color:#8a1c1c}"
        "@media (prefers-color-scheme:dark){body{background:#111;color:#eee}a.f,form{background:#1d1d1f;"
        "color:#eee}p{color:#999}}</style></head><body><main>");
    if (!message.isEmpty())
        html += QStringLiteral("<div class=\"m\">") + escaped(message) + QStringLiteral("</div>");
    html += QStringLiteral("<h1>From your computer</h1><p>");
    html += session.sending.isEmpty() ? QStringLiteral("Nothing is being shared right now.")
                                      : QStringLiteral("Tap a file to save it.");
    html += QStringLiteral("</p>");
    const QString token = QString::fromLatin1(session.token);
    for (qsizetype i = 0; i < session.sending.size(); ++i) {
        const QUrl& file = session.sending[i];
        // The size is read afresh for each page. A file that can't be read or isn't a regular one
        // keeps its link but shows no size.
        const std::optional<FileStatus> st = FileStatus::read(FileUrl::path(file), true);
        const bool sized = st && st->isRegular();
        // The link carries the file's position in the list, which sendFile() looks up again when
        // it is tapped. Name and size go into one arg() call on purpose: with two calls, a file
        // called "%4.txt" would have the size put into its name.
        html += QStringLiteral("<a class=\"f\" href=\"/%1/f/%2\" download><b>%3</b><span>%4</span></a>")
                    .arg(token)
                    .arg(i)
                    .arg(escaped(FileUrl::lastComponent(file)),
                         sized ? Format::byteCount(st->size) : QString());
    }
    // Token and folder name are filled in by a single arg() call too, so a "%" in the folder name
    // is left as it is.
    html += QStringLiteral("<form method=\"post\" action=\"/%1/upload\" enctype=\"multipart/form-data\">"
                           "<h1>To your computer</h1><p>Photos and files go to “%2”.</p>"
                           "<label>Choose photos or files<input type=\"file\" name=\"f\" multiple "
                           "onchange=\"this.form.submit()\"></label></form></main></body></html>")
                .arg(token, escaped(FileUrl::lastComponent(session.receiveFolder)));
    return html.toUtf8();
}

QByteArray errorPage(const QString& message) {
    return (QStringLiteral("<!doctype html><html><head><meta charset=\"utf-8\"><meta name=\"viewport\" "
                           "content=\"width=device-width,initial-scale=1\"><title>Kestrove</title></head>"
                           "<body style=\"font:16px system-ui,sans-serif;margin:24px\"><p>") +
            escaped(message) + QStringLiteral("</p></body></html>"))
        .toUtf8();
}

QByteArray reason(int status) {
    switch (status) {
    case 200:
        return "OK";
    case 400:
        return "Bad Request";
    case 404:
        return "Not Found";
    case 411:
        return "Length Required";
    case 413:
        return "Content Too Large";
    case 431:
        return "Request Header Fields Too Large";
    case 501:
        return "Not Implemented";
    default:
        return "Error";
    }
}

// Each response closes its connection, as a connection serves one request. Whatever is passed as
// extra must be whole header lines ending in CRLF, because the empty line that ends the head
// follows it directly.
QByteArray head(int status, const QByteArray& type, qint64 length, const QByteArray& extra = {}) {
    return "HTTP/1.1 " + QByteArray::number(status) + ' ' + reason(status) + "\r\nContent-Type: " + type +
           "\r\nContent-Length: " + QByteArray::number(length) +
           "\r\nConnection: close\r\nCache-Control: no-store\r\nReferrer-Policy: no-referrer\r\n"
           "X-Content-Type-Options: nosniff\r\n" +
           extra + "\r\n";
}

// The file name of a part's Content-Disposition header, if it has one.
std::optional<QString> partFileName(const QByteArray& headers) {
    // Splitting at LF and trimming also removes the CR. The header's name is matched in any case,
    // but the parameter must be written as filename="..." in lower case with quotes. A part
    // without it counts as an ordinary form field in parseParts().
    for (const QByteArray& line : headers.split('\n')) {
        const QByteArray trimmed = line.trimmed();
        if (!trimmed.toLower().startsWith("content-disposition:")) continue;
        const qsizetype at = trimmed.indexOf("filename=\"");
        if (at < 0) return std::nullopt;
        // Skips the ten characters of filename=" to reach the name itself.
        const qsizetype start = at + 10;
        const qsizetype end = trimmed.indexOf('"', start);
        if (end < 0) return std::nullopt;
        return QString::fromUtf8(trimmed.mid(start, end - start));
    }
    return std::nullopt;
}

} // namespace

// One connection: reads one request, answers it, closes. Lives on the
// server's thread.
class PhoneConnection : public QObject {
public:
    // The peer address is copied now, because the socket forgets it once disconnected, while
    // admit() still compares it.
    PhoneConnection(QTcpSocket* socket, std::shared_ptr<PhoneBridge::Session> session, PhoneBridge* bridge,
                    quint64 order, QObject* parent)
        : QObject(parent), m_socket(socket), m_session(std::move(session)), m_bridge(bridge), m_order(order),
          m_peer(socket->peerAddress()) {
        // A socket from nextPendingConnection() is a child of the QTcpServer. Without the new
        // parent, PhoneServer::close(), which deletes the QTcpServer first, would destroy sockets
        // that connections still use.
        socket->setParent(this);
        // Restarted by read() and wrote(), so it fires only when nothing has moved in either
        // direction for the whole interval.
        m_idle.setSingleShot(true);
        m_idle.setInterval(PhoneBridge::idleMilliseconds);
        connect(&m_idle, &QTimer::timeout, this, [this] { end(); });
        // The whole head must arrive within the deadline, however it trickles in.
        m_deadline.setSingleShot(true);
        m_deadline.setInterval(PhoneBridge::headDeadline);
        connect(&m_deadline, &QTimer::timeout, this, [this] {
            if (m_phase == Phase::head) end();
        });
        m_deadline.start();
        connect(socket, &QTcpSocket::readyRead, this, [this] { read(); });
        connect(socket, &QTcpSocket::bytesWritten, this, [this] { wrote(); });
        connect(socket, &QTcpSocket::disconnected, this, [this] { end(); });
        m_idle.start();
        // Bytes that came before readyRead was connected may not be signalled again, so they are
        // fetched here.
        if (socket->bytesAvailable() > 0) read();
    }
    // Covers a connection deleted without end(), so that no unfinished upload stays open.
    ~PhoneConnection() override { discardPart(); }

    // An ended connection remains a child of the server until its deferred deletion runs;
    // connections() uses this to skip it.
    bool ended() const { return m_ended; }
    // Its request line named the session's token.
    bool trusted() const { return m_trusted; }
    // Grows with each admitted connection, so the smallest number is the oldest.
    quint64 order() const { return m_order; }
    const QHostAddress& peer() const { return m_peer; }

    // Ends the connection now; an unfinished part is removed.
    void end() {
        // The flag is set before anything else because abort() can emit disconnected, which calls
        // end() again.
        if (m_ended) return;
        m_ended = true;
        m_idle.stop();
        m_deadline.stop();
        discardPart();
        m_file.close();
        m_socket->abort();
        deleteLater();
    }

private:
    // Moves only forwards. Once answered, further input is read and dropped.
    enum class Phase { head, body, answered };
    // Where the multipart parser stands: before the first delimiter, just past a delimiter, in a
    // part's headers, in a file being stored, in a part being skipped, or past the end. Input that
    // arrives in the done state is thrown away.
    enum class Part { preamble, afterDelimiter, headers, content, field, done };

    // Drains the socket, handing the bytes to whichever phase is current. The phase can change
    // inside the loop, so one call may finish the head, take the whole body and drop what follows.
    void read() {
        if (m_ended) return;
        m_idle.start();
        while (m_socket->bytesAvailable() > 0 && !m_ended) {
            if (m_phase == Phase::head) {
                // The head can't grow past the limit plus four bytes. An unfinished head of
                // exactly the limit still reads up to four more, so the request is never for zero
                // bytes; anything above the limit without an empty line gets 431.
                m_head += m_socket->read(headLimit + 4 - m_head.size());
                // Checked while the head is still arriving, so that admit() can already spare this
                // connection once its request line is whole.
                if (!m_trusted) m_trusted = namesToken(m_head);
                // The head ends at an empty line; lines may end in a bare LF.
                qsizetype blank = -1;
                qsizetype after = 0;
                // Looks for an LF followed by LF or CRLF. For "GET / HTTP/1.1\r\n\r\n" the first
                // LF is at 15, so blank is 15 and after is 18. An LF at the very end, or followed
                // by a lone CR, matches nothing yet and waits for more bytes.
                for (qsizetype at = m_head.indexOf('\n'); at >= 0; at = m_head.indexOf('\n', at + 1)) {
                    if (m_head.mid(at + 1, 1) == "\n") {
                        blank = at;
                        after = at + 2;
                    } else if (m_head.mid(at + 1, 2) == "\r\n") {
                        blank = at;
                        after = at + 3;
                    }
                    if (blank >= 0) break;
                }
                if (blank < 0) {
                    if (m_head.size() > headLimit) return answer(431, "text/plain", "Request too large");
                    continue;
                }
                // Bytes behind the empty line already belong to the body. They are copied before
                // the head is cut, and passed on only if parseHead() has moved the phase to body.
                const QByteArray rest = m_head.mid(after);
                m_head.truncate(blank > 0 && m_head[blank - 1] == '\r' ? blank - 1 : blank);
                m_deadline.stop();
                parseHead();
                if (m_phase == Phase::body && !rest.isEmpty()) body(rest);
            } else if (m_phase == Phase::body) {
                // Asking for no more than the remaining length leaves surplus bytes to the
                // answered phase.
                body(m_socket->read(std::min<qint64>(chunk, m_remaining)));
            } else {
                m_socket->readAll(); // nothing more is taken after the answer
            }
        }
    }

    // Whether the request line, once whole, asks for a path under the session's token.
    bool namesToken(const QByteArray& head) const {
        // A request line that isn't complete could still grow, so a token at its end can't be
        // judged yet.
        const qsizetype end = head.indexOf('\n');
        if (end < 0) return false;
        const QList<QByteArray> request = head.left(end).trimmed().split(' ');
        if (request.size() != 3) return false;
        // Takes the first non-empty piece of the path, as route() does, so both agree on which
        // requests name the token: "/abc/f/0" and "//abc" both give "abc".
        QByteArray first;
        for (const QByteArray& piece : request[1].split('/'))
            if (!piece.isEmpty()) {
                first = piece;
                break;
            }
        const QMutexLocker locker(&m_session->lock);
        // The session token is empty after stop(). Without the first test, a request for "/" would
        // match it, as two empty arrays compare equal.
        return !m_session->token.isEmpty() && sameBytes(first, m_session->token);
    }

    // Splits the head into lines, checks them strictly, keeps what route() needs and then calls
    // it. Each refusal returns through answer(), so route() runs only for a head that passed in
    // full.
    void parseHead() {
        QList<QByteArray> lines;
        for (qsizetype from = 0;;) {
            const qsizetype end = m_head.indexOf('\n', from);
            QByteArray line = m_head.mid(from, end < 0 ? -1 : end - from);
            // Only one CR is taken off, and only before an LF. A further CR stays in the line and
            // is refused below.
            if (end >= 0 && line.endsWith('\r')) line.chop(1);
            lines.append(line);
            if (end < 0) break;
            from = end + 1;
        }
        for (const QByteArray& line : std::as_const(lines))
            if (line.contains('\r') || line.contains('\n') || line.contains('\0'))
                return answer(400, "text/plain", "Bad request");
        // Two spaces in a row yield an empty fourth piece, so they are refused as well.
        const QList<QByteArray> request = lines.first().split(' ');
        if (request.size() != 3 || !request[2].startsWith("HTTP/1.") || !request[1].startsWith('/'))
            return answer(400, "text/plain", "Bad request");
        m_method = request[0];
        m_target = request[1];
        bool hasLength = false;
        for (qsizetype i = 1; i < lines.size(); ++i) {
            const QByteArray& line = lines[i];
            // A line starting with a blank would continue the header before it. Such folding is
            // refused rather than joined.
            if (line.startsWith(' ') || line.startsWith('\t'))
                return answer(400, "text/plain", "Bad request");
            const qsizetype colon = line.indexOf(':');
            if (colon <= 0) return answer(400, "text/plain", "Bad request");
            const QByteArray name = line.left(colon).trimmed().toLower();
            const QByteArray value = line.mid(colon + 1).trimmed();
            // The body's end is known only from Content-Length, so no transfer encoding is
            // accepted.
            if (name == "transfer-encoding") return answer(501, "text/plain", "Chunked bodies are not taken");
            if (name == "content-length") {
                bool ok = false;
                const qint64 length = value.toLongLong(&ok);
                // The digit test refuses forms that toLongLong() accepts, such as "+5". A number
                // too large for 64 bits fails the conversion, and a second Content-Length is
                // refused even if it is equal, so the body's end is never ambiguous.
                if (hasLength || !ok || length < 0 || !std::all_of(value.begin(), value.end(), ::isdigit))
                    return answer(400, "text/plain", "Bad request");
                hasLength = true;
                m_remaining = length;
            }
            if (name == "content-type") m_contentType = value;
        }
        route(hasLength);
    }

    // Decides by token, method and path. The token is compared before the method is looked at, so
    // a wrong one gives 404 whatever was asked.
    void route(bool hasLength) {
        QList<QByteArray> pieces;
        for (const QByteArray& piece : m_target.split('/'))
            if (!piece.isEmpty()) pieces.append(piece);
        // Copied in a block of its own so that the lock is free again before page() takes it.
        QByteArray token;
        {
            const QMutexLocker locker(&m_session->lock);
            token = m_session->token;
        }
        if (pieces.isEmpty() || token.isEmpty() || !sameBytes(pieces[0], token))
            return answer(404, "text/plain", "Not found");
        if (m_method == "GET" && pieces.size() == 1)
            return answer(200, "text/html; charset=utf-8", page(*m_session, {}));
        if (m_method == "GET" && pieces.size() == 3 && pieces[1] == "f") return sendFile(pieces[2]);
        if (m_method == "POST" && pieces.size() == 2 && pieces[1] == "upload") {
            if (!hasLength)
                return answer(
                    411, "text/html; charset=utf-8",
                    errorPage(QStringLiteral("The upload said nothing about its size. Try again.")));
            // Refused on the announced length alone, before any of the body is parsed or a file is
            // created.
            if (m_remaining > PhoneBridge::uploadLimit)
                return answer(
                    413, "text/html; charset=utf-8",
                    errorPage(
                        QStringLiteral("That's too much at once (more than %1). Send fewer or smaller files.")
                            .arg(Format::byteCount(PhoneBridge::uploadLimit))));
            // Everything after the nine characters of "boundary=" is the boundary, with one
            // surrounding pair of quotes removed. Lengths above 70 are refused, which is the limit
            // multipart sets.
            const qsizetype at = m_contentType.lastIndexOf("boundary=");
            QByteArray boundary = at < 0 ? QByteArray() : m_contentType.mid(at + 9);
            if (boundary.startsWith('"') && boundary.endsWith('"') && boundary.size() >= 2)
                boundary = boundary.mid(1, boundary.size() - 2);
            if (!m_contentType.toLower().startsWith("multipart/form-data") || boundary.isEmpty() ||
                boundary.size() > 70)
                return answer(400, "text/html; charset=utf-8",
                              errorPage(QStringLiteral("Nothing was received.")));
            m_delimiter = "--" + boundary;
            {
                // The folder is copied once, so all files of one upload go to the same place.
                const QMutexLocker locker(&m_session->lock);
                m_folder = FileUrl::path(m_session->receiveFolder);
            }
            // Paths are built as folder plus "/" plus name, so trailing slashes go; a folder that
            // is just "/" is kept.
            while (m_folder.size() > 1 && m_folder.endsWith('/'))
                m_folder.chop(1);
            m_phase = Phase::body;
            // With no body to come, body() would never run and the browser would get no answer.
            if (m_remaining == 0) finishUpload();
            return;
        }
        answer(404, "text/plain", "Not found");
    }

    // Counts down the announced length and feeds the parser. The answer waits until the count
    // reaches zero, even if the parser finished or failed earlier, so the browser can send its
    // whole upload before the reply.
    void body(const QByteArray& received) {
        // Bytes past the announced length are no part of the request.
        const QByteArray data = received.left(m_remaining);
        m_remaining -= data.size();
        m_buffer += data;
        parseParts();
        if (m_ended || m_phase != Phase::body) return;
        if (m_remaining <= 0) finishUpload();
    }

    // Moves through the multipart body as far as the buffer allows, writing
    // each file's content as it comes.
    void parseParts() {
        // The line break before a delimiter belongs to the delimiter. Searching for both together
        // keeps those two bytes out of the stored file.
        const QByteArray inner = "\r\n" + m_delimiter;
        for (;;) {
            switch (m_part) {
            case Part::preamble: {
                const qsizetype at = m_buffer.indexOf(m_delimiter);
                if (at < 0) {
                    // A delimiter may be split between two reads. Keeping one byte less than its
                    // length is enough to complete it: for "--XY" the last three bytes stay.
                    m_buffer = m_buffer.right(m_delimiter.size() - 1);
                    return;
                }
                m_buffer.remove(0, at + m_delimiter.size());
                m_part = Part::afterDelimiter;
                break;
            }
            case Part::afterDelimiter:
                // Two bytes tell the cases apart: "--" ends the body, CRLF starts another part,
                // and anything else makes the upload malformed.
                if (m_buffer.size() < 2) return;
                if (m_buffer.startsWith("--")) {
                    m_part = Part::done;
                    m_buffer.clear();
                    return;
                }
                if (!m_buffer.startsWith("\r\n")) return fail();
                m_buffer.remove(0, 2);
                m_part = Part::headers;
                break;
            case Part::headers: {
                const qsizetype blank = m_buffer.indexOf("\r\n\r\n");
                if (blank < 0) {
                    if (m_buffer.size() > partHeadLimit) return fail();
                    return;
                }
                const std::optional<QString> name = partFileName(m_buffer.left(blank));
                m_buffer.remove(0, blank + 4);
                if (!name) {
                    m_part = Part::field;
                    break;
                }
                // The phone's name is only remembered here. The content goes to a uniquely named
                // temporary file in the receive folder itself, so the final rename stays within
                // one folder and a half-received file never appears under its real name.
                m_partName = PhoneBridge::cleanName(*name);
                m_partTemp = m_folder + "/.kestrove-upload-" +
                             QUuid::createUuid().toString(QUuid::WithoutBraces).toLatin1() + ".part";
                m_partFile = NewFile::create(m_partTemp, 0644);
                if (!m_partFile.isOpen()) {
                    m_partTemp.clear();
                    m_failed = true;
                    m_part = Part::field; // not stored; the rest goes on
                    break;
                }
                m_part = Part::content;
                break;
            }
            case Part::content:
            // Both states look for the next delimiter in the same way; only content is written to
            // disk, while a field is dropped.
            case Part::field: {
                const qsizetype at = m_buffer.indexOf(inner);
                // With no delimiter in sight, the last bytes are held back as they might begin
                // one. For the boundary "XY" the searched text has 6 bytes, so of 100 buffered
                // bytes 95 are taken and 5 stay.
                const qsizetype take =
                    at >= 0 ? at : std::max<qsizetype>(0, m_buffer.size() - (inner.size() - 1));
                // The write comes before the removal, as it reads straight from the buffer. A
                // failed write gives up the rest of the upload, but files stored earlier stay.
                if (m_part == Part::content && take > 0 && !writeAll(m_buffer.constData(), take))
                    return fail();
                m_buffer.remove(0, take);
                if (at < 0) return;
                m_buffer.remove(0, inner.size());
                // Also reached with nothing written, so an empty file is stored too.
                if (m_part == Part::content) storePart();
                m_part = Part::afterDelimiter;
                break;
            }
            case Part::done:
                m_buffer.clear();
                return;
            }
        }
    }

    // Wraps the bytes without copying them, so the buffer must stay unchanged until write()
    // returns.
    bool writeAll(const char* data, qsizetype size) {
        return m_partFile.write(QByteArray::fromRawData(data, size));
    }

    // The finished part takes a free name in the receive folder, never replacing anything.
    void storePart() {
        // Closed, or removed when closing fails.
        const bool closed = m_partFile.finish(false);
        // From here the temporary path is handled by this method alone: it is either renamed or
        // unlinked below.
        const QByteArray temp = std::exchange(m_partTemp, {});
        if (!closed) {
            m_failed = true;
            return;
        }
        const auto exists = [this](const QString& n) { return existsIn(m_folder, n); };
        // Tries the phone's own name first and a keepBoth() variant if that is taken. The check
        // and the rename are separate steps, so another program can take the name in between; the
        // rename then fails with EEXIST and a new name is chosen.
        QString name = m_partName;
        if (exists(name)) name = Naming::keepBoth(name, false, exists);
        for (int tries = 0; tries < 1000; ++tries) {
            const QByteArray target = m_folder + '/' + name.toUtf8();
            if (renameExclusive(temp, target) == 0) {
                ++m_stored;
                const QUrl url = FileUrl::fromPath(target);
                QPointer<PhoneBridge> bridge(m_bridge);
                // Queued so that the signal is emitted on the bridge's thread. A blocking call
                // could deadlock with stop(), which makes the bridge's thread wait for this one.
                QMetaObject::invokeMethod(
                    m_bridge,
                    [bridge, url] {
                        if (bridge) Q_EMIT bridge->received(url);
                    },
                    Qt::QueuedConnection);
                return;
            }
            // Only a taken name is worth another try; any other error would leave the file without
            // a place, so it is removed and counted as failed.
            if (errno != EEXIST) break;
            name = Naming::keepBoth(name, false, exists);
        }
        FileCalls::unlinkAt(AT_FDCWD, temp.constData());
        m_failed = true;
    }

    // Called from several endings, whether or not a part is open: the destructor, end(), answer(),
    // fail() and finishUpload().
    void discardPart() {
        m_partFile.discard();
        m_partTemp.clear();
    }

    // Gives up on parsing but doesn't answer. The remaining body is still read and dropped, and
    // finishUpload() then reports what had been stored before.
    void fail() {
        discardPart();
        m_part = Part::done;
        m_failed = true;
        m_buffer.clear();
    }

    // Answers with the normal page and status 200 in every case; the message on top tells how it
    // went. The note about unsaved files appears only if at least one was stored.
    void finishUpload() {
        discardPart(); // a part cut off before its closing delimiter
        QString message;
        if (m_stored > 0)
            message = LN("Sent %n item to your computer.", "Sent %n items to your computer.", m_stored);
        else
            message = QStringLiteral("Nothing was received.");
        if (m_failed && m_stored > 0) message += QStringLiteral(" Some files couldn't be saved.");
        answer(200, "text/html; charset=utf-8", page(*m_session, message));
    }

    // The phone sends only a position in the list, never a path, so nothing but the files in the
    // current list can be asked for.
    void sendFile(const QByteArray& index) {
        bool ok = false;
        const int n = index.toInt(&ok);
        QUrl file;
        // The digit test refuses signs that toInt() accepts. An index outside the list leaves the
        // URL empty, which gives 404.
        if (ok && std::all_of(index.begin(), index.end(), ::isdigit)) {
            const QMutexLocker locker(&m_session->lock);
            if (n >= 0 && n < m_session->sending.size()) file = m_session->sending[n];
        }
        if (file.isEmpty()) return answer(404, "text/plain", "Not found");
        RegularFile opened = RegularFile::open(FileUrl::path(file), true);
        if (!opened.isOpen()) return answer(404, "text/plain", "");
        // The size is read before release() hands the descriptor over to m_file, which owns it
        // from then on.
        const int64_t size = opened.size();
        m_file = FileDescriptor(opened.release());
        // Blanks, quotes, line breaks and non-ASCII bytes become percent codes, so a name can't
        // end the header line early: "a b.txt" is sent as "a%20b.txt".
        const QByteArray name = QUrl::toPercentEncoding(FileUrl::lastComponent(file), "!$&'()*+,-.:=@_~");
        m_phase = Phase::answered;
        m_socket->write(head(200, "application/octet-stream", size,
                             "Content-Disposition: attachment; filename*=UTF-8''" + name + "\r\n"));
        // Queues the first pieces of the file; later calls come from bytesWritten.
        wrote();
    }

    // Pumps the response. It refills the socket from the open file as data drains, and closes once
    // everything queued has been handed over.
    void wrote() {
        if (m_ended) return;
        m_idle.start();
        if (m_file.isOpen()) {
            // Reading stops at 262144 queued bytes, so a large file passes through in pieces
            // instead of filling memory when the phone is slow.
            while (m_socket->bytesToWrite() < 4 * chunk) {
                QByteArray piece(chunk, Qt::Uninitialized);
                const int64_t n = m_file.read(piece.data(), chunk);
                // The head has already promised a length, so no error page can follow. Cutting the
                // connection lets the browser notice the broken download.
                if (n < 0) return end();
                if (n == 0) {
                    m_file.close();
                    m_closing = true;
                    break;
                }
                piece.truncate(n);
                m_socket->write(piece);
            }
        }
        // Disconnecting can finish at once or later. The state test handles the first case and the
        // disconnected signal the second; end() tolerates both happening.
        if (m_closing && m_socket->bytesToWrite() == 0) {
            m_socket->disconnectFromHost();
            if (m_socket->state() == QAbstractSocket::UnconnectedState) end();
        }
    }

    // Queues a complete response and marks the connection for closing. The closing flag must be
    // set before wrote(), which otherwise would have no reason to disconnect.
    void answer(int status, const QByteArray& type, const QByteArray& body) {
        discardPart();
        m_phase = Phase::answered;
        m_socket->write(head(status, type, body.size()) + body);
        m_closing = true;
        wrote();
    }

    // A child of this object, deleted along with it.
    QTcpSocket* m_socket;
    std::shared_ptr<PhoneBridge::Session> m_session;
    PhoneBridge* m_bridge;
    quint64 m_order;
    QHostAddress m_peer;
    QTimer m_idle;
    QTimer m_deadline;
    bool m_trusted = false;
    Phase m_phase = Phase::head;
    QByteArray m_head;
    QByteArray m_method;
    QByteArray m_target;
    QByteArray m_contentType;
    // First the announced Content-Length, then the number of body bytes still to come.
    qint64 m_remaining = 0;
    QByteArray m_folder;
    QByteArray m_delimiter;
    // Body bytes the parser hasn't consumed yet, such as incomplete part headers or the possible
    // start of a delimiter.
    QByteArray m_buffer;
    Part m_part = Part::preamble;
    QString m_partName;
    QByteArray m_partTemp;
    NewFile m_partFile;
    int m_stored = 0;
    // Set when any file of the upload was lost, and never reset.
    bool m_failed = false;
    // The file being downloaded; open only until its end has been read.
    FileDescriptor m_file;
    // The whole response is in the socket's queue, so the connection closes when that is empty.
    bool m_closing = false;
    bool m_ended = false;
};

// The listener, on the bridge's thread.
class PhoneServer : public QObject {
public:
    // Has no parent, because an object with one can't be moved to another thread.
    PhoneServer(std::shared_ptr<PhoneBridge::Session> session, PhoneBridge* bridge)
        : m_session(std::move(session)), m_bridge(bridge) {}

    // Must run on the server's thread, since the QTcpServer made here belongs to the thread that
    // creates it. Port 0 lets the system pick a free one; the return value is that port, or 0 on
    // failure with the reason in m_error.
    quint16 listen(const QHostAddress& address) {
        close();
        m_server = new QTcpServer(this);
        m_server->setMaxPendingConnections(PhoneBridge::connectionLimit);
        connect(m_server, &QTcpServer::newConnection, this, [this] {
            // Takes all waiting sockets, as several may have queued up by the time this runs.
            while (QTcpSocket* socket = m_server->nextPendingConnection())
                admit(socket);
        });
        if (!m_server->listen(address, 0)) {
            m_error = m_server->errorString();
            delete m_server;
            m_server = nullptr;
            return 0;
        }
        return m_server->serverPort();
    }

    void close() {
        if (m_server) {
            m_server->close();
            delete m_server;
            m_server = nullptr;
        }
        // Ended connections are included. Deleting one directly also cancels the deletion that
        // end() has scheduled, so it isn't freed twice.
        for (PhoneConnection* connection : all()) {
            connection->end();
            delete connection;
        }
    }

    // The connections still open, oldest first.
    QList<PhoneConnection*> connections() const {
        QList<PhoneConnection*> open;
        for (PhoneConnection* connection : all())
            if (!connection->ended()) open.append(connection);
        std::sort(open.begin(), open.end(),
                  [](const PhoneConnection* a, const PhoneConnection* b) { return a->order() < b->order(); });
        return open;
    }

    // Meaningful only after listen() returned 0; a later success doesn't clear it.
    QString m_error;

private:
    // Every connection, ended ones too (the listener is a child as well; a
    // connection has no meta-object of its own to be found by).
    QList<PhoneConnection*> all() const {
        QList<PhoneConnection*> found;
        for (QObject* child : children())
            if (auto* connection = dynamic_cast<PhoneConnection*>(child)) found.append(connection);
        return found;
    }

    // Takes a new connection. One peer holds at most `perPeerLimit`
    // connections that haven't named the token, and all peers together at
    // most `connectionLimit`: past either, the oldest connection that hasn't
    // named the token makes room, so a phone with the address is always let
    // in. Only when every connection has named it is a newcomer turned away.
    void admit(QTcpSocket* socket) {
        const QHostAddress peer = socket->peerAddress();
        QList<PhoneConnection*> open = connections();
        // Relies on the list being oldest first: the first match is the oldest. Gives null if none
        // is waiting.
        const auto oldestWaiting = [&open](const std::function<bool(const PhoneConnection*)>& among) {
            for (PhoneConnection* connection : std::as_const(open))
                if (!connection->trusted() && among(connection)) return connection;
            return static_cast<PhoneConnection*>(nullptr);
        };
        // Takes the connection out of the local list as well, since the loops below count that
        // list and would otherwise never finish.
        const auto drop = [&open](PhoneConnection* connection) {
            open.removeOne(connection);
            connection->end();
        };
        // isEqual() treats an IPv4 address and its IPv6-mapped form as the same peer.
        const auto fromPeer = [&peer](const PhoneConnection* c) { return c->peer().isEqual(peer); };
        // Makes room before the newcomer is added: with a limit of 4 and four waiting, the oldest
        // goes and the new one is the fourth again. The lower bound of 1 matters, as with 0 the
        // loop would run with nobody waiting and drop a null pointer.
        while (std::count_if(open.begin(), open.end(), [&](const PhoneConnection* c) {
                   return !c->trusted() && fromPeer(c);
               }) >= std::max(1, PhoneBridge::perPeerLimit))
            drop(oldestWaiting(fromPeer));
        while (open.size() >= PhoneBridge::connectionLimit) {
            PhoneConnection* oldest = oldestWaiting([](const PhoneConnection*) { return true; });
            if (!oldest) {
                socket->abort();
                socket->deleteLater();
                return;
            }
            drop(oldest);
        }
        // Owned by this server through its parent, which is how all() finds it.
        new PhoneConnection(socket, m_session, m_bridge, ++m_opened, this);
    }

    std::shared_ptr<PhoneBridge::Session> m_session;
    PhoneBridge* m_bridge;
    QTcpServer* m_server = nullptr;
    quint64 m_opened = 0;
};

PhoneBridge& PhoneBridge::shared() {
    static PhoneBridge* bridge = new PhoneBridge; // kept until quit
    return *bridge;
}

// A default until start() sets another folder. No lock is needed, as no other thread knows the
// session yet.
PhoneBridge::PhoneBridge() {
    m_session->receiveFolder = FileUrl::fromPath(qgetenv("HOME") + "/Downloads", true);
}

// The listener is closed while its thread still handles events. The thread must have finished
// before it is deleted, as destroying a running QThread aborts the program.
PhoneBridge::~PhoneBridge() {
    stop();
    if (m_thread) {
        m_thread->quit();
        m_thread->wait();
        delete m_thread;
    }
}

QByteArray PhoneBridge::makeToken() {
    quint32 words[4];
    QRandomGenerator::system()->fillRange(words);
    // Five bits a letter: 26 letters hold the 128 bits.
    QByteArray token;
    token.reserve(26);
    // Reads the words as one row of bits, highest first. The 26th letter starts at bit 125 and has
    // three real bits, filled up with two zeros: 101 becomes 10100, which is 20 and gives "w".
    for (int bit = 0; bit < 128; bit += 5) {
        unsigned value = 0;
        for (int i = bit; i < bit + 5; ++i)
            value = (value << 1) | (i < 128 ? (words[i / 32] >> (31 - i % 32)) & 1u : 0u);
        token += alphabet[value];
    }
    return token;
}

// Counts on the server's thread, where connections are created and removed. The call blocks
// because the lambda writes to a local variable, so it must not be made from that thread itself.
int PhoneBridge::openConnections(bool namingToken) const {
    if (!m_server) return 0;
    int count = 0;
    QMetaObject::invokeMethod(
        m_server,
        [this, namingToken, &count] {
            for (const PhoneConnection* connection : m_server->connections())
                if (!namingToken || connection->trusted()) ++count;
        },
        Qt::BlockingQueuedConnection);
    return count;
}

// Prefers the first IPv4 address on an interface named like a wired or wireless card, and falls
// back to the first other one. With tun0 listed before wlan0, the address of wlan0 is returned.
// Empty if only loopback or inactive interfaces exist.
std::optional<QHostAddress> PhoneBridge::localIPv4() {
    std::optional<QHostAddress> preferred;
    std::optional<QHostAddress> other;
    for (const QNetworkInterface& interface : QNetworkInterface::allInterfaces()) {
        const auto flags = interface.flags();
        if (!(flags & QNetworkInterface::IsUp) || (flags & QNetworkInterface::IsLoopBack)) continue;
        for (const QNetworkAddressEntry& entry : interface.addressEntries()) {
            const QHostAddress ip = entry.ip();
            if (ip.protocol() != QAbstractSocket::IPv4Protocol || ip.isLoopback()) continue;
            const QString name = interface.name();
            if (!preferred && (name.startsWith(u"en") || name.startsWith(u"wl") || name.startsWith(u"eth")))
                preferred = ip;
            if (!other) other = ip;
        }
    }
    return preferred ? preferred : other;
}

// Turns a name sent by the phone into a single visible file name. "C:\photos\a.jpg" becomes
// "a.jpg" and "../.profile" becomes "profile"; a name with nothing left becomes "From Phone".
QString PhoneBridge::cleanName(const QString& name) {
    QString out;
    for (const QChar c : name) {
        if (c == u'/' || c == u'\\')
            out.clear(); // a path: its last part only
        else if (c.category() != QChar::Other_Control && c != QChar(0x7F))
            out += c;
    }
    out = out.trimmed();
    // Removing leading dots rules out "." and ".." and keeps the file from being hidden. Trimming
    // again each time catches dots behind blanks.
    while (out.startsWith(u'.'))
        out = out.mid(1).trimmed();
    if (out.isEmpty()) return QStringLiteral("From Phone");
    // The limit is in UTF-8 bytes, not characters, and the base is shortened before the extension:
    // 300 letters plus ".jpg" become 251 letters plus ".jpg". An extension above 32 bytes, dot
    // included, is treated as part of the base.
    if (out.toUtf8().size() > 255) {
        const Naming::Parts parts = Naming::split(out, false);
        QString ext = parts.ext.isEmpty() ? QString() : u'.' + parts.ext;
        if (ext.toUtf8().size() > 32) ext.clear();
        QString base = parts.ext.isEmpty() || ext.isEmpty() ? out : parts.base;
        while (!base.isEmpty() && (base + ext).toUtf8().size() > 255) {
            base.chop(1);
            // A character outside the basic plane takes two UTF-16 units. When its second half has
            // been cut, the first half goes too.
            if (!base.isEmpty() && base.back().isHighSurrogate()) base.chop(1);
        }
        out = base + ext;
    }
    return out;
}

// Ends any running share first, so an earlier address stops working. Returns false with the reason
// in m_error if there is no network address or the port can't be opened.
bool PhoneBridge::start(const QList<QUrl>& sending, const QUrl& receiveFolder) {
    stop();
    m_error.clear();
    {
        const QMutexLocker locker(&m_session->lock);
        // Set before listening, so that even the first connection finds the new token and files.
        m_session->token = makeToken();
        m_session->sending = sending;
        m_session->receiveFolder = receiveFolder;
    }
    const std::optional<QHostAddress> address =
        listenAddressForTesting ? listenAddressForTesting : localIPv4();
    if (!address) {
        m_error = QStringLiteral("This computer isn't on a network.");
        return false;
    }
    // Thread and server are made once and reused by later starts; stop() closes the listener but
    // leaves both in place.
    if (!m_thread) {
        m_thread = new QThread;
        m_thread->setObjectName(QStringLiteral("kestrove.phone"));
        m_thread->start();
        m_server = new PhoneServer(m_session, this);
        m_server->moveToThread(m_thread);
    }
    quint16 port = 0;
    QString failure;
    // Binding a local port: no waiting on the network.
    QMetaObject::invokeMethod(
        m_server,
        [this, address, &port, &failure] {
            port = m_server->listen(*address);
            failure = m_server->m_error;
        },
        Qt::BlockingQueuedConnection);
    if (port == 0) {
        m_error = failure;
        return false;
    }
    // Set only on success, as a port other than 0 is what isRunning() and address() go by.
    m_address = *address;
    m_port = port;
    return true;
}

void PhoneBridge::stop() {
    m_port = 0;
    if (m_server)
        QMetaObject::invokeMethod(
            m_server, [this] { m_server->close(); }, Qt::BlockingQueuedConnection);
    // Locked only after the blocking call. The server's thread may need this lock to finish a
    // request before it gets to close(), so holding it earlier could deadlock.
    const QMutexLocker locker(&m_session->lock);
    m_session->token.clear();
}

bool PhoneBridge::isRunning() const {
    return m_port != 0;
}

// Only given while running. token() takes the lock itself, so it must not be held here.
std::optional<QString> PhoneBridge::address() const {
    if (!m_port) return std::nullopt;
    return QStringLiteral("http://%1:%2/%3/")
        .arg(m_address.toString())
        .arg(m_port)
        .arg(QString::fromLatin1(token()));
}

QByteArray PhoneBridge::token() const {
    const QMutexLocker locker(&m_session->lock);
    return m_session->token;
}

QUrl PhoneBridge::receiveFolder() const {
    const QMutexLocker locker(&m_session->lock);
    return m_session->receiveFolder;
}

QList<QUrl> PhoneBridge::sending() const {
    const QMutexLocker locker(&m_session->lock);
    return m_session->sending;
}

// Can be called during a share: pages loaded afterwards show the new list, and downloads look up
// their index in it.
void PhoneBridge::setSending(const QList<QUrl>& files) {
    const QMutexLocker locker(&m_session->lock);
    m_session->sending = files;
}

} // namespace kestrove
