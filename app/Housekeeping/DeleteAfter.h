#pragma once

#include "platform/Date.h"

#include <QList>
#include <QObject>
#include <QPair>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <functional>
#include <optional>

class QAction;
class QObject;

namespace kestrove {

class ReviewModel;

// Delete After dates in the application: the half-hourly check that sends
// due items to the Trash, the context menu's submenu, the date dialog, the
// undoable changes and the review page of every dated item. The date lives
// on the item itself (see Expiry); the tracked paths live in the settings.
// Main thread only.
namespace DeleteAfter {

// Sends `changed` after every change and its undo.
class Notifier : public QObject {
    Q_OBJECT
Q_SIGNALS:
    void changed();
};
Notifier& notifier();

inline const QString toolIdentifier = QStringLiteral("delete-after");

// Starts (or restarts) the repeating check, with a first check 5 seconds on.
void start();
// Sends the tracked items due at `now` to the Trash through the operation
// centre (a worker, a progress row with Stop, one record for Undo, failures
// on the Problems list, an item that keeps failing the same way only once
// while the program runs) and tells of what moved; `done` gets those that
// left their place. Does nothing while an earlier one still runs.
void checkLater(Date now, std::function<void(const QList<QUrl>&)> done = {});

// Gives every item the date, or removes their dates, as one undoable change
// named "Delete After" or "Keep".
void set(const std::optional<Date>& date, const QList<QUrl>& items);

// The "Delete After" item of a context menu, with its submenu (owned by
// `parent`); the earliest date and Keep join it once a worker has read the
// items' dates.
QAction* menu(const QList<QUrl>& items, QObject* parent);
// The notification texts of a check that moved items.
QString notificationTitle(const QList<QUrl>& moved);
QString notificationBody();

// Asks for a day and sets it.
void askDate(const QList<QUrl>& items);
// The review page of every dated item, shown once a worker has read their
// dates and sizes.
void showList();
// The model behind the review page (rebuilt by every showList()).
ReviewModel& listModel();

QStringList paths();
void setPaths(const QStringList& paths);

} // namespace DeleteAfter
} // namespace kestrove
