/*
 * Keeps a flat list of URLs and answers questions about it by comparing their paths as bytes.
 * Additions pass through one routine that checks each new URL against the list before appending
 * it, so no item added that way lies inside another. Lookups standardize the URL they are given
 * first, so that it compares with the stored form. Decoding from JSON fills the list directly
 * instead of going through that routine.
 */
#include "FileOps/Transfer/FileStack.h"

#include "FileOps/OperationRecord.h"
#include "platform/FileName.h"
#include "platform/FileStatus.h"
#include "platform/FileUrl.h"

#include <QJsonArray>
#include <QSet>

namespace kestrove {

namespace {

// The item's path with one trailing "/" (the root already has it): a path
// that begins with this lies inside the item.
QByteArray folderPrefix(const QByteArray& path) {
    // The closing slash keeps siblings apart: "/a/b" becomes "/a/b/", which begins "/a/b/c" but
    // not "/a/bc".
    return path.endsWith('/') ? path : path + '/';
}

// Local URLs match on their path bytes alone; others must be equal as whole URLs, and a local one
// never matches a non-local one.
bool samePlace(const QUrl& a, const QUrl& b) {
    if (a.isLocalFile() != b.isLocalFile()) return false;
    if (!a.isLocalFile()) return a == b;
    return FileUrl::path(a) == FileUrl::path(b);
}

} // namespace

FileStack::FileStack(const QList<QUrl>& items) {
    add(items);
}

int FileStack::add(const QList<QUrl>& urls) {
    int added = 0;
    for (const QUrl& url : urls) {
        const QUrl u = FileUrl::standardized(url);
        const QByteArray path = FileUrl::path(u);
        bool skip = false;
        for (const QUrl& item : std::as_const(m_items)) {
            // Earlier URLs of the same call are already in the list here, so a repeat within
            // `urls` is skipped too.
            if (samePlace(item, u) || path.startsWith(folderPrefix(FileUrl::path(item)))) {
                skip = true;
                break;
            }
        }
        if (skip) continue;
        const QByteArray prefix = folderPrefix(path);
        // With "/a/b" and "/a/c" stacked, adding "/a" drops both and appends one: the result is 1
        // although the list got shorter.
        m_items.removeIf([&](const QUrl& item) { return FileUrl::path(item).startsWith(prefix); });
        m_items.append(u);
        ++added;
    }
    return added;
}

void FileStack::remove(const QUrl& url) {
    const QUrl u = FileUrl::standardized(url);
    m_items.removeIf([&](const QUrl& item) { return samePlace(item, u); });
}

int FileStack::dropMissing(const ExistenceTest& exists) {
    const qsizetype before = m_items.size();
    m_items.removeIf([&](const QUrl& item) {
        if (exists) return !exists(item);
        // No status means removal, whatever the reason it couldn't be read.
        return !FileStatus::read(FileUrl::path(item), true).has_value();
    });
    return int(before - m_items.size());
}

int FileStack::folderCount() const {
    QSet<QByteArray> folders;
    for (const QUrl& item : m_items)
        folders.insert(FileUrl::parentPath(FileUrl::path(item)));
    return int(folders.size());
}

QString FileStack::summary() const {
    if (m_items.isEmpty()) return QStringLiteral("Empty");
    if (m_items.size() == 1) {
        return QStringLiteral("\u201C") + FileName::displayText(FileUrl::lastComponent(m_items.first())) +
               QStringLiteral("\u201D");
    }
    QString text = QString::number(m_items.size()) + QStringLiteral(" items");
    const int folders = folderCount();
    if (folders >= 2)
        text += QStringLiteral(" from ") + QString::number(folders) + QStringLiteral(" folders");
    return text;
}

QList<QUrl> FileStack::conflictsPastingInto(const QUrl& destination) const {
    const QUrl d = FileUrl::standardized(destination);
    const QByteArray path = FileUrl::path(d);
    QList<QUrl> out;
    for (const QUrl& item : m_items) {
        // Only the destination's own ancestors count: for "/a/b/c", a stacked "/a/b" conflicts and
        // "/a/b/c/d" doesn't.
        if (samePlace(item, d) || path.startsWith(folderPrefix(FileUrl::path(item)))) out.append(item);
    }
    return out;
}

QJsonObject FileStack::toJson() const {
    QJsonArray array;
    for (const QUrl& item : m_items)
        array.append(OperationRecord::urlText(item));
    return QJsonObject{{QStringLiteral("items"), array}};
}

std::optional<FileStack> FileStack::fromJson(const QJsonValue& value) {
    if (!value.isObject()) return std::nullopt;
    const QJsonValue items = value.toObject().value(QLatin1String("items"));
    if (!items.isArray()) return std::nullopt;
    FileStack stack;
    for (const QJsonValue& v : items.toArray()) {
        const auto url = v.isString() ? OperationRecord::urlFromText(v.toString()) : std::nullopt;
        // One unreadable entry rejects the whole list, while an empty array gives an empty stack.
        if (!url) return std::nullopt;
        stack.m_items.append(*url);
    }
    return stack;
}

} // namespace kestrove
