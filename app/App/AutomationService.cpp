#include "App/AutomationService.h"

#include "App/Automation.h"
#include "App/Router.h"
#include "platform/FileName.h"
#include "platform/Processes.h"
#include "platform/SupportPaths.h"
#include "platform/WorkPools.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QHash>
#include <QPointer>
#include <algorithm>

namespace kestrove {

namespace {

QStringList automationPaths(const QList<QByteArray>& paths) {
    QStringList out;
    for (const QByteArray& path : paths)
        out.append(FileName::decode(path));
    return out;
}

// The calls that read the disk run a few at a time: one per caller and
// `mostRunning` in all. Further calls wait, `mostWaitingPerCaller` for one
// caller and `mostWaiting` in all; any more are refused at once, so that no
// program can make Kestrove hold many searches at the same time.
class BusWork {
public:
    static constexpr int mostRunning = AutomationService::mostRunning;
    static constexpr int mostWaiting = AutomationService::mostWaiting;
    static constexpr int mostWaitingPerCaller = AutomationService::mostWaitingPerCaller;

    static BusWork& shared() {
        static BusWork work;
        return work;
    }

    // Answers the call from a worker of `pool` (the pool of the volume the
    // work reads) once the work is done: the bus is never waited on from the
    // main thread. Main thread.
    void take(const QDBusMessage& message, QThreadPool* pool, std::function<QList<QByteArray>()> work) {
        message.setDelayedReply(true);
        const QString caller = message.service();
        const auto waitingFor = std::count_if(m_waiting.cbegin(), m_waiting.cend(),
                                              [&](const Call& call) { return call.caller == caller; });
        if (m_waiting.size() >= mostWaiting || waitingFor >= mostWaitingPerCaller) {
            QDBusConnection::sessionBus().send(message.createErrorReply(
                AutomationService::busyError,
                QStringLiteral("Kestrove is busy with earlier requests; try again later.")));
            return;
        }
        m_waiting.append({caller, message, pool, std::move(work)});
        startNext();
    }

private:
    struct Call {
        QString caller;
        QDBusMessage message;
        QThreadPool* pool = nullptr;
        std::function<QList<QByteArray>()> work;
    };

    void startNext() {
        for (qsizetype i = 0; i < m_waiting.size() && m_runningCount < mostRunning;) {
            if (m_running.value(m_waiting[i].caller) > 0) {
                ++i;
                continue;
            }
            Call call = m_waiting.takeAt(i);
            ++m_runningCount;
            ++m_running[call.caller];
            WorkPools::run(
                call.pool, qApp,
                [message = call.message, work = std::move(call.work)] {
                    QDBusConnection::sessionBus().send(
                        message.createReply(QVariant(automationPaths(work()))));
                    // A search of the Library holds hundreds of megabytes while it runs.
                    Processes::giveBackFreedMemory();
                    return true;
                },
                [this, caller = call.caller](bool) {
                    --m_runningCount;
                    if (--m_running[caller] <= 0) m_running.remove(caller);
                    startNext();
                });
        }
    }

    QList<Call> m_waiting;
    QHash<QString, int> m_running; // by caller
    int m_runningCount = 0;
};

template <typename Work>
void answerAutomationLater(const QDBusMessage& message, QThreadPool* pool, Work work) {
    BusWork::shared().take(message, pool, std::move(work));
}

} // namespace

AutomationService::AutomationService(QObject* parent) : QObject(parent) {
    new AutomationAdaptor(this);
}

void AutomationService::registerOnSessionBus(std::function<void(bool)> done) {
    WorkPools::run(
        WorkPools::system(), this, [] { return QDBusConnection::sessionBus().isConnected(); },
        [this, done](bool connected) {
            if (!connected || !QDBusConnection::sessionBus().registerObject(objectPath, this)) {
                if (done) done(false);
                return;
            }
            WorkPools::run(
                WorkPools::system(), this,
                [] { return QDBusConnection::sessionBus().registerService(busName); },
                [done](bool claimed) {
                    if (done) done(claimed);
                });
        });
}

AutomationAdaptor::AutomationAdaptor(AutomationService* service) : QDBusAbstractAdaptor(service) {}

QStringList AutomationAdaptor::FindFiles(const QString& search, const QString& folder, int limit,
                                         const QDBusMessage& message) {
    const int most = std::min(limit, Automation::mostResults);
    const QByteArray root = FileName::encode(folder);
    // Without a folder, the Library's places in the home are scanned.
    answerAutomationLater(message, WorkPools::forPath(root.isEmpty() ? SupportPaths::home() : root),
                          [search, root, most] { return Automation::findFiles(search, root, most); });
    return {};
}

QStringList AutomationAdaptor::LatestDownload(const QDBusMessage& message) {
    const QByteArray downloads = Automation::downloadsFolder();
    answerAutomationLater(message, WorkPools::forPath(downloads), [downloads] {
        const std::optional<QByteArray> latest =
            downloads.isEmpty() ? std::nullopt : Automation::latestDownload(downloads);
        return latest ? QList<QByteArray>{*latest} : QList<QByteArray>{};
    });
    return {};
}

// The pages these show count against the budget of requests from other
// programs, as every window or tab they ask for does.
void AutomationAdaptor::Search(const QString& text) {
    if (Router::admitted()) Automation::search(text);
}

void AutomationAdaptor::SearchByMeaning(const QString& description) {
    if (Router::admitted()) Automation::searchByMeaning(description);
}

void AutomationAdaptor::SortDownloads() {
    if (Router::admitted()) Automation::sortDownloads();
}

void AutomationAdaptor::Reveal(const QStringList& paths, const QDBusMessage& message) {
    QList<QByteArray> encoded;
    for (const QString& path : paths)
        encoded.append(FileName::encode(path));
    const QList<QByteArray> left = Automation::revealFromOutside(encoded);
    if (left.isEmpty()) return;
    // The caller learns what wasn't shown.
    QStringList named;
    for (qsizetype i = 0; i < left.size() && i < 3; ++i)
        named.append(QStringLiteral("\u201C%1\u201D").arg(FileName::displayText(FileName::decode(left[i]))));
    QString text = QStringLiteral("%1 of the %2 items weren't shown (at most %3 at once, and only so many "
                                  "requests from other programs in a while): %4")
                       .arg(left.size())
                       .arg(paths.size())
                       .arg(Automation::mostRevealed)
                       .arg(named.join(QStringLiteral(", ")));
    if (left.size() > named.size()) text += QStringLiteral(" and %1 more").arg(left.size() - named.size());
    message.setDelayedReply(true);
    QDBusConnection::sessionBus().send(
        message.createErrorReply(AutomationService::leftOutError, text + u'.'));
}

} // namespace kestrove
