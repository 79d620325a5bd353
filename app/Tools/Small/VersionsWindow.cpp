/*
 * Shows the earlier versions of one file in a table and opens, copies or restores the selected
 * one. The page is first filled in its loading state; a worker then reads the versions, and `fill`
 * makes one row for each. Row numbers and positions in `m_versions` correspond, which is how
 * `selected` finds the version. Copying and restoring share one path: mark the page busy, give the
 * operation centre a change that works on copies of the data, then clear the mark when the outcome
 * arrives.
 */
#include "Tools/Small/VersionsWindow.h"

#include "Browser/Session/PaneServices.h"
#include "FileCore/LocaleDates.h"
#include "FileOps/Trash/TrashCan.h"
#include "Operations/OperationCenter.h"
#include "Support/DisplayName.h"
#include "Support/Format.h"
#include "Support/Preferences.h"
#include "Tools/ToolKit/ToolFrame.h"
#include "Tools/ToolKit/ToolWindow.h"
#include "platform/FileName.h"
#include "platform/FileUrl.h"
#include "platform/WorkPools.h"

#include <QBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLocale>
#include <QPointer>
#include <QPushButton>
#include <QTreeWidget>

namespace kestrove {

namespace {

// Used wherever the name stands inside a title, so the window and the operations show it alike.
QString versionedName(const QUrl& file) {
    return FileName::displayText(FileUrl::lastComponent(file));
}

// The medium date with the short time; "—" without a date.
QString versionSavedText(const std::optional<Date>& date) {
    if (!date) return QStringLiteral("\u2014");
    // Turned into local time first, so that both the day and the hour are the user's.
    const QDateTime when = date->toDateTime().toLocalTime();
    const QLocale locale;
    QString time = locale.timeFormat(QLocale::ShortFormat);
    // Drops the seconds where the locale's short format has them: "HH:mm:ss" becomes "HH:mm",
    // while "HH:mm" stays as it is.
    time.remove(QStringLiteral(":ss"));
    return L("%1 at %2", LocaleDates::mediumDate(when.date(), locale), locale.toString(when.time(), time));
}

} // namespace

QString VersionsWindow::title(const QUrl& file) {
    return L("Versions of \u201C%1\u201D", versionedName(file));
}

VersionsWindow* VersionsWindow::show(const QUrl& file, FolderViewController* pane) {
    QPointer<VersionsWindow> made;
    // Pages for different files share one identifier. Closing has to come first; after `show` it
    // would hit the new page.
    ToolWindow::close(QString::fromLatin1(toolIdentifier));
    ToolWindow::show(QString::fromLatin1(toolIdentifier), title(file), QSize(520, 380), pane, [&made, file] {
        made = new VersionsWindow(file);
        return made.data();
    });
    return made;
}

VersionsWindow::VersionsWindow(const QUrl& file, QWidget* parent) : QWidget(parent), m_file(file) {
    setObjectName(QStringLiteral("VersionsWindow"));
    m_list = new QTreeWidget(this);
    m_list->setObjectName(QStringLiteral("versionsList"));
    m_list->setColumnCount(3);
    m_list->setHeaderLabels({L("Saved"), L("Size"), L("Snapshot")});
    m_list->setRootIsDecorated(false);
    m_list->setSelectionMode(QAbstractItemView::SingleSelection);
    m_list->setAlternatingRowColors(true);
    m_list->header()->setSectionResizeMode(0, QHeaderView::Interactive);
    m_list->header()->resizeSection(0, 260);
    m_list->header()->resizeSection(1, 100);
    // A change of selection is what turns the three buttons on and off.
    connect(m_list, &QTreeWidget::itemSelectionChanged, this, [this] { updateButtons(); });

    m_count = new QLabel(this);
    m_count->setObjectName(QStringLiteral("versionsCount"));
    m_count->setForegroundRole(QPalette::PlaceholderText);

    m_open = new QPushButton(L("Open"), this);
    m_open->setObjectName(QStringLiteral("versionsOpen"));
    connect(m_open, &QPushButton::clicked, this, [this] { openVersion(); });
    m_copy = new QPushButton(L("Save a Copy…"), this);
    m_copy->setObjectName(QStringLiteral("versionsSaveCopy"));
    connect(m_copy, &QPushButton::clicked, this, [this] { saveCopy(); });
    m_restore = new QPushButton(L("Restore"), this);
    m_restore->setObjectName(QStringLiteral("versionsRestore"));
    connect(m_restore, &QPushButton::clicked, this, [this] { restore(); });

    auto* bar = new QHBoxLayout;
    bar->addWidget(m_count);
    bar->addStretch(1);
    bar->addWidget(m_open);
    bar->addWidget(m_copy);
    bar->addWidget(m_restore);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(10, 4, 10, 10);
    column->setSpacing(10);
    auto* header = new ToolHeader(QString(), QString(), this);
    // The file's name is shown as it is, never looked up as a text.
    header->titleLabel()->setTextFormat(Qt::PlainText);
    header->titleLabel()->setText(DisplayName::quoted(title(file)));
    header->subtitleLabel()->hide();
    column->addWidget(header);
    column->addWidget(m_list, 1);
    column->addLayout(bar);
    // Runs after the buttons and the count label exist, since it touches them all. With
    // `m_loading` still true it leaves the count blank and the buttons disabled until `load`
    // delivers.
    fill();
    load();
}

void VersionsWindow::load() {
    // A local copy for the worker, which then reads no member of the page.
    const QUrl file = m_file;
    WorkPools::run(
        WorkPools::forUrl(file), this, [file] { return SnapshotVersions::versions(file); },
        [this](QList<SnapshotVersions::Version> versions) {
            // Both members are set before `fill`, which reads them, and `loaded` goes out last,
            // when the rows are in place.
            m_versions = std::move(versions);
            m_loading = false;
            fill();
            Q_EMIT loaded();
        });
}

// Adds rows in the order of `m_versions`. `selected` relies on that, so sorting the table itself
// would make a row point to the wrong version.
void VersionsWindow::fill() {
    m_list->clear();
    for (const SnapshotVersions::Version& version : m_versions) {
        auto* item = new QTreeWidgetItem(
            m_list, {versionSavedText(version.modified), Format::byteCount(version.size), version.snapshot});
        item->setToolTip(0, DisplayName::tip(DisplayName::visible(FileUrl::displayPath(version.url))));
    }
    // An empty list means “none found” only once loading is over, so loading is tested first.
    if (m_loading)
        m_count->clear();
    else if (m_versions.isEmpty())
        m_count->setText(L("No earlier versions were saved for this file."));
    else
        m_count->setText(LN("%n earlier version", "%n earlier versions", m_versions.size()));
    // Clearing the table drops the selection, so the buttons are brought into line again.
    updateButtons();
}

// The buttons need a selected version and no copy or restore under way.
void VersionsWindow::updateButtons() {
    const bool chosen = selected().has_value() && !m_busy;
    m_open->setEnabled(chosen);
    m_copy->setEnabled(chosen);
    m_restore->setEnabled(chosen);
}

// Returns the version by value, so a change already started keeps its data if the list is filled
// anew. No selection, or a row outside the list, gives none.
std::optional<SnapshotVersions::Version> VersionsWindow::selected() const {
    const QList<QTreeWidgetItem*> rows = m_list->selectedItems();
    if (rows.isEmpty()) return std::nullopt;
    const int row = m_list->indexOfTopLevelItem(rows.first());
    if (row < 0 || row >= m_versions.size()) return std::nullopt;
    return m_versions[row];
}

void VersionsWindow::openVersion() {
    if (const auto version = selected()) openOnDesktop(version->url);
}

void VersionsWindow::saveCopy() {
    const auto version = selected();
    // The method is public and can be called without the button, so the busy mark is tested here
    // as well.
    if (!version || m_busy) return;
    m_busy = true;
    updateButtons();
    const QUrl file = m_file;
    OperationCenter::Change change;
    change.title = L("Saving a copy of \u201C%1\u201D", versionedName(file));
    change.verb = QStringLiteral("copy");
    change.items = {file};
    change.refusedTitle = L("The copy couldn't be saved.");
    // Holds its own copies of the version and the file and needs nothing of the page while it
    // runs.
    change.work = [version = *version, file](const auto&) {
        OperationCenter::Outcome outcome;
        outcome.record = SnapshotVersions::saveCopy(version, file);
        return outcome;
    };
    // The page may be closed before the operation ends. The outcome then changes nothing here and
    // no signal is sent.
    QPointer<VersionsWindow> self(this);
    OperationCenter::shared().perform(std::move(change), [self](const OperationCenter::Outcome& outcome) {
        if (!self) return;
        self->m_busy = false;
        self->updateButtons();
        Q_EMIT self->copySaved(!outcome.error);
    });
}

// Follows the same steps as `saveCopy`, but ends by closing the page when the restore succeeds.
void VersionsWindow::restore() {
    const auto version = selected();
    if (!version || m_busy) return;
    m_busy = true;
    updateButtons();
    const QUrl file = m_file;
    OperationCenter::Change change;
    change.title = L("Restoring \u201C%1\u201D", versionedName(file));
    change.items = {file};
    change.refusedTitle = L("This version couldn't be restored.");
    change.work = [version = *version, file](const auto&) {
        OperationCenter::Outcome outcome;
        // The Trash is passed in as the place for the file that is being replaced.
        outcome.record = SnapshotVersions::restore(version, file, TrashCan::system());
        return outcome;
    };
    QPointer<VersionsWindow> self(this);
    OperationCenter::shared().perform(std::move(change), [self](const OperationCenter::Outcome& outcome) {
        if (!self) return;
        self->m_busy = false;
        const bool done = !outcome.error;
        // Sent before the close, while the page still exists for its listeners. After a failure
        // the page stays open and the buttons come back, so the user can try again or pick another
        // version.
        Q_EMIT self->restored(done);
        if (done)
            ToolWindow::close(QString::fromLatin1(toolIdentifier));
        else
            self->updateButtons();
    });
}

} // namespace kestrove
