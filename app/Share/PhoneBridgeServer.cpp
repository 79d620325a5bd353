/*
 * Serves a phone's browser over libmicrohttpd: a page listing the offered files, downloads by
 * position in that list, and multipart uploads streamed to disk. The daemon's thread runs the
 * callbacks: a new connection goes through admit(), its request line is matched with the token,
 * route() answers or opens an upload, and body pieces then pass through the post processor into a
 * temporary file that is renamed when its part ends. A second thread, run(), enforces the head
 * deadline and stops the daemon. The session has its own lock, m_lock guards the connection table
 * and the flags both threads read, and m_wakeLock guards the stop request. One server listens
 * once: listen(), then stop(), with the destructor waiting for the end.
 */
#include "Share/PhoneBridgeServer.h"

#include "FileCore/VolumeSpace.h"
#include "FileOps/ExclusiveRename.h"
#include "FileOps/Naming.h"
#include "Support/Format.h"
#include "platform/FileCalls.h"
#include "platform/FileDescriptor.h"
#include "platform/FileStatus.h"
#include "platform/FileUrl.h"
#include "platform/NewFile.h"
#include "platform/RegularFile.h"
#include "platform/ScratchNotes.h"
#include "platform/SocketCalls.h"
#include "platform/TemporaryNames.h"

#include <QScopeGuard>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <microhttpd.h>
#include <netinet/in.h>
#include <optional>

namespace kestrove {

namespace {

// The largest head (request line and headers) a connection may send: the
// daemon answers 431 past it. It is also the connection's memory, from which
// the body is read in pieces.
constexpr size_t connectionMemory = 16384;
// The post processor's own buffer for part headers and boundaries.
constexpr size_t partBuffer = 65536;

// The ampersand goes first: done later, it would turn the "&lt;" made from "<" into "&amp;lt;".
// Single quotes stay as they are, so the result belongs in text or in attributes held in double
// quotes.
QString escaped(QString text) {
    text.replace(u'&', QStringLiteral("&amp;"));
    text.replace(u'<', QStringLiteral("&lt;"));
    text.replace(u'>', QStringLiteral("&gt;"));
    text.replace(u'"', QStringLiteral("&quot;"));
    return text;
}

// Gathers the differences of every byte instead of stopping at the first, so that for equal
// lengths the time taken doesn't tell how many leading bytes of a guessed token were right.
bool sameBytes(const QByteArray& a, const QByteArray& b) {
    if (a.size() != b.size()) return false;
    unsigned char diff = 0;
    for (qsizetype i = 0; i < a.size(); ++i)
        diff |= static_cast<unsigned char>(a[i] ^ b[i]);
    return diff == 0;
}

// A name whose status can't be read counts as free. That is enough for choosing a name, since the
// exclusive rename in endPart() has the last word.
bool existsIn(const QByteArray& folder, const QString& name) {
    return FileStatus::read(folder + '/' + name.toUtf8(), false).has_value();
}

// The parts of a request target between its slashes, empty ones left out.
QList<QByteArray> pieces(const QByteArray& target) {
    // "/abc//f/3/" gives "abc", "f" and "3", so doubled and trailing slashes make no difference to
    // routing. A "?" doesn't separate, so a query stays attached to its piece.
    QList<QByteArray> found;
    for (const QByteArray& piece : target.split('/'))
        if (!piece.isEmpty()) found.append(piece);
    return found;
}

// An empty token matches nothing. requestLine() uses this to mark the connection for admit(), and
// route() uses it again to decide whether to answer.
bool namesToken(const QByteArray& target, const QByteArray& token) {
    const QList<QByteArray> parts = pieces(target);
    return !token.isEmpty() && !parts.isEmpty() && sameBytes(parts.first(), token);
}

// The peer's address as bytes, to count connections per address.
QByteArray peerOf(MHD_Connection* connection) {
    // The port is left out, so that several connections of one phone compare equal. Peers whose
    // address can't be told all get the empty array and so share one allowance.
    const MHD_ConnectionInfo* info = MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CLIENT_ADDRESS);
    if (!info || !info->client_addr) return {};
    const sockaddr* address = info->client_addr;
    if (address->sa_family == AF_INET) {
        const auto* in = reinterpret_cast<const sockaddr_in*>(address);
        return QByteArray(reinterpret_cast<const char*>(&in->sin_addr), sizeof in->sin_addr);
    }
    if (address->sa_family == AF_INET6) {
        const auto* in = reinterpret_cast<const sockaddr_in6*>(address);
        return QByteArray(reinterpret_cast<const char*>(&in->sin6_addr), sizeof in->sin6_addr);
    }
    return {};
}

// The descriptor is borrowed: the daemon goes on owning it and closes it.
int socketOf(MHD_Connection* connection) {
    const MHD_ConnectionInfo* info = MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CONNECTION_FD);
    return info ? info->connect_fd : -1;
}

// Builds and queues a complete answer from memory. Its result goes back to the daemon through
// access(), where MHD_NO makes it drop the connection without an answer.
MHD_Result queue(MHD_Connection* connection, unsigned status, const char* type, const QByteArray& body,
                 const QByteArray& disposition = {}) {
    // The body is copied because callers pass temporaries that are gone before the daemon sends
    // it.
    MHD_Response* response = MHD_create_response_from_buffer(
        size_t(body.size()), const_cast<char*>(body.constData()), MHD_RESPMEM_MUST_COPY);
    if (!response) return MHD_NO;
    MHD_add_response_header(response, MHD_HTTP_HEADER_CONTENT_TYPE, type);
    // One request per connection: Connection never resets `started` and `abandoned`, so a second
    // request on it would skip route().
    MHD_add_response_header(response, MHD_HTTP_HEADER_CONNECTION, "close");
    MHD_add_response_header(response, MHD_HTTP_HEADER_CACHE_CONTROL, "no-store");
    MHD_add_response_header(response, "Referrer-Policy", "no-referrer");
    MHD_add_response_header(response, "X-Content-Type-Options", "nosniff");
    if (!disposition.isEmpty())
        MHD_add_response_header(response, MHD_HTTP_HEADER_CONTENT_DISPOSITION, disposition.constData());
    const MHD_Result queued = MHD_queue_response(connection, status, response);
    // Gives up only this function's reference; a queued response lives on in the daemon until it
    // is sent.
    MHD_destroy_response(response);
    return queued;
}

MHD_Result notFound(MHD_Connection* connection) {
    return queue(connection, MHD_HTTP_NOT_FOUND, "text/plain", "Not found");
}

MHD_Result badRequest(MHD_Connection* connection) {
    return queue(connection, MHD_HTTP_BAD_REQUEST, "text/plain", "Bad request");
}

MHD_Result htmlError(MHD_Connection* connection, unsigned status, const QString& message) {
    return queue(connection, status, "text/html; charset=utf-8", PhonePages::errorPage(message));
}

// A header value holding a control character other than a tab.
MHD_Result findControl(void* cls, MHD_ValueKind, const char*, const char* value) {
    // The byte is looked at unsigned, since as a signed char the bytes of UTF-8 text would be
    // negative and pass for control characters. A null value has nothing to look at.
    for (const char* at = value; at && *at; ++at) {
        const auto c = static_cast<unsigned char>(*at);
        if ((c < 0x20 && c != '\t') || c == 0x7F) {
            *static_cast<bool*>(cls) = true;
            // Ends the daemon's walk over the headers, as one finding is enough for route() to
            // refuse.
            return MHD_NO;
        }
    }
    return MHD_YES;
}

// The script of the upload form: it sends the chosen files with
// XMLHttpRequest, showing how much has gone and a way to cancel, and then
// says how it ended. Without scripts the form posts as a plain form.
constexpr char16_t uploadScript[] = uR"JS(
(function(){
var form=document.getElementById('up'),input=form.querySelector('input'),
 label=form.querySelector('label'),box=document.getElementById('progress'),
 bar=box.querySelector('progress'),said=document.getElementById('said'),
 cancel=document.getElementById('cancel'),note=document.getElementById('note'),xhr=null;
function tell(text,failed){note.textContent=text;note.className=failed?'m e':'m';note.hidden=false;}
function done(){xhr=null;box.hidden=true;label.classList.remove('busy');input.disabled=false;}
function pageText(html,fallback){
 var doc=new DOMParser().parseFromString(html||'','text/html');
 var m=doc.querySelector('.m')||doc.querySelector('p');
 return m&&m.textContent.trim()?m.textContent.trim():fallback;}
input.addEventListener('change',function(){
 if(!input.files.length||xhr)return;
 var data=new FormData(form);
 xhr=new XMLHttpRequest();
 xhr.open('POST',form.action);
 xhr.upload.onprogress=function(e){
  if(!e.lengthComputable)return;
  var part=Math.floor(e.loaded*100/e.total);
  bar.value=part;said.textContent='Sending\u2026 '+part+'%';};
 xhr.onload=function(){
  var ok=xhr.status===200,text=pageText(xhr.responseText,ok?'Sent.':'The upload failed.');
  done();tell(text,!ok||text==='Nothing was received.');};
 xhr.onerror=function(){done();tell('The upload stopped before it was complete. Nothing partial was kept. Check that the phone is on the same Wi-Fi and try again.',true);};
 xhr.onabort=function(){done();tell('The upload was cancelled. Nothing partial was kept.',true);};
 note.hidden=true;bar.value=0;said.textContent='Sending\u2026 0%';box.hidden=false;
 label.classList.add('busy');input.disabled=true;
 xhr.send(data);input.value='';});
cancel.addEventListener('click',function(){if(xhr)xhr.abort();});
})();
)JS";

} // namespace

// Turns a name sent by the phone into one that can be stored. "C:\Photos\.beach.jpg" is cleared at
// each backslash, leaving ".beach.jpg", and then loses its dot to become "beach.jpg". The result
// is never empty, but it may already be taken; endPart() deals with that.
QString phoneFileName(const QString& name) {
    QString out;
    for (const QChar c : name) {
        if (c == u'/' || c == u'\\')
            out.clear(); // a path: its last part only
        else if (c.category() != QChar::Other_Control && c != QChar(0x7F))
            out += c;
    }
    out = out.trimmed();
    // Trims again after each dot, because ". .a" would otherwise keep a blank in front of the next
    // dot and end the loop too early. A name such as ".." ends up empty and gets the fallback
    // below.
    while (out.startsWith(u'.'))
        out = out.mid(1).trimmed();
    if (out.isEmpty()) return QStringLiteral("From Phone");
    // The limit counts UTF-8 bytes, not characters, so a name of 100 characters of three bytes
    // each is already too long.
    if (out.toUtf8().size() > 255) {
        const Naming::Parts parts = Naming::split(out, false);
        QString ext = parts.ext.isEmpty() ? QString() : u'.' + parts.ext;
        // An extension over 32 bytes, dot included, isn't kept apart: the whole name is then cut
        // from its end, so that a huge "extension" can't use up the room for the base.
        if (ext.toUtf8().size() > 32) ext.clear();
        QString base = parts.ext.isEmpty() || ext.isEmpty() ? out : parts.base;
        // For 300 letters and ".jpg" the base shrinks to 251, which with the 4 bytes of the
        // extension makes 255. Chopping takes one UTF-16 unit at a time, so a high surrogate left
        // at the end goes too; otherwise half a character would remain.
        while (!base.isEmpty() && (base + ext).toUtf8().size() > 255) {
            base.chop(1);
            if (!base.isEmpty() && base.back().isHighSurrogate()) base.chop(1);
        }
        out = base + ext;
    }
    return out;
}

// Holds the session's lock from start to end, the status reads of the offered files included, so
// that list, token and folder belong together. Both callers come without that lock.
QByteArray PhonePages::page(const PhoneSession& session, const QString& message) {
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
        "font-weight:600}label.busy{opacity:.5;pointer-events:none}input{display:none}"
        "#progress{margin-top:14px}#progress progress{width:100%;height:10px}"
        "#progress div{display:flex;justify-content:space-between;align-items:center;margin-top:8px}"
        "#cancel{font:inherit;border:0;border-radius:8px;padding:8px 14px;background:#e5e5ea;color:#111}"
        "[hidden]{display:none!important}"
        ".m{background:#e7f8ec;color:#176b2c;padding:12px;border-radius:10px;margin-bottom:12px}"
        ".e{background:#fdecec;color:#8a1c1c}"
        "@media (prefers-color-scheme:dark){body{background:#111;color:#eee}a.f,form{background:#1d1d1f;"
        "color:#eee}p{color:#999}#cancel{background:#3a3a3c;color:#eee}}</style></head><body><main>");
    // The message has to be the first element of class "m": the upload script shows the text of
    // the first one it finds in the answer.
    if (!message.isEmpty())
        html += QStringLiteral("<div class=\"m\">") + escaped(message) + QStringLiteral("</div>");
    html += QStringLiteral("<h1>From your computer</h1><p>");
    html += session.sending.isEmpty() ? QStringLiteral("Nothing is being shared right now.")
                                      : QStringLiteral("Tap a file to save it.");
    html += QStringLiteral("</p>");
    const QString token = QString::fromLatin1(session.token);
    // The link carries the position, which sendFile() looks up in the list as it stands when the
    // link is tapped.
    for (qsizetype i = 0; i < session.sending.size(); ++i) {
        const QUrl& file = session.sending[i];
        const std::optional<FileStatus> st = FileStatus::read(FileUrl::path(file), true);
        // Anything but a regular file is listed without a size.
        const bool sized = st && st->isRegular();
        // The name and the size are filled in by one call of arg(), which doesn't look for markers
        // in what it inserts. With a call for each, a file named "%4.txt" would have the size put
        // into its name.
        html +=
            QStringLiteral("<a class=\"f\" href=\"/%1/f/%2\" download><b>%3</b><span>%4</span></a>")
                .arg(token)
                .arg(i)
                .arg(escaped(FileUrl::lastComponent(file)), sized ? Format::byteCount(st->size) : QString());
    }
    // The upload script finds its elements by the ids given here and the form's address by its
    // action, so these have to change together.
    html += QStringLiteral(
                "<form id=\"up\" method=\"post\" action=\"/%1/upload\" enctype=\"multipart/form-data\">"
                "<h1>To your computer</h1><p>Photos and files go to “%2”.</p>"
                "<div id=\"note\" class=\"m\" role=\"status\" hidden></div>"
                "<label>Choose photos or files<input type=\"file\" name=\"f\" multiple></label>"
                "<div id=\"progress\" hidden><progress max=\"100\" value=\"0\"></progress>"
                "<div><span id=\"said\" role=\"status\"></span>"
                "<button type=\"button\" id=\"cancel\">Cancel</button></div></div>"
                "</form></main><script>")
                .arg(token, escaped(FileUrl::lastComponent(session.receiveFolder)));
    // Comes after the form because the script looks up its elements as soon as it runs.
    html += QString::fromUtf16(uploadScript);
    html += QStringLiteral("</script></body></html>");
    return html.toUtf8();
}

// Has a single paragraph and no element of class "m", which is how the upload script finds the
// message: it falls back to the first "p".
QByteArray PhonePages::errorPage(const QString& message) {
    return (QStringLiteral("<!doctype html><html><head><meta charset=\"utf-8\"><meta name=\"viewport\" "
                           "content=\"width=device-width,initial-scale=1\"><title>Kestrove</title></head>"
                           "<body style=\"font:16px system-ui,sans-serif;margin:24px\"><p>") +
            escaped(message) + QStringLiteral("</p></body></html>"))
        .toUtf8();
}

// What the server knows of one connection and its one request. m_connections owns it through a
// pointer, so its address stays put while the daemon and the post processor hold it. The daemon's
// thread alone uses the request's and the part's fields; the flags that sweep() or
// openConnections() also read are touched under m_lock.
struct PhoneServer::Connection {
    PhoneServer* server = nullptr;
    MHD_Connection* handle = nullptr;
    QByteArray peer;
    int socket = -1;
    // Counts up with each connection admitted, so the smallest number is the oldest. admit() sorts
    // by it.
    quint64 order = 0;
    std::chrono::steady_clock::time_point opened;
    // Its request line named the token (under the server's lock).
    bool trusted = false;
    // Closed by the server, waiting for the daemon to notice (under the lock).
    bool evicted = false;
    // Set by the first call of access(), which comes once the headers are complete. From then on
    // sweep() leaves the connection alone and the daemon's idle timeout is what ends it. Used
    // under the lock.
    bool headArrived = false;

    // The request.
    QByteArray target;
    // Tells the first call of access(), which brings the head alone, from the later ones that
    // bring the body.
    bool started = false;
    // True between startUpload() accepting the body and finishUpload(); outside that time access()
    // takes no body.
    bool upload = false;
    // Destroyed exactly once, by finishUpload() or endRequest(), each of which sets it to null
    // afterwards.
    MHD_PostProcessor* post = nullptr;
    // Once set, the rest of the body is read and dropped, so that the phone still gets a page
    // saying how it ended.
    bool postFailed = false;
    bool abandoned = false;
    // Copied when the upload starts, so that all its files land in one folder even if the user
    // picks another meanwhile.
    QByteArray folder;
    int stored = 0;
    // Some part couldn't be stored. It changes the message only when other parts were.
    bool failed = false;

    // The part the post processor is in.
    bool inPart = false;
    // With the key, the file name and the byte count below, this is what part() compares to notice
    // that another part has begun.
    bool partIsFile = false;
    QByteArray partKey;
    QByteArray partFileName;
    qint64 partBytes = 0;
    QString partName;
    // The part's hidden name, noted in the crash journal while it lasts so
    // that the next launch removes what a crash left of it.
    std::optional<ScratchNotes::Name> partNote;
    // Empty when there is no temporary file, and once endPart() has taken the path over.
    QByteArray partTemp;
    NewFile partFile;

    // Runs endRequest() a second time after completed() has done so, which is harmless: the
    // processor is null by then and there is no part left to drop.
    ~Connection() { endRequest(); }

    // Forgets the request; a part not yet stored is removed, and nothing
    // the processor still hands over on its way out is taken.
    void endRequest() {
        // Has to be set before the processor is destroyed. Without it, data handed over at that
        // moment would look like a new part and create another temporary file.
        abandoned = true;
        discardPart();
        inPart = false;
        if (post) MHD_destroy_post_processor(post);
        post = nullptr;
        discardPart();
    }

    void discardPart() {
        // The file goes before its note: a crash between the two then leaves a note without a
        // file, not a file that nobody knows of.
        partFile.discard();
        partTemp.clear();
        partNote.reset();
    }

    void beginPart(bool isFile, const QByteArray& key, const QByteArray& fileName) {
        inPart = true;
        partIsFile = isFile;
        partKey = key;
        partFileName = fileName;
        partBytes = 0;
        // A plain form field gets no file; its bytes are counted in `partBytes` and otherwise
        // dropped.
        if (!isFile) return;
        partName = phoneFileName(QString::fromUtf8(fileName));
        // The note is made before the file, and supplies its path, so that no moment exists in
        // which a crash would leave a file without a note.
        partNote.emplace(folder, TemporaryNames::phoneUploadPrefix, ".part");
        partTemp = partNote->path();
        partFile = NewFile::create(partTemp, 0644);
        if (!partFile.isOpen()) {
            partTemp.clear();
            partNote.reset();
            failed = true; // not stored; the rest goes on
        }
    }

    // The part has ended: a whole file part takes a free name in the receive
    // folder, never replacing anything; one cut off is removed.
    void endPart(bool whole) {
        if (!inPart) return;
        inPart = false;
        // A form field, or a file that couldn't be created or written: there is nothing to store,
        // and a failure has been recorded where it happened.
        if (!partFile.isOpen()) return;
        if (!whole) return discardPart();
        const bool closed = partFile.finish(false); // removed when closing fails
        const QByteArray temp = std::exchange(partTemp, {});
        // The hidden name is gone (renamed into place or removed) when this returns.
        const auto forgetNote = qScopeGuard([this] { partNote.reset(); });
        if (!closed) {
            failed = true;
            return;
        }
        const auto exists = [this](const QString& n) { return existsIn(folder, n); };
        QString name = partName;
        // Checking for a free name and renaming are two steps, and another program can take the
        // name in between. The rename then fails with EEXIST and the loop picks the next name,
        // giving up after 1000 tries.
        if (exists(name)) name = Naming::keepBoth(name, false, exists);
        for (int tries = 0; tries < 1000; ++tries) {
            const QByteArray destination = folder + '/' + name.toUtf8();
            if (renameExclusive(temp, destination) == 0) {
                ++stored;
                // Called on the daemon's thread, once the file has its final name; the receiver
                // has to move to its own thread itself.
                if (server->m_received) server->m_received(FileUrl::fromPath(destination));
                return;
            }
            // Any other error, such as a folder that is gone, wouldn't be cured by another name.
            // errno has to be read here, before another call can change it.
            if (errno != EEXIST) break;
            name = Naming::keepBoth(name, false, exists);
        }
        // Removes the temporary file while its note still exists; the guard above drops the note
        // on the way out.
        FileCalls::unlinkAt(AT_FDCWD, temp.constData());
        failed = true;
    }
};

// The functions handed to libmicrohttpd. Their first argument is the server, except in part(),
// where it is the Connection given to the post processor.
struct PhoneServer::Callbacks {
    // Called repeatedly for an upload: first with the head, then with each piece of the body, and
    // last with a size of 0, which means the body is complete. A GET is answered on the first
    // call.
    static MHD_Result access(void* cls, MHD_Connection*, const char*, const char* method, const char*,
                             const char* data, size_t* size, void** request) {
        auto* server = static_cast<PhoneServer*>(cls);
        auto* connection = static_cast<Connection*>(*request);
        // `*request` is what requestLine() returned, which is null for a connection missing from
        // the table.
        if (server->m_stopping || !connection) return MHD_NO;
        if (!connection->started) {
            connection->started = true;
            {
                const QMutexLocker locker(&server->m_lock);
                connection->headArrived = true;
            }
            return MHD_Result(server->route(*connection, method));
        }
        if (!connection->upload) return MHD_NO;
        // Setting `*size` to 0 reports the piece as consumed; otherwise the daemon would offer the
        // same bytes again. This is done after a failure too, to reach the end of the body and the
        // answer.
        if (*size > 0) {
            if (connection->post && !connection->postFailed &&
                MHD_post_process(connection->post, data, *size) != MHD_YES) {
                // A part that can't be written, or a body that isn't multipart: nothing more is taken.
                connection->postFailed = true;
                connection->failed = true;
                connection->discardPart();
            }
            *size = 0;
            return MHD_YES;
        }
        return MHD_Result(server->finishUpload(*connection));
    }

    // Runs as soon as the request line has been read, before the headers, so that a connection
    // naming the token is spared by admit() early on. What it returns is handed to access() and
    // completed() as their request.
    static void* requestLine(void* cls, const char* uri, MHD_Connection* handle) {
        auto* server = static_cast<PhoneServer*>(cls);
        Connection* connection = server->find(handle);
        if (!connection) return nullptr;
        connection->target = QByteArray(uri);
        QByteArray token;
        {
            // The token is copied and this lock released before m_lock is taken, so the two are
            // not held together.
            const QMutexLocker locker(&server->m_session->lock);
            token = server->m_session->token;
        }
        const bool trusted = namesToken(connection->target, token);
        const QMutexLocker locker(&server->m_lock);
        connection->trusted = trusted;
        return connection;
    }

    // Runs when the request is over, answered or broken off, and drops an unfinished part at once.
    // The Connection itself stays until forget().
    static void completed(void*, MHD_Connection*, void** request, MHD_RequestTerminationCode) {
        if (auto* connection = static_cast<Connection*>(*request)) connection->endRequest();
    }

    static void connection(void* cls, MHD_Connection* handle, void**, MHD_ConnectionNotificationCode what) {
        auto* server = static_cast<PhoneServer*>(cls);
        if (what == MHD_CONNECTION_NOTIFY_STARTED)
            server->admit(handle);
        else
            server->forget(handle);
    }

    // The target is routed as sent, without decoding it.
    static size_t keepEscapes(void*, MHD_Connection*, char* text) { return std::strlen(text); }

    // Receives the decoded body, often many calls for one part. The processor doesn't announce
    // where a part ends, so that is worked out from the offset and the names.
    static MHD_Result part(void* cls, MHD_ValueKind, const char* key, const char* filename, const char*,
                           const char*, const char* data, uint64_t offset, size_t size) {
        auto* connection = static_cast<Connection*>(cls);
        if (connection->abandoned) return MHD_NO;
        const bool isFile = filename != nullptr;
        const QByteArray name(key ? key : "");
        const QByteArray fileName(filename ? filename : "");
        // A part begins where the processor starts a value afresh; the one
        // before it has then met its closing delimiter.
        const bool begins =
            !connection->inPart ||
            (offset == 0 && (connection->partBytes > 0 || isFile != connection->partIsFile ||
                             name != connection->partKey || fileName != connection->partFileName));
        // Take two photos of 70000 bytes, both called "image.jpg". The first piece of the second
        // has the same key and name, but its offset is 0 while `partBytes` is 70000, so it begins
        // a new part. A later piece of the first has an offset above 0 and carries on.
        if (begins) {
            connection->endPart(true);
            connection->beginPart(isFile, name, fileName);
        }
        // fromRawData() wraps the processor's buffer without copying it, and that buffer is good
        // only during this call.
        if (size > 0 && connection->partFile.isOpen() &&
            !connection->partFile.write(QByteArray::fromRawData(data, qsizetype(size)))) {
            connection->discardPart();
            // Makes MHD_post_process() fail in access(), which then marks the whole upload as
            // failed.
            return MHD_NO;
        }
        connection->partBytes += qint64(size);
        return MHD_YES;
    }
};

PhoneServer::PhoneServer(std::shared_ptr<PhoneSession> session, const Limits& limits, Received received)
    : m_session(std::move(session)), m_limits(limits), m_received(std::move(received)) {}

// Waits for run() to end, which may take until the daemon has closed its connections. The join
// also has to come before m_daemon is read, since run() takes that pointer over.
PhoneServer::~PhoneServer() {
    stop();
    if (m_thread.joinable()) m_thread.join();
    if (m_daemon) MHD_stop_daemon(m_daemon); // never started its thread
}

// Returns the port, or 0 with the reason in `error` if that isn't null.
quint16 PhoneServer::listen(const QHostAddress& address, QString* error) {
    const auto fail = [error](const QString& why) {
        if (error) *error = why;
        return quint16(0);
    };
    // The thread stays joinable after stop(), so a stopped server can't listen again; a new
    // session needs a new object.
    if (m_daemon || m_thread.joinable()) return fail(QStringLiteral("The server is already running."));
    bool ipv4 = false;
    const quint32 ip = address.toIPv4Address(&ipv4);
    if (!ipv4) return fail(QStringLiteral("Only IPv4 addresses can be listened on."));
    // Port 0 lets the system choose a free one, which is read back below. toIPv4Address() gives
    // the number in host order, hence the htonl().
    sockaddr_in where{};
    where.sin_family = AF_INET;
    where.sin_port = 0;
    where.sin_addr.s_addr = htonl(ip);
    // With 32 places and 8 for each address, the daemon's own caps come to 2*32 + 2*8 = 80 in all
    // and 32 + 2*8 = 48 for one address. The floor of one is the same as in admit().
    const int connections = std::max(1, m_limits.connections);
    const int perPeer = std::max(1, m_limits.perPeer);
    // The daemon's own caps are the hard bounds, in all and per address; they
    // lie above the places handed out here, so that a newcomer is let in
    // long enough to be weighed against the others while those that made room
    // are still closing.
    m_daemon = MHD_start_daemon(
        MHD_USE_POLL_INTERNAL_THREAD | MHD_USE_ITC, 0, nullptr, nullptr, &Callbacks::access, this,
        MHD_OPTION_SOCK_ADDR, &where, MHD_OPTION_CONNECTION_LIMIT, unsigned(2 * connections + 2 * perPeer),
        MHD_OPTION_PER_IP_CONNECTION_LIMIT, unsigned(connections + 2 * perPeer),
        MHD_OPTION_CONNECTION_TIMEOUT, std::max(1u, m_limits.idleSeconds), MHD_OPTION_CONNECTION_MEMORY_LIMIT,
        connectionMemory, MHD_OPTION_NOTIFY_COMPLETED, &Callbacks::completed, this,
        MHD_OPTION_NOTIFY_CONNECTION, &Callbacks::connection, this, MHD_OPTION_URI_LOG_CALLBACK,
        &Callbacks::requestLine, this, MHD_OPTION_UNESCAPE_CALLBACK, &Callbacks::keepEscapes, this,
        MHD_OPTION_STRICT_FOR_CLIENT, 1, MHD_OPTION_END);
    if (!m_daemon) return fail(QStringLiteral("The phone page's server couldn't start."));
    const MHD_DaemonInfo* info = MHD_get_daemon_info(m_daemon, MHD_DAEMON_INFO_BIND_PORT);
    const quint16 port = info ? info->port : 0;
    // Clearing m_daemon here matters: run() hasn't been started, and the destructor would
    // otherwise stop the daemon a second time.
    if (port == 0) {
        MHD_stop_daemon(std::exchange(m_daemon, nullptr));
        return fail(QStringLiteral("The phone page's server got no port."));
    }
    // Started last, once the daemon is known to work, because run() takes over stopping it.
    m_thread = std::thread([this] { run(); });
    return port;
}

// Only asks, and returns at once; calling it again does no harm. The flag is set under the lock so
// that run() can't test it, miss the wake-up and then sleep for another tick.
void PhoneServer::stop() {
    {
        const std::lock_guard<std::mutex> locker(m_wakeLock);
        m_stopping = true;
    }
    m_wake.notify_all();
}

// The daemon serves on its own thread; this one looks at the head deadlines
// at every tick and, when asked, stops the daemon.
void PhoneServer::run() {
    {
        std::unique_lock<std::mutex> locker(m_wakeLock);
        while (!m_stopping) {
            // A wake-up without cause merely brings the next sweep forward. The floor of a
            // millisecond keeps a tick of 0 from spinning.
            m_wake.wait_for(locker, std::max(std::chrono::milliseconds(1), m_limits.tick));
            if (m_stopping) break;
            // sweep() runs without this lock, so stop() doesn't have to wait for it.
            locker.unlock();
            sweep();
            locker.lock();
        }
    }
    // Ends every connection; partial uploads are removed as their requests end.
    MHD_stop_daemon(std::exchange(m_daemon, nullptr));
    // Taken only after the daemon has stopped: closing connections calls forget(), which needs
    // this same lock, and holding it earlier would block both threads for good. `m_finished` is
    // set last, when the thread has nothing left to do but return.
    const QMutexLocker locker(&m_lock);
    m_connections.clear();
    m_finished = true;
}

int PhoneServer::openConnections(bool namingToken) const {
    const QMutexLocker locker(&m_lock);
    int count = 0;
    // A connection cut off by evict() stays in the table until the daemon lets go of it, but no
    // longer counts as open.
    for (const auto& [handle, connection] : m_connections)
        if (!connection->evicted && (!namingToken || connection->trusted)) ++count;
    return count;
}

// The pointer outlives the lock. That holds because the caller, requestLine(), is on the daemon's
// thread, the same one on which forget() removes entries.
PhoneServer::Connection* PhoneServer::find(MHD_Connection* handle) const {
    const QMutexLocker locker(&m_lock);
    const auto at = m_connections.find(handle);
    return at == m_connections.end() ? nullptr : at->second.get();
}

// One peer holds at most `perPeer` connections that haven't named the token,
// and all peers together at most `connections`: past either, the oldest
// connection that hasn't named the token makes room. Only when every
// connection has named it is the newcomer turned away.
void PhoneServer::admit(MHD_Connection* handle) {
    auto fresh = std::make_unique<Connection>();
    fresh->server = this;
    fresh->handle = handle;
    fresh->peer = peerOf(handle);
    fresh->socket = socketOf(handle);
    fresh->order = ++m_opened;
    fresh->opened = std::chrono::steady_clock::now();
    const QMutexLocker locker(&m_lock);
    Connection* newcomer = fresh.get();
    // Entered before the counting, so the newcomer is one of those weighed below.
    m_connections[handle] = std::move(fresh);
    // The open ones, oldest first.
    QList<Connection*> open;
    for (const auto& [key, connection] : m_connections)
        if (!connection->evicted) open.append(connection.get());
    std::sort(open.begin(), open.end(),
              [](const Connection* a, const Connection* b) { return a->order < b->order; });
    const auto oldestWaiting = [&open](const QByteArray* peer) -> Connection* {
        for (Connection* connection : std::as_const(open))
            if (!connection->trusted && (!peer || connection->peer == *peer)) return connection;
        return nullptr;
    };
    // Leaves the local list at once, so that the loops come to an end; the table entry remains
    // until forget().
    const auto drop = [&](Connection* connection) {
        open.removeOne(connection);
        evict(*connection);
    };
    // With a limit of 8, a ninth waiting connection from one address closes the oldest of the
    // nine. A count above the limit, which is at least 1, means that oldestWaiting() finds one,
    // and the newcomer, being the youngest, is the last it would pick.
    while (std::count_if(open.begin(), open.end(), [&](const Connection* c) {
               return !c->trusted && c->peer == newcomer->peer;
           }) > std::max(1, m_limits.perPeer))
        drop(oldestWaiting(&newcomer->peer));
    // Here a connection from any address may have to go. If all the others have named the token,
    // the newcomer is the only one still waiting, so it is the one found and closed.
    while (open.size() > std::max(1, m_limits.connections)) {
        Connection* oldest = oldestWaiting(nullptr);
        drop(oldest ? oldest : newcomer);
        if (!oldest) break;
    }
}

void PhoneServer::forget(MHD_Connection* handle) {
    // Declared outside the block so that it is destroyed after the lock is released; removing a
    // file then doesn't hold up sweep() or openConnections().
    std::unique_ptr<Connection> gone;
    {
        const QMutexLocker locker(&m_lock);
        const auto at = m_connections.find(handle);
        if (at == m_connections.end()) return;
        gone = std::move(at->second);
        m_connections.erase(at);
    }
    // A partial upload is removed outside the lock.
}

// Under the lock: ends the connection's socket, so that the daemon sees it
// closed on its next turn and lets it go.
void PhoneServer::evict(Connection& connection) {
    // Shuts the socket down instead of closing it, as the descriptor belongs to the daemon: once
    // closed here, its number could be given to something else while the daemon still used it.
    if (connection.evicted) return;
    connection.evicted = true;
    SocketCalls::shutdownBoth(connection.socket);
}

// A head that hasn't arrived by its deadline is cut off, however it trickles in.
void PhoneServer::sweep() {
    // The steady clock doesn't jump when the computer's time is set. As this runs once per tick, a
    // late head is cut off up to about one tick after its deadline, whether or not it named the
    // token.
    const auto now = std::chrono::steady_clock::now();
    const QMutexLocker locker(&m_lock);
    for (auto& [handle, connection] : m_connections)
        if (!connection->headArrived && now - connection->opened >= m_limits.headDeadline) evict(*connection);
}

// Runs once, with all headers present. It returns MHD_YES either with an answer queued or, for an
// accepted upload, with none, which makes the daemon read the body.
int PhoneServer::route(Connection& connection, const QByteArray& method) {
    MHD_Connection* handle = connection.handle;
    bool control = false;
    MHD_get_connection_values(handle, MHD_HEADER_KIND, &findControl, &control);
    if (control) return badRequest(handle);
    // startUpload() judges an upload by its Content-Length, which a chunked body doesn't give.
    if (MHD_lookup_connection_value(handle, MHD_HEADER_KIND, MHD_HTTP_HEADER_TRANSFER_ENCODING))
        return queue(handle, MHD_HTTP_NOT_IMPLEMENTED, "text/plain", "Chunked bodies are not taken");
    QByteArray token;
    {
        const QMutexLocker locker(&m_session->lock);
        token = m_session->token;
    }
    // The same answer as for an unknown path below, so it doesn't tell a wrong token from a wrong
    // path.
    if (!namesToken(connection.target, token)) return notFound(handle);
    const QList<QByteArray> parts = pieces(connection.target);
    // The first part is the token, so "/<token>/" has one part, "/<token>/f/2" has three and asks
    // for the file at position 2, and "/<token>/upload" has two.
    if (method == "GET" && parts.size() == 1)
        return queue(handle, MHD_HTTP_OK, "text/html; charset=utf-8", PhonePages::page(*m_session, {}));
    if (method == "GET" && parts.size() == 3 && parts[1] == "f") return sendFile(connection, parts[2]);
    if (method == "POST" && parts.size() == 2 && parts[1] == "upload") return startUpload(connection);
    return notFound(handle);
}

// Everything about an upload is weighed from its head alone, before any of
// its body is read.
int PhoneServer::startUpload(Connection& connection) {
    MHD_Connection* handle = connection.handle;
    const char* lengthText =
        MHD_lookup_connection_value(handle, MHD_HEADER_KIND, MHD_HTTP_HEADER_CONTENT_LENGTH);
    if (!lengthText)
        return htmlError(handle, MHD_HTTP_LENGTH_REQUIRED,
                         QStringLiteral("The upload said nothing about its size. Try again."));
    // toLongLong() would also take "+12" or blanks around the number, so the digits are checked as
    // well. A number too large for 64 bits, or an empty value, leaves `ok` false.
    const QByteArray lengthBytes(lengthText);
    bool ok = false;
    const qint64 length = lengthBytes.toLongLong(&ok);
    if (!ok || length < 0 ||
        !std::all_of(lengthBytes.begin(), lengthBytes.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return badRequest(handle);
    QUrl folderUrl;
    {
        const QMutexLocker locker(&m_session->lock);
        folderUrl = m_session->receiveFolder;
    }
    // A length equal to the limit still passes. It covers the whole body, so the boundaries and
    // part headers count along with the files.
    if (length > m_limits.upload)
        return htmlError(
            handle, MHD_HTTP_CONTENT_TOO_LARGE,
            QStringLiteral("That's too much at once (more than %1). Send fewer or smaller files.")
                .arg(Format::byteCount(m_limits.upload)));
    // When the free space can't be found out the upload goes ahead, and a full disk then shows up
    // as a failed write in part().
    const std::optional<int64_t> free = VolumeSpace::freeAt(folderUrl);
    if (free && length > *free)
        return htmlError(
            handle, MHD_HTTP_CONTENT_TOO_LARGE,
            QStringLiteral("There isn't enough free space on the computer for that (%1 free). Send "
                           "fewer or smaller files.")
                .arg(Format::byteCount(*free)));
    // Only the beginning is compared, since a boundary parameter follows, and in lower case, since
    // media types ignore case.
    const char* type = MHD_lookup_connection_value(handle, MHD_HEADER_KIND, MHD_HTTP_HEADER_CONTENT_TYPE);
    if (!type || !QByteArray(type).trimmed().toLower().startsWith("multipart/form-data"))
        return htmlError(handle, MHD_HTTP_BAD_REQUEST, QStringLiteral("Nothing was received."));
    connection.folder = FileUrl::path(folderUrl);
    // Names are appended after a "/", so one at the end is taken off; the root folder "/" keeps
    // its own.
    while (connection.folder.size() > 1 && connection.folder.endsWith('/'))
        connection.folder.chop(1);
    // Made after the other checks, and after `folder` is set, which beginPart() needs. The result
    // is null when, for instance, the content type gives no boundary.
    connection.post = MHD_create_post_processor(handle, partBuffer, &Callbacks::part, &connection);
    if (!connection.post)
        return htmlError(handle, MHD_HTTP_BAD_REQUEST, QStringLiteral("Nothing was received."));
    // From here on access() takes the body. No answer is queued yet; finishUpload() does that.
    connection.upload = true;
    return MHD_YES;
}

int PhoneServer::finishUpload(Connection& connection) {
    // The processor ends well only after the closing delimiter: a last part
    // without one was cut off.
    const bool whole =
        connection.post && !connection.postFailed && MHD_destroy_post_processor(connection.post) == MHD_YES;
    // The condition above skips the destroying when the processor had failed, so it is done here;
    // either way it happens once, and before endPart(), because the processor may still hand over
    // data as it closes.
    if (connection.post && connection.postFailed) MHD_destroy_post_processor(connection.post);
    connection.post = nullptr;
    // Ends the last part only; the ones before it were ended in part() when their successor began.
    connection.endPart(whole);
    connection.upload = false;
    // If the second of three photos can't be written, the first is already stored, the second is
    // discarded and the third is dropped unread: "Sent 1 item to your computer. Some files
    // couldn't be saved."
    QString message;
    if (connection.stored > 0)
        message = connection.stored == 1
                      ? QStringLiteral("Sent 1 item to your computer.")
                      : QStringLiteral("Sent %1 items to your computer.").arg(connection.stored);
    else
        message = QStringLiteral("Nothing was received.");
    if (connection.failed && connection.stored > 0)
        message += QStringLiteral(" Some files couldn't be saved.");
    // The status is 200 even when nothing was stored. The upload script recognises that case by
    // the exact text "Nothing was received.", so the wording here and there has to agree.
    return queue(connection.handle, MHD_HTTP_OK, "text/html; charset=utf-8",
                 PhonePages::page(*m_session, message));
}

int PhoneServer::sendFile(Connection& connection, const QByteArray& index) {
    MHD_Connection* handle = connection.handle;
    QUrl file;
    // Only digits pass, which keeps out "-1" and "+1". A number too large for an int leaves `ok`
    // false, and the URL then stays empty like that of a position past the end.
    if (std::all_of(index.begin(), index.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        bool ok = false;
        const int n = index.toInt(&ok);
        // Held just to copy the URL, so that opening the file doesn't keep the session locked.
        const QMutexLocker locker(&m_session->lock);
        if (ok && n >= 0 && n < m_session->sending.size()) file = m_session->sending[n];
    }
    if (file.isEmpty()) return notFound(handle);
    RegularFile opened = RegularFile::open(FileUrl::path(file), true);
    if (!opened.isOpen()) return queue(handle, MHD_HTTP_NOT_FOUND, "text/plain", {});
    const int64_t size = opened.size();
    // The size is read first, because release() hands the descriptor over and `opened` no longer
    // has it.
    const int fd = opened.release();
    // The daemon sends the file from its descriptor and closes it.
    MHD_Response* response = MHD_create_response_from_fd(size_t(size), fd);
    // Without a response nobody has taken the descriptor over, so it is closed here when `closing`
    // goes out of scope.
    if (!response) {
        FileDescriptor closing(fd);
        return queue(handle, MHD_HTTP_NOT_FOUND, "text/plain", {});
    }
    // Only the characters an extended header value may hold stay as they are
    // (RFC 8187); a browser drops a name with any other, such as "'" or "(".
    const QByteArray name = QUrl::toPercentEncoding(FileUrl::lastComponent(file), "!#$&+^`|");
    // A type that browsers save instead of showing, whatever the file holds.
    MHD_add_response_header(response, MHD_HTTP_HEADER_CONTENT_TYPE, "application/octet-stream");
    // The name travels as percent-encoded UTF-8: "été 1.jpg" becomes "%C3%A9t%C3%A9%201.jpg", so
    // neither quotes nor line breaks in it can end the header value.
    MHD_add_response_header(response, MHD_HTTP_HEADER_CONTENT_DISPOSITION,
                            ("attachment; filename*=UTF-8''" + name).constData());
    MHD_add_response_header(response, MHD_HTTP_HEADER_CONNECTION, "close");
    MHD_add_response_header(response, MHD_HTTP_HEADER_CACHE_CONTROL, "no-store");
    MHD_add_response_header(response, "Referrer-Policy", "no-referrer");
    MHD_add_response_header(response, "X-Content-Type-Options", "nosniff");
    const MHD_Result queued = MHD_queue_response(handle, MHD_HTTP_OK, response);
    // Drops this reference only. The descriptor is closed with the last one: after sending, or
    // right here if queueing failed.
    MHD_destroy_response(response);
    return queued;
}

} // namespace kestrove
