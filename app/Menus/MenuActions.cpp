#include "Menus/MenuActions.h"

#include "Browser/Pane/FolderViewController.h"
#include "Browser/Pane/PanePages.h"
#include "Support/Preferences.h"
#include "Support/ViewSettings.h"
#include "platform/WorkPools.h"

#include <QPointer>
#include <QThreadPool>
#include <exception>
#include <utility>

namespace kestrove {

namespace SortAction {

FileSortOrder next(const FileSortOrder& current, SortKey key) {
    FileSortOrder order = current;
    if (key == current.key) {
        order.ascending = !current.ascending;
    } else {
        order.key = key;
        order.ascending = key == SortKey::name || key == SortKey::kind;
    }
    return order;
}

void sort(FolderViewController* pane, SortKey key) {
    if (!pane) return;
    const FileSortOrder order = next(pane->session().contents().order(), key);
    pane->session().setOrder(order);
    ViewSettings::remember(pane->folder(), std::nullopt, order);
}

QString title(SortKey key) {
    switch (key) {
    case SortKey::name:
        return QStringLiteral("Name");
    case SortKey::modified:
        return QStringLiteral("Date Modified");
    case SortKey::created:
        return QStringLiteral("Date Created");
    case SortKey::added:
        return QStringLiteral("Date Added");
    case SortKey::size:
        return QStringLiteral("Size");
    case SortKey::kind:
        return QStringLiteral("Kind");
    }
    return toString(key);
}

} // namespace SortAction

namespace PackageAction {
void show(FolderViewController* pane, const QUrl& package) {
    if (pane && package.isValid()) pane->goTo(package);
}
} // namespace PackageAction

namespace ShelfAction {
void add(const QList<QUrl>& urls) {
    if (urls.isEmpty()) return;
    PanePages::shared().addToShelf(urls, true);
}
} // namespace ShelfAction

namespace ArchiveAction {

namespace {
Engine* installedEngine = nullptr;
}

Engine* setEngine(Engine* engine) {
    return std::exchange(installedEngine, engine);
}

bool isAvailable(bool) {
    return installedEngine != nullptr;
}

void run(bool compress, FolderViewController* pane, std::function<void()> done) {
    if (!pane || pane->session().isRemote() || !isAvailable(compress)) return;
    const QList<QUrl> selection = pane->selectedURLs();
    if (selection.isEmpty()) return;
    Engine* engine = installedEngine;
    // Not tied to the pane or the menu: it runs to its end and reports to
    // the operation centre, which lives until quit.
    WorkPools::forUrls(selection)->start([compress, selection, engine, done] {
        OperationRecordPtr record;
        QString failure;
        bool failed = false;
        try {
            record = compress ? engine->compress(selection) : engine->expand(selection.first());
        } catch (const std::exception& error) {
            failed = true;
            failure = QString::fromUtf8(error.what());
        } catch (...) {
            failed = true;
        }
        QMetaObject::invokeMethod(
            &OperationCenter::shared(),
            [compress, record, failed, failure, done] {
                if (failed)
                    OperationCenter::shared().alert(compress ? L("The archive couldn't be made.")
                                                             : L("The archive couldn't be expanded."),
                                                    failure);
                else if (record)
                    OperationCenter::shared().record(record);
                if (done) done();
            },
            Qt::QueuedConnection);
    });
}

} // namespace ArchiveAction

} // namespace kestrove
