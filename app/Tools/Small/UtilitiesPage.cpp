/*
 * Lists the desktop's accessories and system tools and starts the one the user activates. The
 * constructor builds an empty list and asks a worker for the programs; `fill` then makes the rows
 * on the main thread and emits `filled`. Each row carries its program's id, which `start` passes
 * to the given opener or, without one, to a launch on a worker.
 */
#include "Tools/Small/UtilitiesPage.h"

#include "Browser/Pane/FolderViewController.h"
#include "Browser/Session/PaneServices.h"
#include "Design/Theme.h"
#include "Menus/OpenWithMenu.h"
#include "Support/DisplayName.h"
#include "Support/Preferences.h"
#include "Tools/ToolKit/ToolFrame.h"
#include "Tools/ToolKit/ToolWindow.h"
#include "platform/WorkPools.h"

#include <QIcon>
#include <QLabel>
#include <QListWidget>
#include <QPointer>
#include <QVBoxLayout>

namespace kestrove {

namespace {

// The entry's icon; the theme's icon of a program when it names none the
// theme has.
QIcon utilityIcon(const OpenWith::Application& app) {
    const QIcon program = QIcon::fromTheme(QStringLiteral("application-x-executable"));
    if (app.icon.isEmpty()) return program;
    // An icon that starts with "/" is a file's path and is loaded directly; other values are names
    // for the theme to look up.
    return app.icon.startsWith(QLatin1Char('/')) ? QIcon(app.icon) : QIcon::fromTheme(app.icon, program);
}

} // namespace

const QStringList& UtilitiesPage::categories() {
    // What desktops show as "Accessories" and "System Tools".
    static const QStringList list = {QStringLiteral("Utility"), QStringLiteral("System")};
    return list;
}

UtilitiesPage::UtilitiesPage(OpenWithAction::Apps* apps, QWidget* parent) : QWidget(parent), m_opener(apps) {
    setObjectName(QStringLiteral("UtilitiesPage"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(20, 4, 20, 16);
    layout->setSpacing(10);
    layout->addWidget(new ToolHeader(L("Utilities"),
                                     L("The accessories and system tools of this computer. "
                                       "Double-click one or press Return to open it."),
                                     this));

    m_list = new QListWidget(this);
    m_list->setObjectName(QStringLiteral("UtilitiesList"));
    m_list->setAccessibleName(L("Utilities"));
    m_list->setFrameShape(QFrame::NoFrame);
    m_list->setIconSize(QSize(32, 32));
    m_list->setSpacing(2);
    m_list->setUniformItemSizes(true);
    m_list->setSelectionMode(QAbstractItemView::SingleSelection);
    m_list->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    // Return and a double-click (or a single click where the desktop opens
    // items so) start the program.
    connect(m_list, &QListWidget::itemActivated, this, [this](QListWidgetItem* row) { start(row); });
    layout->addWidget(m_list, 1);

    m_empty = new QLabel(L("No accessories or system tools are installed."), this);
    m_empty->setObjectName(QStringLiteral("UtilitiesEmpty"));
    m_empty->setAlignment(Qt::AlignCenter);
    m_empty->setWordWrap(true);
    QPalette palette = m_empty->palette();
    palette.setColor(QPalette::WindowText, Theme::secondaryText());
    m_empty->setPalette(palette);
    // Hidden until the worker answers; otherwise the page would say that nothing is installed
    // while it is still looking.
    m_empty->hide();
    layout->addWidget(m_empty, 1);

    // Reading the entries walks the desktop's data folders: on a worker.
    WorkPools::run(
        WorkPools::system(), this, [] { return OpenWith::applicationsIn(UtilitiesPage::categories()); },
        [this](QList<OpenWith::Application> found) { fill(found); });
}

// Replaces whatever was shown, so it can run again with a new list. `m_apps` and the rows are
// filled in the same order.
void UtilitiesPage::fill(const QList<OpenWith::Application>& apps) {
    m_apps.clear();
    for (const OpenWith::Application& app : apps)
        if (app.id != FolderApps::ownID()) m_apps.append(app);
    m_list->clear();
    // The const view keeps the loop from detaching Qt's shared list.
    for (const OpenWith::Application& app : std::as_const(m_apps)) {
        // Passing the list as parent adds the row to it and gives it ownership, so `clear` deletes
        // the row.
        auto* row = new QListWidgetItem(utilityIcon(app), app.name, m_list);
        row->setData(Qt::UserRole, app.id);
        row->setToolTip(DisplayName::tip(DisplayName::visible(app.name)));
    }
    // Exactly one of the two is visible, and it takes the page's free height.
    m_list->setVisible(!m_apps.isEmpty());
    m_empty->setVisible(m_apps.isEmpty());
    if (!m_apps.isEmpty()) m_list->setCurrentRow(0);
    // Set before the signal, so a listener that asks `isFilled` gets true.
    m_filled = true;
    Q_EMIT filled();
}

void UtilitiesPage::start(const QListWidgetItem* row) {
    if (!row) return;
    const QString id = row->data(Qt::UserRole).toString();
    // A row without an id names no program to start.
    if (id.isEmpty()) return;
    if (m_opener) {
        m_opener->open(id, {});
        return;
    }
    // The id of the user's action is taken now, before the launch goes to a worker.
    const QByteArray startupId = OpenWith::newStartupId();
    // The task captures the two values and nothing of the page, so the page may close before the
    // program is up.
    WorkPools::run(WorkPools::system(), [id, startupId] { OpenWith::launch(id, {}, nullptr, startupId); });
}

namespace Utilities {

UtilitiesPage* show() {
    FolderViewController* pane = ToolWindow::target();
    // No target pane means no page, and the caller gets null.
    if (!pane) return nullptr;
    OpenWithAction::Apps* apps = pane->services().openWith;
    // The builder below writes to this local by reference, so it has to run before
    // `ToolWindow::show` returns. If it isn't called, the pointer stays null, the focus step is
    // skipped and null is returned.
    QPointer<UtilitiesPage> page;
    ToolWindow::show(toolIdentifier, L("Utilities"), {}, pane, [&page, apps]() -> QWidget* {
        page = new UtilitiesPage(apps);
        return page;
    });
    if (page) page->list()->setFocus(Qt::OtherFocusReason);
    return page;
}

} // namespace Utilities

} // namespace kestrove
