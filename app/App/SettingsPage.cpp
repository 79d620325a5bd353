/*
 * Builds the settings page and stores a preference as soon as its control is changed; there is no
 * step to apply or cancel. SettingsPage::show gives the host a maker for SettingsPageView, which
 * sets a header and a scroll area round a SettingsView, and that in turn builds the tabs. Controls
 * take their values from the stored defaults once, while they are built, and are connected so that
 * this first filling writes nothing back. Changes that must be noticed at once go on as a
 * preferencesChanged notification, a rebuilt menu bar or a command from the services. Login entry,
 * desktop roles and Scripts folder are handled on worker pools, with the results brought back to
 * the widgets afterwards. The services should be filled in before a page is built, because some
 * buttons are enabled or disabled by them only then.
 */
#include "App/SettingsPage.h"
#include "App/OpenSavePanel.h"

#include "App/CommandRouter.h"
#include "App/DesktopIntegration.h"
#include "Browser/Window/BrowserWindowController.h"
#include "Design/HeaderControls.h"
#include "Design/PageParts.h"
#include "Design/Symbols.h"
#include "Operations/OperationCenter.h"
#include "Support/Desk.h"
#include "Support/DisplayName.h"
#include "Support/Format.h"
#include "Support/KeyboardProfile.h"
#include "Support/Preferences.h"
#include "platform/FileName.h"
#include "platform/FileUrl.h"
#include "platform/NotificationCenter.h"
#include "platform/SupportPaths.h"
#include "platform/UserDefaults.h"
#include "platform/WorkPools.h"

#include <QApplication>
#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QJsonArray>
#include <QLabel>
#include <QMainWindow>
#include <QMenuBar>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>
#include <QResizeEvent>
#include <QScrollArea>
#include <QSlider>
#include <QStandardPaths>
#include <QTabWidget>
#include <QThreadPool>
#include <QToolButton>
#include <QVBoxLayout>

namespace kestrove {

namespace {

UserDefaults& defaults() {
    return UserDefaults::standard();
}

// A check box bound to a stored Boolean; `changed` runs after each switch.
QCheckBox* toggle(const QString& label, const QString& key, bool fallback,
                  std::function<void()> changed = {}) {
    auto* box = new QCheckBox(label);
    box->setObjectName(key);
    // Set before the connection is made, so showing the value does not store it. With nothing
    // stored and a fallback of true, the box shows as checked and the key stays unset until the
    // first switch.
    box->setChecked(defaults().boolValue(key, fallback));
    QObject::connect(box, &QCheckBox::toggled, box, [key, changed = std::move(changed)](bool on) {
        // Stored first: what `changed` sets off may read the key and has to find the new value.
        defaults().setValue(key, on);
        if (changed) changed();
    });
    return box;
}

// Handed to `toggle` for folder order, hidden files and filename extensions, and so posted after
// the new value is stored.
void postPreferencesChanged() {
    NotificationCenter::shared().post(Preferences::preferencesChanged);
}

// A wrapped caption. The form sizes a row by its label's size hint rather
// than by the height it needs in the width it has, so the hint is that
// height once the caption has a width (else a wide form leaves a gap of the
// lines it would take in a narrow one).
class Caption : public QLabel {
public:
    explicit Caption(const QString& text) : QLabel(text) { setWordWrap(true); }
    // Only the height follows the given width; the width stays the label's own wish. A caption
    // with a hint of 300 by 60 that is 600 wide and needs 30 there answers 300 by 30.
    QSize sizeHint() const override {
        const QSize hint = QLabel::sizeHint();
        return width() > 0 ? QSize(hint.width(), heightForWidth(width())) : hint;
    }

protected:
    void resizeEvent(QResizeEvent* event) override {
        QLabel::resizeEvent(event);
        // Asks the layout to read the hint again, but only after a change of width that left the
        // height wrong. The new layout pass usually changes the height alone, and answering that
        // too could keep the two going round.
        if (event->size().width() != event->oldSize().width() &&
            heightForWidth(event->size().width()) != event->size().height())
            updateGeometry();
    }
};

QLabel* caption(const QString& text) {
    auto* label = new Caption(text);
    // A palette role and not a fixed colour, so the caption follows a change of palette.
    label->setForegroundRole(QPalette::PlaceholderText);
    QFont font = label->font();
    font.setPointSizeF(font.pointSizeF() * 0.9);
    label->setFont(font);
    return label;
}

// Each window's menu bar is built anew with the profile's keys.
void applyKeyboardProfile() {
    // The profile must already be set by KeyboardProfiles::setCurrent when this runs, or the new
    // menu bars would carry the old keys.
    for (BrowserWindowController* c : BrowserWindowController::all())
        CommandRouter::shared().replaceMenuBar(c->window());
}

// The switch has no default case, so a compiler that checks enum switches can point here when a
// profile is added. The empty text after it is for a value outside the enum.
QString profileLabel(KeyboardProfile profile) {
    switch (profile) {
    case KeyboardProfile::desktop:
        return L("Linux desktop (standard)");
    case KeyboardProfile::finder:
        return L("Mac-style");
    case KeyboardProfile::explorer:
        return L("Windows Explorer");
    case KeyboardProfile::commander:
        return L("Commander");
    }
    return {};
}

// The folder a setting stands for: its name as the program shows folders
// ("Home" for the home folder), the full path as help.
void showFolder(ElidedLabel* label, const QUrl& folder) {
    label->setText(DisplayName::visible(Format::folderTitle(folder)));
    label->setToolTip(DisplayName::tip(DisplayName::visible(FileUrl::displayPath(folder))));
}

} // namespace

namespace SettingsPage {

// One shared set, made on first use and handed out by reference so that it can be filled in from
// outside. The host and the commands may be null, and the code here tests each before using it.
PageServices& services() {
    static PageServices s;
    return s;
}

void show(FolderViewController* pane) {
    if (!services().host) {
        QApplication::beep();
        return;
    }
    // The host gets a maker instead of a finished view, so it decides when the page is built. The
    // view is made without a parent, and whoever calls the maker has to own it.
    services().host->showToolPage(pane, [] { return new SettingsPageView; });
}

// Pairs of the name shown and the program stored under TerminalApp. `installed` can replace the
// test for a program; an empty function means a search of the executable path.
QList<QPair<QString, QString>> terminals(const std::function<bool(const QString&)>& installed) {
    static const QList<QPair<QString, QString>> table = {
        {QStringLiteral("Terminal"), QStringLiteral("x-terminal-emulator")},
        {QStringLiteral("Ghostty"), QStringLiteral("ghostty")},
        {QStringLiteral("Warp"), QStringLiteral("warp-terminal")},
        {QStringLiteral("Alacritty"), QStringLiteral("alacritty")},
        {QStringLiteral("WezTerm"), QStringLiteral("wezterm")},
        {QStringLiteral("kitty"), QStringLiteral("kitty")},
    };
    const auto isInstalled = installed ? installed : [](const QString& program) {
        return !QStandardPaths::findExecutable(program).isEmpty();
    };
    QList<QPair<QString, QString>> offered;
    // The first entry is offered without a test, so the list is never empty. With only kitty
    // installed the result is Terminal and kitty, in the table's order.
    for (qsizetype i = 0; i < table.size(); ++i)
        if (i == 0 || isInstalled(table[i].second)) offered.append(table[i]);
    return offered;
}

// Takes the stored text, not the enum: an empty or unknown one gets the desktop explanation, just
// as the keyboard box falls back to the desktop profile. The sentences are written out by hand and
// not taken from the key tables, so they need editing when a profile's keys change.
QString keyboardExplanation(const QString& stored) {
    if (stored == u"explorer")
        return L("Return opens, F2 renames, F5 refreshes, Backspace goes back, Delete moves to the Trash, "
                 "Alt+\u2190/Alt+\u2192 back and forward, Alt+\u2191 up, Alt+Return Get Info.");
    if (stored == u"commander")
        return L("Return opens, F3 views, F4 opens, F5 copies, F6 moves, Shift+F6 renames, F7 new folder, "
                 "F8 trashes, Tab switches panes, Backspace goes up, Meta+R refreshes.");
    if (stored == u"finder")
        return L(
            "Return renames, Ctrl+O opens, Ctrl+Backspace moves to the Trash, F5/F6 copy and move to the "
            "other pane.");
    return L(
        "Return opens, F2 renames, Delete moves to the Trash, Shift+Delete deletes, Alt+\u2190/Alt+\u2192 "
        "back and forward, Alt+\u2191 or Backspace up, Ctrl+L location, Ctrl+H hidden files, F3 split, "
        "F4 terminal.");
}

// Each text is both the label of a check box and the name stored in HiddenContextItems. An item
// whose text changes no longer matches its stored name, and its box comes back checked.
const QStringList& contextMenuItems() {
    static const QStringList items = {
        L("Open With"),
        L("Open in New Tab"),
        L("Get Info"),
        L("Compress"),
        L("Convert"),
        L("Shrink"),
        L("Duplicate"),
        L("Make Symbolic Link"),
        L("Quick Look"),
        L("Copy Path"),
        L("Checksums…"),
        L("Tags"),
        L("Reorganise"),
        L("Lock"),
        L("Open in Terminal"),
        L("Show in Enclosing Folder"),
        L("Add to Shelf"),
        L("Scripts"),
        L("Download Now"),
        L("Remove Download"),
        L("Get Link"),
    };
    return items;
}

} // namespace SettingsPage

SettingsView::SettingsView(QWidget* parent) : QWidget(parent) {
    auto* tabs = new QTabWidget(this);
    tabs->setObjectName(QStringLiteral("settingsTabs"));
    tabs->addTab(makeGeneral(), Symbols::icon(QStringLiteral("gearshape")), L("General"));
    tabs->addTab(makeAdvanced(), Symbols::icon(QStringLiteral("slider.horizontal.3")), L("Advanced"));
    // Without a host the tab is still added, with a note in it, so the number and order of the
    // tabs stay the same.
    SettingsPage::Host* const host = SettingsPage::services().host;
    QWidget* appearance = host ? host->makeThemeSettings() : new QLabel(L("Themes aren't available."));
    tabs->addTab(appearance, Symbols::icon(QStringLiteral("paintpalette")), L("Appearance"));
    tabs->addTab(new ContextMenuSettings, Symbols::icon(QStringLiteral("contextualmenu.and.cursorarrow")),
                 L("Context Menu"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(tabs);
    // Narrower than 520 only where the pane is (an 800-wide window with its
    // sidebar): the settings fit it rather than scroll sideways.
    setMinimumSize(SettingsPage::narrowestWidth, 220);
    setMaximumWidth(720);
}

namespace {

// A check box for a desktop role Kestrove can take: asked off the main
// thread (of xdg-mime on the system pool, or of a file on its volume's pool)
// and usable once answered; a change that fails is taken back and reported.
QCheckBox* handlerToggle(const QString& title, const QString& name, bool (*isKestrove)(), bool (*set)(bool),
                         std::function<void()> failed, QThreadPool* pool = WorkPools::system()) {
    auto* box = new QCheckBox(title);
    box->setObjectName(name);
    // Not usable until the real state is known; a click before that would act on a guess.
    box->setEnabled(false);
    WorkPools::run(pool, box, isKestrove, [box](bool ours) {
        // Without the blocker, showing the answer would count as a switch by the user and call
        // `set` with the state that already holds.
        const QSignalBlocker block(box);
        box->setChecked(ours);
        box->setEnabled(true);
    });
    QObject::connect(box, &QCheckBox::toggled, box, [box, set, failed, pool](bool on) {
        // Disabled while the change runs, so there is one change at a time and the state to go
        // back to is certain to be the opposite of `on`.
        box->setEnabled(false);
        WorkPools::run(
            pool, box, [set, on] { return set(on); },
            [box, on, failed](bool done) {
                if (!done) {
                    failed();
                    // Taking the switch back must be silent, or it would start a change of its
                    // own. If switching on fails, `on` is true, the box returns to unchecked, and
                    // `set(false)` is not called.
                    const QSignalBlocker block(box);
                    box->setChecked(!on);
                }
                box->setEnabled(true);
            });
    });
    return box;
}

} // namespace

QWidget* SettingsView::makeGeneral() {
    auto* page = new QWidget;
    auto* form = new QFormLayout(page);

    // New windows show: the Start page or one folder, one choice of the two.
    auto* showsStart = new QRadioButton(L("Start"));
    showsStart->setObjectName(QStringLiteral("newWindowsShowStart"));
    auto* showsFolder = new QRadioButton(L("Folder:"));
    showsFolder->setObjectName(QStringLiteral("newWindowsShowFolder"));
    // The group makes the two buttons exclude each other whatever parent they have; at this point
    // they have none, and they end up in different layouts.
    auto* shows = new QButtonGroup(page);
    shows->addButton(showsStart);
    shows->addButton(showsFolder);
    (defaults().boolValue(QStringLiteral("OpenOnStart"), true) ? showsStart : showsFolder)->setChecked(true);
    // Watching one button is enough. Choosing Folder makes the group switch Start off, which
    // stores false here, and choosing Start stores true. Connected after the first setChecked, so
    // building the page stores nothing.
    QObject::connect(showsStart, &QRadioButton::toggled, page,
                     [](bool on) { defaults().setValue(QStringLiteral("OpenOnStart"), on); });
    auto* folderRow = new QHBoxLayout;
    folderRow->addWidget(showsFolder);
    // A long name keeps its start and end; the whole path is its help.
    auto* folder = new ElidedLabel(Qt::ElideMiddle);
    folder->setObjectName(QStringLiteral("newWindowFolder"));
    showFolder(folder, Preferences::shared().newWindowFolder());
    auto* choose = new QPushButton(L("Choose…"));
    QObject::connect(choose, &QPushButton::clicked, page, [page, folder, showsFolder] {
        Desk::FileQuestion question;
        question.parent = page;
        question.pick = Desk::FileQuestion::Pick::folder;
        question.startFolder = FileUrl::path(Preferences::shared().newWindowFolder());
        question.windowModal = true;
        const QList<QUrl> chosen = Desk::shared().choose(question);
        // A place without a local path is treated like a cancelled choice, since the setting holds
        // a path.
        if (chosen.isEmpty() || !chosen.first().isLocalFile()) return; // cancelled: unchanged
        // Stored as text that gives back the path's own bytes.
        defaults().setValue(QStringLiteral("NewWindowFolder"), FileName::decode(FileUrl::path(chosen.first())));
        // Read back through Preferences and not taken from the choice, so the label shows the
        // folder that the preference now gives.
        showFolder(folder, Preferences::shared().newWindowFolder());
        // Choosing a folder also selects it for new windows: this switches Start off, and the
        // handler above then stores OpenOnStart as false.
        showsFolder->setChecked(true);
    });
    folderRow->addWidget(folder, 1);
    folderRow->addWidget(choose);
    auto* showsColumn = new QVBoxLayout;
    showsColumn->addWidget(showsStart);
    showsColumn->addLayout(folderRow);
    form->addRow(L("New windows show:"), showsColumn);

    // Keyboard:
    auto* keyboard = new QComboBox;
    keyboard->setObjectName(QStringLiteral("KeyboardProfile"));
    // The data of each item is the profile's text form, the same text that is stored and that
    // keyboardExplanation takes.
    for (KeyboardProfile profile : allKeyboardProfiles)
        keyboard->addItem(profileLabel(profile), toString(profile));
    keyboard->setCurrentIndex(keyboard->findData(toString(KeyboardProfiles::current())));
    form->addRow(L("Keyboard:"), keyboard);
    m_explanation =
        caption(SettingsPage::keyboardExplanation(defaults().stringValue(QStringLiteral("KeyboardProfile"))));
    m_explanation->setObjectName(QStringLiteral("keyboardExplanation"));
    form->addRow(QString(), m_explanation);
    // `activated` comes only from a choice by the user, so the setCurrentIndex above does not get
    // here.
    QObject::connect(keyboard, &QComboBox::activated, this, [this, keyboard](int index) {
        const QString name = keyboard->itemData(index).toString();
        const KeyboardProfile profile = keyboardProfileFromString(name).value_or(KeyboardProfile::desktop);
        // The order matters: profile and stored name are in place before the menu bars are built
        // anew from them.
        KeyboardProfiles::setCurrent(profile);
        defaults().setValue(QStringLiteral("KeyboardProfile"), name);
        applyKeyboardProfile();
        m_explanation->setText(SettingsPage::keyboardExplanation(name));
    });

    // Open in Terminal uses:
    auto* terminal = new QComboBox;
    terminal->setObjectName(QStringLiteral("TerminalApp"));
    for (const auto& [name, program] : SettingsPage::terminals())
        terminal->addItem(name, program);
    // A stored program that is not offered stays stored until another is chosen.
    terminal->setCurrentIndex(terminal->findData(Preferences::shared().terminalApp()));
    // findData gives -1 for a program that is not offered, which leaves the box blank. As
    // `activated` needs a choice by the user, that blank is never written over the stored program.
    QObject::connect(terminal, &QComboBox::activated, terminal, [terminal](int index) {
        defaults().setValue(QStringLiteral("TerminalApp"), terminal->itemData(index).toString());
    });
    form->addRow(L("Open in Terminal uses:"), terminal);

    form->addRow(
        toggle(L("Keep folders on top"), QStringLiteral("FoldersFirst"), true, postPreferencesChanged));
    // The command is looked up at each switch and not when the page is built; without one the
    // value is still stored.
    form->addRow(toggle(L("Show Kestrove in the tray"), QStringLiteral("ShowMenuBarExtra"), false, [] {
        if (SettingsPage::Command* const apply = SettingsPage::services().applyTrayItem) apply->run();
    }));

    // The login entry is a file in the configuration folder, read and
    // written on that folder's volume.
    form->addRow(handlerToggle(
        L("Open Kestrove when you log in"), QStringLiteral("loginItem"), &LoginItem::isEnabled,
        &LoginItem::set, [] { QApplication::beep(); }, WorkPools::forPath(SupportPaths::configHome())));
    QCheckBox* dialogs = toggle(L("Ctrl+Alt+G sends Open and Save dialogs to Kestrove's folder"),
                                DialogHelper::settingKey, true);
    // Replaces the object name that `toggle` took from the settings key.
    dialogs->setObjectName(QStringLiteral("DialogHelperToggle"));
    form->addRow(dialogs);
    // Where the helper can't work, the box still shows the stored value but can't be switched, and
    // the reason gets a row of its own below it.
    if (const QString why = DialogHelper::unavailableReason(); !why.isEmpty()) {
        dialogs->setEnabled(false);
        QLabel* note = caption(why);
        note->setObjectName(QStringLiteral("DialogHelperNote"));
        form->addRow(note);
    }

    form->addRow(toggle(L("Remember what's on external disks (search them offline)"),
                        QStringLiteral("CatalogExternalDisks"), true));
    form->addRow(toggle(L("Show hidden files"), QStringLiteral("ShowHidden"), false, postPreferencesChanged));

    // Spring-loading delay: 0.2 to 1.5 seconds, in hundredths.
    auto* spring = new QSlider(Qt::Horizontal);
    spring->setObjectName(QStringLiteral("SpringLoadingDelay"));
    spring->setRange(20, 150);
    {
        const QSignalBlocker block(spring); // a stored value out of range stays until moved
        // Adding 0.5 makes the cut to int round to the nearest step: 0.29 times 100 comes out just
        // under 29 and would otherwise show as 28. A stored 2.0 gives 200, which the slider holds
        // at 150 while the stored value stays 2.0.
        spring->setValue(int(Preferences::shared().springLoadingDelay() * 100 + 0.5));
    }
    // Runs for each step while the slider is dragged. Dividing by 100.0 keeps the fraction, so 75
    // is stored as 0.75; a whole-number division would give 0.
    QObject::connect(spring, &QSlider::valueChanged, spring, [](int value) {
        defaults().setValue(QStringLiteral("SpringLoadingDelay"), value / 100.0);
    });
    form->addRow(L("Spring-loading delay:"), spring);
    return page;
}

QWidget* SettingsView::makeAdvanced() {
    auto* page = new QWidget;
    auto* form = new QFormLayout(page);

    // Both desktop roles on this page use the default pool, the system one; only the login entry
    // names the pool of its volume.
    form->addRow(handlerToggle(L("Use Kestrove for \u201CShow in the file manager\u201D from other apps"),
                               QStringLiteral("defaultViewer"), &DefaultViewer::isKestrove, &DefaultViewer::set,
                               [] { QApplication::beep(); }));
    // A refusal here opens an alert with the likely reasons, where the other two role boxes only
    // beep.
    form->addRow(handlerToggle(L("Open disk images in Kestrove"), QStringLiteral("diskImages"),
                               &DiskImageHandler::isKestrove, &DiskImageHandler::set, [] {
                                   OperationCenter::shared().alert(
                                       L("The default app for disk images couldn't be changed."),
                                       L("No other application was set to open disk images, or the desktop "
                                         "refused the change."));
                               }));

    // Of the plain switches on this page only the one for filename extensions posts
    // preferencesChanged; the others just store their value.
    form->addRow(toggle(L("Verify copies to external and network disks"),
                        QStringLiteral("VerifyExternalCopies"), true));
    form->addRow(toggle(L("Calculate folder sizes"), QStringLiteral("CalculateFolderSizes"), true));
    form->addRow(toggle(L("Show Git status in repositories"), QStringLiteral("ShowGitStatus"), true));
    form->addRow(toggle(L("Show folder READMEs"), QStringLiteral("ShowReadme"), true));
    form->addRow(toggle(L("Show all filename extensions"), QStringLiteral("ShowExtensions"), true,
                        postPreferencesChanged));
    form->addRow(toggle(L("Show warning before changing an extension"),
                        QStringLiteral("WarnBeforeExtensionChange"), true));
    form->addRow(
        toggle(L("Show warning before emptying the Trash"), QStringLiteral("WarnBeforeEmptyTrash"), true));
    return page;
}

ContextMenuSettings::ContextMenuSettings(QWidget* parent) : QWidget(parent) {
    // The hidden names are stored, while the boxes say what is shown, so the two are opposites. An
    // item new to the menu is in no stored list and therefore starts out shown.
    const QStringList stored = defaults().stringList(QStringLiteral("HiddenContextItems"));
    m_hidden = QSet<QString>(stored.begin(), stored.end());

    auto* shown = new QGroupBox(L("Show in the context menu"));
    auto* list = new QVBoxLayout(shown);
    for (const QString& name : SettingsPage::contextMenuItems()) {
        auto* box = new QCheckBox(name);
        box->setChecked(!m_hidden.contains(name));
        connect(box, &QCheckBox::toggled, this, [this, name](bool on) {
            if (on)
                m_hidden.remove(name);
            else
                m_hidden.insert(name);
            // The whole set is written at each switch, including stored names that no longer have
            // a box. A QSet has no fixed order, so the order of the stored list means nothing.
            QJsonArray names;
            for (const QString& hidden : m_hidden)
                names.append(hidden);
            defaults().setValue(QStringLiteral("HiddenContextItems"), names); // an empty list, never removed
        });
        list->addWidget(box);
    }
    // Only the list of items scrolls and takes the spare height, so the Scripts group stays in
    // view below it.
    auto* scroll = new QScrollArea;
    scroll->setWidget(shown);
    scroll->setWidgetResizable(true);

    auto* scripts = new QGroupBox(L("Scripts"));
    auto* scriptsLayout = new QVBoxLayout(scripts);
    scriptsLayout->addWidget(
        caption(L("Executable files in the Scripts folder appear under Scripts and run on the selection.")));
    auto* open = new QPushButton(L("Open Scripts Folder"));
    open->setObjectName(QStringLiteral("openScriptsFolder"));
    connect(open, &QPushButton::clicked, this, [] {
        SettingsPage::Host* const host = SettingsPage::services().host;
        if (!host) return;
        // Made on first use: the disk is touched on a worker.
        WorkPools::forPath(SupportPaths::dataHome())->start([host] {
            const QByteArray folder = host->scriptsFolder();
            // Windows may only be made on the main thread, so the answer is queued there from the
            // worker. It is sent to the application object and not to this widget, so the folder
            // opens even if the settings were closed meanwhile. An empty answer opens nothing.
            QMetaObject::invokeMethod(
                qApp,
                [folder] {
                    if (!folder.isEmpty()) BrowserWindowController::open(FileUrl::fromPath(folder, true));
                },
                Qt::QueuedConnection);
        });
    });
    open->setEnabled(SettingsPage::services().host != nullptr);
    scriptsLayout->addWidget(open, 0, Qt::AlignLeft);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(scroll, 1);
    layout->addWidget(scripts);
}

SettingsPageView::SettingsPageView(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("settingsPage"));
    // The buttons beside the title where its caption keeps 240 points.
    auto* header = new WrappingRow(240);
    auto* titles = new QVBoxLayout;
    auto* title = new QLabel(L("Settings"));
    QFont big = title->font();
    big.setPointSizeF(big.pointSizeF() * 1.6);
    big.setBold(true);
    title->setFont(big);
    titles->addWidget(title);
    titles->addWidget(caption(L("How Kestrove looks and behaves. Changes take effect straight away.")));
    header->addLayout(titles, 1);
    auto* shortcuts = new QPushButton(L("Keyboard Shortcuts…"));
    // Settled once, while the page is built: the button stays disabled if the router finds nothing
    // to take the command at that moment.
    shortcuts->setEnabled(CommandRouter::shared().target(QStringLiteral("showShortcuts:"), nullptr) !=
                          nullptr);
    connect(shortcuts, &QPushButton::clicked, this,
            [] { CommandRouter::shared().perform(QStringLiteral("showShortcuts:")); });
    auto* tour = new QPushButton(L("Show Me Around"));
    tour->setEnabled(SettingsPage::services().startTour != nullptr);
    connect(tour, &QPushButton::clicked, this, [] {
        // Looked up again at the click, although the button was enabled by the same test when the
        // page was built.
        if (SettingsPage::Command* const start = SettingsPage::services().startTour) start->run();
    });
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(shortcuts, 0, Qt::AlignBottom);
    buttons->addWidget(tour, 0, Qt::AlignBottom);
    header->addLayout(buttons);

    auto* view = new SettingsView;
    view->setMaximumHeight(640);

    auto* column = new QWidget;
    // With side margins of 28 this leaves the settings 760 - 56 = 704, a little under the 720 that
    // SettingsView allows itself.
    column->setMaximumWidth(760);
    // Kept in m_column because fitToWidth changes its side margins whenever the page is resized.
    auto* columnLayout = m_column = new QVBoxLayout(column);
    columnLayout->setContentsMargins(28, 6, 28, 20);
    columnLayout->setSpacing(12);
    columnLayout->addLayout(header);
    columnLayout->addWidget(view);
    columnLayout->addStretch(1);

    // A pane narrower or shorter than the settings scrolls them instead of cutting them off.
    auto* centred = new QWidget;
    centred->setObjectName(QStringLiteral("settingsPageContent"));
    centred->setAutoFillBackground(false);
    auto* outer = new QHBoxLayout(centred);
    outer->setContentsMargins(0, 0, 0, 0);
    // The column takes nearly all the width until it reaches its maximum, and the two equal
    // stretches share the rest. In a pane 1000 wide the column gets 760, with 120 on either side.
    outer->addStretch(1);
    outer->addWidget(column, 100);
    outer->addStretch(1);
    auto* scroll = new QScrollArea;
    scroll->setObjectName(QStringLiteral("settingsPageScroll"));
    scroll->setFrameShape(QFrame::NoFrame);
    // Lets the content grow to the width of the viewport; at its own preferred size the stretches
    // would have nothing to share and the column would not be centred.
    scroll->setWidgetResizable(true);
    scroll->setWidget(centred);
    scroll->viewport()->setAutoFillBackground(false);
    auto* page = new QVBoxLayout(this);
    page->setContentsMargins(0, 0, 0, 0);
    page->addWidget(scroll);
}

void SettingsPageView::resizeEvent(QResizeEvent* event) {
    // Uses the new size from the event, so the margins suit the width the page has just been
    // given.
    fitToWidth(event->size().width());
    QWidget::resizeEvent(event);
}

void SettingsPageView::fitToWidth(int width) {
    // Wide margins are kept only while the settings still get their narrowest width between them.
    // One point below the limit, margins of 28 would leave narrowestWidth - 1 and force sideways
    // scrolling; margins of 12 leave narrowestWidth + 31. The 28 is also the starting margin in
    // the constructor, and the two should be changed together.
    const int side = width < SettingsPage::narrowestWidth + 2 * 28 ? 12 : 28;
    m_column->setContentsMargins(side, 6, side, 20);
}

} // namespace kestrove
