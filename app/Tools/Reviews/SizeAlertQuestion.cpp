/*
 * Keeps watch on folder sizes: a timer calls the check, which measures on a worker and comes back
 * to the main thread to store the sizes and post notifications. The stored alerts are the shared
 * state; the question edits them and the check loads them afresh before it saves. One flag lets a
 * single check run at a time. A new or changed limit starts a check of its own, so the user
 * needn't wait for the timer.
 */
#include "Tools/Reviews/SizeAlertQuestion.h"

#include "Design/Modal.h"
#include "FileCore/FolderSizer.h"
#include "Operations/OperationCenter.h"
#include "Support/Format.h"
#include "Support/NotificationRouter.h"
#include "Support/Preferences.h"
#include "Support/RunMode.h"
#include "platform/FileName.h"
#include "platform/FileStatus.h"
#include "platform/FileUrl.h"
#include "platform/NotificationCenter.h"
#include "platform/UserDefaults.h"
#include "platform/WorkPools.h"

#include <QApplication>
#include <QLineEdit>
#include <QPointer>
#include <QThreadPool>
#include <QTimer>
#include <QWidget>

namespace kestrove {

namespace SizeAlerts {

namespace {

// Set before the worker starts and cleared in the queued call back on the main thread, so it needs
// no lock. A check asked for while it is set is dropped, not put off until later.
bool checking = false;
QPointer<QTimer> timer;

QString folderName(const QString& path) {
    return FileName::displayText(FileUrl::lastComponent(FileUrl::fromPath(FileName::encode(path), true)));
}

// The folder's size: its allocated bytes, else its byte total; none when
// nothing is there, it is not a folder, or it cannot be measured.
std::optional<int64_t> measure(const QString& path) {
    const QByteArray bytes = FileName::encode(path);
    const std::optional<FileStatus> status = FileStatus::read(bytes, true);
    if (!status || !status->isDirectory()) return std::nullopt;
    const std::optional<FolderSizer::Result> result = FolderSizer::measure(bytes);
    if (!result) return std::nullopt;
    // An allocated size of zero falls through to the byte total, so a folder with content but no
    // allocation reported still gets a usable size.
    return result->allocated > 0 ? result->allocated : result->bytes;
}

void post(const SizeAlert& alert) {
    NotificationRouter::shared().post(notificationTitle(alert), notificationBody(alert),
                                      FileUrl::fromPath(FileName::encode(alert.path), true));
}

} // namespace

QString notificationTitle(const SizeAlert& alert) {
    return L("“%1” is over %2", folderName(alert.path), Format::byteCount(alert.limit));
}

QString notificationBody(const SizeAlert& alert) {
    // The last size is optional; without one the text reads as zero bytes.
    return L("It's %1 now. Click to open it in Kestrove.", Format::byteCount(alert.lastSize.value_or(0)));
}

void check(bool notify, std::function<void(const QList<SizeAlert>&)> done) {
    const QList<SizeAlert> alerts = store().load(UserDefaults::standard());
    if (checking || alerts.isEmpty()) {
        if (done) done({});
        return;
    }
    checking = true;
    // One pool, picked by the first alert's path, measures all the folders one after another.
    QThreadPool* const pool = WorkPools::forPath(FileName::encode(alerts.first().path));
    pool->start([alerts, notify, done = std::move(done)] {
        QHash<QUuid, int64_t> sizes;
        // A folder that can't be measured gets no entry here. Its alert is then left as it was
        // instead of being recorded as zero bytes, which would look like a folder that had shrunk.
        for (const SizeAlert& alert : alerts)
            if (const std::optional<int64_t> size = measure(alert.path)) sizes.insert(alert.id, *size);
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [sizes, notify, done] {
                checking = false;
                UserDefaults& defaults = UserDefaults::standard();
                // Alerts removed meanwhile stay removed; added ones stay unmeasured.
                QList<SizeAlert> current = store().load(defaults);
                QList<SizeAlert> over;
                const Date now = Date::now();
                // The loop takes each alert by reference because the measurement has to land in
                // the list that is saved below.
                for (SizeAlert& alert : current) {
                    const auto size = sizes.constFind(alert.id);
                    if (size != sizes.constEnd() && alert.measured(*size, now)) over.append(alert);
                }
                // Saved before the change is announced, so that a listener that loads the alerts
                // again finds the new measurements.
                store().save(current, defaults);
                NotificationCenter::shared().post(changed);
                if (notify && RunMode::current().postsNotifications)
                    for (const SizeAlert& alert : over)
                        post(alert);
                if (done) done(over);
            },
            Qt::QueuedConnection);
    });
}

bool isChecking() {
    return checking;
}

void start() {
    NotificationRouter::shared().install();
    // A second start replaces the running timer, so repeated calls don't add up to several
    // half-hourly checks.
    if (timer) timer->deleteLater();
    timer = new QTimer(QCoreApplication::instance());
    timer->setInterval(1800 * 1000);
    QObject::connect(timer, &QTimer::timeout, [] { check(true); });
    timer->start();
    // The repeating timer first fires after a full interval of 1800 s; this single shot covers the
    // time before that.
    QTimer::singleShot(20 * 1000, QCoreApplication::instance(), [] { check(true); });
}

void ask(const QUrl& folder, QWidget* window) {
    const QString path = standardizedPath(folder);
    const std::optional<SizeAlert> current = alert(folder);
    PaneAlert question;
    question.symbol = QStringLiteral("gauge.with.dots.needle.67percent");
    question.messageText = L("Tell me when “%1” is bigger than…", folderName(path));
    question.informativeText =
        L("Kestrove checks at launch and every half hour, and tells you once when it goes "
          "over. Type a size such as 20 GB or 500 MB.");
    auto* field = new QLineEdit;
    field->setObjectName(QStringLiteral("SizeAlertLimit"));
    field->setFixedSize(200, 24);
    field->setPlaceholderText(QStringLiteral("20 GB"));
    if (current) field->setText(Format::byteCount(current->limit));
    question.accessoryView = field;
    // The order of the buttons fixes the answers read below: the first sets the limit, the second
    // cancels, and the third is there only for a folder already watched.
    question.addButton(current ? QStringLiteral("Change") : QStringLiteral("Watch"));
    question.addButton(QStringLiteral("Cancel"));
    if (current) question.addButton(QStringLiteral("Stop Watching"));
    question.panel()->initialFirstResponder = field;
    const int answer = question.run(window);
    if (answer == PaneAlert::firstButton) {
        const QString typed = field ? field->text() : QString();
        QString text = typed;
        // The field may start out with a formatted size, so the word is taken out before parsing.
        // The text as typed is kept apart for the error message.
        text.remove(QStringLiteral("bytes"));
        const std::optional<int64_t> limit = SizeAlertStore::parseLimit(text, 1000000000);
        if (!limit) {
            OperationCenter::shared().alert(L("“%1” isn't a size Kestrove understands.", typed),
                                            L("Type a number with GB, MB or TB, such as 20 GB."));
            return;
        }
        set(*limit, folder);
        check(true);
    } else if (answer == PaneAlert::firstButton + 2) {
        remove({path});
    }
}

} // namespace SizeAlerts

} // namespace kestrove
