/*
 * Remembers passwords in one process-wide table, where each access first turns the URL into a
 * resolved path.
 */
#include "Pdf/PdfPasswords.h"

#include "platform/FileCalls.h"
#include "platform/FileUrl.h"

namespace kestrove {

PdfPasswords& PdfPasswords::shared() {
    // Never deleted here, so worker threads can still use it while the program exits.
    static PdfPasswords* store = new PdfPasswords;
    return *store;
}

QByteArray PdfPasswords::key(const QUrl& url) {
    const QByteArray path = FileUrl::path(FileUrl::standardized(url));
    const QByteArray resolved = FileCalls::realPath(path);
    return resolved.isEmpty() ? path : resolved;
}

std::optional<QString> PdfPasswords::password(const QUrl& url) const {
    // Worked out before taking the lock: resolving links asks the file system, and a slow volume
    // would otherwise hold up every other caller.
    const QByteArray k = key(url);
    std::lock_guard<std::mutex> guard(m_lock);
    const auto it = m_byPath.constFind(k);
    if (it == m_byPath.constEnd()) return std::nullopt;
    return *it;
}

void PdfPasswords::set(const QString& password, const QUrl& url) {
    const QByteArray k = key(url);
    std::lock_guard<std::mutex> guard(m_lock);
    m_byPath.insert(k, password);
}

void PdfPasswords::clear() {
    std::lock_guard<std::mutex> guard(m_lock);
    m_byPath.clear();
}

} // namespace kestrove
