/*
 * Makes a unique path for a scratch item, through the installed journal when there is one and from
 * a UUID otherwise. A Name keeps the journal it found when constructed, so its destructor forgets
 * the token where it was issued, even after another install.
 */
#include "platform/ScratchNotes.h"

#include "platform/FileUrl.h"

#include <QUuid>
#include <atomic>

namespace kestrove::ScratchNotes {

namespace {

std::atomic<Journal*> installed{nullptr};

} // namespace

void install(Journal* journal) {
    installed.store(journal, std::memory_order_release);
}

Name::Name(const QByteArray& folder, const char* prefix, const QByteArray& suffix)
    : m_journal(installed.load(std::memory_order_acquire)) {
    if (m_journal) {
        m_path = m_journal->note(folder, prefix, suffix, m_token);
        return;
    }
    m_path = FileUrl::joinPath(
        folder, QByteArray(prefix) + QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper().toLatin1() +
                    suffix);
}

Name::~Name() {
    if (m_journal) m_journal->forget(m_token);
}

} // namespace kestrove::ScratchNotes
