#pragma once

#include "App/CommandRouter.h"

#include <QDateTime>
#include <QIcon>
#include <QKeySequence>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>
#include <functional>
#include <optional>

class QAction;
class QLineEdit;
class QTableWidget;
class QWidget;

namespace kestrove {

// The floating palette: a search field over one list of folders (recent
// folders, places, bookmarks), the active pane's items and the commands of
// the main menu. Typing narrows the list, Return runs the chosen entry; a
// command that can't act now shows greyed and does not run. A typed path
// that exists offers to go there; a sentence that reads as a plain-language
// file command offers its preview. One palette for the whole application,
// built at the first show. Main thread only.
class CommandPalette : public QObject {
    Q_OBJECT
public:
    struct Entry {
        enum class Kind : uint8_t { folder = 0, file = 1, command = 2 };
        QString title; // what is matched
        QString detail;
        Kind kind = Kind::command;
        QIcon icon;
        std::function<void()> run;
        QString command; // a command entry's id
        // A command that can't act now: shown greyed, Return leaves it be.
        bool enabled = true;
    };

    // A plain-language command read from the typed text: its preview
    // sentence for no files, and what shows its preview.
    struct PlainCommand {
        QString sentence;
        std::function<void()> preview;
    };
    // The plain-language command the text says, or none.
    static std::optional<PlainCommand> plainCommand(const QString& text, const QDateTime& now);

    static CommandPalette& shared();

    // Opens the palette over the window (centred without one): gathers the
    // entries afresh, empties the field and selects the first row.
    void show(QWidget* from);
    void hide();
    bool isVisible() const;

    // The shown text of a key ("Shift+Ctrl+."); empty for none.
    static QString shortcut(const QKeySequence& key);
    static QString shortcut(const QAction* item);

    // The match score of a text for a query; none when the text does not
    // hold the query's characters in order. Case, diacritics and width don't count.
    static std::optional<int> score(const QString& query, const QString& text);
    // The list for a query: the fixed path and plain-command entries first
    // when given, then the entries that match, best first (ties keep their
    // order), at most 60; for an empty query the first 30 entries that are
    // not commands.
    static QList<Entry> rank(const QString& query, const QList<Entry>& all, const std::optional<Entry>& path,
                             const std::optional<Entry>& plain);
    // The entries of the commands the main menu shows that a responder takes
    // from `from` (the keyboard focus of the window the palette opens over),
    // titled and enabled as they can act from there now; running one
    // performs it from there through the command router.
    static QList<Entry> commands(const CommandTable& table, QWidget* from);
    // The saved moves of the Tools menu's "Saved Moves" submenu, by name.
    static QList<Entry> savedMoves();

    // The parts of the palette (built at the first show), for tests and the self-check.
    QWidget* panel() const { return m_panel; }
    QLineEdit* field() const { return m_field; }
    QTableWidget* table() const { return m_table; }
    const QList<Entry>& all() const { return m_all; }
    const QList<Entry>& shown() const { return m_shown; }
    // The window the palette was last opened over, while it exists.
    QWidget* targetWindow() const { return m_targetWindow; }

    // Narrows the list to the query and selects its first row.
    void filter(const QString& query);
    // Moves the selection by a signed step, within the list.
    void move(int delta);
    // Hides the panel and runs the selected entry on the next turn of the event loop.
    void runSelected();

Q_SIGNALS:
    // The folder entries or a typed path's check arrived from the disk and the list was narrowed again.
    void entriesChanged();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    CommandPalette() = default;
    void build();
    void gather();
    void reload();
    void checkPath(const QString& expanded);

    QPointer<QWidget> m_panel;
    QLineEdit* m_field = nullptr;
    QTableWidget* m_table = nullptr;
    QList<Entry> m_all;
    QList<Entry> m_shown;
    QPointer<QWidget> m_targetWindow;
    // Folder entries and path checks come back from a worker; older ones are dropped.
    quint64 m_generation = 0;
    quint64 m_pathGeneration = 0;
    QString m_checkedPath; // the last typed path checked, and whether something is there
    bool m_checkedPathExists = false;
    bool m_checkedPathIsFolder = false;
};

} // namespace kestrove
