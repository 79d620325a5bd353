/*
 * Offers folders, files and commands in one list, narrows it as the user types and runs the chosen
 * entry. show has gather fill m_all with what is known at once, and the folders are put in front
 * when a worker has checked them; filter ranks m_all against the text into m_shown, and reload
 * draws that. A table row and its entry in m_shown share the same index, which the selection
 * relies on. Two counters, one for gathering and one for path checks, let answers that come too
 * late be dropped.
 */
#include "App/CommandPalette.h"

#include "App/Router.h"
#include "Browser/PaneMarks/Bookmarks.h"
#include "Browser/Pane/FolderViewController.h"
#include "Browser/PaneMarks/RecentFolders.h"
#include "Browser/Window/BrowserWindowController.h"
#include "Design/ColorViews.h"
#include "Design/Symbols.h"
#include "Design/Theme.h"
#include "FileCore/NameKey.h"
#include "FileOps/Rules/PlainCommands.h"
#include "Support/DisplayName.h"
#include "Support/Format.h"
#include "Support/Preferences.h"
#include "Tools/Organize/MoveByRuleModel.h"
#include "Tools/Organize/SavedMoves.h"
#include "Tools/Small/PlainCommandsPage.h"
#include "platform/FileName.h"
#include "platform/FileStatus.h"
#include "platform/FileUrl.h"
#include "platform/SupportPaths.h"
#include "platform/UserFolders.h"
#include "platform/WorkPools.h"

#include <QAction>
#include <QApplication>
#include <QEvent>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QScreen>
#include <QSet>
#include <QStandardPaths>
#include <QStyledItemDelegate>
#include <QTableWidget>
#include <QThreadPool>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>

namespace kestrove {

namespace {

constexpr int panelWidth = 560;
constexpr int panelHeight = 380;
constexpr int rowHeight = 34;
constexpr int iconSide = 18;
// Of a large folder only the first 2000 visible items can be matched; the list then shows at most
// 60 entries for a query and 30 without one.
constexpr qsizetype paneItemLimit = 2000;
constexpr qsizetype shownLimit = 60;
constexpr qsizetype emptyQueryLimit = 30;
// Far above what a title earns for a query of ordinary length: ten letters equal to a whole
// one-word title score 145. A plain command thus leads the list, then a typed path, then the
// matches.
constexpr int pathScore = 10000;
constexpr int plainScore = 20000;

const QString separatorText = QStringLiteral(" \u203A ");

enum class Source : uint8_t { recent, place, bookmark };

// A folder and the list it came from, which folderEntry turns into the detail text.
struct FolderSource {
    QUrl url;
    Source source;
};

bool exists(const QByteArray& path) {
    return FileStatus::read(path, true).has_value();
}

// The folders of the list in order, each path once under its first source;
// recent folders and bookmarks only when something is there. On a worker.
QList<FolderSource> folderSources(const QList<QUrl>& recent, const QList<QUrl>& places,
                                  const QList<QUrl>& bookmarks) {
    QList<FolderSource> folders;
    QSet<QByteArray> taken;
    // The set is asked first, which spares a disk read for a path already listed. A missing folder
    // isn't entered in the set, so a later list may still add it: a place that is gone is skipped
    // among the recent folders and then listed as a place.
    const auto add = [&](const QList<QUrl>& urls, Source source, bool mustExist) {
        for (const QUrl& url : urls) {
            const QByteArray path = FileUrl::path(url);
            if (taken.contains(path) || (mustExist && !exists(path))) continue;
            taken.insert(path);
            folders.append({url, source});
        }
    };
    // The order of these calls decides the source shown: a Downloads folder visited lately is
    // listed once, as recent.
    add(recent, Source::recent, true);
    add(places, Source::place, false);
    add(bookmarks, Source::bookmark, true);
    return folders;
}

QUrl folderURL(const QByteArray& path) {
    return FileUrl::fromPath(path, true);
}

// The places in their order; a standard folder the desktop doesn't set up is left out.
QList<QUrl> places() {
    const QByteArray home = SupportPaths::home();
    const QString homeText = FileName::decode(home);
    QList<QUrl> list = {folderURL(home)};
    const auto standard = [&](QStandardPaths::StandardLocation location) {
        const QString folder = UserFolders::writableLocation(location);
        // A desktop without that folder set up names the home folder itself.
        if (!folder.isEmpty() && folder != homeText) list.append(folderURL(FileName::encode(folder)));
    };
    standard(QStandardPaths::DesktopLocation);
    standard(QStandardPaths::DocumentsLocation);
    standard(QStandardPaths::DownloadLocation);
    list.append(folderURL("/usr/share/applications"));
    standard(QStandardPaths::PicturesLocation);
    standard(QStandardPaths::MoviesLocation);
    standard(QStandardPaths::MusicLocation);
    // The per-user library, as the Go menu's Library Folder.
    list.append(folderURL(SupportPaths::dataHome()));
    list.append(folderURL("/"));
    return list;
}

// "~/Projects" for a folder inside the home folder.
QString abbreviated(const QByteArray& path) {
    const QByteArray home = SupportPaths::home();
    if (path == home) return QStringLiteral("~");
    // The slash keeps neighbours apart: with the home folder /home/me, /home/me/Music becomes
    // "~/Music" and /home/media stays whole. A home folder of "/" is left out, as the prefix would
    // be "//".
    if (!home.isEmpty() && home != "/" && path.startsWith(home + '/'))
        return QStringLiteral("~") + FileName::decode(path.mid(home.size()));
    return FileName::decode(path);
}

QIcon folderIcon() {
    return QIcon::fromTheme(QStringLiteral("folder"));
}

// Reveals the folder in the pane that is active when the entry runs.
std::function<void()> revealing(const QUrl& url) {
    return [url] { Router::reveal(url, BrowserWindowController::activeFolder()); };
}

CommandPalette::Entry folderEntry(const FolderSource& folder) {
    CommandPalette::Entry entry;
    entry.title = Format::folderTitle(folder.url);
    entry.kind = CommandPalette::Entry::Kind::folder;
    entry.icon = folderIcon();
    entry.run = revealing(folder.url);
    switch (folder.source) {
    case Source::recent: {
        // The folder above is named so that recent folders with the same title can be told apart;
        // the root has none to name.
        const QByteArray path = FileUrl::path(folder.url);
        entry.detail = path == "/" ? L("Recent") : L("Recent · %1", abbreviated(FileUrl::parentPath(path)));
        break;
    }
    case Source::place:
        entry.detail = L("Place");
        break;
    case Source::bookmark:
        entry.detail = L("Bookmark");
        break;
    }
    return entry;
}

QList<CommandPalette::Entry> paneEntries(FolderViewController* pane) {
    QList<CommandPalette::Entry> entries;
    if (!pane) return entries;
    // The pane may close while the palette is open. Its entries then stay in the list and do
    // nothing when run.
    const QPointer<FolderViewController> weak(pane);
    const VisibleItems& visible = pane->visibleItems();
    const qsizetype count = std::min(visible.size(), paneItemLimit);
    for (qsizetype i = 0; i < count; ++i) {
        const FileItem& item = visible.at(i);
        CommandPalette::Entry entry;
        entry.title = item.name;
        entry.detail = L("In this folder");
        entry.icon = Format::icon(item);
        // Copied for the lambdas, as `item` refers into the pane's own list, which can change
        // before the entry runs.
        const QUrl url = item.url();
        if (item.kind == FileItem::Kind::folder) {
            entry.kind = CommandPalette::Entry::Kind::folder;
            entry.run = [weak, url] {
                if (weak) weak->goTo(url);
            };
        } else {
            entry.kind = CommandPalette::Entry::Kind::file;
            entry.run = [weak, url] {
                if (weak) weak->select({url}, true);
            };
        }
        entries.append(entry);
    }
    return entries;
}

// The main menu's submenus whose items are not offered.
bool skipped(const QStringList& menus) {
    static const QStringList titles = {QStringLiteral("Services"), L("Recent Folders")};
    // Begins below the top-level menu, so a top-level title is never compared. A match at any
    // deeper level is enough, which also leaves out submenus nested inside these.
    for (qsizetype i = 1; i < menus.size(); ++i)
        if (titles.contains(menus[i])) return true;
    return false;
}

CommandPalette::Entry commandEntry(const CommandTable::Shown& shown, QWidget* from) {
    const CommandRegistration& command = shown.command;
    // The title is filled in by canPerform alone, so that call is needed even for a command that
    // turns out to be disabled.
    CommandPalette::Entry entry;
    // The title as its menu item would show it now: the responder may change it.
    entry.enabled = command.canPerform(from, &entry.title);
    entry.command = command.id;
    entry.kind = CommandPalette::Entry::Kind::command;
    entry.icon = Symbols::icon(QStringLiteral("command"));
    // The menus {A, B, C} read "B › C", with the shortcut after them.
    entry.detail = shown.menus.mid(1).join(separatorText); // below the top-level menu
    const QString key = CommandPalette::shortcut(command.key);
    if (!key.isEmpty()) entry.detail += QStringLiteral("   ") + key;
    // A disabled command gets nothing to run; runSelected tests `enabled` before it looks at
    // `run`.
    if (entry.enabled)
        entry.run = [command, from = QPointer<QWidget>(from)] {
            // Opening the palette took the activation away from this window, so it is brought back
            // to the front before the command acts on it.
            const QPointer<QWidget> window = CommandPalette::shared().targetWindow();
            if (window) {
                window->raise();
                window->activateWindow();
            }
            // From the widget that had the keyboard when the palette opened,
            // as long as it is there; the router checks anew whether it can act.
            command.perform(from ? from.data() : QApplication::focusWidget());
        };
    return entry;
}

// The detail column: truncated at its head.
class DetailDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;

protected:
    void initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const override {
        QStyledItemDelegate::initStyleOption(option, index);
        // Cutting at the left keeps the end readable, where a command's shortcut or the last part
        // of a folder's path stands.
        option->textElideMode = Qt::ElideLeft;
    }
};

} // namespace

CommandPalette& CommandPalette::shared() {
    static CommandPalette* palette = new CommandPalette; // kept until quit
    return *palette;
}

QString CommandPalette::shortcut(const QKeySequence& key) {
    if (key.isEmpty()) return {};
    // The first keys only, named as the menus name them (Meta, Ctrl, Alt, Shift, then the key).
    return QKeySequence(key[0]).toString(QKeySequence::NativeText);
}

QString CommandPalette::shortcut(const QAction* item) {
    return item ? shortcut(item->shortcut()) : QString();
}

// The query's characters have to occur in the text in order, though not side by side; none if one
// is missing. Each earns 2 × streak + 1, and 6 more at the start of a word. "do" against
// "downloads" gets 3 + 6 for the d, 5 for the o and 20 as a prefix, and loses 1 for the length:
// 33.
std::optional<int> CommandPalette::score(const QString& query, const QString& text) {
    // Compared as code points, so that a character outside the basic plane counts as one and isn't
    // matched by half.
    const QList<uint> q = NameKey::fold(query).toUcs4();
    const QList<uint> t = NameKey::fold(text).toUcs4();
    if (q.isEmpty()) return 0;
    int total = 0;
    int streak = 0;
    qsizetype position = 0;
    // Each character takes the first match from `position` on and never goes back for a better
    // one: "fb" in "fab fb" takes the b of "fab".
    for (const uint c : q) {
        if (position >= t.size()) return std::nullopt;
        qsizetype match = position;
        if (t[position] == c) {
            ++streak;
        } else {
            match = t.indexOf(c, position + 1);
            if (match < 0) return std::nullopt;
            // A gap starts the streak anew, so neighbours are worth more: three characters in a
            // row earn 3 + 5 + 7 = 15, three scattered ones 9.
            streak = 1;
        }
        total += 2 * streak + 1;
        if (match == 0) {
            total += 6;
        } else {
            const uint before = t[match - 1];
            if (before == u' ' || before == u'-' || before == u'_' || before == u'.') total += 6;
        }
        position = match + 1;
    }
    if (t.size() >= q.size() && std::equal(q.begin(), q.end(), t.begin())) total += 20;
    // Of titles that match equally well the shorter one wins. The result may fall below zero, as
    // for one letter inside a word of an 80-character title, 3 - 10 = -7; only the order matters.
    return total - int(t.size() / 8);
}

QList<CommandPalette::Entry> CommandPalette::rank(const QString& query, const QList<Entry>& all,
                                                  const std::optional<Entry>& path,
                                                  const std::optional<Entry>& plain) {
    QList<Entry> shown;
    // Without a query nothing is scored: the order of `all` stands, in which gather puts the
    // folders first, and commands are left out.
    if (query.isEmpty()) {
        for (const Entry& entry : all) {
            if (shown.size() >= emptyQueryLimit) break;
            if (entry.kind != Entry::Kind::command) shown.append(entry);
        }
        return shown;
    }
    // Pointers into `all`, `path` and `plain`, which stay unchanged here: sorting moves small
    // pairs, and only the entries shown are copied at the end.
    QList<std::pair<int, const Entry*>> scored;
    QList<std::pair<int, const Entry*>> disabled;
    if (path) scored.append({pathScore, &*path});
    if (plain) scored.append({plainScore, &*plain});
    for (const Entry& entry : all) {
        const std::optional<int> s = score(query, entry.title);
        if (!s) continue;
        // Settles near ties: at the same score a folder comes before a command and a command
        // before a file.
        const int bonus = entry.kind == Entry::Kind::folder ? 3 : entry.kind == Entry::Kind::command ? 1 : 0;
        // A command that can't act now comes after the ones that can.
        if (!entry.enabled) {
            disabled.append({*s + bonus, &entry});
            continue;
        }
        scored.append({*s + bonus, &entry});
    }
    // Sorted stably below, so equal scores keep the order of `all`: recent folders, places,
    // bookmarks, then what the pane and the menus gave.
    const auto byScore = [](const auto& a, const auto& b) { return a.first > b.first; };
    std::stable_sort(scored.begin(), scored.end(), byScore);
    std::stable_sort(disabled.begin(), disabled.end(), byScore);
    // Joined only after both are sorted, so the best disabled match still stands below the weakest
    // one that can run, and is the first to fall off at the limit.
    scored += disabled;
    for (qsizetype i = 0; i < scored.size() && i < shownLimit; ++i)
        shown.append(*scored[i].second);
    return shown;
}

QList<CommandPalette::Entry> CommandPalette::commands(const CommandTable& table, QWidget* from) {
    QList<Entry> entries;
    Commands& router = Commands::shared();
    for (const CommandTable::Shown& shown : table.shown()) {
        if (skipped(shown.menus)) continue;
        // The test below drops a command altogether. One that has a taker but can't act just now
        // passes it, and commandEntry lists it as disabled.
        CommandEntry item;
        item.id = shown.command.id;
        // A command of a part this build lacks, or one nobody here takes, is not offered.
        if (router.isUnavailable(item) || !router.target(item.id, from)) continue;
        entries.append(commandEntry(shown, from));
    }
    return entries;
}

// Called once, by the first show; later ones use the same widgets again.
void CommandPalette::build() {
    // Without a parent it is a window of its own, so the palette also works when no browser window
    // is open.
    auto* panel = new QWidget(nullptr, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);
    panel->setObjectName(QStringLiteral("CommandPalette"));
    panel->resize(panelWidth, panelHeight);
    panel->setAutoFillBackground(true);
    // Watched for the loss of activation, which closes the palette.
    panel->installEventFilter(this);

    auto* glass = new QLabel(panel);
    glass->setObjectName(QStringLiteral("paletteGlass"));
    glass->setFixedWidth(iconSide);
    glass->setAlignment(Qt::AlignCenter);
    glass->setPixmap(Symbols::icon(QStringLiteral("magnifyingglass")).pixmap(16, 16));

    m_field = new QLineEdit(panel);
    m_field->setObjectName(QStringLiteral("paletteField"));
    m_field->setPlaceholderText(L("Jump to a folder, file or command"));
    m_field->setFont(Theme::systemFont(17));
    m_field->setFrame(false);
    m_field->setStyleSheet(QStringLiteral("QLineEdit { background: transparent; border: none; }"));
    // The field keeps the focus the whole time, and eventFilter passes the arrow keys, Return and
    // Escape on to the list. The table therefore takes no focus.
    m_field->installEventFilter(this);
    // textEdited is sent for typing only, not for the clear() in show, which calls filter itself.
    connect(m_field, &QLineEdit::textEdited, this, [this](const QString& text) { filter(text); });

    auto* separator = new ColorView(panel);
    separator->setColor(Theme::Role::hairline);
    separator->setCornerRadius(0);
    separator->setFixedHeight(1);

    m_table = new QTableWidget(0, 2, panel);
    m_table->setObjectName(QStringLiteral("paletteTable"));
    m_table->horizontalHeader()->hide();
    m_table->verticalHeader()->hide();
    m_table->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    m_table->verticalHeader()->setDefaultSectionSize(rowHeight);
    m_table->horizontalHeader()->setSectionResizeMode(0, QHeaderView::Stretch);
    m_table->horizontalHeader()->setSectionResizeMode(1, QHeaderView::Fixed);
    // Leaves the title column at most 350 of the panel's 560 pixels.
    m_table->setColumnWidth(1, 210);
    m_table->setShowGrid(false);
    m_table->setFrameShape(QFrame::NoFrame);
    m_table->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_table->setSelectionMode(QAbstractItemView::SingleSelection);
    m_table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_table->setFocusPolicy(Qt::NoFocus);
    m_table->setIconSize(QSize(iconSide, iconSide));
    m_table->setTextElideMode(Qt::ElideMiddle);
    m_table->setWordWrap(false);
    m_table->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_table->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    m_table->viewport()->setAutoFillBackground(false);
    m_table->setItemDelegateForColumn(1, new DetailDelegate(m_table));
    connect(m_table, &QTableWidget::cellDoubleClicked, this, [this] { runSelected(); });

    auto* fieldRow = new QHBoxLayout;
    fieldRow->setContentsMargins(20, 0, 16, 0);
    fieldRow->setSpacing(10);
    fieldRow->addWidget(glass);
    fieldRow->addWidget(m_field, 1);
    auto* stack = new QVBoxLayout(panel);
    stack->setContentsMargins(0, 18, 0, 6);
    stack->setSpacing(0);
    stack->addLayout(fieldRow);
    stack->addSpacing(12);
    stack->addWidget(separator);
    stack->addSpacing(4);
    stack->addWidget(m_table, 1);
    m_panel = panel;
}

void CommandPalette::show(QWidget* from) {
    m_targetWindow = from ? from->window() : nullptr;
    if (!m_panel) build();
    // Forgotten at each opening, so a path typed again is looked up anew: it may have come or gone
    // since.
    m_checkedPath.clear();
    gather();
    m_field->clear();
    // Shows what is there so far. With an empty query that is the active pane's items; the folders
    // join them when the worker answers.
    filter(QString());
    if (m_targetWindow) {
        const QRect frame = m_targetWindow->frameGeometry();
        // Centred over the window, 90 pixels below its top edge. A window 1000 wide at x = 200 has
        // its centre at 699, which puts the panel at 699 - 280 = 419.
        m_panel->move(frame.center().x() - panelWidth / 2, frame.top() + 90);
    } else if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        const QRect area = screen->availableGeometry();
        m_panel->move(area.center() - QPoint(panelWidth / 2, panelHeight / 2));
    }
    m_panel->show();
    m_panel->raise();
    m_panel->activateWindow();
    m_field->setFocus();
}

void CommandPalette::hide() {
    if (m_panel) m_panel->hide();
}

bool CommandPalette::isVisible() const {
    return m_panel && m_panel->isVisible();
}

QList<CommandPalette::Entry> CommandPalette::savedMoves() {
    // The items of the Tools menu's "Saved Moves" submenu: each opens Move by Rule with its command.
    QList<Entry> entries;
    for (const MoveCommand& saved : SavedMoves::all()) {
        Entry entry;
        entry.title = saved.name;
        entry.detail = L("Saved Moves");
        entry.kind = Entry::Kind::command;
        entry.icon = Symbols::icon(QStringLiteral("command"));
        entry.run = [saved] { MoveByRule::show(saved); };
        entries.append(entry);
    }
    return entries;
}

void CommandPalette::gather() {
    // A second show raises the number before the first one's worker has answered; that answer no
    // longer fits and can't put its folders into the newer list.
    const quint64 generation = ++m_generation;
    // The commands as the target window's focus validates them, before the panel takes the focus.
    QWidget* focus = m_targetWindow ? m_targetWindow->focusWidget() : QApplication::focusWidget();
    m_all = paneEntries(BrowserWindowController::activeFolder());
    m_all += commands(Commands::shared().commands(), focus);
    m_all += savedMoves();

    // Recent folders and bookmarks are listed only when they are there: asked off the main thread.
    const QList<QUrl> recent = RecentFolders::shared().urls;
    // The three lists are gathered here and copied into the work, so the worker reads the disk but
    // none of the application's shared lists.
    const QList<QUrl> placeList = places();
    const QList<QUrl> bookmarks = Bookmarks::all();
    WorkPools::run(
        WorkPools::forUrls(recent), this,
        [recent, placeList, bookmarks] { return folderSources(recent, placeList, bookmarks); },
        [this, generation](const QList<FolderSource>& folders) {
            if (m_generation != generation) return;
            QList<Entry> entries;
            for (const FolderSource& folder : folders)
                entries.append(folderEntry(folder));
            // In front of all else, which decides both what an empty query shows and which entry
            // wins at equal scores.
            m_all = entries + m_all;
            // Ranked by what was typed in the meantime. This also moves the selection back to the
            // first row.
            filter(m_field->text());
            Q_EMIT entriesChanged();
        });
}

// Looks the path up on a worker, so that a slow volume doesn't hold up typing. The answer is kept
// in the three m_checkedPath fields, and filter, called again, finds it there and can offer the
// entry.
void CommandPalette::checkPath(const QString& expanded) {
    const quint64 generation = ++m_pathGeneration;
    const QByteArray path = FileName::encode(expanded);
    WorkPools::run(
        WorkPools::forPath(path), this, [path] { return FileStatus::read(path, true); },
        [this, generation, expanded](const std::optional<FileStatus>& status) {
            // Each new path typed starts a check of its own, and only the latest may store its
            // answer, in whatever order the workers finish.
            if (m_pathGeneration != generation) return;
            // Stored for a missing path as well. Otherwise the filter call below would find an
            // unknown path again and start the same check without end.
            m_checkedPath = expanded;
            m_checkedPathExists = status.has_value();
            m_checkedPathIsFolder = status && status->isDirectory();
            filter(m_field->text());
            Q_EMIT entriesChanged();
        });
}

void CommandPalette::filter(const QString& query) {
    std::optional<Entry> path;
    if (query.startsWith(u'/') || query.startsWith(u'~')) {
        const QString expanded = Router::expandTilde(query, FileName::decode(SupportPaths::home()));
        // Only a whole path is looked up ("~name" is no path of ours).
        if (expanded.startsWith(u'/')) {
            // A path seen for the first time only starts the check and adds no entry. One known to
            // be missing adds none either, but isn't asked about again.
            if (expanded != m_checkedPath) {
                checkPath(expanded);
            } else if (m_checkedPathExists) {
                Entry entry;
                entry.title = L("Go to %1", query);
                entry.detail = L("Path");
                entry.kind = Entry::Kind::folder;
                entry.icon = Symbols::icon(QStringLiteral("arrow.right.circle"));
                // Whether it is a folder comes from the stored check, since this runs on the main
                // thread for every change of the text.
                entry.run = revealing(FileUrl::fromPath(FileName::encode(expanded), m_checkedPathIsFolder));
                path = entry;
            }
        }
    }
    std::optional<Entry> plain;
    if (!query.isEmpty()) {
        if (const std::optional<PlainCommand> command = plainCommand(query, QDateTime::currentDateTime())) {
            Entry entry;
            // plainCommand describes the command with a count of 0, as no files have been counted
            // yet, so that part of the sentence is taken out. The copy is needed because remove
            // changes the string in place.
            entry.title = QString(command->sentence).remove(QStringLiteral(" 0 files"));
            entry.detail = L("Preview first");
            entry.kind = Entry::Kind::command;
            entry.icon = Symbols::icon(QStringLiteral("wand.and.stars"));
            entry.run = command->preview;
            plain = entry;
        }
    }
    // Both extra entries are handed over apart from m_all, so they vanish with the next change of
    // the text and never have to be taken out of it.
    m_shown = rank(query, m_all, path, plain);
    reload();
}

// The class has a PlainCommand of its own, a sentence and what to run, so the one that parses is
// named with its namespace. None when the text isn't such a command.
std::optional<CommandPalette::PlainCommand> CommandPalette::plainCommand(const QString& text, const QDateTime& now) {
    const std::optional<kestrove::PlainCommand> command = kestrove::PlainCommand::parse(text, Date::fromDateTime(now));
    if (!command) return std::nullopt;
    return PlainCommand{command->describe(0), [c = *command] { PlainCommands::preview(c); }};
}

void CommandPalette::reload() {
    m_table->clearContents();
    m_table->setRowCount(int(m_shown.size()));
    QFont titleFont = Theme::systemFont(13.5, QFont::Medium);
    QFont detailFont = Theme::systemFont(11.5);
    for (int row = 0; row < m_shown.size(); ++row) {
        const Entry& entry = m_shown[row];
        // A folder's or file's name (and the folder it is in) shows its
        // control and direction characters as marks; the entry keeps the
        // name as it is, to be matched.
        auto* title = new QTableWidgetItem(entry.icon, DisplayName::visible(entry.title));
        title->setFont(titleFont);
        m_table->setItem(row, 0, title);
        auto* detail = new QTableWidgetItem(DisplayName::visible(entry.detail));
        detail->setFont(detailFont);
        detail->setForeground(Theme::secondaryText());
        detail->setTextAlignment(Qt::AlignRight | Qt::AlignVCenter);
        m_table->setItem(row, 1, detail);
        if (!entry.enabled)
            for (QTableWidgetItem* cell : {title, detail})
                cell->setFlags(cell->flags() & ~Qt::ItemIsEnabled);
    }
    m_table->clearSelection();
    // The first row is selected after every change, so Return takes the best match without an
    // arrow key. A row chosen by hand isn't kept.
    if (!m_shown.isEmpty()) {
        m_table->selectRow(0);
        m_table->scrollToTop();
    }
}

void CommandPalette::move(int delta) {
    // Needed by the clamp below, whose upper end would be -1 for an empty list and so lie under
    // its lower one.
    if (m_shown.isEmpty()) return;
    const QModelIndexList selected = m_table->selectionModel()->selectedRows();
    // Nothing selected counts as the row above the first, so Down goes to row 0. At the ends the
    // selection stays: with five rows, Down on row 4 gives 5, held at 4.
    const int current = selected.isEmpty() ? -1 : selected.first().row();
    const int row = std::clamp(current + delta, 0, int(m_shown.size()) - 1);
    m_table->selectRow(row);
    m_table->scrollToItem(m_table->item(row, 0));
}

void CommandPalette::runSelected() {
    const QModelIndexList selected = m_table ? m_table->selectionModel()->selectedRows() : QModelIndexList();
    if (selected.isEmpty() || selected.first().row() >= m_shown.size()) return;
    const Entry& entry = m_shown[selected.first().row()];
    // The palette stays open here, so another entry can be chosen.
    if (!entry.enabled) {
        QApplication::beep();
        return;
    }
    // A copy, because `entry` refers into m_shown, which the next filter replaces while the run is
    // still queued.
    const std::function<void()> run = entry.run;
    hide();
    // Run from the event loop, once the key press or double click that led here is finished and
    // the palette is hidden. A dialog the entry opens thus doesn't run inside the event filter.
    QTimer::singleShot(0, qApp, [run] {
        if (run) run();
    });
}

// The keys arrive here before the field gets them. True keeps them from it; every other key goes
// on to the field and edits the text.
bool CommandPalette::eventFilter(QObject* watched, QEvent* event) {
    if (watched == m_field && event->type() == QEvent::KeyPress) {
        switch (static_cast<QKeyEvent*>(event)->key()) {
        case Qt::Key_Down:
            move(1);
            return true;
        case Qt::Key_Up:
            move(-1);
            return true;
        case Qt::Key_Return:
        case Qt::Key_Enter:
            runSelected();
            return true;
        case Qt::Key_Escape:
            hide();
            return true;
        default:
            break;
        }
    } else if (watched == m_panel && event->type() == QEvent::WindowDeactivate) {
        // A click in another window ends the palette this way. The event may also follow
        // runSelected's own hide, and hiding a hidden panel changes nothing.
        hide();
    }
    return QObject::eventFilter(watched, event);
}

} // namespace kestrove
