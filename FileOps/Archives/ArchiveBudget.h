#pragma once

#include <QByteArray>
#include <QUrl>
#include <archive.h>
#include <cstdint>

namespace kestrove::Archives::Parts {

// What an expansion may still write, and the texts of its refusals (thrown
// as the errors the expansion fails with).
class Budget {
public:
    Budget(const QUrl& archiveUrl, const QByteArray& root, const QByteArray& destination);

    // Before anything is written: the whole expansion, as the archive declares it.
    void checkDeclared(int64_t bytes, int64_t entries) const;
    // An entry read from the archive, before it is written or left out.
    void entryRead();
    // Before an entry's data: its size.
    void checkEntry(int64_t bytes, const QByteArray& entry) const;
    // Data written.
    void wrote(int64_t bytes);

    // A write that failed, with the system's reason.
    [[noreturn]] void writeFailed(archive* writer, const QByteArray& entry) const;

private:
    void checkLimits(int64_t bytes) const;
    void checkEntries(int64_t entries) const;
    void checkFree(int64_t bytes, const QByteArray& entry) const;

    QByteArray m_archive;
    QByteArray m_root;
    QByteArray m_destination;
    int64_t m_allowed = 0;
    bool m_byTotal = false;
    int64_t m_ratio = 0;
    int64_t m_written = 0;
    int64_t m_allowedEntries = 0;
    bool m_entriesByTotal = false;
    int64_t m_bytesPerEntry = 0;
    int64_t m_entries = 0;
};

} // namespace kestrove::Archives::Parts
