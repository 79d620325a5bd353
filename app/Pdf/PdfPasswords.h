#pragma once

#include <QHash>
#include <QString>
#include <QUrl>
#include <mutex>
#include <optional>

namespace kestrove {

// The PDF passwords typed while the program runs, by file: the key is the
// file's path with symbolic links resolved, so two paths to one file share
// one password. Kept in memory only, never written or logged; safe from any
// thread (one lock, held for the lookup or change only).
class PdfPasswords {
public:
    static PdfPasswords& shared();

    std::optional<QString> password(const QUrl& url) const;
    void set(const QString& password, const QUrl& url);
    void clear();

    // The key of a file: its standardised path with links resolved (the
    // standardised path when it can't be resolved).
    static QByteArray key(const QUrl& url);

private:
    PdfPasswords() = default;
    mutable std::mutex m_lock;
    QHash<QByteArray, QString> m_byPath;
};

} // namespace kestrove
