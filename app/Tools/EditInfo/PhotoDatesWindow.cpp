/*
 * Runs the window that reviews a folder's photo dates and the actions offered on them. Showing a
 * folder sets up the shared review model and opens the window, then a worker lists the photos and
 * the result fills the rows and ticks those whose file date disagrees. The actions change files
 * through the operation center, and each change ends by listing the folder again, so the rows
 * follow the disk. One static state holds the model, the folder shown and a count of work still
 * running.
 */
#include "Tools/EditInfo/PhotoDatesWindow.h"

#include "Design/Modal.h"
#include "FileCore/FileItem.h"
#include "FileCore/LocaleDates.h"
#include "FileOps/Trash/TrashCan.h"
#include "Operations/OperationCenter.h"
#include "Support/Preferences.h"
#include "Tools/ToolKit/ToolFrame.h"
#include "Tools/ToolKit/ToolWindow.h"
#include "platform/FileUrl.h"
#include "platform/WorkPools.h"

#include <QApplication>
#include <QComboBox>
#include <QDateTimeEdit>
#include <QLineEdit>
#include <QLocale>
#include <QPointer>
#include <QThreadPool>

#include <cmath>
#include <cstring>

namespace kestrove::PhotoDatesWindow {

namespace {

// Shared by the whole namespace. pending goes up when background work or an operation starts and
// down in its completion, so zero means nothing is running.
struct State {
    ReviewModel* model = nullptr;
    std::optional<QUrl> folder;
    int pending = 0;
};

State& state() {
    static State s;
    return s;
}

QString shown(Date date) {
    // Rounded to the nearest millisecond; plain truncation could turn a value just below a whole
    // second into the second before.
    const QDateTime moment = QDateTime::fromMSecsSinceEpoch(qint64(std::llround(date.unixSeconds() * 1000)));
    const QLocale locale;
    // The day in the locale's own order and words ("Jun 1, 2022", "1. Juni 2022").
    return L("%1 at %2", LocaleDates::day(moment.date(), "dMMMy", locale),
             locale.toString(moment.time(), QLocale::ShortFormat));
}

// Runs `work` on `pool` and hands its result to `done` on the main thread.
template <typename T>
void inBackground(QThreadPool* pool, std::function<T()> work, std::function<void(T)> done) {
    // Counted before the work is handed over, so pendingWork() can't read zero while it waits in
    // the pool.
    ++state().pending;
    WorkPools::run(pool, qApp, std::move(work), [done = std::move(done)](T result) {
        // Counted down before the result is used, so if done starts more work, only that new work
        // is counted.
        --state().pending;
        done(result);
    });
}

} // namespace

ReviewModel& model() {
    if (!state().model) state().model = new ReviewModel({}, true); // lives as long as the program
    return *state().model;
}

std::optional<QUrl> folder() {
    return state().folder;
}

int pendingWork() {
    return state().pending;
}

// The reason follows the same order as best(): the date taken, then the one in the name.
ReviewModel::Row row(const PhotoDates::Row& photo) {
    ReviewModel::Row result;
    result.url = photo.url;
    result.bytes = photo.bytes;
    if (photo.taken)
        result.reason = L("Taken %1", shown(*photo.taken));
    else if (photo.inName)
        result.reason = L("Name says %1", shown(*photo.inName));
    else
        result.reason = QStringLiteral("No date taken");
    result.detail = L("file created %1", shown(photo.created));
    // Marks the same rows that reload() ticks, as both ask mismatched().
    if (photo.mismatched()) result.detail += QStringLiteral(" \u26A0\uFE0E");
    return result;
}

void show(const QUrl& folder) {
    // Must be set before reload() below, which takes the folder from the state.
    state().folder = folder;
    const QString name = FileUrl::lastComponent(folder);
    ReviewModel& page = model();
    page.setEmptyText(QStringLiteral("No photos in “%1”.").arg(name));
    // The actions return an empty list at once because they only start the work or ask for a
    // value. What they change shows up later, when reload() fills the model again.
    page.setActions({
        {QStringLiteral("Shift Date Taken…"), QStringLiteral("clock.arrow.2.circlepath"), false,
         [](const QList<QUrl>& urls) {
             shift(urls);
             return QList<QUrl>();
         },
         {}},
        {QStringLiteral("Set Date Taken…"), QStringLiteral("calendar"), false,
         [](const QList<QUrl>& urls) {
             setTaken(urls);
             return QList<QUrl>();
         },
         {}},
        {QStringLiteral("Use Date Taken for the File"), QStringLiteral("checkmark.circle"), true,
         [](const QList<QUrl>& urls) {
             useTaken(urls);
             return QList<QUrl>();
         },
         {}},
    });
    const QString id = QString::fromLatin1(toolIdentifier);
    // A window still open from an earlier folder is closed first, since its title is fixed when
    // the view is made.
    ToolWindow::close(id);
    const QString title = L("Fix Photo Dates — %1", name);
    ToolWindow::show(id, L("Fix Photo Dates"), {}, nullptr, [title] {
        return new ReviewListView(
            &model(),
            new ToolHeader(title, QStringLiteral("Photos sent through chat apps or copied around often "
                                                 "lose their dates. Ticked ones have file dates that "
                                                 "don't match when they were taken.")));
    });
    reload();
}

void reload() {
    // Before the first show() there is no folder, and reload() does nothing.
    const std::optional<QUrl> shownFolder = state().folder;
    if (!shownFolder) return;
    model().setLoading(true);
    // The folder is copied into the work, so the worker never touches the shared state. Only
    // pictures directly in the folder are listed, not those in subfolders.
    inBackground<QList<PhotoDates::Row>>(
        WorkPools::forUrl(*shownFolder), [folder = *shownFolder] { return PhotoDates::rows(folder, false); },
        [](const QList<PhotoDates::Row>& photos) {
            QList<ReviewModel::Row> rows;
            // Ticks are kept by file path, gathered while the rows are built and set once the
            // model has those rows.
            QSet<QByteArray> ticked;
            for (const PhotoDates::Row& photo : photos) {
                rows.append(row(photo));
                if (photo.mismatched()) ticked.insert(FileUrl::path(photo.url));
            }
            ReviewModel& page = model();
            page.set(rows, false);
            page.setTicked(ticked);
        });
}

// Sets the file dates and leaves the picture's bytes alone, so undo only has to put the old times
// back and nothing goes to the Trash.
void useTaken(const QList<QUrl>& urls) {
    // How many photos gave no date, found on the worker.
    auto missing = std::make_shared<int>(0);
    OperationCenter::Change change;
    change.title = L("Fix Photo Dates");
    change.items = urls;
    change.work = [urls, missing](const auto& stopped) {
        QList<PhotoDates::FileTimes> remembered;
        OperationCenter::Outcome outcome;
        for (const QUrl& url : urls) {
            // Stopping ends the loop but still returns the outcome, so the photos changed so far
            // can be undone.
            if (stopped()) break;
            std::optional<Date> date = PhotoDates::dateTaken(url);
            if (!date) date = PhotoDates::dateInName(FileUrl::lastComponent(url));
            if (!date) {
                // A photo without a date is not a failure; it is counted for the one message shown
                // at the end.
                ++*missing;
                continue;
            }
            // Read before the dates are set, as the old times are gone afterwards. They are
            // remembered only when setting succeeds, so undo leaves failed files alone.
            const PhotoDates::FileTimes before = PhotoDates::fileTimes(url);
            if (const int error = PhotoDates::setFileDates(url, *date)) {
                outcome.failures.append({url, QString::fromLocal8Bit(std::strerror(error)),
                                         FailureCause::of(error, url)});
                continue;
            }
            remembered.append(before);
        }
        // When no file was changed there is no undo to offer.
        if (!remembered.isEmpty())
            outcome.undo = [remembered] {
                QList<OperationRecord::Failure> failures;
                for (const PhotoDates::FileTimes& times : remembered)
                    if (const int error = PhotoDates::restoreFileTimes(times))
                        failures.append({times.url, QString::fromLocal8Bit(std::strerror(error)),
                                         FailureCause::of(error, times.url)});
                // Queued to the application object so that reload() runs on the main thread,
                // whichever thread runs the undo.
                QMetaObject::invokeMethod(qApp, [] { reload(); }, Qt::QueuedConnection);
                return failures;
            };
        return outcome;
    };
    // Counted by hand because the operation center runs this work, not inBackground(); the
    // completion takes it off again.
    ++state().pending;
    OperationCenter::shared().perform(std::move(change), [missing](const OperationCenter::Outcome&) {
        --state().pending;
        if (*missing > 0) OperationCenter::shared().alert(missingMessage(*missing), missingText(*missing));
        reload();
    });
}

QString missingMessage(int count) {
    return LN("%n photo doesn't say when it was taken.", "%n photos don't say when they were taken.", count);
}

QString missingText(int count) {
    return LN("Use Set Date Taken… to give it one.", "Use Set Date Taken… to give them one.", count);
}

// Turns the typed amount into seconds: "1.5" hours gives 5400 and "-2" days gives -172800. Zero,
// an empty text and anything that isn't a number give none.
std::optional<double> shiftSeconds(const QString& text, bool days) {
    QString typed = text;
    // The typographic minus sign is accepted as well as the hyphen.
    typed.replace(QChar(0x2212), QLatin1Char('-'));
    bool ok = false;
    // The C locale reads "1.5" whatever the user's locale; no spaces around.
    const double number = QLocale::c().toDouble(typed, &ok);
    if (!ok || typed.trimmed() != typed || number == 0 || !std::isfinite(number)) return std::nullopt;
    const double seconds = number * (days ? 86400.0 : 3600.0);
    // A finite number can still overflow when multiplied: 1e308 hours is too large for a double.
    if (!std::isfinite(seconds)) return std::nullopt;
    return seconds;
}

void shift(const QList<QUrl>& urls) {
    PaneAlert alert;
    alert.messageText =
        LN("Shift the date taken of %n photo", "Shift the date taken of %n photos", urls.size());
    alert.informativeText =
        L("For a camera that was set to the wrong time or time zone. Use a minus sign to go back.");
    auto* accessory = new QWidget;
    accessory->setFixedSize(200, 26);
    auto* amount = new QLineEdit(QStringLiteral("1"), accessory);
    amount->setObjectName(QStringLiteral("ShiftAmount"));
    amount->setGeometry(0, 0, 70, 24);
    auto* unit = new QComboBox(accessory);
    unit->setObjectName(QStringLiteral("ShiftUnit"));
    unit->addItems({L("Hours"), L("Days")});
    unit->setGeometry(80, 0, 110, 24);
    alert.accessoryView = accessory;
    alert.addButton(L("Shift"));
    alert.addButton(L("Cancel"));
    // run() returns once the user has answered. Cancel, or an amount that shiftSeconds() can't
    // use, changes nothing and shows no message.
    if (alert.run(QApplication::activeWindow()) != PaneAlert::firstButton) return;
    // Index 1 is Days, by the order in which the units were added above.
    const std::optional<double> seconds = shiftSeconds(amount->text(), unit->currentIndex() == 1);
    if (!seconds) return;
    // Each photo moves from its own date taken, so the gaps between photos stay the same. A date
    // found only in the name doesn't count here, and rewrite() lists such a photo as a failure.
    rewrite(urls, [by = *seconds](const QUrl& url) -> std::optional<Date> {
        const std::optional<Date> taken = PhotoDates::dateTaken(url);
        if (!taken) return std::nullopt;
        return taken->addingSeconds(by);
    });
}

namespace {

void askForDateTaken(const QList<QUrl>& urls, const std::optional<Date>& start) {
    PaneAlert alert;
    alert.messageText = LN("Set the date taken of %n photo", "Set the date taken of %n photos", urls.size());
    auto* picker = new QDateTimeEdit;
    picker->setObjectName(QStringLiteral("TakenPicker"));
    picker->setDisplayFormat(QStringLiteral("yyyy-MM-dd HH:mm"));
    picker->setFixedSize(260, 24);
    QDateTime initial =
        start ? QDateTime::fromMSecsSinceEpoch(qint64(std::llround(start->unixSeconds() * 1000)))
              : QDateTime::currentDateTime();
    // The picker shows no seconds, so they are set to zero to keep a hidden part out of the date.
    // The same is done to the picked value.
    initial.setTime(QTime(initial.time().hour(), initial.time().minute()));
    picker->setDateTime(initial);
    alert.accessoryView = picker;
    alert.addButton(L("Set"));
    alert.addButton(L("Cancel"));
    if (alert.run(QApplication::activeWindow()) != PaneAlert::firstButton) return;
    QDateTime picked = picker->dateTime();
    picked.setTime(QTime(picked.time().hour(), picked.time().minute()));
    const Date date = Date::fromDateTime(picked);
    // Every photo gets the same date, whatever it said before, so none can fail for lack of one.
    rewrite(urls, [date](const QUrl&) { return std::optional<Date>(date); });
}

} // namespace

void setTaken(const QList<QUrl>& urls) {
    // first() below needs a list with at least one entry.
    if (urls.isEmpty()) return;
    // The picker starts at the first photo's date, read from the file on a worker.
    const QUrl first = urls.first();
    // The dialog opens only after the read has ended, back on the main thread. Without a date in
    // the picture or its name it starts at the current time.
    inBackground<std::optional<Date>>(
        WorkPools::forUrl(first),
        [first] {
            std::optional<Date> start = PhotoDates::dateTaken(first);
            if (!start) start = PhotoDates::dateInName(FileUrl::lastComponent(first));
            return start;
        },
        [urls](const std::optional<Date>& start) { askForDateTaken(urls, start); });
}

// The common path of shift() and setTaken(). The date function runs on the operation's worker,
// once per photo, so it must not touch widgets and should hold copies of what it needs.
void rewrite(const QList<QUrl>& urls, std::function<std::optional<Date>(const QUrl&)> date) {
    OperationCenter::Change change;
    change.title = L("Changing the date taken");
    change.items = urls;
    change.work = [urls, date](const auto& stopped) {
        OperationCenter::Outcome outcome;
        // One record serves the whole batch: setDateTaken() adds the steps of each photo to it,
        // and photos done before a stop stay in it.
        outcome.record = OperationRecord::make(OperationRecord::Kind::other);
        for (const QUrl& url : urls) {
            if (stopped()) break;
            const std::optional<Date> when = date(url);
            if (!when) {
                outcome.failures.append({url, QStringLiteral("It doesn't say when it was taken.")});
                continue;
            }
            // Caught for each photo, so one that can't be rewritten becomes a failure in the list
            // and the rest still go through.
            try {
                PhotoDates::setDateTaken(url, *when, *outcome.record, TrashCan::system());
            } catch (const Error& error) {
                outcome.failures.append({url, error.description(), FailureCause::of(error, url)});
            }
        }
        return outcome;
    };
    ++state().pending;
    OperationCenter::shared().perform(std::move(change), [](const OperationCenter::Outcome&) {
        --state().pending;
        reload();
    });
}

} // namespace kestrove::PhotoDatesWindow
