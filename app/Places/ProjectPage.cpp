/*
 * Builds the page of one detected project: its git state, scripts, changed files, recent commits
 * and README, with buttons that open it in an editor. The model gathers the data on a worker pool
 * and emits `loaded`, and the view answers by tearing down its body and building it again from the
 * model. The view becomes the model's parent, so closing the page ends both, which is why handlers
 * and callbacks hold guarded pointers. `show` must create the view before it starts the load, or
 * the signal could find nobody connected.
 */
#include "Places/ProjectPage.h"

#include "Browser/Pane/FolderViewController.h"
#include "Browser/PaneCommands/PaneCommands.h"
#include "Browser/PaneCommands/PaneTerminalCommands.h"
#include "Design/HeaderControls.h"
#include "Design/OpenWith.h"
#include "Design/PageParts.h"
#include "Design/Symbols.h"
#include "Design/Theme.h"
#include "FileCore/FileItem.h"
#include "FileCore/NameKey.h"
#include "Start/StartCards.h"
#include "Support/Desk.h"
#include "Support/DisplayName.h"
#include "Support/GitBadges.h"
#include "Support/Preferences.h"
#include "Tools/ToolKit/ToolWindow.h"
#include "platform/AtomicFile.h"
#include "platform/FileName.h"
#include "platform/FileStatus.h"
#include "platform/FileUrl.h"
#include "platform/SupportPaths.h"
#include "platform/WorkPools.h"

#include <QApplication>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeySequence>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QStringDecoder>
#include <QTextEdit>
#include <QThreadPool>
#include <QToolButton>
#include <algorithm>

namespace kestrove {

namespace {

// Looks the text up in the fixed "ProjectPage" context, so free functions and all classes here
// share one set of translations. The argument is the English source text itself, which is also
// what appears when no translation is found.
QString projectText(const char* english) {
    return QCoreApplication::translate("ProjectPage", english);
}

// Holds the model of the last page opened. The guarded pointer turns null by itself when that
// model is deleted, so `current()` needs no reset on closing.
QPointer<ProjectModel>& currentRef() {
    static QPointer<ProjectModel> model;
    return model;
}

void projectBeep() {
    Desk::shared().beep();
}

// `name` becomes the object name, by which a widget can be found from outside; null leaves it
// unset. The parent may be replaced later when a layout or card takes the label.
QLabel* projectLabel(const QString& content, const QFont& font, QWidget* parent, const char* name = nullptr) {
    auto* l = new QLabel(content, parent);
    l->setFont(font);
    if (name) l->setObjectName(QString::fromLatin1(name));
    return l;
}

// Works on a copy of the label's own palette and changes just the text role, so the other colours
// stay as they were.
void projectTint(QLabel* l, const QColor& color) {
    QPalette p = l->palette();
    p.setColor(QPalette::WindowText, color);
    l->setPalette(p);
}

// The "monospace" family is an alias resolved by the system's font matching; the style hint still
// asks for a fixed-width font if that name finds nothing.
QFont monospaced(double points, QFont::Weight weight = QFont::Normal) {
    QFont f = Theme::systemFont(points, weight);
    f.setFamily(QStringLiteral("monospace"));
    f.setStyleHint(QFont::Monospace);
    return f;
}

// The switch has no default case, so a compiler that checks enum switches can point out a newly
// added kind. `make` and `git` break out to the neutral grey at the end.
QColor tintOf(ProjectInfo::Kind kind) {
    using Kind = ProjectInfo::Kind;
    switch (kind) {
    case Kind::node:
        return QColor(22, 163, 74);
    case Kind::swift:
    case Kind::xcode:
        return QColor(249, 115, 22);
    case Kind::rust:
        return QColor(180, 83, 9);
    case Kind::go:
        return QColor(14, 165, 233);
    case Kind::python:
        return QColor(37, 99, 235);
    case Kind::ruby:
        return QColor(220, 38, 38);
    case Kind::make:
    case Kind::git:
        break;
    }
    return QColor(100, 116, 139);
}

// Used as the accessible description of a change row, where the badge shows just a letter. A value
// outside the listed states gives an empty string.
QString stateLabel(GitStatus::State state) {
    using State = GitStatus::State;
    switch (state) {
    case State::modified:
        return projectText("Modified");
    case State::added:
        return projectText("Added");
    case State::deleted:
        return projectText("Deleted");
    case State::renamed:
        return projectText("Renamed");
    case State::untracked:
        return projectText("Untracked");
    case State::ignored:
        return projectText("Ignored");
    case State::conflicted:
        return projectText("Conflicted");
    case State::staged:
        return projectText("Staged");
    }
    return {};
}

// Shortens a path under the home folder for display only; the result must not be used to reach the
// file.
QString tildePath(const QUrl& url) {
    const QString path = FileName::decode(FileUrl::path(url));
    const QString home = FileName::decode(SupportPaths::home());
    // The slash in the comparison keeps a sibling with the same beginning whole: with the home
    // /home/ann, /home/ann/app becomes ~/app but /home/annex/app is unchanged. A home of one
    // character, the root folder, is skipped because it would match every absolute path.
    if (home.size() > 1 && (path == home || path.startsWith(home + u'/')))
        return u'~' + path.mid(home.size());
    return path;
}

// The README's text: UTF-8 only, the first characters up to the limit.
std::optional<QString> readReadme(const QUrl& file) {
    // A UTF-8 character takes at most four bytes, hence the factor. The four bytes on top let the
    // size tell a longer file from one that fits: more than four times the limit means the text
    // may have been cut.
    const AtomicFile::ReadResult read =
        AtomicFile::readRegular(FileUrl::path(file), 4 * ProjectModel::readmeLimit + 4);
    if (!read.ok()) return std::nullopt;
    QByteArray bytes = read.data;
    // A cut in the middle of a character is not a decoding error.
    if (bytes.size() > 4 * ProjectModel::readmeLimit)
        while (!bytes.isEmpty() && (uchar(bytes.back()) & 0xC0) == 0x80)
            bytes.chop(1);
    // Stateless makes an unfinished character at the end count as an error at once, instead of
    // being kept back for a next call that does not come.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString decoded = decoder(bytes);
    // A file that fits is refused as a whole on any decoding error, so the page shows no README
    // card for it. A longer one goes on to the lenient decoding below.
    if (decoder.hasError()) {
        // Only a character cut at the end may fail.
        if (read.data.size() <= 4 * ProjectModel::readmeLimit) return std::nullopt;
        // If the cut left E2 82 of a three-byte character, the loop above removed 82 and E2
        // remains as a lone lead byte. Dropping up to three more bytes takes it away; `std::min`
        // keeps the count valid for a very short array.
        decoded = QString::fromUtf8(bytes.chopped(std::min<qsizetype>(bytes.size(), 3)));
    }
    return decoded.left(ProjectModel::readmeLimit);
}

} // namespace

// --- Editors ---

namespace ProjectEditors {

// The order is the order of preference: `installed` keeps it, and the page gives its main button
// to the first editor found and puts the others in a menu.
const QList<Editor>& table() {
    static const QList<Editor> editors = {
        {QStringLiteral("Visual Studio Code"), QStringLiteral("code.desktop")},
        {QStringLiteral("Cursor"), QStringLiteral("cursor.desktop")},
        {QStringLiteral("Zed"), QStringLiteral("dev.zed.Zed.desktop")},
    };
    return editors;
}

// Looks up each desktop entry anew on every call, without a cache. `ProjectModel::load` calls it
// on its worker, so the page itself does not wait for it.
QList<Editor> installed() {
    QList<Editor> found;
    for (const Editor& editor : table())
        if (OpenWith::application(editor.entryId)) found.append(editor);
    return found;
}

void open(const Editor& editor, const QUrl& folder) {
    const QString id = editor.entryId;
    // Taken on the calling thread while the click is being handled, then carried to the worker,
    // which does the launch later. The id and the folder are copied too, as `editor` may refer to
    // a list that a new load replaces.
    const QByteArray startupId = OpenWith::newStartupId();
    WorkPools::run(WorkPools::system(),
                   [id, folder, startupId] { OpenWith::launch(id, {folder}, nullptr, startupId); });
}

} // namespace ProjectEditors

// --- Model ---

ProjectModel::ProjectModel(ProjectInfo project, FolderViewController* pane, QObject* parent)
    : QObject(parent), m_project(std::move(project)), m_pane(pane) {}

// Turns the status map into the list the page shows. Ignored files are left out, so the number of
// entries is also the number of changed files shown on the Git card.
QList<ProjectModel::Change> ProjectModel::changesOf(const GitStatus& status) {
    QList<Change> changes;
    for (auto it = status.states.cbegin(); it != status.states.cend(); ++it)
        if (it.value() != GitStatus::State::ignored) changes.append({it.key(), it.value()});
    // The file manager's order of names: numbers by their value.
    std::stable_sort(changes.begin(), changes.end(),
                     [](const Change& a, const Change& b) { return NameKey(a.path) < NameKey(b.path); });
    return changes;
}

// Reads everything in one job and publishes it in one step, so the view is rebuilt once and does
// not see a new branch beside old changes. Until then the accessors return what they held before.
void ProjectModel::load() {
    m_loading = true;
    // Carries the worker's findings to the callback. An empty optional means there was nothing to
    // read or reading failed; the two are not told apart.
    struct Result {
        std::optional<GitStatus> status;
        std::optional<GitInfo::AheadBehind> distance;
        QList<GitInfo::Commit> commits;
        std::optional<QString> readme;
        QList<ProjectEditors::Editor> editors;
    };
    // The worker gets its own copy and touches no member of the model, which may be deleted while
    // the job still runs.
    const ProjectInfo project = m_project;
    WorkPools::run(
        WorkPools::forUrl(project.root), this,
        [project] {
            Result r;
            // For a project without git these three stay at their defaults, which gives an empty
            // branch, no distance and empty lists below.
            if (project.isGit()) {
                r.status = GitStatus::read(project.root);
                r.distance = GitInfo::aheadBehind(project.root);
                r.commits = GitInfo::recentCommits(project.root, commitLimit);
            }
            if (project.readme) r.readme = readReadme(*project.readme);
            r.editors = ProjectEditors::installed();
            return r;
        },
        [this](Result r) {
            m_branch = r.status ? r.status->branch : QString();
            m_aheadBehind = r.distance;
            m_changes = r.status ? changesOf(*r.status) : QList<Change>{};
            m_commits = r.commits;
            m_readme = r.readme;
            m_editors = r.editors;
            // Cleared before the signal because `rebuild` runs from it and reads `loading()` to
            // choose between "Looking…" and the final texts for empty lists.
            m_loading = false;
            Q_EMIT loaded();
        });
}

QString ProjectModel::upstreamText() const {
    return upstreamText(m_project.isGit(), m_aheadBehind);
}

// Takes its input as arguments and reads no member, so it can be called without a model. The order
// of the tests matters: both directions first, then one alone. Ahead 2 and behind 1 gives "2 to
// push, 1 to pull", ahead 1 and behind 0 gives "1 commit to push", and two zeros mean up to date.
QString ProjectModel::upstreamText(bool isGit, const std::optional<GitInfo::AheadBehind>& distance) {
    if (!isGit) return projectText("Not a git repository");
    if (!distance) return projectText("No upstream branch");
    const qint64 ahead = distance->ahead, behind = distance->behind;
    if (ahead > 0 && behind > 0) return projectText("%1 to push, %2 to pull").arg(ahead).arg(behind);
    if (ahead > 0) return LN("%n commit to push", "%n commits to push", ahead);
    if (behind > 0) return LN("%n commit to pull", "%n commits to pull", behind);
    return projectText("Up to date with its upstream");
}

// Shows one changed file in the file pane. The status is read on a worker first, because the file
// may have gone since the list was made; in that case there is a beep and the pane stays where it
// is.
void ProjectModel::reveal(const QString& relativePath) {
    // `relativePath` is the decoded form used for display and sorting, so it is encoded back to a
    // file name's bytes before it is joined to the root.
    const QByteArray path = FileUrl::joinPath(FileUrl::path(m_project.root), FileName::encode(relativePath));
    QPointer<ProjectModel> self(this);
    WorkPools::run(
        WorkPools::forPath(path), this, [path] { return FileStatus::read(path, false); },
        [self, path](std::optional<FileStatus> status) {
            if (!self) return;
            if (!status) return projectBeep();
            // The pane the page was opened from has priority; when it is gone, the tool window's
            // current target takes over, and without either there is just a beep.
            FolderViewController* pane = self->m_pane ? self->m_pane.data() : ToolWindow::target();
            if (!pane) return projectBeep();
            // The overlay goes first so that the folder can be seen. From here on only the pane,
            // the path and the status are used, not the model, whose page may be what gets hidden.
            pane->hideOverlay();
            // A folder is entered. A file is shown by going to its parent and asking for the
            // selection once the listing holds it, since a row cannot be selected before it
            // exists.
            if (status->isDirectory()) {
                pane->goTo(FileUrl::fromPath(path, true));
            } else {
                pane->goTo(FileUrl::fromPath(FileUrl::parentPath(path), true));
                pane->selectWhenListed(FileUrl::fromPath(path), 50);
            }
        });
}

void ProjectModel::openIn(const ProjectEditors::Editor& editor) {
    ProjectEditors::open(editor, m_project.root);
}

// The way to open a project when no known editor is installed. It picks one file to stand for the
// project and leaves the choice of application to the desktop.
void ProjectModel::openWithDefaultApp() {
    const QByteArray root = FileUrl::path(m_project.root);
    // Asked for as the user acts: what lets the application's window come to the front.
    WorkPools::run(WorkPools::forPath(root), [root, startupId = OpenWith::newStartupId()] {
        // The first name that exists wins, so the order is a ranking: a project with Cargo.toml
        // and README.md opens Cargo.toml. If none exists, the target remains the project folder
        // itself.
        static const QList<QByteArray> mainFiles = {"package.json",   "Package.swift", "Cargo.toml",
                                                    "pyproject.toml", "go.mod",        "Makefile",
                                                    "README.md"};
        QUrl target = FileUrl::fromPath(root, true);
        for (const QByteArray& name : mainFiles) {
            const QByteArray path = FileUrl::joinPath(root, name);
            if (FileStatus::read(path, false)) {
                target = FileUrl::fromPath(path);
                break;
            }
        }
        OpenWith::openInDefaultApp(target, startupId);
    });
}

// Closes the page and hands the script's arguments to the pane's terminal drawer. The pane is
// settled before closing, so when there is none the page stays open and a beep is heard.
void ProjectModel::run(const ProjectInfo::Script& script) {
    FolderViewController* pane = m_pane ? m_pane.data() : ToolWindow::target();
    if (!pane) return projectBeep();
    // A copy, because the member goes away with the model. `script` is read after closing as well,
    // so it must not refer into `m_project`; the Run button passes the copy held by its click
    // handler.
    const QUrl root = m_project.root;
    // Closing the page deletes this model: nothing of it is used after.
    ToolWindow::close(ProjectPage::toolIdentifier);
    PaneCommands::of(*pane).terminal().runInDrawer(script.arguments, root);
}

// Puts the distance between two dates into words using elapsed time, not calendar days: 36 hours
// back is "yesterday" whatever the hour. `now` is an argument, so the result depends on nothing
// but its input and the language.
QString ProjectModel::relativeDate(Date date, Date now) {
    const double seconds = now.secondsSince(date);
    const bool past = seconds >= 0;
    // The fraction of a second is dropped, so anything under one full second either way reads
    // "now".
    const qint64 elapsed = qint64(std::floor(std::abs(seconds)));
    if (elapsed < 1) return projectText("now");
    struct Unit {
        qint64 seconds;
        const char* one;   // "%n minute"
        const char* many;  // "%n minutes"
        const char* named; // "yesterday", or none
        const char* next;  // "tomorrow", or none
    };
    // Must run from the largest unit to the smallest, as the loop stops at the first one that fits
    // at least once. Years count as 365 days and months as 30, so 360 days gives "12 months ago".
    // A row has both special names or neither, which is why testing `named` also covers `next`.
    static const Unit units[] = {
        {365 * 86400, "%n year", "%n years", "last year", "next year"},
        {30 * 86400, "%n month", "%n months", "last month", "next month"},
        {7 * 86400, "%n week", "%n weeks", "last week", "next week"},
        {86400, "%n day", "%n days", "yesterday", "tomorrow"},
        {3600, "%n hour", "%n hours", nullptr, nullptr},
        {60, "%n minute", "%n minutes", nullptr, nullptr},
        {1, "%n second", "%n seconds", nullptr, nullptr},
    };
    for (const Unit& unit : units) {
        // Whole units only, with the rest dropped: 10 days is 10 / 7 = 1 week and reads "last
        // week", 90 seconds is "1 minute ago", and 2 days ahead is "in 2 days".
        const qint64 count = elapsed / unit.seconds;
        if (count < 1) continue;
        if (count == 1 && unit.named) return projectText(past ? unit.named : unit.next);
        const QString amount = LN(unit.one, unit.many, count);
        return past ? projectText("%1 ago").arg(amount) : projectText("in %1").arg(amount);
    }
    return projectText("now");
}

// --- Opening ---

namespace ProjectPage {

// Returns the model of the opened page, or null if no page came of it. The model starts without a
// parent and is owned by nobody until the view's constructor adopts it.
ProjectModel* show(const ProjectInfo& project, FolderViewController* pane) {
    auto* model = new ProjectModel(project, pane);
    currentRef() = model;
    QPointer<ProjectModel> keep(model);
    ToolWindow::show(toolIdentifier, FileUrl::lastComponent(project.root), {}, pane,
                     [keep]() -> QWidget* { return keep ? new ProjectView(keep) : nullptr; });
    // Still having no parent shows that the factory above did not build a view, so the model would
    // have no owner and is deleted here. That also clears what `current()` returns. If the model
    // was deleted during the call, `keep` is null and both steps are skipped.
    if (keep && !keep->parent()) {
        delete keep.data();
        return nullptr;
    }
    // Comes after the view exists, because its constructor is what connects to `loaded`.
    if (keep) keep->load();
    return keep;
}

ProjectModel* current() {
    return currentRef();
}

} // namespace ProjectPage

// --- The page ---

ProjectView::ProjectView(ProjectModel* model, QWidget* parent) : QWidget(parent), m_model(model) {
    setObjectName(QStringLiteral("ProjectView"));
    // Ties the model's life to the page; `ProjectPage::show` also reads this parent as the sign
    // that the view was made.
    model->setParent(this);
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* page = new PageColumn(980, this);
    outer->addWidget(page);
    page->content()->setContentsMargins(24, 12, 24, 12);
    // Everything `rebuild` replaces lives inside this widget, while the column around it stays. It
    // needs its vertical layout before the first `rebuild`, which relies on that type.
    m_body = new QWidget(this);
    auto* bodyLayout = new QVBoxLayout(m_body);
    bodyLayout->setContentsMargins(0, 0, 0, 0);
    bodyLayout->setSpacing(18);
    page->content()->addWidget(m_body);
    page->content()->addStretch(1);
    connect(model, &ProjectModel::loaded, this, &ProjectView::rebuild);
    // Fills the page at once from what the model holds now; the same function runs again when the
    // load is done.
    rebuild();
}

// Wraps `content` in a titled card and takes it over as a child, so callers may create it without
// a parent. The object name is the title without spaces, such as "ProjectCardRecentcommits". The
// card begins as a child of the body and the caller still has to place it in a layout.
QWidget* ProjectView::card(const QString& title, const QString& symbol, QWidget* content) {
    auto* c = new PageCard(14, m_body);
    c->setObjectName(QStringLiteral("ProjectCard") + QString(title).remove(u' '));
    c->content()->setSpacing(10);
    auto* head = new QHBoxLayout;
    head->setSpacing(6);
    auto* icon = new QLabel(c);
    icon->setPixmap(Symbols::icon(symbol).pixmap(12, 12));
    head->addWidget(icon);
    QFont f = Theme::systemFont(11, QFont::DemiBold);
    f.setLetterSpacing(QFont::AbsoluteSpacing, 0.6);
    auto* t = projectLabel(title.toUpper(), f, c);
    t->setTextFormat(Qt::PlainText); // a README's name
    projectTint(t, Theme::secondaryText());
    head->addWidget(t);
    head->addStretch(1);
    c->content()->addLayout(head);
    content->setParent(c);
    c->content()->addWidget(content);
    c->content()->addStretch(1);
    return c;
}

// Discards the whole body and builds it anew, so no widget has to be kept in step with the model.
// Anything that should survive a load must therefore live in the model, not in these widgets.
void ProjectView::rebuild() {
    QLayout* box = m_body->layout();
    while (QLayoutItem* item = box->takeAt(0)) {
        if (QWidget* w = item->widget()) {
            // Deleting a layout item does not delete its widget, so the widget is hidden and
            // detached at once to leave the page, and deleted later, when no event handler of its
            // own can still be running.
            w->hide();
            w->setParent(nullptr);
            w->deleteLater();
        }
        // Covers rows added as a layout, one level deep. For such an item the layout and the item
        // are the same object, so the `delete` below removes the layout too.
        if (QLayout* l = item->layout()) {
            while (QLayoutItem* inner = l->takeAt(0)) {
                if (QWidget* w = inner->widget()) {
                    w->hide();
                    w->setParent(nullptr);
                    w->deleteLater();
                }
                delete inner;
            }
        }
        delete item;
    }
    auto* column = static_cast<QVBoxLayout*>(box);
    const ProjectInfo& project = m_model->project();
    const QColor kindTint = tintOf(project.kind());

    // Header.
    auto* header = new QWidget(m_body);
    auto* row = new QHBoxLayout(header);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(14);
    auto* tile = new QLabel(header);
    tile->setFixedSize(46, 46);
    tile->setPixmap(Theme::tile(QStringLiteral("hammer.fill"), kindTint, 46).pixmap(46, 46));
    row->addWidget(tile);
    auto* titles = new QVBoxLayout;
    titles->setSpacing(4);
    auto* name = projectLabel(DisplayName::visible(FileUrl::lastComponent(project.root)), Theme::titleFont(),
                              header, "ProjectName");
    name->setTextFormat(Qt::PlainText);
    titles->addWidget(name);
    auto* chips = new QHBoxLayout;
    chips->setSpacing(6);
    for (ProjectInfo::Kind kind : project.kinds) {
        auto* chip = projectLabel(ProjectInfo::toString(kind), Theme::systemFont(10.5, QFont::DemiBold),
                                  header, "ProjectKindChip");
        chip->setContentsMargins(7, 2, 7, 2);
        chips->addWidget(chip);
    }
    auto* path = projectLabel(tildePath(project.root), Theme::systemFont(11.5), header, "ProjectPath");
    projectTint(path, Theme::secondaryText());
    chips->addWidget(path);
    chips->addStretch(1);
    titles->addLayout(chips);
    row->addLayout(titles, 1);
    row->addSpacing(12);
    const QList<ProjectEditors::Editor>& editors = m_model->editors();
    // The click handlers below hold this guarded pointer and test it, as a click could outlast the
    // model. They copy the editor, script or path they need, because the model's lists are
    // replaced by a load.
    QPointer<ProjectModel> model(m_model);
    if (editors.isEmpty()) {
        auto* open = new QPushButton(projectText("Open"), header);
        open->setObjectName(QStringLiteral("ProjectOpenButton"));
        open->setIcon(Symbols::icon(QStringLiteral("arrow.up.forward.app")));
        open->setToolTip(
            projectText("No code editor found: opens the project's main file with its usual app"));
        // An empty editor list means nothing while the search is still running, so the fallback
        // button waits until the load has finished.
        open->setEnabled(!m_model->loading());
        connect(open, &QPushButton::clicked, this, [model] {
            if (model) model->openWithDefaultApp();
        });
        row->addWidget(open);
    } else {
        auto* open = new QPushButton(projectText("Open in %1").arg(editors.first().name), header);
        open->setObjectName(QStringLiteral("ProjectOpenButton"));
        open->setDefault(true);
        const ProjectEditors::Editor first = editors.first();
        connect(open, &QPushButton::clicked, this, [model, first] {
            if (model) model->openIn(first);
        });
        row->addWidget(open);
        if (editors.size() > 1) {
            auto* more = new QToolButton(header);
            more->setObjectName(QStringLiteral("ProjectOtherEditors"));
            more->setIcon(Symbols::icon(QStringLiteral("chevron.down")));
            more->setToolTip(projectText("Other editors"));
            more->setPopupMode(QToolButton::InstantPopup);
            auto* menu = new QMenu(more);
            // Starts at 1 because the first editor already has the main button beside this menu.
            for (qsizetype i = 1; i < editors.size(); ++i) {
                const ProjectEditors::Editor editor = editors[i];
                menu->addAction(projectText("Open in %1").arg(editor.name), this, [model, editor] {
                    if (model) model->openIn(editor);
                });
            }
            more->setMenu(menu);
            row->addWidget(more);
        }
    }
    column->addWidget(header);

    // Cards.
    QList<QWidget*> cards;

    auto* git = new QWidget;
    auto* gitBox = new QVBoxLayout(git);
    gitBox->setContentsMargins(0, 0, 0, 0);
    if (project.isGit()) {
        // An empty branch name has two readings: an ellipsis while the load is running, and "No
        // branch" once it is done, which also covers a status that could not be read.
        const QString branch = !m_model->branch().isEmpty() ? m_model->branch()
                               : m_model->loading()         ? QStringLiteral("…")
                                                            : projectText("No branch");
        auto* b = projectLabel(branch, monospaced(17, QFont::DemiBold), git, "ProjectBranch");
        gitBox->addWidget(b);
        auto* upstream =
            projectLabel(m_model->upstreamText(), Theme::systemFont(12.5), git, "ProjectUpstream");
        projectTint(upstream, Theme::secondaryText());
        gitBox->addWidget(upstream);
        const qsizetype n = m_model->changes().size();
        auto* changed =
            projectLabel(n == 0 ? projectText("No changes") : LN("%n changed file", "%n changed files", n),
                         Theme::systemFont(12.5, QFont::Medium), git, "ProjectChangeCount");
        projectTint(changed, n == 0 ? Theme::secondaryText() : QColor(255, 149, 0));
        gitBox->addWidget(changed);
    } else {
        gitBox->addWidget(projectLabel(projectText("Not a git repository"),
                                       Theme::systemFont(13, QFont::Medium), git, "ProjectBranch"));
        auto* why =
            projectLabel(projectText("Branches, changes and commits show here for projects kept in git."),
                         Theme::systemFont(12), git);
        why->setWordWrap(true);
        projectTint(why, Theme::secondaryText());
        gitBox->addWidget(why);
    }
    cards.append(card(projectText("Git"), QStringLiteral("arrow.triangle.branch"), git));

    auto* scripts = new QWidget;
    auto* scriptsBox = new QVBoxLayout(scripts);
    scriptsBox->setContentsMargins(0, 0, 0, 0);
    scriptsBox->setSpacing(6);
    if (project.scripts.isEmpty()) {
        auto* none =
            projectLabel(projectText("No scripts found in this project."), Theme::systemFont(12.5), scripts);
        projectTint(none, Theme::secondaryText());
        scriptsBox->addWidget(none);
    }
    // Lists at most 14 scripts in the order the project gives them; those beyond that get no row.
    for (qsizetype i = 0; i < project.scripts.size() && i < 14; ++i) {
        const ProjectInfo::Script& s = project.scripts[i];
        auto* line = new QHBoxLayout;
        line->setSpacing(10);
        auto* texts = new QVBoxLayout;
        texts->setSpacing(1);
        auto* n = projectLabel(s.name, Theme::systemFont(13, QFont::Medium), scripts, "ProjectScriptName");
        texts->addWidget(n);
        auto* c = projectLabel(s.command, monospaced(11), scripts, "ProjectScriptCommand");
        c->setTextInteractionFlags(Qt::TextSelectableByMouse);
        projectTint(c, Theme::secondaryText());
        texts->addWidget(c);
        line->addLayout(texts, 1);
        line->addSpacing(6);
        auto* run = new QPushButton(Symbols::icon(QStringLiteral("play.fill")), projectText("Run"), scripts);
        run->setObjectName(QStringLiteral("ProjectRunScript"));
        run->setToolTip(DisplayName::tip(
            projectText("Run “%1” in the terminal under the folder").arg(DisplayName::visible(s.name))));
        // The user's click is what runs it: the command is typed into the
        // pane's own terminal, where it can be watched and stopped.
        connect(run, &QPushButton::clicked, this, [model, s] {
            if (model) model->run(s);
        });
        line->addWidget(run, 0, Qt::AlignVCenter);
        scriptsBox->addLayout(line);
    }
    if (!project.scripts.isEmpty()) {
        // Spells the shortcut the way the platform writes it, for the note's text only; nothing is
        // bound to the keys here.
        const QString drawerKey =
            QKeySequence(Qt::META | Qt::CTRL | Qt::Key_QuoteLeft).toString(QKeySequence::NativeText);
        auto* note =
            projectLabel(projectText("Runs in the terminal drawer under the folder (%1).").arg(drawerKey),
                         Theme::systemFont(11), scripts, "ProjectRunNote");
        note->setWordWrap(true);
        projectTint(note, Theme::tertiaryText());
        scriptsBox->addWidget(note);
    }
    cards.append(card(projectText("Run"), QStringLiteral("play.circle"), scripts));

    // The changes and commits cards exist for git projects only; others get just the Git card with
    // its explanation and the Run card.
    if (project.isGit()) {
        auto* changes = new QWidget;
        auto* changesBox = new QVBoxLayout(changes);
        changesBox->setContentsMargins(0, 0, 0, 0);
        changesBox->setSpacing(4);
        const QList<ProjectModel::Change>& list = m_model->changes();
        if (list.isEmpty()) {
            auto* none =
                projectLabel(m_model->loading() ? projectText("Looking…")
                                                : projectText("Nothing changed since the last commit."),
                             Theme::systemFont(12.5), changes, "ProjectNoChanges");
            projectTint(none, Theme::secondaryText());
            changesBox->addWidget(none);
        }
        // Limits the widgets built for a large change set. With 42 changes there are 30 rows
        // followed by "and 12 more", while the Git card still counts all 42.
        for (qsizetype i = 0; i < list.size() && i < 30; ++i) {
            const ProjectModel::Change change = list[i];
            auto* button = new QPushButton(changes);
            button->setObjectName(QStringLiteral("ProjectChange"));
            button->setFlat(true);
            button->setCursor(Qt::PointingHandCursor);
            button->setStyleSheet(QStringLiteral("text-align: left; padding: 1px 2px;"));
            auto* rowBox = new QHBoxLayout(button);
            rowBox->setContentsMargins(2, 1, 2, 1);
            rowBox->setSpacing(8);
            const GitCache::Badge badge = GitCache::badge(change.state);
            auto* mark =
                projectLabel(badge.letter, monospaced(10.5, QFont::Bold), button, "ProjectChangeBadge");
            mark->setFixedSize(18, 18);
            mark->setAlignment(Qt::AlignCenter);
            // The same colour at 14 percent opacity makes the tile behind the letter, so the two
            // match for every state.
            QColor fill = badge.color;
            fill.setAlphaF(0.14);
            mark->setStyleSheet(QStringLiteral("color: %1; background-color: rgba(%2, %3, %4, %5); "
                                               "border-radius: 5px;")
                                    .arg(badge.color.name())
                                    .arg(fill.red())
                                    .arg(fill.green())
                                    .arg(fill.blue())
                                    .arg(fill.alphaF()));
            mark->setToolTip(badge.label);
            // The badge and the path lie on top of the button; letting the mouse through makes a
            // click anywhere on the row reach it.
            mark->setAttribute(Qt::WA_TransparentForMouseEvents);
            rowBox->addWidget(mark);
            // Elides at the left, so a long path keeps its end, where the file name is.
            auto* pathLabel = new ElidedLabel(Qt::ElideLeft, button);
            pathLabel->setText(DisplayName::visible(change.path));
            pathLabel->setObjectName(QStringLiteral("ProjectChangePath"));
            pathLabel->setFont(Theme::systemFont(12));
            pathLabel->setAttribute(Qt::WA_TransparentForMouseEvents);
            rowBox->addWidget(pathLabel, 1);
            // A push button takes its size from its own text and icon, both absent here, and not
            // from the layout inside it. Without a minimum the row could cut off the 18-pixel
            // badge.
            button->setMinimumHeight(22);
            // The button has no text of its own, so a screen reader needs the path given here and
            // the state as description.
            button->setAccessibleName(DisplayName::visible(change.path));
            button->setAccessibleDescription(stateLabel(change.state));
            // A deleted file has nothing left to show in the folder: `reveal` would only beep, so
            // the row is disabled and its tip says why.
            const bool deleted = change.state == GitStatus::State::deleted;
            button->setEnabled(!deleted);
            button->setToolTip(
                deleted ? projectText("Deleted")
                        : DisplayName::tip(
                              projectText("Show “%1” in the folder").arg(DisplayName::visible(change.path))));
            connect(button, &QPushButton::clicked, this, [model, path = change.path] {
                if (model) model->reveal(path);
            });
            changesBox->addWidget(button);
        }
        if (list.size() > 30) {
            auto* more = projectLabel(projectText("and %1 more").arg(list.size() - 30),
                                      Theme::systemFont(11.5), changes, "ProjectMoreChanges");
            projectTint(more, Theme::secondaryText());
            changesBox->addWidget(more);
        }
        cards.append(
            card(projectText("Changed files"), QStringLiteral("pencil.and.list.clipboard"), changes));

        auto* commits = new QWidget;
        auto* commitsBox = new QVBoxLayout(commits);
        commitsBox->setContentsMargins(0, 0, 0, 0);
        commitsBox->setSpacing(7);
        if (m_model->commits().isEmpty()) {
            auto* none =
                projectLabel(m_model->loading() ? projectText("Looking…") : projectText("No commits yet."),
                             Theme::systemFont(12.5), commits, "ProjectNoCommits");
            projectTint(none, Theme::secondaryText());
            commitsBox->addWidget(none);
        }
        for (const GitInfo::Commit& commit : m_model->commits()) {
            auto* line = new QHBoxLayout;
            line->setSpacing(8);
            auto* hash = projectLabel(commit.hash, monospaced(11), commits, "ProjectCommitHash");
            projectTint(hash, Theme::secondaryText());
            line->addWidget(hash, 0, Qt::AlignTop);
            auto* texts = new QVBoxLayout;
            texts->setSpacing(1);
            texts->addWidget(
                projectLabel(commit.subject, Theme::systemFont(12.5), commits, "ProjectCommitSubject"));
            // The age is worked out when the row is built and does not advance while the page
            // stays open.
            auto* by = projectLabel(commit.author + QStringLiteral(" · ") +
                                        ProjectModel::relativeDate(commit.date, Date::now()),
                                    Theme::systemFont(11), commits, "ProjectCommitByline");
            projectTint(by, Theme::secondaryText());
            texts->addWidget(by);
            line->addLayout(texts, 1);
            commitsBox->addLayout(line);
        }
        cards.append(card(projectText("Recent commits"), QStringLiteral("clock.arrow.circlepath"), commits));
    }
    // As many columns of at least 300 as the width holds.
    auto* gridHolder = new QWidget(m_body);
    gridHolder->setObjectName(QStringLiteral("ProjectCards"));
    auto* grid = new AdaptiveGridLayout(300, 980, 14, gridHolder);
    for (QWidget* c : cards) {
        // Moves the cards from the body to the grid's holder. The holder is then the single item
        // in the column for all of them, and the next `rebuild` removes the cards by deleting it.
        c->setParent(gridHolder);
        grid->addWidget(c);
    }
    column->addWidget(gridHolder);

    // Stands below the grid at full width. It appears only after a load that could read the text;
    // an empty README still counts as present.
    if (m_model->readme()) {
        // A plain text editor in read-only mode renders the Markdown and lets the text be
        // selected, but does not follow links by itself.
        auto* body = new QTextEdit;
        body->setObjectName(QStringLiteral("ProjectReadme"));
        body->setReadOnly(true);
        body->setFrameShape(QFrame::NoFrame);
        body->setMarkdown(*m_model->readme());
        body->setMinimumHeight(240);
        const QString title = project.readme ? DisplayName::visible(FileUrl::lastComponent(*project.readme))
                                             : QStringLiteral("README");
        column->addWidget(card(title, QStringLiteral("book.pages"), body));
    }
}

} // namespace kestrove
