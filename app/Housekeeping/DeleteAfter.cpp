#include "Housekeeping/DeleteAfter.h"

#include "FileOps/Housekeeping/DeleteAfter.h"
#include "Design/Modal.h"
#include "Design/Symbols.h"
#include "FileOps/Trash/TrashCan.h"
#include "Operations/OperationCenter.h"
#include "Support/NotificationRouter.h"
#include "Support/Preferences.h"
#include "Support/RunMode.h"
#include "Tools/ToolKit/ReviewList.h"
#include "Tools/ToolKit/ToolFrame.h"
#include "Tools/ToolKit/ToolWindow.h"
#include "platform/FileName.h"
#include "platform/FileStatus.h"
#include "platform/FileUrl.h"
#include "platform/UserDefaults.h"
#include "platform/WorkPools.h"

#include <QAction>
#include <QCoreApplication>
#include <QDateEdit>
#include <QDateTime>
#include <QHBoxLayout>
#include <QMenu>
#include <QPointer>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>
#include <mutex>
#include <sys/stat.h>

namespace kestrove::DeleteAfter {

namespace {

using Change = QList<QPair<QUrl, std::optional<Date>>>;

QPointer<QTimer>& timer() {
    static QPointer<QTimer> t;
    return t;
}

// The items the checks of this run of the program couldn't move, so that one
// that keeps failing the same way joins the Problems list once, not at every
// check. Used by the check's worker, one check at a time.
struct Unmoved {
    std::mutex lock;
    DeleteAfterPaths::Unmoved items;
};
Unmoved& unmoved() {
    static Unmoved* memory = new Unmoved; // kept until quit
    return *memory;
}

// Worker thread: writes the dates of a change; the dated paths join the
// tracked list, the notification goes out on the main thread. Returns the
// items whose date couldn't be written.
QList<OperationRecord::Failure> write(const Change& change) {
    QList<OperationRecord::Failure> failures;
    QStringList dated;
    for (const auto& [url, date] : change) {
        try {
            Expiry::set(date, url);
        } catch (const Error& error) {
            failures.append({url, error.description(), FailureCause::of(error, url)});
        }
        if (date) dated.append(Expiry::pathText(url));
    }
    DeleteAfterPaths::append(UserDefaults::standard(), dated);
    QMetaObject::invokeMethod(
        &notifier(), [] { Q_EMIT notifier().changed(); }, Qt::QueuedConnection);
    return failures;
}

Change previous(const Change& change) {
    Change before;
    for (const auto& pair : change)
        before.append({pair.first, Expiry::date(pair.first)});
    return before;
}

// One change through the operation centre: its undo writes the earlier dates
// back, its redo the new ones again (each first noting the dates it replaces).
void applyChange(const Change& change, const QString& name) {
    QList<QUrl> items;
    for (const auto& pair : change)
        items.append(pair.first);
    OperationCenter::Change step;
    step.title = name;
    step.items = items;
    step.work = [change](const auto&) {
        // The dates after and before the change.
        auto dates = std::make_shared<std::pair<Change, Change>>(change, previous(change));
        OperationCenter::Outcome outcome;
        outcome.failures = write(change);
        outcome.undo = [dates] {
            dates->first = previous(dates->second);
            return write(dates->second);
        };
        outcome.redo = [dates] {
            dates->second = previous(dates->first);
            return write(dates->first);
        };
        return outcome;
    };
    OperationCenter::shared().perform(std::move(step));
}

QAction* entry(QMenu* menu, const QString& title, std::function<void()> run) {
    QAction* action = menu->addAction(title);
    QObject::connect(action, &QAction::triggered, action, [run = std::move(run)] { run(); });
    return action;
}

int64_t fileSize(const QUrl& url) {
    const std::optional<FileStatus> status = FileStatus::read(FileUrl::path(url));
    return status && status->isRegular() ? status->size : 0;
}

} // namespace

QStringList paths() {
    return DeleteAfterPaths::read(UserDefaults::standard());
}

void setPaths(const QStringList& list) {
    DeleteAfterPaths::write(UserDefaults::standard(), list);
}

Notifier& notifier() {
    static Notifier* notifier = new Notifier; // kept until quit
    return *notifier;
}

void start() {
    if (timer()) timer()->deleteLater();
    auto* repeating = new QTimer(QCoreApplication::instance());
    repeating->setInterval(1800 * 1000);
    QObject::connect(repeating, &QTimer::timeout, repeating, [] { checkLater(Date::now()); });
    repeating->start();
    timer() = repeating;
    QTimer::singleShot(5000, QCoreApplication::instance(), [] { checkLater(Date::now()); });
}

QString notificationTitle(const QList<QUrl>& moved) {
    if (moved.size() == 1)
        return QStringLiteral("\u201c%1\u201d moved to the Trash").arg(FileUrl::lastComponent(moved.first()));
    return QStringLiteral("%1 files moved to the Trash").arg(moved.size());
}

QString notificationBody() {
    return QStringLiteral(
        "Their Delete After date came. Edit \u203a Undo in Kestrove, or Put Back in the Trash, "
        "brings them back.");
}

namespace {

// One check at a time: one held up by a mount that hangs is not joined by
// the next. The review page's Move Due Files button is off meanwhile.
bool checking = false;
QList<QPointer<QPushButton>>& checkButtons() {
    static QList<QPointer<QPushButton>> buttons;
    return buttons;
}
// On while no check runs and the page lists items (with none there is
// nothing a check could move).
void refreshCheckButtons() {
    QList<QPointer<QPushButton>>& buttons = checkButtons();
    buttons.removeAll(nullptr);
    const bool can = !checking && !listModel().rows().isEmpty();
    for (const QPointer<QPushButton>& button : std::as_const(buttons))
        button->setEnabled(can);
}
void setChecking(bool on) {
    checking = on;
    refreshCheckButtons();
}

} // namespace

void checkLater(Date now, std::function<void(const QList<QUrl>&)> done) {
    if (checking) return;
    setChecking(true);
    QList<QUrl> tracked;
    for (const QString& path : paths())
        tracked.append(FileUrl::fromPath(FileName::encode(path)));
    // The items go through the operation centre as any move to the Trash: a
    // row with Stop, the record for Undo, failures on the Problems list
    // (without a warning: nobody asked for this run just now).
    OperationCenter::Change change;
    change.title = L("Moving items past their Delete After date to the Trash");
    change.verb = QStringLiteral("move");
    change.items = tracked;
    change.warnsOfFailures = false;
    change.work = [now](const std::function<bool()>& stopped) {
        Unmoved& memory = unmoved();
        const std::lock_guard guard(memory.lock);
        const DeleteAfterPaths::Check result = DeleteAfterPaths::check(
            UserDefaults::standard(), now, TrashCan::system(), stopped, &memory.items);
        OperationCenter::Outcome outcome;
        outcome.record = result.record;
        outcome.value = QVariant::fromValue(result.moved);
        return outcome;
    };
    OperationCenter::shared().perform(
        std::move(change), [done = std::move(done)](const OperationCenter::Outcome& outcome) {
            setChecking(false);
            const QList<QUrl> moved = outcome.value.value<QList<QUrl>>();
            if (!moved.isEmpty() && RunMode::current().postsNotifications)
                NotificationRouter::shared().post(notificationTitle(moved), notificationBody(), std::nullopt);
            if (done) done(moved);
        });
}

void set(const std::optional<Date>& date, const QList<QUrl>& items) {
    Change change;
    for (const QUrl& url : items)
        change.append({url, date});
    applyChange(change, date ? QStringLiteral("Delete After") : QStringLiteral("Keep"));
}

QAction* menu(const QList<QUrl>& items, QObject* parent) {
    auto* submenu = new QMenu;
    auto* item = new QAction(Symbols::icon(QStringLiteral("clock.badge.xmark")), L("Delete After"), parent);
    item->setMenu(submenu);
    QObject::connect(item, &QObject::destroyed, submenu, &QObject::deleteLater);

    for (const Expiry::Choice& choice : Expiry::choices()) {
        const int64_t days = choice.days;
        entry(submenu, choice.title, [items, days] {
            const QDateTime when = QDateTime::currentDateTime().addDays(days);
            set(when.isValid() ? std::optional<Date>(Date::fromDateTime(when)) : std::nullopt, items);
        });
    }
    entry(submenu, QStringLiteral("Choose a Date\u2026"), [items] { askDate(items); });
    // The items' dates are read on a worker; the earliest, and Keep, join once known.
    WorkPools::run(
        WorkPools::forUrls(items), submenu,
        [items] {
            std::optional<Date> earliest;
            for (const QUrl& url : items)
                if (const std::optional<Date> date = Expiry::date(url);
                    date && (!earliest || *date < *earliest))
                    earliest = date;
            return earliest;
        },
        [submenu, items](const std::optional<Date>& earliest) {
            if (!earliest) return;
            QAction* first = submenu->actions().value(0);
            auto* when =
                new QAction(L("Moves to the Trash %1", Expiry::describe(*earliest, Date::now())), submenu);
            when->setEnabled(false);
            submenu->insertAction(first, when);
            submenu->insertSeparator(first);
            submenu->addSeparator();
            entry(submenu, QStringLiteral("Keep (Remove the Date)"), [items] { set(std::nullopt, items); });
        });
    return item;
}

void askDate(const QList<QUrl>& items) {
    if (items.isEmpty()) return;
    PaneAlert alert;
    const bool one = items.size() == 1;
    alert.messageText =
        one ? L("Move \u201c%1\u201d to the Trash on\u2026", FileUrl::lastComponent(items.first()))
            : LN("Move %n item to the Trash on\u2026", "Move %n items to the Trash on\u2026", items.size());
    alert.informativeText =
        one ? L("On that day Kestrove moves it to the Trash. Nothing is deleted for good.")
            : L("On that day Kestrove moves them to the Trash. Nothing is deleted for good.");
    auto* picker = new QDateEdit;
    picker->setObjectName(QStringLiteral("deleteAfterDate"));
    picker->setFixedSize(220, 24);
    picker->setDisplayFormat(QLocale().dateFormat(QLocale::ShortFormat));
    const QDate today = QDate::currentDate();
    picker->setMinimumDate(today);
    const QDate initial = today.addDays(14);
    picker->setDate(initial.isValid() ? initial : today);
    alert.accessoryView = picker;
    alert.addButton(QStringLiteral("Set Date"));
    alert.addButton(QStringLiteral("Cancel"));
    if (alert.runModal() != PaneAlert::firstButton) return;
    const QDate day = picker->date();
    set(Date::fromDateTime(day.startOfDay()), items);
}

ReviewModel& listModel() {
    static ReviewModel* model = new ReviewModel({}, false); // lives as long as the program
    return *model;
}

namespace {

// Fills the review page with the rows and shows it.
void showRows(const QList<ReviewModel::Row>& rows) {
    ReviewModel& model = listModel();
    model.set(rows, false);
    model.setEmptyText(QStringLiteral(
        "No files have a Delete After date.\nRight-click a file \u203a Delete After to give it one."));
    ReviewModel::Action keep;
    keep.title = QStringLiteral("Keep");
    keep.symbol = QStringLiteral("pin");
    keep.run = [](const QList<QUrl>& urls) {
        set(std::nullopt, urls);
        return urls;
    };
    model.setActions({keep, ReviewModel::trashAction(QStringLiteral("Move to Trash Now"))});

    ToolWindow::close(toolIdentifier);
    ToolWindow::show(toolIdentifier, QStringLiteral("Delete After"), {}, nullptr, [] {
        auto* header = new QWidget;
        auto* layout = new QVBoxLayout(header);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->setSpacing(10);
        layout->addWidget(
            new ToolHeader(QStringLiteral("Delete After"),
                           QStringLiteral("Files you've given a date. On that day they move to the "
                                          "Trash; Keep removes the date.")));
        // The check that otherwise runs every half hour, run now: what is
        // due goes to the Trash and leaves the list.
        auto* checkNow = new QPushButton(L("Move Due Files to the Trash Now"), header);
        checkNow->setObjectName(QStringLiteral("deleteAfterCheckNow"));
        checkButtons().append(checkNow);
        QObject::connect(&listModel(), &ReviewModel::rowsChanged, checkNow, [] { refreshCheckButtons(); });
        refreshCheckButtons();
        QObject::connect(checkNow, &QPushButton::clicked, header, [] {
            checkLater(Date::now(), [](const QList<QUrl>& moved) { listModel().remove(moved); });
        });
        auto* row = new QHBoxLayout;
        row->addWidget(checkNow);
        row->addStretch();
        layout->addLayout(row);
        return new ReviewListView(&listModel(), header);
    });
}

} // namespace

void showList() {
    // One row per item, also for a path stored twice.
    QStringList tracked = paths();
    tracked.removeDuplicates();
    QList<QUrl> urls;
    for (const QString& path : std::as_const(tracked))
        urls.append(FileUrl::fromPath(FileName::encode(path)));
    // Each item's date and size are read on a worker; the page shows once they are known.
    WorkPools::run(
        WorkPools::forUrls(urls), QCoreApplication::instance(),
        [urls] {
            const Date now = Date::now();
            QList<QPair<Date, ReviewModel::Row>> dated;
            for (const QUrl& url : urls) {
                const std::optional<Date> date = Expiry::date(url);
                if (!date) continue;
                dated.append({*date,
                              {url, fileSize(url), L("Moves to the Trash %1", Expiry::describe(*date, now)),
                               QString()}});
            }
            std::stable_sort(dated.begin(), dated.end(),
                             [](const auto& a, const auto& b) { return a.first < b.first; });
            QList<ReviewModel::Row> rows;
            for (const auto& pair : dated)
                rows.append(pair.second);
            return rows;
        },
        [](const QList<ReviewModel::Row>& rows) { showRows(rows); });
}

} // namespace kestrove::DeleteAfter
