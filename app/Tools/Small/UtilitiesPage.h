#pragma once

#include "Design/OpenWith.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <QWidget>

class QLabel;
class QListWidget;
class QListWidgetItem;

namespace kestrove {

class FolderViewController;
namespace OpenWithAction {
class Apps;
}

// Go › Utilities: the desktop's accessories and system tools (the installed
// applications of the menu categories "Utility" and "System" that the
// desktop shows, this program left out), each with its icon and name. The
// entries are read on a worker; Return or a double-click on one starts it.
class UtilitiesPage : public QWidget {
    Q_OBJECT
public:
    // `apps` starts the programs (none: the desktop's launch, on a worker).
    explicit UtilitiesPage(OpenWithAction::Apps* apps, QWidget* parent = nullptr);

    QListWidget* list() const { return m_list; }
    QLabel* emptyLabel() const { return m_empty; }
    // The applications on show, once the worker has answered.
    const QList<OpenWith::Application>& applications() const { return m_apps; }
    bool isFilled() const { return m_filled; }

    // The menu categories listed.
    static const QStringList& categories();

Q_SIGNALS:
    void filled();

private:
    void fill(const QList<OpenWith::Application>& apps);
    void start(const QListWidgetItem* row);

    OpenWithAction::Apps* m_opener = nullptr;
    QListWidget* m_list = nullptr;
    QLabel* m_empty = nullptr;
    QList<OpenWith::Application> m_apps;
    bool m_filled = false;
};

namespace Utilities {
inline const QString toolIdentifier = QStringLiteral("utilities");
// A new page over the pane the tool host picks, the list focused; none when
// no pane could show it.
UtilitiesPage* show();
} // namespace Utilities

} // namespace kestrove
