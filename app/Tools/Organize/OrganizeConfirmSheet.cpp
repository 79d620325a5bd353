/*
 * Builds the question shown before an organize plan is carried out and puts it in a modal panel.
 * The static helpers turn the plan into texts and a filtered folder list, the constructor lays
 * these out once, and present() creates the panel around the sheet. present() wraps both caller
 * actions so that they share one closed flag on the panel, then passes the wrapped versions to the
 * sheet's buttons. The sheet doesn't keep the plan, so a later change to the plan needs a new
 * sheet.
 */
#include "Tools/Organize/OrganizeConfirmSheet.h"

#include "Design/ColorViews.h"
#include "Design/HeaderControls.h"
#include "Design/Modal.h"
#include "Design/PageParts.h"
#include "Design/Symbols.h"
#include "Support/DisplayName.h"
#include "Support/Preferences.h"
#include "Tools/Organize/OrganizePlanList.h"

#include <QApplication>
#include <QBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QScreen>

namespace kestrove {

using OrganizePlanText::counted;

// Both counts go into one arg() call, which fills %1 and %2 in a single pass. For 12 files and 3
// folders the text is "Move 12 files into 3 folders?".
QString OrganizeConfirmSheet::title(const OrganizePlan& plan) {
    return QStringLiteral("Move %1 into %2?")
        .arg(counted(plan.fileCount(), QStringLiteral("file")),
             counted(plan.folderCount(), QStringLiteral("folder")));
}

QString OrganizeConfirmSheet::subtitle(const QString& folderName) {
    return QStringLiteral("In \u201C%1\u201D. Nothing is deleted.").arg(folderName);
}

// A folder whose files are all unticked, or that merely has files already in place, has an empty
// included() list and is left out. Both the listed rows and moreLine() start from this result, so
// their numbers agree.
QList<PlannedFolder> OrganizeConfirmSheet::shownFolders(const OrganizePlan& plan) {
    QList<PlannedFolder> shown;
    for (const PlannedFolder& folder : plan.folders)
        if (!folder.included().isEmpty()) shown.append(folder);
    return shown;
}

QString OrganizeConfirmSheet::moreLine(const OrganizePlan& plan) {
    // Counts from the filtered list rather than plan.folders. With 11 folders shown and 8 listed,
    // more is 3 and the line reads "and 3 more folders"; with 8 or fewer it is zero or negative
    // and the empty string tells the constructor to add no line.
    const qsizetype more = shownFolders(plan).size() - listedFolders;
    if (more <= 0) return {};
    return L("and %1", counted(more, QStringLiteral("more folder")));
}

// Builds from top to bottom: header, folder card, undo hint, footer. The texts and counts are read
// from the plan here and aren't refreshed afterwards. Either closure may be empty, in which case
// its button does nothing.
OrganizeConfirmSheet::OrganizeConfirmSheet(const OrganizePlan& plan, const QString& folderName,
                                           std::function<void()> cancel, std::function<void()> organize,
                                           QWidget* parent)
    : QWidget(parent) {
    setObjectName(QStringLiteral("OrganizeConfirmSheet"));
    setFixedWidth(460);
    auto* sheet = new QVBoxLayout(this);
    sheet->setContentsMargins(0, 0, 0, 0);
    sheet->setSpacing(0);

    auto* content = new QVBoxLayout;
    content->setContentsMargins(24, 24, 24, 24);
    content->setSpacing(16);
    auto* header =
        new ModalHeader(QStringLiteral("folder.badge.gearshape"), Theme::DynamicColor(Theme::Role::accent),
                        title(plan), subtitle(folderName));
    header->setObjectName(QStringLiteral("organizeConfirmHeader"));
    content->addWidget(header);

    auto* card = new ModalCard;
    card->setObjectName(QStringLiteral("organizeConfirmFolders"));
    const QList<PlannedFolder> folders = shownFolders(plan);
    const QString more = moreLine(plan);
    // The template argument is spelled out because size() gives a qsizetype while listedFolders is
    // an int, and std::min needs both sides to have one type.
    const qsizetype listed = std::min<qsizetype>(folders.size(), listedFolders);
    for (qsizetype i = 0; i < listed; ++i) {
        const PlannedFolder& folder = folders[i];
        auto* row = new QWidget;
        row->setObjectName(QStringLiteral("organizeConfirmRow"));
        row->setProperty("folderId", folder.id);
        auto* column = new QVBoxLayout(row);
        column->setContentsMargins(0, 0, 0, 0);
        column->setSpacing(0);
        auto* lineHolder = new QWidget;
        lineHolder->setMinimumHeight(34);
        auto* line = new QHBoxLayout(lineHolder);
        line->setContentsMargins(14, 0, 14, 0);
        line->setSpacing(8);
        auto* mark = new QLabel;
        mark->setPixmap(HeaderPalette::tinted(Symbols::icon(QStringLiteral("folder.fill")), Theme::accent(),
                                              12, devicePixelRatioF()));
        line->addWidget(mark);
        auto* path = new QLabel(DisplayName::visible(OrganizePlanText::crumbs(folder.path)));
        path->setObjectName(QStringLiteral("organizeConfirmPath"));
        // Folder names come from the disk or the user, so the label is fixed to plain text; with
        // automatic detection a name that looks like markup would be rendered as rich text.
        path->setTextFormat(Qt::PlainText);
        path->setFont(Theme::systemFont(12.5));
        path->setWordWrap(false);
        path->setMinimumWidth(0);
        // Ignored makes the layout disregard the width the text would like. A long path then takes
        // whatever the stretch leaves it instead of pushing the count out of the fixed 460 width.
        path->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
        line->addWidget(path, 1);
        line->addSpacing(6);
        auto* count = new QLabel(L("%1", counted(folder.included().size(), QStringLiteral("file"))));
        count->setObjectName(QStringLiteral("organizeConfirmCount"));
        count->setFont(Theme::systemFont(11.5));
        useSecondaryText(count);
        line->addWidget(count);
        column->addWidget(lineHolder);
        // A hairline goes under a row when something follows it, be it another row or the "more"
        // line. Three folders give two hairlines; nine give eight, as the eighth row is followed
        // by "and 1 more folder".
        if (i + 1 < listed || !more.isEmpty()) {
            auto* divider = new QWidget;
            divider->setObjectName(QStringLiteral("organizeConfirmSeparator"));
            auto* indent = new QHBoxLayout(divider);
            indent->setContentsMargins(14, 0, 0, 0);
            auto* hairline = new ColorView;
            hairline->setColor(Theme::DynamicColor(Theme::Role::hairline));
            hairline->setFixedHeight(1);
            indent->addWidget(hairline);
            divider->setFixedHeight(1);
            column->addWidget(divider);
        }
        card->content()->addWidget(row);
    }
    if (!more.isEmpty()) {
        auto* last = new QLabel(more);
        last->setObjectName(QStringLiteral("organizeConfirmMore"));
        last->setFont(Theme::systemFont(11.5));
        last->setContentsMargins(14, 0, 14, 0);
        last->setMinimumHeight(32);
        useSecondaryText(last);
        card->content()->addWidget(last);
    }
    content->addWidget(card);

    auto* hint = new QHBoxLayout;
    hint->setSpacing(6);
    auto* undoMark = new QLabel;
    undoMark->setPixmap(HeaderPalette::tinted(Symbols::icon(QStringLiteral("arrow.uturn.backward")),
                                              Theme::secondaryText(), 12, devicePixelRatioF()));
    hint->addWidget(undoMark, 0, Qt::AlignTop);
    auto* hintText =
        new QLabel(L("Ctrl+Z undoes it as one step, and sends the folders it made to the Trash once "
                     "they're empty."));
    hintText->setObjectName(QStringLiteral("organizeConfirmHint"));
    hintText->setFont(Theme::systemFont(11.5));
    hintText->setWordWrap(true);
    useSecondaryText(hintText);
    hint->addWidget(hintText, 1);
    content->addLayout(hint);
    sheet->addLayout(content);

    auto* footer = new ModalFooter;
    footer->content()->addStretch(1);
    m_cancel = new ModalButton;
    m_cancel->setObjectName(QStringLiteral("organizeConfirmCancel"));
    m_cancel->setText(L("Cancel"));
    m_cancel->setRole(ModalButton::Role::secondary);
    m_cancel->setKeyEquivalent(ModalButton::KeyEquivalent::escape);
    footer->content()->addWidget(m_cancel);
    m_organize = new ModalButton;
    m_organize->setObjectName(QStringLiteral("organizeConfirmOrganize"));
    m_organize->setText(L("Organize"));
    m_organize->setRole(ModalButton::Role::primary);
    m_organize->setKeyEquivalent(ModalButton::KeyEquivalent::returnKey);
    m_organize->setDefault(true);
    footer->content()->addWidget(m_organize);
    sheet->addWidget(footer);

    // The closures are moved into the click handlers, so they live as long as the connections.
    // Neither handler closes anything; closing is the work of the wrappers that present() passes
    // in.
    connect(m_cancel, &QPushButton::clicked, this, [cancel = std::move(cancel)] {
        if (cancel) cancel();
    });
    connect(m_organize, &QPushButton::clicked, this, [organize = std::move(organize)] {
        if (organize) organize();
    });
}

// The window may be null; otherwise its top-level window becomes the owner. The panel is shown
// without waiting, so the call returns before the user has answered and the answer arrives through
// one of the two closures.
ModalPanel* OrganizeConfirmSheet::present(QWidget* window, const OrganizePlan& plan,
                                          const QString& folderName, std::function<void()> cancel,
                                          std::function<void()> organize) {
    QWidget* owner = window ? window->window() : nullptr;
    auto* panel = new ModalPanel(owner);
    panel->setObjectName(QStringLiteral("OrganizeConfirmPanel"));
    // The closures can outlive the panel, so they hold a guarded pointer that turns null when the
    // panel is deleted.
    QPointer<ModalPanel> weak(panel);
    // Closes the panel once, then runs the chosen action.
    const auto closing = [weak](const std::function<void()>& action) {
        return [weak, action] {
            // The flag sits on the panel because the cancel and organize wrappers are separate
            // closures and need a common place to see that one has already run. A second click, or
            // Escape after Organize, ends here.
            if (!weak || weak->property("kestroveClosed").toBool()) return;
            weak->setProperty("kestroveClosed", true);
            // Hidden and deleted rather than closed: a panel's close asks its
            // cancel action first.
            weak->hide();
            // Deletion waits for the event loop because this code runs inside the click signal of
            // a button that belongs to the panel; deleting at once would destroy the sender in the
            // middle of its own signal.
            weak->deleteLater();
            if (action) action();
        };
    };
    auto* sheet = new OrganizeConfirmSheet(plan, folderName, closing(cancel), closing(organize), panel);
    // A cancel that reaches the panel is turned into a click on the Cancel button, so it passes
    // through the same wrapper and the same closed flag. The guarded pointer covers a call made
    // after the button has gone.
    panel->onCancel = [button = QPointer<ModalButton>(sheet->cancelButton())] {
        if (button) button->click();
    };
    auto* layout = new QVBoxLayout(panel);
    layout->setContentsMargins(0, 0, 0, 0);
    // Ties the panel's size to the layout's size hint, so the panel fits the sheet and the user
    // can't resize it.
    layout->setSizeConstraint(QLayout::SetFixedSize);
    layout->addWidget(sheet);
    panel->initialFirstResponder = sheet->organizeButton();
    if (owner && owner->isVisible()) {
        panel->setWindowModality(Qt::WindowModal);
        // The size has to be settled before the move, because the position is worked out from the
        // panel's own rect. For an owner 1000 wide at x 100 and a panel 460 wide, the centres are
        // 599 and 229, so the panel starts at x 370 with 270 free on both sides.
        panel->adjustSize();
        panel->move(owner->geometry().center() - panel->rect().center());
    } else {
        // With no visible owner there is nothing to centre over or to block, so the panel goes to
        // the middle of the primary screen's available area and window modality isn't set.
        panel->adjustSize();
        if (QScreen* screen = QGuiApplication::primaryScreen())
            panel->move(screen->availableGeometry().center() - panel->rect().center());
    }
    panel->show();
    panel->raise();
    panel->activateWindow();
    return panel;
}

} // namespace kestrove
