/*
 * Finds the user's template files and hands them over sorted by name. `load` picks a worker pool
 * by the support folder's path and runs `list` there; `list` calls `folder` first, so even the
 * first listing can find the seeded files. Nothing is kept between calls: each one reads the disk
 * again.
 */
#include "Design/Templates.h"

#include "FileCore/NameKey.h"
#include "platform/DirectoryReader.h"
#include "platform/FileCalls.h"
#include "platform/FileDescriptor.h"
#include "platform/FileName.h"
#include "platform/FileUrl.h"
#include "platform/SupportPaths.h"
#include "platform/WorkPools.h"

#include <algorithm>
#include <fcntl.h>

namespace kestrove::Templates {

namespace {

// Creates the file only when the name is free.
void seed(const QByteArray& folder, const char* name, const QByteArray& content) {
    FileDescriptor file = FileDescriptor::openForWriting(FileUrl::joinPath(folder, name), true, false, 0644);
    if (file.isOpen()) file.writeAll(content.constData(), content.size());
}

} // namespace

QUrl folder() {
    const QByteArray path = SupportPaths::supportFolder() + "/Templates";
    struct ::stat st {};
    // Anything found at this path ends the work here, so the seeds are written only along with a
    // new folder: a user who deletes Notes.md does not get it back at the next call.
    if (FileCalls::statAt(AT_FDCWD, path.constData(), &st) == 0) return FileUrl::fromPath(path, true);
    if (SupportPaths::makeFolders(SupportPaths::supportFolder()) && SupportPaths::makeFolders(path, 0755)) {
        seed(path, "Notes.md", QByteArrayLiteral("# Notes\n\n"));
        seed(path, "Empty.txt", {});
    }
    return FileUrl::fromPath(path, true);
}

QList<QUrl> list() {
    const QUrl templates = folder();
    DirectoryReader reader(FileUrl::path(templates));
    if (!reader.isOpen()) return {};
    struct Entry {
        NameKey key;
        QUrl url;
    };
    std::vector<Entry> entries;
    DirectoryReader::Entry entry;
    while (reader.next(entry)) {
        const QByteArray name(entry.name.data(), qsizetype(entry.name.size()));
        if (name.startsWith('.')) continue;
        entries.push_back({NameKey(FileName::decode(name)), FileUrl::appendingBytes(templates, name)});
    }
    // An error midway drops the entries already read, so the caller never takes a partial listing
    // for the whole.
    if (reader.error()) return {};
    std::stable_sort(entries.begin(), entries.end(),
                     [](const Entry& a, const Entry& b) { return a.key < b.key; });
    QList<QUrl> result;
    for (const Entry& e : entries)
        result.append(e.url);
    return result;
}

void load(QObject* context, std::function<void(const QList<QUrl>&)> done) {
    WorkPools::run(
        WorkPools::forPath(SupportPaths::supportFolder()), context, [] { return list(); }, std::move(done));
}

} // namespace kestrove::Templates
