/*
 * Shows the look-alike photos of one folder as a review page and offers the command that opens it.
 * `run` places the page and starts a search on a worker pool; progress and the result are posted
 * back and dropped when a newer search has replaced theirs. `m_groups` holds the outcome, and both
 * the rows of `reviewed` and the ticks of `marks` are derived from it, so it must be updated
 * before the page is asked to review again.
 */
#include "Media/LookAlikeWindow.h"

#include "Browser/Pane/FolderViewController.h"
#include "Browser/Window/BrowserWindowController.h"
#include "Design/Theme.h"
#include "Support/DisplayName.h"
#include "Support/Format.h"
#include "Support/Preferences.h"
#include "Tools/Small/ToolActions.h"
#include "Tools/ToolKit/ToolWindow.h"
#include "platform/FileName.h"
#include "platform/FileUrl.h"
#include "platform/WorkPools.h"

#include <QApplication>
#include <QCoreApplication>
#include <QPointer>
#include <QPushButton>
#include <QThreadPool>

namespace kestrove {

namespace {

QString titleFor(const QUrl& folder) {
    return L("Look-alike Photos in \u201C%1\u201D").arg(DisplayName::visible(FileUrl::lastComponent(folder)));
}

// A free function, because its result is passed to the base constructor before the page's own
// members exist.
GroupReviewPage::Texts texts(const QUrl& folder) {
    GroupReviewPage::Texts texts;
    texts.objectPrefix = QStringLiteral("lookAlike");
    texts.title = titleFor(folder);
    texts.explanation =
        L("Bursts, edits and the same photo saved twice. The best copy of each group is kept unless "
          "you tick it.");
    texts.headers = {L("Photo"), L("Where"), L("Size"), L("Taken")};
    texts.searching = L("Looking at the photos\u2026");
    texts.none = L("No look-alike photos found.");
    texts.keepOne = L("One photo of each group always stays: leave at least one of them unticked.");
    texts.nothingMarked =
        L("nothing marked yet: \u201CKeep the Best\u201D marks the other copies, or tick them yourself");
    return texts;
}

} // namespace

LookAlikeWindow* LookAlikeWindow::run(const QUrl& folder, FolderViewController* pane) {
    // A widget that is its own window() sits in no other window, so such a pane cannot host the
    // page and the tool target is used instead.
    FolderViewController* host = pane && pane->window() != pane ? pane : ToolWindow::target();
    QPointer<LookAlikeWindow> page;
    ToolWindow::show(QString::fromLatin1(toolIdentifier), titleFor(folder), {}, host, [&] {
        page = new LookAlikeWindow(folder);
        return page.data();
    });
    // `page` is set only if `show` calls the factory. Otherwise no search starts and the caller
    // gets null.
    if (page) page->start();
    return page;
}

LookAlikeWindow::LookAlikeWindow(const QUrl& folder, QWidget* parent)
    : GroupReviewPage(texts(folder), parent), m_folder(folder) {
    setObjectName(QStringLiteral("LookAlikeWindow"));
    m_keepBest = new QPushButton(L("Keep the Best"), this);
    m_keepBest->setObjectName(QStringLiteral("lookAlikeKeepBest"));
    connect(m_keepBest, &QPushButton::clicked, this, [this] { keepBest(); });
    addChoice(m_keepBest);
}

void LookAlikeWindow::start() {
    // Every callback below carries this search's generation, by which late results of an earlier
    // search are recognised.
    const Search search = beginSearch();
    m_examined = m_candidates = 0;
    m_progressed = false;
    m_groups.clear();
    // Copied so that the worker does not read members of the page.
    const QUrl folder = m_folder;
    const quint64 generation = search.generation;
    const auto cancel = search.cancel;
    // Progress reaches the page at every 25th picture.
    const ContextPost post(this);
    const auto progress = [post, this, generation](int index, int count) {
        // Reports indexes 0, 25, 50 and so on, so the first one comes at once and the page is not
        // flooded with posts.
        if (index % 25 != 0) return;
        post([this, generation, index, count] {
            // Checked when the post is delivered, since a new search may have begun after it was
            // sent.
            if (isCurrent(generation)) showProgress(index, count);
        });
    };
    WorkPools::run(
        WorkPools::forUrl(folder), this,
        [folder, cancel, progress] {
            return LookAlike::find(
                {folder}, LookAlike::alikeThreshold, LookAlike::candidateLimit,
                [cancel] { return cancel->load(); }, progress);
        },
        [this, generation, cancel](const QList<LookAlike::Group>& groups) {
            // A cancelled `find` returns an empty list, which would otherwise be shown as a search
            // that found nothing.
            if (cancel->load() || !isCurrent(generation)) return;
            m_groups = groups;
            endSearch(reviewed(), {});
        });
}

void LookAlikeWindow::showProgress(int index, int count) {
    m_examined = index;
    m_candidates = count;
    m_progressed = true;
    updateSummary();
}

// Until the first progress report the counts mean nothing, so the base text is used.
QString LookAlikeWindow::searchingText() const {
    return m_progressed ? L("Looking at the photos\u2026 %1 of %2").arg(m_examined).arg(m_candidates)
                        : GroupReviewPage::searchingText();
}

// Replaces the groups without a search and passes no marks.
void LookAlikeWindow::setGroups(const QList<LookAlike::Group>& groups) {
    m_groups = groups;
    review(reviewed(), {});
}

// Builds the rows again from the unchanged groups, this time passing marks for all copies but the
// best.
void LookAlikeWindow::keepBest() {
    review(reviewed(), marks());
}

QList<GroupReviewPage::Group> LookAlikeWindow::reviewed() const {
    QList<GroupReviewPage::Group> shown;
    for (const LookAlike::Group& group : m_groups) {
        // The reference stays valid because nothing else is added to `shown` until the next turn
        // of the loop.
        GroupReviewPage::Group& row = shown.emplace_back();
        row.title = L("%1 look-alike photos \u2014 the best is %2")
                        .arg(group.size())
                        .arg(group.isEmpty() ? QString() : DisplayName::visible(group[0].item.name));
        // Members keep the group's best-first order, matching the title, which names the first. A
        // photo without a date taken gets an empty text.
        for (const LookAlike::Photo& photo : group)
            row.members.append({photo.item,
                                {Format::byteCount(photo.item.size),
                                 photo.taken ? Theme::shortDate(*photo.taken) : QString()}});
    }
    return shown;
}

QSet<QByteArray> LookAlikeWindow::marks() const {
    QSet<QByteArray> marked;
    for (const LookAlike::Group& group : m_groups)
        for (qsizetype p = 1; p < group.size(); ++p)
            marked.insert(group[p].item.path());
    return marked;
}

void LookAlikeWindow::removeGone(const QSet<QByteArray>& gone) {
    QList<LookAlike::Group> left;
    // Each group is copied, then thinned. Order is kept, so if the best photo is gone the next
    // best moves to the front and becomes the one `marks` spares. A group of three that loses two
    // is dropped, as one photo has nothing left to compare with.
    for (LookAlike::Group group : m_groups) {
        group.removeIf([&](const LookAlike::Photo& photo) { return gone.contains(photo.item.path()); });
        if (group.size() >= 2) left.append(group);
    }
    m_groups = left;
    review(reviewed(), {});
}

LookAlikeCommands& LookAlikeCommands::shared() {
    static LookAlikeCommands* commands = new LookAlikeCommands; // lives as long as the program
    return *commands;
}

bool LookAlikeCommands::respondsTo(const QString& command) const {
    return command == u"findLookAlikePhotos:";
}

// Needs an active pane showing a folder that is not remote; the command and action passed in make
// no difference.
bool LookAlikeCommands::validate(const QString&, QAction*) {
    FolderViewController* pane = BrowserWindowController::activeFolder();
    return pane && !pane->session().isRemote();
}

void LookAlikeCommands::perform(const QString&) {
    FolderViewController* pane = BrowserWindowController::activeFolder();
    // Tests the same conditions as `validate` again, because the active pane is looked up afresh
    // here and may have changed.
    if (!pane || pane->session().isRemote()) {
        QApplication::beep();
        return;
    }
    LookAlikeWindow::run(ToolActions::photoToolFolder(pane), pane);
}

} // namespace kestrove
