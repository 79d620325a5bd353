#include "FileOps/PlainError.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>

using namespace kestrove;

namespace {

const QString noSpace =
    QStringLiteral("There isn't enough free space on the destination. Free some space, then retry.");
const QString notAllowed =
    QStringLiteral("The system didn't allow this. The item may be owned by another user or "
                   "protected; check its permissions in Get Info.");
const QString busy = QStringLiteral("Another app is using this item. Close it there, then retry.");
const QString network = QStringLiteral(
    "The network connection dropped or the server stopped answering. Check the connection, then retry.");
const QString mismatch =
    QStringLiteral("The copy didn't match the original when read back, so it was not kept. "
                   "Retry; if it happens again, the destination drive may be faulty.");

QString systemMessage(int error) {
    return QString::fromUtf8(::strerror(error));
}

} // namespace

TEST(PlainError, ExplainsMessagesByTheFirstMatchingKeywordRow) {
    struct Case {
        QString message;
        QString text;
        bool retryable;
    };
    const QList<Case> cases{
        {systemMessage(ENOSPC), noSpace, true},
        {systemMessage(EPERM), notAllowed, false},
        {systemMessage(EACCES), notAllowed, false},
        {systemMessage(EBUSY), busy, true},
        {QStringLiteral("Connection refused by peer"), network, true},
        // Table order decides between two rows.
        {QStringLiteral("permission problem on the network share"), notAllowed, false},
        {QStringLiteral("Verification failed: the copy didn't match"), mismatch, true},
        {systemMessage(EROFS),
         QStringLiteral("The destination is read-only, so nothing can be written to it."), false},
        {systemMessage(ENOENT),
         QStringLiteral("The item isn't there any more. It may have been moved, renamed or deleted while "
                        "Kestrove worked."),
         false},
        {QStringLiteral("An item named x already exists."),
         QStringLiteral("Something with the same name is already there."), false},
        {systemMessage(EIO),
         QStringLiteral(
             "The drive reported a read or write error. It may be failing or its cable may be loose. "
             "Retry once; if it fails again, check the drive."),
         true},
        {QStringLiteral("The request for administrator rights was canceled."),
         QStringLiteral("Stopped before it finished."), true},
    };
    for (const Case& c : cases) {
        const PlainError::Explanation e = PlainError::explain(c.message);
        EXPECT_EQ(e.text, c.text) << c.message.toStdString();
        EXPECT_EQ(e.retryable, c.retryable) << c.message.toStdString();
    }
}

TEST(PlainError, UnmatchedMessagesComeBackUnchangedAndRetryable) {
    EXPECT_EQ(PlainError::explain(QStringLiteral("Stopped.")),
              (PlainError::Explanation{QStringLiteral("Stopped."), true}));
    EXPECT_EQ(PlainError::explain(QString()), (PlainError::Explanation{QString(), true}));
    EXPECT_EQ(PlainError::explain(QStringLiteral("Odd Case Kept")).text, QStringLiteral("Odd Case Kept"));
}
