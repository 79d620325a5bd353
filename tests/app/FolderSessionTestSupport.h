#pragma once

// What the folder session's tests share: the names a session shows, and a
// session that records every change it reports.
#include "Browser/Session/FolderSession.h"
#include "common/TestSupport.h"

#include <QList>
#include <QStringList>

namespace kestrove::test {

inline QStringList names(const FolderSession& session) {
    QStringList result;
    for (const FileItem& item : session.contents().visible())
        result.append(item.name);
    return result;
}

// A session that records every change it reports.
struct Recorder {
    explicit Recorder(const QUrl& url) : session(url) {
        session.onChange = [this](FolderSession::ChangeReason reason) { reasons.append(reason); };
    }
    bool settle() {
        return test::waitFor([&] { return !session.isLoading(); });
    }
    FolderSession session;
    QList<FolderSession::ChangeReason> reasons;
};

} // namespace kestrove::test
