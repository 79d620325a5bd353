// The operations of the SFTP client over its shared session: transfers with
// many requests under way at once, uploads staged beside their target.
#include "FileCore/Remote/RemoteStaging.h"
#include "FileCore/Remote/RemoteTree.h"
#include "FileCore/Remote/SFTPClient.h"
#include "FileCore/Remote/SSHConnection.h"
#include "platform/FileDescriptor.h"
#include "platform/FileName.h"
#include "platform/FileStatus.h"
#include "platform/FileUrl.h"
#include "platform/LocalFolder.h"
#include "platform/ScratchNotes.h"
#include "platform/TemporaryNames.h"

#include <QHash>
#include <QLocale>
#include <QUuid>
#include <QtEndian>
#include <algorithm>
#include <fcntl.h>
#include <libssh/sftp.h>
#include <map>
#include <thread>

namespace kestrove {

namespace {

// A new UUID in upper case, such as 8-4-4-4-12 hex digits with hyphens. These are all ASCII, so
// toLatin1() loses nothing. Both kinds of upload put it after the upload prefix to name a staging
// folder that nobody else is using.
QByteArray uniqueSuffix() {
    return QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper().toLatin1();
}

// Copies the server's handle out of libssh's file object, so that the raw read and write requests
// can name a file that sftp_open opened. A handle is arbitrary bytes and may hold zeros, so its
// length comes from the ssh_string and not from a terminator.
QByteArray handleOf(sftp_file file) {
    return QByteArray(static_cast<const char*>(ssh_string_data(file->handle)),
                      qsizetype(ssh_string_len(file->handle)));
}

// The status of the last request, or -1 when the connection went.
int lastStatus(SSHConnection& link, sftp_session sftp) {
    // On a broken link the session's last error may belong to an earlier request, so it isn't
    // consulted. SFTP statuses are not negative, which keeps -1 apart from all of them; makeFolder
    // relies on that.
    return link.isBroken() ? -1 : sftp_get_error(sftp);
}

QString kindName(uint32_t permissions) {
    // The mask keeps the file type bits and drops the permissions: 0010644 & 0170000 gives
    // 0010000, a named pipe.
    switch (permissions & 0170000) {
    case 0010000:
        return QStringLiteral("a named pipe");
    case 0140000:
        return QStringLiteral("a socket");
    case 0020000:
    case 0060000:
        return QStringLiteral("a device");
    case 0040000:
        return QStringLiteral("a folder");
    default:
        return QStringLiteral("not a regular file");
    }
}

// Decimal units with one digit after the point, written the way the user's locale does: 3100000
// bytes become "3.1 MB" in English.
QString sizeText(int64_t bytes) {
    return QLocale().formattedDataSize(bytes, 1, QLocale::DataSizeSIFormat);
}

// "the connection to the server was lost after 3.1 MB of 10 MB."
QString lostAfter(int64_t done, int64_t total) {
    // A total of 0 stands for an empty file or a size the server didn't give; "of 0 bytes" would
    // say nothing, so the amounts are left out.
    if (total > 0)
        return QStringLiteral("the connection to the server was lost after %1 of %2.")
            .arg(sizeText(done), sizeText(total));
    return QStringLiteral("the connection to the server was lost.");
}

// For a request sent alone: the next reply on the link has to be its own. A different id means
// that replies and requests have got out of step, and the status would belong to something else.
// The callers hold an Exchange around the request and its reply.
int statusOfReply(SSHConnection& link, uint32_t id) {
    const SSHConnection::Reply reply = link.receive();
    if (reply.id != id) throw RemoteError::invalidResponse(QStringLiteral("an SFTP reply out of turn"));
    return reply.status();
}

// A plain rename (SSH_FXP_RENAME): the protocol's, which never replaces
// what is there.
int renameWithoutReplacing(SSHConnection& link, const QByteArray& from, const QByteArray& to) {
    return statusOfReply(link, link.send(SSH_FXP_RENAME, SSHConnection::wireString(from) +
                                                             SSHConnection::wireString(to)));
}

// A rename that replaces a file at the target in one step, as rename(2)
// does (the server's posix-rename@openssh.com); a server without it gets
// the plain rename, which refuses when the target exists.
int renameReplacing(SSHConnection& link, const QByteArray& from, const QByteArray& to) {
    // In the fallback an existing target makes the rename fail, and upload() then reports an error
    // with the old file still in place.
    if (!link.hasExtension("posix-rename@openssh.com", "1")) return renameWithoutReplacing(link, from, to);
    return statusOfReply(link, link.send(SSH_FXP_EXTENDED, SSHConnection::wireString("posix-rename@openssh.com") +
                                                               SSHConnection::wireString(from) +
                                                               SSHConnection::wireString(to)));
}

} // namespace

// Sleeps until the moment at which `bytes`, counted from `start`, would be due at the configured
// rate. At 1000000 bytes a second, 500000 bytes are due 500 ms after the start. Because the count
// is for the whole transfer and not for one round, a slow round is made up for by shorter sleeps
// later. A moment already past returns at once, and a rate of 0 or less means no limit.
void SFTPClient::pace(int64_t bytes, std::chrono::steady_clock::time_point start) const {
    if (m_config.bytesPerSecond <= 0) return;
    const auto due = start + std::chrono::milliseconds(bytes * 1000 / m_config.bytesPerSecond);
    std::this_thread::sleep_until(due);
}

void SFTPClient::download(const QString& path, const QUrl& localFile, const Progress& progress,
                          const TransferContext& context) {
    context.checkpoint();
    const QString source = RemotePath::normalize(path);
    const QByteArray wire = FileName::encode(remote(source));
    const std::shared_ptr<SSHConnection> link = connection(context);
    const QByteArray target = FileUrl::path(localFile);
    const QByteArray folder = FileUrl::parentPath(target);
    if (const int error = LocalFolder::makeFolders(folder))
        throw LocalFileError(error, folder, LocalFileError::Action::createFolder);

    // What it is first: opening a named pipe would hold the server's side.
    sftp_file file = nullptr;
    int64_t total = 0;
    {
        // Both the look and the open happen in this one exchange, which ends with the block;
        // closeFile and the read rounds below each open their own.
        SSHConnection::Exchange exchange(*link, context);
        const SFTPAttributes facts(sftp_stat(exchange.sftp(), wire.constData()));
        if (!facts.value)
            throw requestError(lastStatus(*link, exchange.sftp()), QStringLiteral("download"), source,
                               link->lostText());
        // A server that sends no permissions gives no type to judge by, so the file is let through
        // to sftp_open. sftp_stat follows links, so a link to a regular file passes as well.
        if ((facts.value->flags & SSH_FILEXFER_ATTR_PERMISSIONS) && (facts.value->permissions & 0170000) != 0100000)
            throw RemoteError::process(QStringLiteral("Couldn't download \u201C%1\u201D: it is %2 on the server, "
                                                      "not a file.")
                                           .arg(source, kindName(facts.value->permissions)));
        // Without a size the total is 0. The first round then asks for one chunk at offset 0, and
        // once data has arrived the offset is past the total and full rounds follow.
        total = (facts.value->flags & SSH_FILEXFER_ATTR_SIZE) ? int64_t(facts.value->size) : 0;
        file = sftp_open(exchange.sftp(), wire.constData(), O_RDONLY, 0);
        if (!file)
            throw requestError(lastStatus(*link, exchange.sftp()), QStringLiteral("download"), source,
                               link->lostText());
    }
    // Closes the file on the server once; later calls find `file` null and do nothing. It uses a
    // context of its own, so that a cancelled download still gives its handle back.
    const auto closeFile = [&] {
        if (!file) return;
        if (!link->isBroken()) {
            TransferContext quiet;
            SSHConnection::Exchange exchange(*link, quiet);
            sftp_close(file);
        }
        file = nullptr; // a broken session's handles go with it
    };

    // The bytes land in a new file of ours beside the target, which only a
    // complete transfer renames into its place. Noted in the scratch
    // journal before it is made, so that the launch after a crash removes it.
    const ScratchNotes::Name noted(folder, TemporaryNames::downloadPrefix);
    const QByteArray& partial = noted.path();
    // Exclusive, so an existing file of that name is refused and not overwritten. 0666 is the
    // usual mode for a new file, which the user's umask then narrows.
    FileDescriptor out = FileDescriptor::openForWriting(partial, /*exclusive=*/true, false, 0666);
    struct Cleanup {
        QByteArray path;
        // Runs after success too, but by then the rename has taken the file away from this name
        // and there is nothing left to remove.
        ~Cleanup() { LocalFolder::removeFile(path); }
    } cleanup{partial};
    // The server's file is already open here and must be closed before leaving. An error from that
    // close is swallowed, as the local failure is the one to report.
    if (!out.isOpen()) {
        try {
            closeFile();
        } catch (const Error&) {
        }
        throw LocalFileError(out.error(), partial, LocalFileError::Action::save);
    }

    const QByteArray handle = SSHConnection::wireString(handleOf(file));
    // pace() runs once a round, so under a rate limit the rounds are kept to two chunks: a big
    // round would send a burst and then sleep for a long time.
    const int inFlight = m_config.bytesPerSecond > 0 ? 2 : requestsInFlight;
    const auto start = std::chrono::steady_clock::now();
    int64_t offset = 0;
    bool ended = false;
    try {
        // Each round sends its reads in one go, collects all the replies, writes the part that
        // follows on without a gap, and moves `offset` to the end of it. Only `offset` carries
        // over, so whatever a round couldn't use is simply asked for again in the next.
        while (!ended) {
            context.checkpoint();
            // Keyed by file offset, because the server may answer in any order and the map hands
            // the chunks back in file order.
            std::map<int64_t, QByteArray> got;
            std::optional<int64_t> endAt; // where the server said the file ends
            int failed = 0;
            {
                SSHConnection::Exchange exchange(*link, context);
                QHash<uint32_t, int64_t> asked;
                for (int i = 0; i < inFlight; ++i) {
                    QByteArray payload = handle;
                    int64_t at = offset + i * chunkBytes;
                    // Past the size the server gave, one request at that
                    // size: its end of file closes a file read whole in
                    // this round (a small one in one round trip). A file
                    // that has grown since is read on in full rounds.
                    const bool last = at >= total && offset <= total;
                    // With a total of 2.5 chunks and room for four requests, the reads go to 0, 1
                    // and 2 chunks and then to 2.5, not 3. The third read comes back half full,
                    // the fourth says end of file at 2.5, and the download is done in one round.
                    if (last) at = total;
                    SSHConnection::appendU64(payload, uint64_t(at));
                    SSHConnection::appendU32(payload, uint32_t(chunkBytes));
                    asked.insert(link->send(SSH_FXP_READ, payload), at);
                    if (last) break;
                }
                // Every reply of the round is read, also after a failure.
                for (qsizetype n = asked.size(); n > 0; --n) {
                    const SSHConnection::Reply reply = link->receive();
                    const auto at = asked.constFind(reply.id);
                    if (at == asked.cend()) throw RemoteError::invalidResponse(QStringLiteral("an SFTP reply out of turn"));
                    if (reply.type == SSH_FXP_DATA && reply.payload.size() >= 4) {
                        // A data reply starts with its length as four big-endian bytes, and the
                        // file's bytes follow. mid() stops at the end of the payload, so a length
                        // larger than what came can't read past it.
                        const uint32_t length = qFromBigEndian<uint32_t>(reply.payload.constData());
                        got[*at] = reply.payload.mid(4, qsizetype(length));
                    } else if (reply.status() == SSH_FX_EOF) {
                        // Several reads of a round may lie past the end; the lowest of them is the
                        // closest known bound. It may still be above the true end, as reads start
                        // only at chunk steps.
                        endAt = std::min(endAt.value_or(*at), *at);
                    } else if (!failed) {
                        failed = reply.status();
                    }
                }
            }
            // What follows on from the offset is written; a short answer
            // (allowed by the protocol) is asked again from where it stops.
            for (const auto& [at, data] : got) {
                // Stops at the first gap, left by a read that failed or hit the end, since the
                // file is written strictly from front to back. Data beyond the gap is dropped.
                if (at != offset || (endAt && at >= *endAt)) break;
                if (!out.writeAll(data.constData(), data.size()))
                    throw LocalFileError(out.error(), partial, LocalFileError::Action::save);
                offset += data.size();
                // If the chunk at 0 is full, the one at c brings 100 bytes and the one at 2c is
                // full, the offset stops at c + 100. The data at 2c is discarded and the next
                // round starts at c + 100.
                if (data.size() < chunkBytes) break;
            }
            // A failed read at or after the end of the file doesn't matter, because there was
            // nothing to fetch there. Any other failure ends the download, even if earlier chunks
            // of the round were written.
            if (failed && (!endAt || offset < *endAt))
                throw requestError(failed, QStringLiteral("download"), source);
            // Both parts are needed. If a file shrank to 1.5 chunks, the round sees its first end
            // of file at 2 chunks while the offset is 1.5; the next round asks at 1.5, gets end of
            // file there, and only then is the file complete.
            ended = endAt && offset >= *endAt;
            // A file that has grown since the stat can pass the total, so the larger of the two is
            // reported and progress stays at or below 100 percent.
            if (progress) progress(offset, std::max(total, offset));
            pace(offset, start);
        }
        closeFile();
    } catch (const RemoteError& error) {
        // Read before closeFile(), whose own request could break the link and make another failure
        // look like a lost connection.
        const bool lost = link->isBroken();
        try {
            closeFile();
        } catch (const Error&) {
        }
        // A cancel can surface as some other error, so it is checked first and wins over the
        // message about the server.
        context.checkCancelled();
        if (lost)
            throw RemoteError::process(QStringLiteral("Couldn't download \u201C%1\u201D: ").arg(source) +
                                       lostAfter(offset, total));
        // The inner try block has finished with its own exception, so this rethrows the one caught
        // by the outer handler.
        throw;
    } catch (...) {
        try {
            closeFile();
        } catch (const Error&) {
        }
        context.checkCancelled();
        throw;
    }
    // The last point at which a cancel leaves the target untouched; after the rename the download
    // has happened.
    context.checkCancelled();
    // Some file systems report a failed write only on close, so the result is checked before the
    // old file is replaced.
    if (!out.close()) throw LocalFileError(out.error(), partial, LocalFileError::Action::save);
    // One rename: an old file is replaced in one step, a folder never.
    if (const int error = LocalFolder::rename(partial, target))
        throw LocalFileError(error, target, LocalFileError::Action::save);
    // The total is now the number of bytes received, which brings progress to its end even if the
    // server gave no size or a wrong one.
    if (progress) progress(offset, offset);
}

// Writes a local file to a remote path that must not exist yet, in rounds like those of
// download(). On failure it closes the remote file but leaves it there; upload() and uploadBatch()
// remove it through removeStaging(). The caller must not hold an Exchange, as this opens its own.
void SFTPClient::writeFile(SSHConnection& link, const QByteArray& local, const QByteArray& wirePath,
                           std::optional<uint32_t> mode, const QString& shownPath, const Progress& progress,
                           const TransferContext& context) const {
    FileDescriptor in = FileDescriptor::openForReading(local);
    if (!in.isOpen()) throw LocalFileError(in.error(), local, LocalFileError::Action::read);
    // Used for progress and messages only. How much is sent depends on where reading ends, so a
    // file that changes size meanwhile is sent as it is read.
    const int64_t total = std::max<int64_t>(in.size(), 0);
    sftp_file file = nullptr;
    {
        SSHConnection::Exchange exchange(link, context);
        // O_EXCL makes the open fail if the name is taken, so no existing file is ever written
        // over. The server's umask may narrow the mode; the callers set it again with sftp_chmod.
        file = sftp_open(exchange.sftp(), wirePath.constData(), O_WRONLY | O_CREAT | O_EXCL,
                         mode.value_or(0644));
        if (!file)
            throw requestError(lastStatus(link, exchange.sftp()), QStringLiteral("upload"), shownPath,
                               link.lostText());
    }
    const QByteArray handle = SSHConnection::wireString(handleOf(file));
    const int inFlight = m_config.bytesPerSecond > 0 ? 2 : requestsInFlight;
    const auto start = std::chrono::steady_clock::now();
    int64_t offset = 0;
    bool closed = false;
    // `checked` is for the normal end, where a failed close may mean that the server didn't keep
    // the data and so fails the upload. On the error paths the result is ignored and a context of
    // its own lets the close run after a cancel.
    const auto closeFile = [&](bool checked) {
        if (closed || link.isBroken()) return;
        // Set before the call because sftp_close frees the file object even when it fails. When
        // the checked close throws, the handler below calls closeFile again, and that call must
        // not touch the object.
        closed = true;
        TransferContext quiet;
        SSHConnection::Exchange exchange(link, checked ? context : quiet);
        if (sftp_close(file) != 0 && checked)
            throw requestError(lastStatus(link, exchange.sftp()), QStringLiteral("upload"), shownPath,
                               link.lostText());
    };
    try {
        QByteArray buffer(chunkBytes, Qt::Uninitialized);
        for (bool atEnd = false; !atEnd;) {
            context.checkpoint();
            int failed = 0;
            // `sent` runs ahead with the requests; `offset` catches up only when the whole round
            // has been confirmed. So a message about a lost connection counts no unconfirmed
            // bytes.
            int64_t sent = offset;
            {
                SSHConnection::Exchange exchange(link, context);
                int asked = 0;
                for (; asked < inFlight; ++asked) {
                    const int64_t n = in.readFully(buffer.data(), chunkBytes);
                    if (n < 0) throw LocalFileError(in.error(), local, LocalFileError::Action::read);
                    // Reached when the file is empty or its length is an exact multiple of the
                    // chunk: nothing is sent for this turn, so `asked` stays as it is.
                    if (n == 0) {
                        atEnd = true;
                        break;
                    }
                    QByteArray payload = handle;
                    SSHConnection::appendU64(payload, uint64_t(sent));
                    // fromRawData makes no copy, but appending to the payload does, so the buffer
                    // is free to be filled for the next request.
                    payload += SSHConnection::wireString(QByteArray::fromRawData(buffer.constData(), n));
                    link.send(SSH_FXP_WRITE, payload);
                    sent += n;
                    if (n < chunkBytes) {
                        atEnd = true;
                        // The break skips the loop's own increment, yet this short chunk was sent
                        // and its reply is due. For 2.5 chunks `asked` goes 1, 2 and then 3 here,
                        // and three replies are read.
                        ++asked;
                        break;
                    }
                }
                // Only the statuses count here, so the replies may come in any order and aren't
                // matched to their requests. The first failure is kept, and the rest are still
                // read to leave the link in step.
                for (int i = 0; i < asked; ++i) {
                    const int status = link.receive().status();
                    if (status != SSH_FX_OK && !failed) failed = status;
                }
            }
            if (failed) throw requestError(failed, QStringLiteral("upload"), shownPath);
            offset = sent;
            if (progress) progress(std::min(offset, total), total);
            pace(offset, start);
        }
        // Inside the try, so that a connection lost during the close gets the same message as one
        // lost while writing.
        closeFile(true);
    } catch (const RemoteError&) {
        const bool lost = link.isBroken();
        try {
            closeFile(false);
        } catch (const Error&) {
        }
        context.checkCancelled();
        if (lost)
            throw RemoteError::process(QStringLiteral("Couldn't upload \u201C%1\u201D: ").arg(shownPath) +
                                       lostAfter(offset, total));
        throw;
    } catch (...) {
        try {
            closeFile(false);
        } catch (const Error&) {
        }
        throw;
    }
}

// ---------------------------------------------------------------- staging

QString SFTPClient::stagingServer() const {
    return QStringLiteral("sftp ") + m_config.username + u'@' + m_config.host + u':' +
           QString::number(m_config.port.value_or(22)) + u' ' + m_config.rootPath;
}

void SFTPClient::cleanUpStaging(const TransferContext& context) const {
    RemoteStaging::cleanUp(
        stagingServer(),
        [&](const RemoteStaging::Entry& entry) {
            // A batch of files names its staging folder ("/" at the end),
            // a single upload the file inside it; either way the folder
            // goes with whatever it holds.
            const QString named = RemotePath::normalize(entry.name);
            // "/a/X/" names the folder /a/X itself, and "/a/X/b.txt" names a file in it; both lead
            // to /a/X.
            const QString holder = entry.name.endsWith(u'/') ? named : RemotePath::parent(named);
            // Everything in the holder is about to be deleted, so a recorded path whose folder
            // doesn't carry the upload prefix is left alone.
            if (!RemotePath::name(holder).startsWith(QLatin1String(TemporaryNames::uploadPrefix))) return;
            const std::shared_ptr<SSHConnection> link = connection(context);
            const QByteArray wire = FileName::encode(remote(holder));
            SSHConnection::Exchange exchange(*link, context);
            sftp_session sftp = exchange.sftp();
            // A folder that can't be opened isn't reported here; the sftp_rmdir below fails as
            // well and its status decides.
            if (sftp_dir dir = sftp_opendir(sftp, wire.constData())) {
                while (sftp_attributes raw = sftp_readdir(sftp, dir)) {
                    // The name is copied before sftp_attributes_free releases it.
                    const QByteArray name(raw->name ? raw->name : "");
                    sftp_attributes_free(raw);
                    if (name == "." || name == "..") continue;
                    // The result is ignored: whatever can't be deleted keeps the folder from being
                    // empty, and sftp_rmdir then fails.
                    sftp_unlink(sftp, (wire + '/' + name).constData());
                }
                sftp_closedir(dir);
            }
            if (sftp_rmdir(sftp, wire.constData()) != 0) {
                const int status = lastStatus(*link, sftp);
                // A folder that is already gone is what was wanted, so the entry counts as dealt
                // with.
                if (status != SSH_FX_NO_SUCH_FILE)
                    throw requestError(status, QStringLiteral("remove the unfinished upload"), holder,
                                       link->lostText());
            }
        },
        context);
}

// Deletes the file given as `leftover`, if any, and then its staging folder. It is called while
// another error is being handled, so errors from the server are swallowed here and that first
// error reaches the user. It asks connection() for the link itself, as the caller's may be broken.
void SFTPClient::removeStaging(const QString& holder, const std::optional<QString>& leftover,
                               const RemoteStaging::Entry& entry) const {
    TransferContext cleanup; // runs after a cancel too
    bool removed = false;
    try {
        const std::shared_ptr<SSHConnection> link = connection(cleanup);
        SSHConnection::Exchange exchange(*link, cleanup);
        if (leftover) sftp_unlink(exchange.sftp(), FileName::encode(remote(*leftover)).constData());
        // sftp_rmdir removes only an empty folder, so this one result also covers a file that
        // sftp_unlink left behind. If sftp_mkdir had failed and there is no folder, "no such file"
        // counts as removed.
        removed = sftp_rmdir(exchange.sftp(), FileName::encode(remote(holder)).constData()) == 0 ||
                  lastStatus(*link, exchange.sftp()) == SSH_FX_NO_SUCH_FILE;
    } catch (const Error&) {
    }
    // Kept in the record when the folder is still there: removed later.
    removed ? RemoteStaging::forget(entry) : RemoteStaging::release(entry);
}

// nullopt means that the server couldn't tell, which is different from 0 bytes free.
std::optional<int64_t> SFTPClient::freeSpace(const QString& folder, const TransferContext& context) const {
    const std::shared_ptr<SSHConnection> link = connection(context);
    SSHConnection::Exchange exchange(*link, context);
    if (!link->hasExtension("statvfs@openssh.com", "2")) return std::nullopt;
    sftp_statvfs_t facts = sftp_statvfs(exchange.sftp(), FileName::encode(remote(folder)).constData());
    if (!facts) return std::nullopt;
    // Blocks available to ordinary users times the fragment size, the unit they are counted in:
    // 1000 blocks of 4096 give 4096000 bytes. The block size steps in for a server that sends 0 as
    // the fragment size.
    const uint64_t bytes = facts->f_bavail * (facts->f_frsize ? facts->f_frsize : facts->f_bsize);
    sftp_statvfs_free(facts);
    // Limited to the largest signed value first, as a bigger one would turn negative in the cast.
    return int64_t(std::min<uint64_t>(bytes, uint64_t(std::numeric_limits<int64_t>::max())));
}

// ---------------------------------------------------------------- uploads

void SFTPClient::throwIfOutOfSpace(const RemoteError& error, const QString& target, int64_t size,
                                   SSHConnection& link, const TransferContext& context) const {
    // SFTP has one word, "Failure", for a write the server couldn't do; a
    // disk without room for the file is told by its free space, asked once
    // the part written is gone again: what the server had before the upload.
    if (error.code != RemoteError::Code::process || context.isCancelled() || link.isBroken()) return;
    std::optional<int64_t> free;
    try {
        // The target's parent is asked about, since the staging folder is gone by now. If the
        // question itself fails, `free` stays empty and the first error stands.
        free = freeSpace(RemotePath::parent(target), TransferContext());
    } catch (const Error&) {
    }
    // With 2 MB free and a file of 5 MB the clearer message is thrown. With as much room as the
    // file needs, or an unknown amount, space isn't blamed.
    if (free && *free < size)
        throw RemoteError::process(QStringLiteral("Couldn't upload \u201C%1\u201D: the server is out of "
                                                  "space (%2 free, the file needs %3).")
                                       .arg(RemotePath::name(target), sizeText(*free), sizeText(size)));
}

void SFTPClient::upload(const QUrl& localFile, const QString& path, const Progress& progress,
                        const TransferContext& context) {
    const QString target = RemotePath::normalize(path);
    // The root has no name of its own and is a folder that is there already, so it can't be a
    // file's target.
    if (target == u"/") throw RemoteError::exists(target);
    const QByteArray local = FileUrl::path(localFile);
    context.checkpoint();
    const std::shared_ptr<SSHConnection> link = connection(context);
    // Run before this upload records its own entry below, so that it deals with earlier uploads
    // only.
    cleanUpStaging(context);
    const std::optional<FileStatus> localFacts = FileStatus::read(local, true);
    if (!localFacts) throw LocalFileError(errno, local, LocalFileError::Action::read);
    const int64_t size = int64_t(localFacts->size);
    // The file is written inside a new folder beside the target, made by
    // mkdir (which fails when anything has that name), and renamed into the
    // target's place when complete; the old file stays whole until then.
    const QString holder = RemotePath::join(
        RemotePath::parent(target), QString::fromLatin1(TemporaryNames::uploadPrefix + uniqueSuffix()));
    const QString written = RemotePath::join(holder, RemotePath::name(target));
    const QByteArray wireTarget = FileName::encode(remote(target));
    const QByteArray wireHolder = FileName::encode(remote(holder));
    const QByteArray wireWritten = FileName::encode(remote(written));
    // Recorded before the folder is made: if the program ends at any later point, the next
    // upload's cleanUpStaging() knows where to look.
    const RemoteStaging::Entry entry = RemoteStaging::record(stagingServer(), written);
    bool hasFile = false;
    const auto cleanUp = [&] { removeStaging(holder, hasFile ? std::optional<QString>(written) : std::nullopt, entry); };

    // The folder, and the old file's permissions, which the new one keeps
    // (as writing over it would); a new one has the local file's.
    uint32_t mode = localFacts->mode & 0777;
    try {
        SSHConnection::Exchange exchange(*link, context);
        // 0700 keeps other users of the server out of the folder while the file in it is
        // incomplete.
        if (sftp_mkdir(exchange.sftp(), wireHolder.constData(), 0700) != 0)
            throw requestError(lastStatus(*link, exchange.sftp()), QStringLiteral("upload"), target,
                               link->lostText());
        // sftp_lstat looks at the target itself: a link there isn't a regular file, so its mode
        // isn't taken and the local file's stays.
        const SFTPAttributes old(sftp_lstat(exchange.sftp(), wireTarget.constData()));
        if (old.value && (old.value->flags & SSH_FILEXFER_ATTR_PERMISSIONS) &&
            (old.value->permissions & 0170000) == 0100000)
            mode = old.value->permissions & 0777;
    } catch (...) {
        cleanUp();
        throw;
    }
    try {
        // Set before writing, because writeFile() can fail after it has created the file. If it
        // failed earlier, the attempt to delete a missing file is ignored.
        hasFile = true;
        writeFile(*link, local, wireWritten, mode, target, progress, context);
        SSHConnection::Exchange exchange(*link, context);
        // With a umask of 022 a file opened with 0664 got 0644, and this gives it 0664. It comes
        // before the rename so that the target appears with its final permissions. A server that
        // refuses doesn't fail the upload.
        sftp_chmod(exchange.sftp(), wireWritten.constData(), mode); // the server's umask aside
        if (const int status = renameReplacing(*link, wireWritten, wireTarget); status != SSH_FX_OK)
            throw requestError(status, QStringLiteral("upload"), target);
        // The file now stands at the target, so a later cleanup has only the folder to remove.
        hasFile = false;
        sftp_rmdir(exchange.sftp(), wireHolder.constData());
    } catch (const RemoteError& error) {
        // Leaving the try block has ended its Exchange, so removeStaging() can open its own. It
        // comes before throwIfOutOfSpace(), whose answer should not count the part already
        // written.
        cleanUp();
        throwIfOutOfSpace(error, target, size, *link, context);
        throw;
    } catch (...) {
        cleanUp();
        throw;
    }
    RemoteStaging::forget(entry);
    if (progress) progress(size, size);
}

// Takes the files in the order given and gathers neighbours with the same batch folder into one
// uploadBatch() call; a run of one goes through upload(). For folders A, A, B, A that is a batch
// of two and then two single files. Progress reports carry the index in the whole list. The first
// failure ends it, and files already placed stay.
void SFTPClient::uploadFiles(const QList<FileUpload>& files, const FilesProgress& progress,
                             const TransferContext& context) {
    const auto alone = [&](qsizetype index) {
        const FileUpload& file = files[index];
        Progress perFile;
        if (progress)
            perFile = [&progress, index](int64_t done, int64_t total) { progress(index, done, total); };
        upload(file.local, file.path, perFile, context);
        if (progress) progress(index, file.size, file.size);
    };
    // Files of one folder share one staging folder, and so do files of
    // folders this upload made, which all lie on the volume of the outermost.
    const auto batchFolder = [](const FileUpload& file) {
        return file.newFolder.isEmpty() ? RemotePath::parent(file.path) : RemotePath::normalize(file.newFolder);
    };
    qsizetype next = 0;
    while (next < files.size()) {
        context.checkpoint();
        const QString folder = batchFolder(files[next]);
        qsizetype end = next;
        while (end < files.size() && batchFolder(files[end]) == folder)
            ++end;
        if (end - next < 2) {
            alone(next++);
            continue;
        }
        // uploadBatch() either places all its files or throws, so a normal return moves `next` to
        // `end`.
        next += uploadBatch(files.mid(next, end - next), folder, next, progress, context);
    }
}

qsizetype SFTPClient::uploadBatch(const QList<FileUpload>& files, const QString& folder, qsizetype first,
                                  const FilesProgress& progress, const TransferContext& context) {
    const std::shared_ptr<SSHConnection> link = connection(context);
    cleanUpStaging(context);
    // Each file is written inside one new folder in `folder`, under a name
    // of its own there, then renamed into its target's place.
    const QString holder =
        RemotePath::join(folder, QString::fromLatin1(TemporaryNames::uploadPrefix + uniqueSuffix()));
    const QByteArray wireHolder = FileName::encode(remote(holder));
    // The slash at the end tells cleanUpStaging() that the folder itself is meant and not a file
    // in it.
    const RemoteStaging::Entry entry = RemoteStaging::record(stagingServer(), holder + u'/');
    // Has a value from the moment a file's staging name is chosen until its rename succeeds. The
    // handlers below use it to know which file to delete and whether one was being written at all.
    std::optional<QString> current;
    QString currentTarget;
    int64_t currentSize = 0;
    qsizetype placed = 0;
    try {
        {
            SSHConnection::Exchange exchange(*link, context);
            if (sftp_mkdir(exchange.sftp(), wireHolder.constData(), 0700) != 0)
                throw requestError(lastStatus(*link, exchange.sftp()), QStringLiteral("upload"), files.first().path,
                                   link->lostText());
        }
        for (const FileUpload& file : files) {
            context.checkpoint();
            const QString target = RemotePath::normalize(file.path);
            const QByteArray wireTarget = FileName::encode(remote(target));
            const QByteArray local = FileUrl::path(file.local);
            const std::optional<FileStatus> localFacts = FileStatus::read(local, true);
            if (!localFacts) throw LocalFileError(errno, local, LocalFileError::Action::read);
            uint32_t mode = localFacts->mode & 0777;
            // An old file's permissions stay (a folder this upload made holds none).
            if (file.newFolder.isEmpty()) {
                // Each short exchange ends before writeFile() is called, which opens its own.
                SSHConnection::Exchange exchange(*link, context);
                const SFTPAttributes old(sftp_lstat(exchange.sftp(), wireTarget.constData()));
                if (old.value && (old.value->flags & SSH_FILEXFER_ATTR_PERMISSIONS) &&
                    (old.value->permissions & 0170000) == 0100000)
                    mode = old.value->permissions & 0777;
            }
            // With `first` 3 and two files placed, this is file 5 of the list given to
            // uploadFiles().
            const qsizetype index = first + placed;
            // Counted names f0, f1 and so on, because files of different subfolders can share a
            // name and would collide in the one staging folder.
            current = RemotePath::join(holder, QStringLiteral("f%1").arg(placed));
            currentTarget = target;
            currentSize = int64_t(localFacts->size);
            const QByteArray wireWritten = FileName::encode(remote(*current));
            Progress perFile;
            if (progress)
                perFile = [&progress, index](int64_t done, int64_t total) { progress(index, done, total); };
            writeFile(*link, local, wireWritten, mode, target, perFile, context);
            {
                SSHConnection::Exchange exchange(*link, context);
                sftp_chmod(exchange.sftp(), wireWritten.constData(), mode);
                if (const int status = renameReplacing(*link, wireWritten, wireTarget); status != SSH_FX_OK)
                    throw requestError(status, QStringLiteral("upload"), target);
            }
            // Cleared before the next file begins, so that a failure in reading that file's facts
            // isn't taken for a failed write of this one.
            current.reset();
            ++placed;
            if (progress) progress(index, file.size, file.size);
        }
    } catch (const RemoteError& error) {
        const bool writing = current.has_value();
        removeStaging(holder, current, entry);
        // If making the folder or looking at a file failed, no file was being written, and the
        // target and size held here may belong to the file before.
        if (writing) throwIfOutOfSpace(error, currentTarget, currentSize, *link, context);
        throw;
    } catch (...) {
        removeStaging(holder, current, entry);
        throw;
    }
    // All files have been renamed out, so only the empty folder is left. If it can't be removed,
    // the upload still succeeds and the entry is kept for later.
    removeStaging(holder, std::nullopt, entry);
    return placed;
}

// Makes the folders in the order given, each one level deep, so a parent has to come before what
// lies in it. The first failure stops it, and folders already made stay.
void SFTPClient::makeNewFolders(const QStringList& paths, const TransferContext& context) {
    for (const QString& path : paths) {
        context.checkpoint();
        makeFolder(path, context);
    }
}

void SFTPClient::makeFolder(const QString& path, const TransferContext& context) {
    const QString p = RemotePath::normalize(path);
    const QByteArray wire = FileName::encode(remote(p));
    const std::shared_ptr<SSHConnection> link = connection(context);
    SSHConnection::Exchange exchange(*link, context);
    // Tries first and looks for the reason only after a failure, which saves a request in the
    // usual case.
    if (sftp_mkdir(exchange.sftp(), wire.constData(), 0755) == 0) return;
    // Kept before the sftp_stat below, which would replace the session's last error with its own.
    const int status = lastStatus(*link, exchange.sftp());
    // A folder already there is "exists"; a file there is the failure it is.
    const SFTPAttributes existing(status < 0 ? nullptr : sftp_stat(exchange.sftp(), wire.constData()));
    if (existing.value && (existing.value->permissions & 0170000) == 0040000) throw RemoteError::exists(path);
    if (status == SSH_FX_FILE_ALREADY_EXISTS) throw requestError(SSH_FX_FAILURE, QStringLiteral("create the folder"), path);
    throw requestError(status, QStringLiteral("create the folder"), path, link->lostText());
}

void SFTPClient::move(const QString& from, const QString& to, const TransferContext& context) {
    const QByteArray source = FileName::encode(remote(from));
    const QByteArray destination = FileName::encode(remote(to));
    const std::shared_ptr<SSHConnection> link = connection(context);
    SSHConnection::Exchange exchange(*link, context);
    // Only a clear "not found" counts as free.
    {
        // sftp_lstat finds a link even when what it points to is missing, so the name of a
        // dangling link counts as taken.
        const SFTPAttributes there(sftp_lstat(exchange.sftp(), destination.constData()));
        if (there.value) throw RemoteError::exists(to);
        const int status = lastStatus(*link, exchange.sftp());
        // An answer such as "permission denied" doesn't tell whether the name is free, so the move
        // stops here.
        if (status != SSH_FX_NO_SUCH_FILE)
            throw requestError(status, QStringLiteral("move"), from, link->lostText());
    }
    // The check above and the rename are two requests, and something may appear at the destination
    // between them. The plain rename refuses then, where a replacing one would destroy it.
    const int status = renameWithoutReplacing(*link, source, destination);
    if (status == SSH_FX_OK) return;
    // Something that arrived meanwhile is reported as what it is.
    const SFTPAttributes arrived(sftp_lstat(exchange.sftp(), destination.constData()));
    if (arrived.value) throw RemoteError::exists(to);
    throw requestError(status, QStringLiteral("move"), from);
}

void SFTPClient::deleteItem(const RemoteItem& item, const TransferContext& context) {
    // Checked before anything is sent to the server.
    RemotePath::refuseRootDeletion(item.path);
    const QString path = RemotePath::normalize(item.path);
    const QByteArray wire = FileName::encode(remote(path));
    const std::shared_ptr<SSHConnection> link = connection(context);
    bool folder = false;
    {
        SSHConnection::Exchange exchange(*link, context);
        // A link listed as the folder it names is removed as a link.
        const SFTPAttributes own(sftp_lstat(exchange.sftp(), wire.constData()));
        if (!own.value)
            throw requestError(lastStatus(*link, exchange.sftp()), QStringLiteral("delete"), path,
                               link->lostText());
        // The server's present answer decides, not what the item said when it was listed.
        folder = (own.value->permissions & 0170000) == 0040000;
        if (!folder) {
            if (sftp_unlink(exchange.sftp(), wire.constData()) != 0)
                throw requestError(lastStatus(*link, exchange.sftp()), QStringLiteral("delete"), path,
                                   link->lostText());
            return;
        }
    }
    // Called after the exchange above has ended, as deleteFolder() opens its own for each entry it
    // removes.
    deleteFolder(path, context);
}

void SFTPClient::deleteFolder(const QString& path, const TransferContext& context) {
    // The walk lists every folder below, depth first, and never enters a
    // link; nothing is deleted before the whole tree is known.
    QStringList files;
    QStringList folders{path};
    QStringList pending{path};
    while (!pending.isEmpty()) {
        context.checkpoint();
        const QString folder = pending.takeFirst();
        QList<RemoteItem> entries = list(folder, context);
        std::stable_sort(entries.begin(), entries.end(),
                         [](const RemoteItem& a, const RemoteItem& b) { return RemotePath::less(a.path, b.path); });
        QStringList inner;
        for (const RemoteItem& entry : entries) {
            // A link to a folder goes with the files: it is unlinked itself and what it points to
            // stays.
            if (entry.isFolder && !entry.isLink) {
                folders.append(entry.path);
                inner.append(entry.path);
            } else {
                files.append(entry.path);
            }
        }
        // Putting the inner folders in front makes the walk depth first. If a holds b and c, and b
        // holds d, the list goes from a to b, c, then d, c, then c.
        pending = inner + pending;
    }
    const std::shared_ptr<SSHConnection> link = connection(context);
    for (const QString& file : files) {
        // A cancel or a failure from here on stops midway, and what has been deleted by then stays
        // deleted.
        context.checkCancelled();
        SSHConnection::Exchange exchange(*link, context);
        if (sftp_unlink(exchange.sftp(), FileName::encode(remote(file)).constData()) != 0)
            throw requestError(lastStatus(*link, exchange.sftp()), QStringLiteral("delete"), file,
                               link->lostText());
    }
    // A folder can be removed only when it is empty, so inner folders must go first. A path is
    // longer than that of any folder above it, as "/a/b" is than "/a", so sorting by length,
    // longest first, gives such an order. The starting folder comes last.
    std::stable_sort(folders.begin(), folders.end(),
                     [](const QString& a, const QString& b) { return a.size() > b.size(); });
    for (const QString& folder : folders) {
        context.checkCancelled();
        SSHConnection::Exchange exchange(*link, context);
        if (sftp_rmdir(exchange.sftp(), FileName::encode(remote(folder)).constData()) != 0)
            throw requestError(lastStatus(*link, exchange.sftp()), QStringLiteral("delete"), folder,
                               link->lostText());
    }
}

// Refuses without connecting, so a caller that wants a copy has to handle this error.
void SFTPClient::copy(const QString&, const QString&, const TransferContext&) {
    throw RemoteError::unsupported(QStringLiteral("Copying on the server"));
}

} // namespace kestrove
