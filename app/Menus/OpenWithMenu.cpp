/*
 * Builds the "Open With" submenu and the application chooser, and launches what is picked. The
 * submenu is returned at once with its "Other…" entry; the applications are read off the main
 * thread and inserted later. A picked entry goes straight to open(), while "Other…" goes through
 * chooseOther(), which may change the default application before it calls open(). A given Apps
 * object replaces both the built-in chooser and the launch, and must outlive the menu and work
 * still under way.
 */
#include "Menus/OpenWithMenu.h"

#include "Design/InspectorParts.h"
#include "Support/Preferences.h"
#include "platform/WorkPools.h"

#include <QAction>
#include <QCheckBox>
#include <QCoreApplication>
#include <QDialog>
#include <QDialogButtonBox>
#include <QIcon>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QPointer>
#include <QPushButton>
#include <QSet>
#include <QThreadPool>
#include <QVBoxLayout>
#include <algorithm>
#include <limits>

namespace kestrove {

namespace {

QString withoutAppSuffix(QString name) {
    return name.remove(QStringLiteral(".app"));
}

// Names that differ only in case or in ".app" compare equal, so the stable sorts below leave them
// in the order they came.
bool byName(const OpenWith::Application& a, const OpenWith::Application& b) {
    return withoutAppSuffix(a.name).compare(withoutAppSuffix(b.name), Qt::CaseInsensitive) < 0;
}

// A leading slash marks an image file; other values are looked up in the icon theme. An empty
// value gives a null icon, so the entry shows its title alone.
QIcon iconOf(const OpenWith::Application& app) {
    if (app.icon.isEmpty()) return {};
    return app.icon.startsWith(QLatin1Char('/')) ? QIcon(app.icon) : QIcon::fromTheme(app.icon);
}

} // namespace

namespace FolderApps {

// The list is built on the first call, once even if two workers ask together, and the reference
// stays valid until exit.
const QStringList& knownIDs() {
    // Editors and development environments, terminals, Git clients, then
    // the desktop's own file managers.
    static const QStringList ids = {
        QStringLiteral("code.desktop"),
        QStringLiteral("code-insiders.desktop"),
        QStringLiteral("cursor.desktop"),
        QStringLiteral("dev.zed.Zed.desktop"),
        QStringLiteral("sublime_text.desktop"),
        QStringLiteral("jetbrains-idea.desktop"),
        QStringLiteral("jetbrains-idea-ce.desktop"),
        QStringLiteral("jetbrains-pycharm.desktop"),
        QStringLiteral("jetbrains-webstorm.desktop"),
        QStringLiteral("android-studio.desktop"),
        QStringLiteral("org.gnome.Terminal.desktop"),
        QStringLiteral("org.gnome.Console.desktop"),
        QStringLiteral("org.kde.konsole.desktop"),
        QStringLiteral("xfce4-terminal.desktop"),
        QStringLiteral("dev.warp.Warp.desktop"),
        QStringLiteral("com.mitchellh.ghostty.desktop"),
        QStringLiteral("kitty.desktop"),
        QStringLiteral("Alacritty.desktop"),
        QStringLiteral("hyper.desktop"),
        QStringLiteral("github-desktop.desktop"),
        QStringLiteral("sublime_merge.desktop"),
        QStringLiteral("org.gnome.Nautilus.desktop"),
        QStringLiteral("org.kde.dolphin.desktop"),
    };
    return ids;
}

QString ownID() {
    return QStringLiteral("app.kestrove.Kestrove.desktop");
}

// Merges the two lists by id and sorts by name. Declared entries are walked first, so an id in
// both keeps its declared copy: declared Files and Code with known Code and Kitty give Code,
// Files, Kitty.
QList<OpenWith::Application> select(const QList<OpenWith::Application>& declared,
                                    const QList<OpenWith::Application>& known, const QString& own) {
    QList<OpenWith::Application> kept;
    QSet<QString> seen;
    for (const QList<OpenWith::Application>* list : {&declared, &known})
        for (OpenWith::Application app : *list) {
            // Leaves out the application's own entry and ids with this prefix, so they are not
            // offered for folders.
            if (app.id == own || app.id.startsWith(QLatin1String("app.brindle."))) continue;
            if (seen.contains(app.id)) continue;
            seen.insert(app.id);
            // Folder entries have no default set apart, so the mark is cleared on the copy.
            app.isDefault = false;
            kept.append(app);
        }
    std::stable_sort(kept.begin(), kept.end(), byName);
    return kept;
}

QList<OpenWith::Application> apps() {
    const QList<OpenWith::Application> declared =
        OpenWith::applications(QStringLiteral("inode/directory"), std::numeric_limits<int>::max());
    QList<OpenWith::Application> known;
    // An id for which no application is found is skipped, so the fixed list may name applications
    // that are not installed.
    for (const QString& id : knownIDs())
        if (const std::optional<OpenWith::Application> app = OpenWith::application(id)) known.append(*app);
    return select(declared, known, ownID());
}

} // namespace FolderApps

namespace OpenWithMenu {

// Puts the first default in front and sorts the others by name. `max` limits the others alone, so
// the result can hold max + 1 entries: B, A (default), C with max 1 gives A, B.
QList<OpenWith::Application> arrange(const QList<OpenWith::Application>& apps, int max) {
    QList<OpenWith::Application> result;
    QString defaultId;
    for (const OpenWith::Application& app : apps)
        if (app.isDefault) {
            result.append(app);
            defaultId = app.id;
            break;
        }
    QList<OpenWith::Application> others;
    // A second entry with the default's id is dropped even when it is not marked as default, so
    // the application does not appear twice.
    for (const OpenWith::Application& app : apps)
        if (!app.isDefault && (defaultId.isEmpty() || app.id != defaultId)) others.append(app);
    std::stable_sort(others.begin(), others.end(), byName);
    if (others.size() > max) others.resize(max);
    return result + others;
}

// `documents` decides how the list is filled; `askAlways` is passed to chooseOther() as its
// `documents`, and so decides the chooser's wording and whether it has the "Always Open With" box.
QMenu* make(const QList<QUrl>& urls, bool documents, bool askAlways, QWidget* parent,
            std::function<void()> done, OpenWithAction::Apps* apps) {
    auto* menu = new QMenu(L("Open With"), parent);
    menu->setObjectName(QStringLiteral("openWithMenu"));
    // The action before which the applications are inserted later: the separator for documents,
    // "Other…" itself for folders. A folder menu gets its separator only once there are
    // applications to set apart.
    QAction* tail = nullptr;
    if (documents) tail = menu->addSeparator();
    QAction* other = menu->addAction(L("Other…"));
    other->setObjectName(QStringLiteral("openWithOther"));
    if (!tail) tail = other;
    QObject::connect(other, &QAction::triggered, menu, [urls, askAlways, menu, apps] {
        OpenWithAction::chooseOther(urls, askAlways, menu->window(), apps);
    });
    // Without URLs nothing is read: the menu keeps just "Other…", `done` is not called and
    // "kestroveFilled" is not set.
    if (urls.isEmpty()) return menu;

    // The first URL alone decides which applications are offered, yet a chosen entry opens all the
    // URLs.
    const QUrl first = urls.first();
    QPointer<QAction> before(tail);
    InspectorParts::runOffMain<QList<OpenWith::Application>>(
        menu,
        [first, documents] {
            // This part runs off the main thread, so it uses copied values and no widget. An
            // unknown content type gives an empty list, which leaves "Other…" as the one choice.
            if (!documents) return FolderApps::apps();
            const std::optional<QString> type = OpenWith::contentType(first);
            if (!type) return QList<OpenWith::Application>();
            return arrange(OpenWith::applications(*type, std::numeric_limits<int>::max()));
        },
        [menu, before, urls, documents, done, opener = apps](QList<OpenWith::Application> apps) {
            // The menu's actions may have been deleted while the list was being read; the QPointer
            // is then null and there is nowhere to insert.
            if (!before) return;
            // A null pointer in this list stands for a separator. Inserting each in turn before
            // the same action keeps the order: default, separator, others, then the tail.
            QList<QAction*> entries;
            for (const OpenWith::Application& app : apps) {
                const QString title =
                    documents ? (app.isDefault ? app.name + QStringLiteral(" (default)") : app.name)
                              : withoutAppSuffix(app.name);
                // A literal "&" in a name is doubled (a single one marks a mnemonic).
                auto* entry = new QAction(
                    iconOf(app), QString(title).replace(QLatin1Char('&'), QStringLiteral("&&")), menu);
                entry->setData(app.id);
                entry->setProperty("kestroveAppId", app.id);
                const QString id = app.id;
                QObject::connect(entry, &QAction::triggered, menu,
                                 [id, urls, opener] { OpenWithAction::open(id, urls, opener); });
                entries.append(entry);
                // The default is set apart from the others.
                if (documents && app.isDefault) entries.append(nullptr);
            }
            if (!documents && !entries.isEmpty()) entries.append(nullptr);
            for (QAction* entry : entries) {
                if (entry)
                    menu->insertAction(before, entry);
                else
                    menu->insertSeparator(before);
            }
            // Set after the last insertion, so code that sees the property, `done` included, finds
            // the full menu.
            menu->setProperty("kestroveFilled", true);
            if (done) done();
        },
        WorkPools::forUrl(first));
    return menu;
}

} // namespace OpenWithMenu

namespace OpenWithAction {

void open(const QString& appId, const QList<QUrl>& urls, Apps* apps) {
    if (appId.isEmpty() || urls.isEmpty()) return;
    // A given Apps takes over the launch completely; no startup id is made and no worker is used
    // here.
    if (apps) {
        apps->open(appId, urls);
        return;
    }
    // Made on the calling thread and handed to the worker with the launch.
    const QByteArray startupId = OpenWith::newStartupId();
    WorkPools::system()->start(
        [appId, urls, startupId] { OpenWith::launch(appId, urls, nullptr, startupId); });
}

QString chooserMessage(bool documents) {
    return documents ? QStringLiteral("Choose an application to open the document.")
                     : QStringLiteral("Choose an application to open the folder.");
}

// The chooser: every application the desktop shows, read on a worker, with
// a field that narrows the list as one types, as the desktop's own choosers
// do. The keys stay in the field: Up and Down move through the rows shown,
// Return opens the current one.
std::optional<Choice> runChooser(bool documents, QWidget* parent) {
    // The dialog lives on the stack and owns its widgets, so the choice has to be copied out
    // before returning.
    QDialog dialog(parent);
    dialog.setObjectName(QStringLiteral("openWithChooser"));
    dialog.setWindowTitle(L("Open With"));
    auto* layout = new QVBoxLayout(&dialog);
    layout->addWidget(new QLabel(chooserMessage(documents)));
    auto* filter = new QLineEdit;
    filter->setObjectName(QStringLiteral("openWithFilter"));
    filter->setPlaceholderText(L("Search applications"));
    filter->setClearButtonEnabled(true);
    layout->addWidget(filter);
    auto* list = new QListWidget;
    list->setObjectName(QStringLiteral("openWithApplications"));
    list->setIconSize(QSize(16, 16));
    layout->addWidget(list);
    QCheckBox* always = nullptr;
    if (documents) {
        always = new QCheckBox(L("Always Open With"));
        layout->addWidget(always);
    }
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
    QPushButton* ok = buttons->button(QDialogButtonBox::Ok);
    ok->setText(QStringLiteral("Open"));
    // Disabled until a shown row is current, as the list starts empty.
    ok->setEnabled(false);
    layout->addWidget(buttons);
    QObject::connect(buttons, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
    QObject::connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
    // Only a row that is shown can be opened.
    const auto current = [list]() -> QListWidgetItem* {
        QListWidgetItem* row = list->currentItem();
        return row && !row->isHidden() ? row : nullptr;
    };
    // Run on a change of row and also after filtering, because hiding the current row does not by
    // itself change which row is current.
    const auto refreshOk = [ok, current] { ok->setEnabled(current() != nullptr); };
    QObject::connect(list, &QListWidget::currentRowChanged, ok, refreshOk);
    QObject::connect(list, &QListWidget::itemActivated, &dialog, &QDialog::accept);
    const auto applyFilter = [list, filter, refreshOk] {
        const QString text = filter->text().trimmed();
        QListWidgetItem* first = nullptr;
        for (int i = 0; i < list->count(); ++i) {
            QListWidgetItem* row = list->item(i);
            // The name, or the last part of the entry's id ("TextEditor" of
            // "org.gnome.TextEditor.desktop"): a reverse domain would match
            // almost anything.
            QString id = row->data(Qt::UserRole).toString();
            if (id.endsWith(QStringLiteral(".desktop"))) id.chop(8);
            // An id without dots, such as "kitty" once its ending is cut, is kept whole.
            id = id.section(u'.', -1);
            const bool shown = text.isEmpty() || row->text().contains(text, Qt::CaseInsensitive) ||
                               id.contains(text, Qt::CaseInsensitive);
            row->setHidden(!shown);
            if (shown && !first) first = row;
        }
        // The best match is ready for Return; a choice still shown stays.
        QListWidgetItem* chosen = list->currentItem();
        // With an empty field no row is chosen for the user. When nothing matches, `first` is
        // null, which clears the current row and leaves the button disabled.
        if (!text.isEmpty() && (!chosen || chosen->isHidden())) list->setCurrentItem(first);
        refreshOk();
    };
    QObject::connect(filter, &QLineEdit::textChanged, list, applyFilter);
    // Up and Down in the field step through the rows shown.
    struct Keys : QObject {
        QListWidget* rows;
        QDialog* dialog;
        // Owned by the dialog, so the filter object goes away together with the field it watches.
        Keys(QListWidget* list, QDialog* owner) : QObject(owner), rows(list), dialog(owner) {}
        bool eventFilter(QObject* watched, QEvent* event) override {
            if (event->type() != QEvent::KeyPress) return QObject::eventFilter(watched, event);
            const int key = static_cast<QKeyEvent*>(event)->key();
            if (key != Qt::Key_Up && key != Qt::Key_Down) return QObject::eventFilter(watched, event);
            const int step = key == Qt::Key_Down ? 1 : -1;
            // Steps over hidden rows: with row 1 hidden, Down from row 0 lands on row 2. At either
            // end the loop finds nothing and the current row stays.
            for (int row = rows->currentRow() + step; row >= 0 && row < rows->count(); row += step)
                if (!rows->item(row)->isHidden()) {
                    rows->setCurrentRow(row);
                    break;
                }
            // With no current row (-1), Down has already started at row 0, but Up starts at -2 and
            // its loop never runs. This picks the first shown row for it.
            if (rows->currentRow() < 0)
                for (int row = 0; row < rows->count(); ++row)
                    if (!rows->item(row)->isHidden()) {
                        rows->setCurrentRow(row);
                        break;
                    }
            // Consumes the key even when no row changed, so the field does not act on it as well.
            return true;
        }
    };
    filter->installEventFilter(new Keys(list, &dialog));
    InspectorParts::runOffMain<QList<OpenWith::Application>>(
        list, [] { return OpenWith::allApplications(); },
        [list, applyFilter](QList<OpenWith::Application> apps) {
            for (const OpenWith::Application& app : apps) {
                auto* row = new QListWidgetItem(iconOf(app), app.name, list);
                row->setData(Qt::UserRole, app.id);
            }
            // What was typed before the list came applies to it.
            applyFilter();
        },
        WorkPools::system());
    dialog.resize(360, 420);
    filter->setFocus();
    // exec() runs its own event loop, in which typing, filtering and the arrival of the list are
    // handled. The row is checked again because accepting the dialog does not by itself prove that
    // a shown row is current.
    if (dialog.exec() != QDialog::Accepted || !current()) return std::nullopt;
    // Folders have no checkbox, so `always` is null and the answer is false.
    return Choice{current()->data(Qt::UserRole).toString(), always && always->isChecked()};
}

void chooseOther(const QList<QUrl>& urls, bool documents, QWidget* parent, Apps* apps) {
    if (urls.isEmpty()) return;
    const std::optional<Choice> choice = apps ? apps->choose(documents, parent) : runChooser(documents, parent);
    // A cancelled chooser and an empty id both end here, with no default changed and nothing
    // opened.
    if (!choice || choice->appId.isEmpty()) return;
    if (documents && choice->always) {
        // The type is read from the file, then the default changed, off the
        // main thread; the files open once that is done.
        const QString id = choice->appId;
        const QUrl first = urls.first();
        // The application object is the context, not the menu, which may be gone before the work
        // ends. setDefault is skipped when the type is unknown. The result is ignored when it
        // arrives: the files open with the chosen application whether or not the default could be
        // changed.
        InspectorParts::runOffMain<bool>(
            QCoreApplication::instance(),
            [id, first] {
                const std::optional<QString> type = OpenWith::contentType(first);
                return type && OpenWith::setDefault(id, *type);
            },
            [id, urls, apps](bool) { open(id, urls, apps); }, WorkPools::forUrl(first));
        // The callback above opens the files; going on would open them twice.
        return;
    }
    open(choice->appId, urls, apps);
}

} // namespace OpenWithAction

} // namespace kestrove
