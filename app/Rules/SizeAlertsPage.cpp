/*
 * Lists the watched folders with their last measured sizes and limits, and offers to stop watching
 * them or to measure again. showList() fills one shared model from the stored alerts, attaches the
 * actions and opens a view on that model; a finished check fills it again from the store.
 */
#include "Rules/SizeAlertsPage.h"

#include "Support/Format.h"
#include "Support/Preferences.h"
#include "Tools/Reviews/SizeAlertQuestion.h"
#include "Tools/ToolKit/ToolFrame.h"
#include "Tools/ToolKit/ToolWindow.h"
#include "platform/FileName.h"
#include "platform/FileUrl.h"
#include "platform/UserDefaults.h"

#include <QPointer>
#include <algorithm>
#include <cmath>

namespace kestrove::SizeAlerts {

namespace {

QUrl folderUrl(const QString& path) {
    return FileUrl::fromPath(FileName::encode(path), true);
}

QList<ReviewModel::Row> storedRows() {
    return reviewRows(store().load(UserDefaults::standard()));
}

} // namespace

// The wording follows the alert's flag, not the percentage: 996 of 1,000 bytes rounds to 100% but
// still reads as a plain limit if the alert isn't set. A limit of zero gives 0%, which avoids
// dividing by it.
QString reviewReason(const SizeAlert& alert) {
    const QString limit = Format::byteCount(alert.limit);
    if (!alert.lastSize)
        return alert.alerted ? L("Over its limit of %1 · not measured yet", limit)
                             : L("Limit %1 · not measured yet", limit);
    const long long percent =
        alert.limit > 0 ? std::llround(double(*alert.lastSize) / double(alert.limit) * 100.0) : 0;
    return alert.alerted ? L("Over its limit of %1 · %2% of it", limit, QString::number(percent))
                         : L("Limit %1 · %2% of it", limit, QString::number(percent));
}

QList<ReviewModel::Row> reviewRows(const QList<SizeAlert>& alerts) {
    QList<ReviewModel::Row> rows;
    rows.reserve(alerts.size());
    for (const SizeAlert& alert : alerts)
        rows.append({folderUrl(alert.path), alert.lastSize.value_or(0), reviewReason(alert), QString()});
    // Largest first. An unmeasured folder counts as 0 bytes and sinks to the end, and the stable
    // sort keeps equal sizes in stored order.
    std::stable_sort(rows.begin(), rows.end(),
                     [](const ReviewModel::Row& a, const ReviewModel::Row& b) { return a.bytes > b.bytes; });
    return rows;
}

ReviewModel& listModel() {
    static auto* model = new ReviewModel; // lives as long as the program
    return *model;
}

void showList() {
    ReviewModel& model = listModel();
    model.set(storedRows(), false);
    model.setEmptyText(L("No folders are watched.\nRight-click a folder › Size Alert… to be told when it gets too big."));
    ReviewModel::Action stop;
    stop.title = L("Stop Watching");
    stop.symbol = QStringLiteral("bell.slash");
    stop.run = [](const QList<QUrl>& urls) {
        QStringList paths;
        for (const QUrl& url : urls)
            paths.append(standardizedPath(url));
        remove(paths);
        return urls;
    };
    ReviewModel::Action checkNow;
    checkNow.title = L("Check Now");
    checkNow.symbol = QStringLiteral("arrow.clockwise");
    checkNow.run = [](const QList<QUrl>&) {
        // The callback may come after this function has returned, so it holds a guarded pointer
        // and checks it before filling the model.
        QPointer<ReviewModel> page(&listModel());
        page->setLoading(true);
        check(true, [page](const QList<SizeAlert>&) {
            if (page) page->set(storedRows(), false);
        });
        // Checking removes no folder, so no URLs are returned, whereas Stop Watching returns those
        // it removed.
        return QList<QUrl>();
    };
    model.setActions({stop, checkNow});

    const QString title = L("Size Alerts");
    // Closing a page already open makes the next call build a fresh view.
    ToolWindow::close(listIdentifier);
    ToolWindow::show(listIdentifier, title, {}, nullptr, [title] {
        return new ReviewListView(
            &listModel(),
            new ToolHeader(title, L("Folders Kestrove watches. When one goes over its limit you're told once; it "
                                    "tells you again only after it has gone back under.")));
    });
}

} // namespace kestrove::SizeAlerts
