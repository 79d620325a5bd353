#include "App/ShortcutEditor.h"

#include "App/CommandPalette.h"
#include "App/MainMenu.h"
#include "App/ShortcutOverrides.h"
#include "Design/Modal.h"
#include "Design/Theme.h"
#include "Support/Preferences.h"
#include "Tools/ToolKit/ToolWindow.h"

#include <QApplication>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QTableWidget>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>

namespace kestrove {

namespace {

enum Column { commandColumn, keyColumn };

// A key that types no text (function and arrow keys, Return, Tab …): it
// may be a shortcut without modifiers.
bool isSpecialKey(const QString& text) {
    // Only the first character counts. A carriage return, 0x0D, lies below 0x20 and may stand
    // alone, while "a", 0x61, needs a modifier. An empty text gives 0 and so counts as special.
    const char32_t c = text.toUcs4().value(0);
    return c < 0x20 || (c >= 0xF700 && c <= 0xF8FF);
}

// Walks the menu depth first. `path` works as a stack of submenu titles, pushed before the
// recursion and popped after it, so it leaves as it came. The name made from it is shown in the
// table and is also the key under which keep() stores an override.
void collectRows(const QList<CommandRouter::Entry>& items, QStringList& path,
                 QList<ShortcutsWindow::Row>& rows) {
    // Matched by title at any depth, so these texts have to equal the ones the menu uses.
    static const QStringList skipped = {QStringLiteral("Services"), L("Recent Folders"), L("Bookmarks"),
                                        L("Group By")};
    for (const CommandRouter::Entry& item : items) {
        if (item.isSeparator() || MainMenu::isUnavailable(item)) continue;
        if (item.isSubmenu()) {
            if (skipped.contains(item.title)) continue;
            path.append(item.title);
            collectRows(item.submenu, path, rows);
            path.removeLast();
            continue;
        }
        if (item.id.isEmpty()) continue;
        rows.append({MainMenu::itemName(path, item.title), item.id, item.data, item.shortcut});
    }
}

} // namespace

ShortcutsWindow::ShortcutsWindow(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("ShortcutsWindow"));
    setWindowTitle(L("Keyboard Shortcuts"));
    resize(560, 520);

    m_table = new QTableWidget(0, 2, this);
    m_table->setObjectName(QStringLiteral("shortcutsTable"));
    m_table->setHorizontalHeaderLabels({L("Command"), L("Shortcut")});
    m_table->setColumnWidth(commandColumn, 330);
    m_table->setColumnWidth(keyColumn, 140);
    // The commands take the width the keys leave, so every combination shows whole.
    m_table->horizontalHeader()->setSectionResizeMode(commandColumn, QHeaderView::Stretch);
    m_table->verticalHeader()->hide();
    m_table->setAlternatingRowColors(true);
    m_table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_table->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_table->setSelectionMode(QAbstractItemView::SingleSelection);
    m_table->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    connect(m_table, &QTableWidget::cellDoubleClicked, this, [this](int row) { record(row); });

    auto* hint =
        new QLabel(L("Double-click a command, then press the new keys. Delete clears it; Esc cancels."));
    hint->setObjectName(QStringLiteral("shortcutsHint"));
    hint->setFont(Theme::systemFont(11));
    hint->setForegroundRole(QPalette::PlaceholderText);
    hint->setWordWrap(true);
    auto* restore = new QPushButton(L("Restore Defaults"));
    restore->setObjectName(QStringLiteral("restoreDefaults"));
    connect(restore, &QPushButton::clicked, this, [this] { resetAll(); });

    auto* bottom = new QHBoxLayout;
    bottom->addWidget(hint, 1);
    bottom->addWidget(restore);
    auto* stack = new QVBoxLayout(this);
    stack->setContentsMargins(10, 10, 10, 10);
    stack->addWidget(m_table, 1);
    stack->addLayout(bottom);
}

ShortcutsWindow::~ShortcutsWindow() {
    if (m_monitoring) qApp->removeEventFilter(this);
}

// The pointer turns null when the window is deleted elsewhere, and the next call then makes a new
// one. A reference should therefore not be kept for later.
ShortcutsWindow& ShortcutsWindow::shared() {
    static QPointer<ShortcutsWindow> window;
    if (!window) window = new ShortcutsWindow;
    return *window;
}

// The rows are collected at each call, so the table shows the keys now in the menu; resetAll()
// relies on this.
void ShortcutsWindow::showWindow() {
    collect();
    ToolWindow::showContent(this, QString::fromLatin1(identifier), L("Keyboard Shortcuts"));
}

void ShortcutsWindow::close() {
    ToolWindow::close(QString::fromLatin1(identifier));
}

void ShortcutsWindow::collect() {
    m_rows.clear();
    for (const CommandRouter::MenuEntry& menu : MainMenu::build()) {
        QStringList path; // below the top-level menu
        collectRows(menu.entries, path, m_rows);
    }
    reload();
}

void ShortcutsWindow::reload() {
    m_table->setRowCount(int(m_rows.size()));
    QFont keyFont = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    keyFont.setPointSizeF(12);
    keyFont.setWeight(QFont::Medium);
    for (int row = 0; row < m_rows.size(); ++row) {
        const Row& r = m_rows[row];
        auto* command = m_table->item(row, commandColumn);
        // Items from an earlier call are used again, and only an empty cell gets a new one, which
        // the table then owns.
        if (!command) {
            command = new QTableWidgetItem;
            m_table->setItem(row, commandColumn, command);
        }
        command->setText(r.path);
        auto* key = m_table->item(row, keyColumn);
        if (!key) {
            key = new QTableWidgetItem;
            m_table->setItem(row, keyColumn, key);
        }
        const bool recording = m_recordingRow == row;
        key->setText(recording ? L("Press keys…") : CommandPalette::shortcut(r.shortcut));
        key->setFont(keyFont);
        key->setForeground(recording ? palette().color(QPalette::Highlight)
                                     : palette().color(QPalette::Text));
    }
    m_table->resizeColumnToContents(keyColumn);
    // The column fits its longest text but is at least 140 wide: 90 becomes 140, 200 stays.
    m_table->setColumnWidth(keyColumn, std::max(m_table->columnWidth(keyColumn), 140));
}

void ShortcutsWindow::record(int row) {
    if (row < 0 || row >= m_rows.size()) return;
    // A recording may still be running for another row. Its filter is taken off before the new one
    // goes on, and reload() gives the former row its key text back.
    if (m_monitoring) {
        qApp->removeEventFilter(this);
        m_monitoring = false;
    }
    m_recordingRow = row;
    reload();
    // Every key press of the application comes here while the capture lasts.
    qApp->installEventFilter(this);
    m_monitoring = true;
}

// Callers change the rows before this, because the reload() at the end is what puts the new keys
// into the table.
void ShortcutsWindow::endCapture() {
    m_recordingRow.reset();
    if (m_monitoring) {
        qApp->removeEventFilter(this);
        m_monitoring = false;
    }
    reload();
}

bool ShortcutsWindow::keep(const QList<int>& changed) {
    // Starts from what is stored and replaces only the changed rows, so other overrides survive. A
    // row whose key has no encoded form is stored with an empty text and not left out, which keeps
    // a cleared command apart from one that was never changed.
    ShortcutOverrides::Store overrides = ShortcutOverrides::stored();
    for (int row : changed)
        overrides.insert(m_rows[row].path,
                         ShortcutOverrides::encode(m_rows[row].shortcut).value_or(QString()));
    const bool stored = ShortcutOverrides::store(overrides);
    // On the next turn: the key press may be going to a menu of the bar that is replaced.
    QTimer::singleShot(0, qApp, [] { ShortcutOverrides::rebuildMenus(); });
    if (!stored) {
        PaneAlert alert;
        alert.alertStyle = PaneAlert::Style::warning;
        alert.messageText = L("The keyboard shortcut couldn't be saved.");
        alert.informativeText = L("It works until Kestrove quits.");
        alert.run(window());
    }
    return stored;
}

void ShortcutsWindow::capture(int key, Qt::KeyboardModifiers modifiers) {
    if (!m_recordingRow) return;
    if (ShortcutOverrides::isModifierKey(key)) return; // the keys of the chord are still coming
    const int row = *m_recordingRow;
    // The row is checked again because showWindow() may have collected a shorter list since the
    // recording began.
    if (key == Qt::Key_Escape || row >= m_rows.size()) {
        endCapture();
        return;
    }
    // Tested before the modifiers are looked at, so Ctrl+Delete clears the command too, and
    // neither key can be recorded.
    if (key == Qt::Key_Backspace || key == Qt::Key_Delete) {
        m_rows[row].shortcut = QKeySequence();
        endCapture();
        // Comes after endCapture() because keep() may show an alert, and with the filter still in
        // place the keys meant for that alert would be swallowed.
        keep({row});
        return;
    }
    modifiers &= ShortcutOverrides::shortcutModifiers;
    const std::optional<QString> text = ShortcutOverrides::keyText(key);
    // Goes through the encoded text, so a key is accepted only if that form can be read back as a
    // key sequence.
    const std::optional<QKeySequence> sequence =
        text ? ShortcutOverrides::keySequence(ShortcutOverrides::encode(*text, modifiers)) : std::nullopt;
    // A plain "a" is refused with a beep because it would fire while typing; Ctrl+A passes this
    // test.
    if (!text || !sequence || (modifiers == Qt::NoModifier && !isSpecialKey(*text))) {
        QApplication::beep();
        endCapture();
        return;
    }
    // The key is taken from every other command that has it.
    QList<int> changed = {row};
    // Two commands with one key would be ambiguous to Qt. If row 3 takes the key of row 7, row 7
    // is emptied and `changed` becomes {3, 7}, so both are stored in one go.
    for (int other = 0; other < m_rows.size(); ++other)
        if (other != row && m_rows[other].shortcut == *sequence) {
            m_rows[other].shortcut = QKeySequence();
            changed.append(other);
        }
    m_rows[row].shortcut = *sequence;
    endCapture();
    keep(changed);
}

// The window is shown again even after a failure, which rebuilds the table from the menu as it
// then stands.
void ShortcutsWindow::resetAll() {
    if (!ShortcutOverrides::resetAll()) {
        PaneAlert alert;
        alert.alertStyle = PaneAlert::Style::warning;
        alert.messageText = L("The keyboard shortcuts couldn't be saved.");
        alert.run(window());
    }
    showWindow();
}

bool ShortcutsWindow::eventFilter(QObject* watched, QEvent* event) {
    if (!m_monitoring) return QWidget::eventFilter(watched, event);
    if (event->type() == QEvent::ShortcutOverride) {
        // No menu key fires while recording: the press arrives as a key press.
        event->accept();
        return true;
    }
    if (event->type() == QEvent::KeyPress) {
        const auto* press = static_cast<QKeyEvent*>(event);
        // The press is consumed whatever capture() does with it, even for a lone Ctrl, so nothing
        // else in the application reacts to it. capture() may take this filter off during the
        // call.
        capture(press->key(), press->modifiers());
        return true;
    }
    return QWidget::eventFilter(watched, event);
}

} // namespace kestrove
