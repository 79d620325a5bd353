// The operations of the SFTP client, each one batch of sftp or a few.
#include "FileCore/Remote/RemoteStaging.h"
#include "FileCore/Remote/RemoteText.h"
#include "FileCore/Remote/RemoteTree.h"
#include "FileCore/Remote/SFTPClient.h"
#include "platform/FileDescriptor.h"
#include "platform/FileName.h"
#include "platform/FileUrl.h"
#include "platform/LocalFolder.h"
#include "platform/ScratchNotes.h"
#include "platform/TemporaryNames.h"

#include <QLocale>
#include <QSet>
#include <QUuid>
#include <algorithm>
#include <condition_variable>
#include <limits>
#include <mutex>
#include <thread>
#include <vector>

namespace kestrove {

namespace {

QByteArray uniqueSuffix() {
    return QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper().toLatin1();
}

} // namespace

QList<RemoteItem> SFTPClient::list(const QString& path, const TransferContext& context) {
    if (!m_stagingChecked->exchange(true)) cleanUpStaging(context);
    QList<RemoteItem> items;
    for (const Entry& entry : listEntries(path, context)) {
        items.append(entry.item);
        items.last().isLink = entry.isLink;
    }
    return items;
}

RemoteItem SFTPClient::stat(const QString& path, const TransferContext& context) {
    const QString p = RemotePath::normalize(path);
    if (p == u"/") {
        run({QStringLiteral("cd ") + quote(remote(p))}, context, p);
        return RemoteItem(p, true, 0);
    }
    for (const RemoteItem& item : list(RemotePath::parent(p), context))
        if (RemotePath::equal(item.path, p)) return item;
    throw RemoteError::notFound(p);
}

void SFTPClient::download(const QString& path, const QUrl& localFile, const Progress& progress,
                          const TransferContext& context) {
    context.checkpoint();
    const QString source = remote(path);
    const QByteArray target = FileUrl::path(localFile);
    const QByteArray folder = FileUrl::parentPath(target);
    if (const int error = LocalFolder::makeFolders(folder))
        throw LocalFileError(error, folder, LocalFileError::Action::createFolder);
    // The bytes land in a new file of ours beside the target, which only a
    // complete transfer renames into its place.
    // Noted in the scratch journal before it is made, so that the launch
    // after a crash removes it.
    const ScratchNotes::Name noted(folder, TemporaryNames::downloadPrefix);
    const QByteArray& partial = noted.path();
    {
        FileDescriptor file = FileDescriptor::openForWriting(partial, /*exclusive=*/true, false, 0666);
        if (!file.isOpen()) throw LocalFileError(file.error(), partial, LocalFileError::Action::save);
    }
    struct Cleanup {
        QByteArray path;
        ~Cleanup() { LocalFolder::removeFile(path); }
    } cleanup{partial};

    int64_t total = 0;
    std::function<void()> tick;
    if (progress) {
        try {
            total = stat(path, context).size;
        } catch (const CancelledError&) {
            throw;
        } catch (const Error&) {
            total = 0;
        }
        tick = [&] {
            const int64_t size = FileDescriptor::sizeOf(partial);
            if (size >= 0) progress(size, total);
        };
    }
    run({QStringLiteral("get ") + quote(source) + u' ' + quote(FileName::decode(partial))}, context, path,
        tick, 400);
    context.checkCancelled();
    // One rename: an old file is replaced in one step, a folder never.
    if (const int error = LocalFolder::rename(partial, target))
        throw LocalFileError(error, target, LocalFileError::Action::save);
    const int64_t size = std::max<int64_t>(FileDescriptor::sizeOf(target), 0);
    if (progress) progress(size, size);
}

namespace {

// Lists the upload's file every second and reports its size, on a thread of
// its own, until stopped.
class UploadMonitor {
public:
    UploadMonitor(const SFTPClient& client, QString remotePath, int64_t total, RemoteProgress progress)
        : m_client(client), m_remotePath(std::move(remotePath)), m_total(total),
          m_progress(std::move(progress)), m_thread([this] { loop(); }) {}
    ~UploadMonitor() {
        {
            std::lock_guard guard(m_lock);
            m_stopped = true;
        }
        m_wake.notify_all();
        m_context.cancel();
        m_thread.join();
    }

private:
    void loop() {
        for (;;) {
            {
                std::unique_lock guard(m_lock);
                m_wake.wait_for(guard, std::chrono::seconds(1), [this] { return m_stopped; });
                if (m_stopped) return;
            }
            try {
                const QString output =
                    m_client.run({QStringLiteral("ls -lan ") + SFTPClient::quote(m_remotePath)}, m_context);
                const QList<SFTPClient::ListedLine> lines = SFTPClient::parseLines(output, Date::now());
                std::lock_guard guard(m_lock);
                if (lines.size() == 1 && !m_stopped)
                    m_progress(std::min(lines.first().size, m_total), m_total);
            } catch (...) {
                // A failed listing only skips one report.
            }
        }
    }

    const SFTPClient& m_client;
    QString m_remotePath;
    int64_t m_total;
    RemoteProgress m_progress;
    TransferContext m_context; // its own: the monitor isn't paused with the transfer
    std::mutex m_lock;
    std::condition_variable m_wake;
    bool m_stopped = false;
    std::thread m_thread;
};

} // namespace

namespace {

// The permission bits of a mode column ("-rwxr-x---"); none when it can't be
// read. Set-id and sticky bits are not carried over to new content.
std::optional<int> permissionBits(const QString& mode) {
    if (mode.size() != 10) return std::nullopt;
    static const char letters[] = "rwxrwxrwx";
    int bits = 0;
    for (int i = 0; i < 9; ++i) {
        const QChar c = mode[1 + i];
        if (c == QLatin1Char(letters[i]) || (i % 3 == 2 && (c == u's' || c == u't')))
            bits |= 1 << (8 - i);
        else if (c != u'-' && !(i % 3 == 2 && (c == u'S' || c == u'T')))
            return std::nullopt;
    }
    return bits;
}

} // namespace

QString SFTPClient::stagingServer() const {
    return QStringLiteral("sftp ") + m_config.username + u'@' + m_config.host + u':' +
           QString::number(m_config.port.value_or(22)) + u' ' + m_config.rootPath;
}

void SFTPClient::cleanUpStaging(const TransferContext& context) const {
    RemoteStaging::cleanUp(
        stagingServer(),
        [&](const RemoteStaging::Entry& entry) {
            // A batch of files names its staging folder ("/" at the end):
            // whatever it holds goes with it.
            if (entry.name.endsWith(u'/')) {
                const QString holder = RemotePath::normalize(entry.name);
                if (!RemotePath::name(holder).startsWith(QLatin1String(TemporaryNames::uploadPrefix))) return;
                QStringList commands;
                try {
                    for (const Entry& inside : listEntries(holder, context))
                        if (RemotePath::equal(RemotePath::parent(inside.item.path), holder))
                            commands.append(QStringLiteral("rm ") + quote(remote(inside.item.path)));
                } catch (const RemoteError& error) {
                    if (error.code == RemoteError::Code::notFound) return;
                    throw;
                }
                commands.append(QStringLiteral("rmdir ") + quote(remote(holder)));
                run(commands, context, holder);
                return;
            }
            // The entry names the file inside the staging folder; the folder
            // goes only when nothing else is in it.
            const QString written = RemotePath::normalize(entry.name);
            const QString holder = RemotePath::parent(written);
            if (!RemotePath::name(holder).startsWith(QLatin1String(TemporaryNames::uploadPrefix))) return;
            const Outcome outcome = runBatch({QStringLiteral("-rm ") + quote(remote(written)),
                                              QStringLiteral("rmdir ") + quote(remote(holder))},
                                             context);
            if (outcome.status == 0) return;
            const RemoteError error = SFTPClient::error(QString::fromUtf8(outcome.errorOutput), QString());
            if (error.code != RemoteError::Code::notFound)
                throw explained(error, QStringLiteral("remove the unfinished upload"), holder,
                                outcome.status);
        },
        context);
}

void SFTPClient::removeStaging(const QString& holder, const std::optional<QString>& leftover,
                               const RemoteStaging::Entry& entry) const {
    TransferContext cleanup; // runs after a cancel too
    QStringList commands;
    if (leftover) commands.append(QStringLiteral("-rm ") + quote(remote(*leftover)));
    commands.append(QStringLiteral("rmdir ") + quote(remote(holder)));
    bool removed = false;
    try {
        const Outcome outcome = runBatch(commands, cleanup);
        removed = outcome.status == 0 ||
                  error(QString::fromUtf8(outcome.errorOutput), {}).code == RemoteError::Code::notFound;
    } catch (const Error&) {
    }
    // Kept in the record when the folder is still there: removed later.
    removed ? RemoteStaging::forget(entry) : RemoteStaging::release(entry);
}

void SFTPClient::upload(const QUrl& localFile, const QString& path, const Progress& progress,
                        const TransferContext& context) {
    cleanUpStaging(context);
    const QString target = RemotePath::normalize(path);
    if (target == u"/") throw RemoteError::exists(target);
    const QByteArray local = FileUrl::path(localFile);
    const int64_t size = FileDescriptor::sizeOf(local);
    // The file is written inside a new folder beside the target, made by
    // mkdir (which fails when anything has that name), and renamed into the
    // target's place when complete; the old file stays whole until then.
    const QString holder = RemotePath::join(
        RemotePath::parent(target), QString::fromLatin1(TemporaryNames::uploadPrefix + uniqueSuffix()));
    const QString written = RemotePath::join(holder, RemotePath::name(target));
    const QString remoteTarget = remote(target);
    const QStringList prepare{QStringLiteral("mkdir ") + quote(remote(holder)),
                              QStringLiteral("-ls -lan ") + quote(remoteTarget)};
    const QString put =
        QStringLiteral("put ") + quote(FileName::decode(local)) + u' ' + quote(remote(written));
    const QString rename = QStringLiteral("rename ") + quote(remote(written)) + u' ' + quote(remoteTarget);
    const QString removeHolder = QStringLiteral("-rmdir ") + quote(remote(holder));
    checkCommands(prepare + QStringList{put, rename, removeHolder}); // before anything connects
    context.checkpoint();
    const RemoteStaging::Entry entry = RemoteStaging::record(stagingServer(), written);
    const auto cleanUp = [&](bool hasFile) {
        removeStaging(holder, hasFile ? std::optional<QString>(written) : std::nullopt, entry);
    };

    // First the folder, and the old file's permissions, which the new one
    // keeps (as writing over it would).
    Outcome prepared;
    try {
        prepared = runBatch(prepare, context);
    } catch (...) {
        cleanUp(false);
        throw;
    }
    if (prepared.status != 0) {
        cleanUp(false);
        throw failure(prepared, {QStringLiteral("put")}, path, context); // named as the upload it prepares
    }
    QStringList commands{put};
    QString output = FileName::decode(prepared.output);
    QStringList kept;
    for (const QString& line : output.split(u'\n'))
        if (!line.startsWith(QStringLiteral("sftp> "))) kept.append(line);
    const QList<ListedLine> old = parseLines(kept.join(u'\n'), Date::now());
    if (old.size() == 1 && old.first().type == u'-' &&
        old.first().printed == printedName(FileName::encode(remoteTarget)))
        if (const auto bits = permissionBits(old.first().mode))
            commands.append(QStringLiteral("chmod %1 ").arg(*bits, 4, 8, QLatin1Char('0')) +
                            quote(remote(written)));
    commands << rename << removeHolder;

    Outcome outcome;
    try {
        std::optional<UploadMonitor> monitor;
        if (progress && size > uploadMonitorThreshold)
            monitor.emplace(*this, remote(written), size, progress);
        outcome = runBatch(commands, context);
    } catch (...) {
        cleanUp(true);
        throw;
    }
    if (outcome.status != 0) {
        // SFTP has one word, "Failure", for a write the server couldn't do;
        // a disk without room for the file is told by its free space, asked
        // while the part written still takes its room.
        std::optional<int64_t> free;
        if (outcome.errorOutput.contains(": Failure") && !context.isCancelled()) {
            try {
                free = freeSpace(remote(RemotePath::parent(target)), TransferContext());
            } catch (const Error&) {
            }
        }
        cleanUp(true);
        if (free && *free < size) {
            const QLocale locale;
            throw RemoteError::process(
                QStringLiteral("Couldn't upload \u201C%1\u201D: the server is out of "
                               "space (%2 free, the file needs %3).")
                    .arg(RemotePath::name(target),
                         locale.formattedDataSize(*free, 1, QLocale::DataSizeSIFormat),
                         locale.formattedDataSize(size, 1, QLocale::DataSizeSIFormat)));
        }
        throw failure(outcome, commands, path, context);
    }
    RemoteStaging::forget(entry);
    const int64_t done = std::max<int64_t>(FileDescriptor::sizeOf(local), 0);
    if (progress) progress(done, done);
}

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
    // Files of one folder go in one batch, and so do files of folders this
    // upload made, which all lie on the volume of the outermost one.
    const auto batchFolder = [](const FileUpload& file) {
        return file.newFolder.isEmpty() ? RemotePath::parent(file.path)
                                        : RemotePath::normalize(file.newFolder);
    };
    qsizetype next = 0;
    while (next < files.size()) {
        context.checkpoint();
        // A large file goes alone, watched for its progress.
        const QString folder = batchFolder(files[next]);
        qsizetype end = next;
        while (end < files.size() && end - next < filesPerBatch * uploadSessions &&
               files[end].size <= uploadMonitorThreshold && batchFolder(files[end]) == folder)
            ++end;
        if (end - next < 2) {
            alone(next++);
            continue;
        }
        // A few sessions at once, each with its own share of the run, so that
        // their requests overlap.
        const qsizetype run = end - next;
        const qsizetype sessions = std::clamp<qsizetype>(run / filesPerSession, 1, uploadSessions);
        std::vector<qsizetype> starts, placed(size_t(sessions), 0);
        for (qsizetype i = 0; i <= sessions; ++i)
            starts.push_back(next + run * i / sessions);
        std::exception_ptr failure;
        std::mutex lock;
        const auto session = [&](qsizetype i) {
            try {
                placed[i] = uploadBatch(files.mid(starts[i], starts[i + 1] - starts[i]), folder, starts[i],
                                        progress, context);
            } catch (...) {
                std::lock_guard guard(lock);
                if (!failure) failure = std::current_exception();
            }
        };
        std::vector<std::thread> others;
        for (qsizetype i = 1; i < sessions; ++i)
            others.emplace_back(session, i);
        session(0);
        for (std::thread& thread : others)
            thread.join();
        if (failure) std::rethrow_exception(failure);
        // What a session left (it failed at a file, or met a name it can't
        // send) goes again in order: its first file alone, which either goes
        // or says why it can't.
        QList<FileUpload> left;
        QList<qsizetype> leftIndex;
        for (qsizetype i = 0; i < sessions; ++i)
            for (qsizetype k = starts[i] + placed[i]; k < starts[i + 1]; ++k) {
                left.append(files[k]);
                leftIndex.append(k);
            }
        next = end;
        if (left.isEmpty()) continue;
        alone(leftIndex.first());
        left.removeFirst();
        leftIndex.removeFirst();
        FilesProgress mapped;
        if (progress)
            mapped = [&progress, &leftIndex](qsizetype index, int64_t done, int64_t total) {
                progress(leftIndex[index], done, total);
            };
        uploadFiles(left, mapped, context);
    }
}

void SFTPClient::makeNewFolders(const QStringList& paths, const TransferContext& context) {
    for (qsizetype first = 0; first < paths.size(); first += filesPerBatch) {
        QStringList commands;
        for (const QString& path : paths.mid(first, filesPerBatch))
            commands.append(QStringLiteral("mkdir ") + quote(remote(path)));
        run(commands, context, paths[first]);
    }
}

qsizetype SFTPClient::uploadBatch(const QList<FileUpload>& files, const QString& folder, qsizetype first,
                                  const FilesProgress& progress, const TransferContext& context) {
    cleanUpStaging(context);
    // The old files' permissions, which the new ones keep (as writing over
    // them would), by printed name; names that print alike are left to
    // upload(), which confirms its one name. A folder this upload made holds
    // nothing old.
    QHash<QString, QString> oldModes;
    QSet<QString> printedAlike;
    if (files.first().newFolder.isEmpty()) {
        try {
            const QString output = run({QStringLiteral("ls -lan ") + quote(remote(folder))}, context, folder);
            for (const ListedLine& line : parseLines(output, Date::now())) {
                const QString name = line.printed.mid(line.printed.lastIndexOf(u'/') + 1);
                if (printedAlike.contains(name)) continue;
                if (oldModes.contains(name)) {
                    oldModes.remove(name);
                    printedAlike.insert(name);
                    continue;
                }
                oldModes.insert(name, line.type == u'-' ? line.mode : QString());
            }
        } catch (const CancelledError&) {
            throw;
        } catch (const Error&) {
            return 0; // the first file, alone, says what is wrong
        }
    }

    // Each file is written inside a new folder in `folder`, then renamed
    // into its target's place. sftp keeps that folder as its working
    // folder: a put without a destination writes the local file's name there
    // without first asking the server what the destination is.
    const QString holderName = QString::fromLatin1(TemporaryNames::uploadPrefix + uniqueSuffix());
    const QString holder = RemotePath::join(folder, holderName);
    const auto inHolder = [](const QString& name) {
        return name.startsWith(u'-') ? QStringLiteral("./") + name : name; // "-" would be an option
    };
    QStringList commands{QStringLiteral("mkdir ") + quote(remote(holder)),
                         QStringLiteral("cd ") + quote(remote(holder))};
    QList<qsizetype> renameAt; // each file's rename among the commands
    QStringList writtenNames;  // each file's name in the holder
    for (const FileUpload& file : files) {
        const QString target = RemotePath::normalize(file.path);
        const QString printed = printedName(FileName::encode(RemotePath::name(target)));
        if (printedAlike.contains(printed)) break;
        const QByteArray local = FileUrl::path(file.local);
        const QString written = FileName::decode(FileUrl::lastPathComponent(local));
        if (!RemotePath::isUsableName(written)) break;
        QStringList these;
        try {
            remote(target); // refuses a name that stayed unclear
            these.append(QStringLiteral("put ") + quote(FileName::decode(local)));
            if (const auto bits = permissionBits(oldModes.value(printed)))
                these.append(QStringLiteral("chmod %1 ").arg(*bits, 4, 8, QLatin1Char('0')) +
                             quote(inHolder(written)));
            const QStringList below =
                RemotePath::components(target).mid(RemotePath::components(folder).size());
            if (below.isEmpty() || !RemotePath::isInside(target, folder)) break;
            these.append(QStringLiteral("rename ") + quote(inHolder(written)) + u' ' +
                         quote(QStringLiteral("../") + below.join(u'/')));
            checkCommands(these);
        } catch (const RemoteError&) {
            break;
        }
        commands += these;
        renameAt.append(commands.size() - 1);
        writtenNames.append(written);
    }
    const qsizetype count = renameAt.size();
    if (count == 0) return 0;
    commands.append(QStringLiteral("-rmdir ") + quote(QStringLiteral("../") + holderName));
    checkCommands(commands);
    context.checkpoint();

    // sftp echoes each command before it runs it and stops at the first that
    // fails: a file is in its place once the command after its rename began.
    QStringList echoes;
    for (const QString& command : commands)
        echoes.append(echoLine(command));
    qsizetype begun = 0;
    qsizetype placed = 0;
    QByteArray pending;
    const auto onOutput = [&](QByteArrayView piece) {
        pending.append(piece);
        qsizetype start = 0;
        for (qsizetype end; (end = pending.indexOf('\n', start)) >= 0; start = end + 1)
            if (begun < echoes.size() && FileName::decode(pending.mid(start, end - start)) == echoes[begun])
                ++begun;
        pending.remove(0, start);
        for (; placed < count && begun > renameAt[placed] + 1; ++placed)
            if (progress) progress(first + placed, files[placed].size, files[placed].size);
    };

    // The record names the folder ("/" at the end): whichever file is under
    // way when the batch is cut off goes with it.
    const RemoteStaging::Entry entry = RemoteStaging::record(stagingServer(), holder + u'/');
    const auto cleanUp = [&] {
        removeStaging(holder,
                      placed < count ? std::optional<QString>(RemotePath::join(holder, writtenNames[placed]))
                                     : std::nullopt,
                      entry);
    };
    Outcome outcome;
    try {
        outcome = runBatch(commands, context, {}, 400, onOutput);
    } catch (...) {
        cleanUp();
        throw;
    }
    if (outcome.status == 0) {
        RemoteStaging::forget(entry);
        begun = commands.size() + 1;
        onOutput({});
        return count;
    }
    cleanUp();
    return placed;
}

void SFTPClient::makeFolder(const QString& path, const TransferContext& context) {
    try {
        run({QStringLiteral("mkdir ") + quote(remote(path))}, context, path);
    } catch (const RemoteError& error) {
        if (error.code == RemoteError::Code::unauthorized || error.code == RemoteError::Code::configuration ||
            error.code == RemoteError::Code::unsupported)
            throw;
        std::optional<RemoteItem> existing;
        try {
            existing = stat(path, context);
        } catch (const CancelledError&) {
            throw;
        } catch (const Error&) {
        }
        if (existing && existing->isFolder) throw RemoteError::exists(path);
        throw;
    }
}

namespace {

// Whether something is at the path: only a clear "not found" counts as free.
bool occupied(SFTPClient& client, const QString& path, const TransferContext& context) {
    try {
        client.stat(path, context);
        return true;
    } catch (const RemoteError& error) {
        if (error.code == RemoteError::Code::notFound) return false;
        throw;
    }
}

} // namespace

void SFTPClient::move(const QString& from, const QString& to, const TransferContext& context) {
    const QString source = remote(from);
    const QString destination = remote(to);
    const QStringList commands{QStringLiteral("rename -l ") + quote(source) + u' ' + quote(destination)};
    checkCommands(commands); // before anything connects
    if (occupied(*this, to, context)) throw RemoteError::exists(to);
    // The protocol's own rename ("-l"), which never replaces what is there
    // (the extension sftp prefers otherwise does, like rename(2)).
    const Outcome outcome = runBatch(commands, context);
    if (outcome.status == 0) return;
    const RemoteError error = failure(outcome, commands, from, context);
    // Something that arrived meanwhile is reported as what it is.
    bool arrived = false;
    try {
        arrived = occupied(*this, to, context);
    } catch (const CancelledError&) {
        throw;
    } catch (const Error&) {
    }
    if (arrived) throw RemoteError::exists(to);
    throw error;
}

void SFTPClient::deleteItem(const RemoteItem& item, const TransferContext& context) {
    RemotePath::refuseRootDeletion(item.path);
    const QString path = RemotePath::normalize(item.path);
    const QString target = remote(path);
    if (!item.isFolder) {
        run({QStringLiteral("rm ") + quote(target)}, context, item.path);
        return;
    }
    // A link listed as the folder it names is removed as a link.
    const QList<Entry> siblings = listEntries(RemotePath::parent(path), context);
    const auto self = std::find_if(siblings.begin(), siblings.end(), [&](const Entry& entry) {
        return RemotePath::equal(entry.item.path, path);
    });
    if (self == siblings.end()) throw RemoteError::notFound(path);
    if (self->isLink || !self->item.isFolder) {
        run({QStringLiteral("rm ") + quote(target)}, context, item.path);
        return;
    }
    deleteFolder(path, context);
}

void SFTPClient::deleteFolder(const QString& path, const TransferContext& context) {
    // The walk lists every folder below, depth first, and never enters a
    // link; nothing is deleted before the whole tree is known and every name
    // in it is certain.
    QStringList files;
    QStringList folders{path};
    QStringList pending{path};
    while (!pending.isEmpty()) {
        context.checkpoint();
        const QString folder = pending.takeFirst();
        QList<Entry> entries = listEntries(folder, context);
        std::stable_sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
            return RemotePath::less(a.item.path, b.item.path);
        });
        QStringList inner;
        for (const Entry& entry : entries) {
            if (!RemotePath::equal(RemotePath::parent(entry.item.path), folder) ||
                !RemotePath::isUsableName(entry.item.name()))
                continue;
            remote(entry.item.path); // refuses a name that stayed unclear
            if (entry.item.isFolder && !entry.isLink) {
                folders.append(entry.item.path);
                inner.append(entry.item.path);
            } else {
                files.append(entry.item.path);
            }
        }
        pending = inner + pending;
    }
    QStringList commands;
    for (const QString& file : files)
        commands.append(QStringLiteral("rm ") + quote(remote(file)));
    std::stable_sort(folders.begin(), folders.end(),
                     [](const QString& a, const QString& b) { return a.size() > b.size(); });
    for (const QString& folder : folders)
        commands.append(QStringLiteral("rmdir ") + quote(remote(folder)));
    run(commands, context, path);
}

void SFTPClient::copy(const QString&, const QString&, const TransferContext&) {
    throw RemoteError::unsupported(QStringLiteral("Copying on the server"));
}

std::optional<int64_t> SFTPClient::freeSpaceOf(const QString& dfOutput) {
    // "     Size     Used    Avail   (root)    %Capacity" and one line of
    // numbers in KiB under it.
    for (const QString& line : dfOutput.split(u'\n')) {
        const QStringList fields = line.simplified().split(u' ', Qt::SkipEmptyParts);
        if (fields.size() != 5 || !fields[4].endsWith(u'%')) continue;
        const auto avail = RemoteText::parseCount(QStringView(fields[2]));
        if (!avail || *avail > std::numeric_limits<int64_t>::max() / 1024) continue;
        bool numbers = true;
        for (int i = 0; i < 4; ++i)
            numbers = numbers && RemoteText::parseCount(QStringView(fields[i])).has_value();
        if (numbers) return *avail * 1024;
    }
    return std::nullopt;
}

std::optional<int64_t> SFTPClient::freeSpace(const QString& remoteFolder,
                                             const TransferContext& context) const {
    const QString command = QStringLiteral("df ") + quote(remoteFolder);
    checkCommands({command});
    const Outcome outcome = runBatch({command}, context);
    if (outcome.status != 0) return std::nullopt; // no statvfs@openssh.com on this server
    return freeSpaceOf(QString::fromUtf8(outcome.output));
}

} // namespace kestrove
