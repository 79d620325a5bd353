#pragma once

#include <QKeySequence>
#include <QList>
#include <QString>
#include <QVariant>
#include <QWidget>
#include <optional>

class QTableWidget;

namespace kestrove {

// The shortcut editor: every command of the main menu with its current key,
// shown as the tool page "ShortcutsWindow". A double-click on a command
// records the next key press as its new key (Backspace or Delete clears it,
// Escape cancels); the change takes effect in every window at once and is
// kept as a shortcut override. A key already used by another listed command
// is taken from it. "Restore Defaults" forgets every override.
class ShortcutsWindow : public QWidget {
    Q_OBJECT
public:
    static constexpr const char* identifier = "ShortcutsWindow";

    // One listed command: its name as overrides name it, and the item.
    struct Row {
        QString path;
        QString id;
        QVariant data;
        QKeySequence shortcut;
    };

    explicit ShortcutsWindow(QWidget* parent = nullptr);
    ~ShortcutsWindow() override;
    static ShortcutsWindow& shared();

    // Collects the rows from the main menu as it is built now and shows the page.
    void showWindow();
    void close();

    // Lists every command of the main menu (not those of the bookmarks,
    // recent folders and grouping submenus) with its key.
    void collect();
    const QList<Row>& rows() const { return m_rows; }
    QTableWidget* table() const { return m_table; }
    std::optional<int> recordingRow() const { return m_recordingRow; }

    // Starts recording the row's key (the table's double action); any
    // capture under way ends first.
    void record(int row);
    // A key press while recording: every press ends the capture except a
    // bare modifier. A key without modifiers counts only when it is a
    // special key (F5, Up …); a refused key beeps and changes nothing.
    void capture(int key, Qt::KeyboardModifiers modifiers);
    // Forgets every override, rebuilds the menus and lists them again.
    void resetAll();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void endCapture();
    void reload();
    // Stores the changed rows' keys and rebuilds every window's menus; false when the store failed.
    bool keep(const QList<int>& changed);

    QList<Row> m_rows;
    QTableWidget* m_table = nullptr;
    std::optional<int> m_recordingRow;
    bool m_monitoring = false;
};

} // namespace kestrove
