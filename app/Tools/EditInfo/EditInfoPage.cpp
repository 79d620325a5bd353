/*
 * Builds the Edit Info form from a model and keeps the two in step. Typing goes from an editor
 * into the model, the model's changed signal runs the view's refresh, and the refresh writes text,
 * buttons, summary and error back into the widgets. Opening the page is asynchronous: protected
 * PDFs are unlocked first, then the files are loaded, and only then is the view made, with the
 * pane checked again after each wait. The view becomes the model's parent, so closing the page
 * ends both.
 */
#include "Tools/EditInfo/EditInfoPage.h"

#include "Browser/Pane/FolderViewController.h"
#include "Design/HeaderControls.h"
#include "Design/HeaderView.h"
#include "Design/PageParts.h"
#include "Design/Theme.h"
#include "Menus/ContextMenu.h"
#include "Pdf/PdfActions.h"
#include "Support/Preferences.h"
#include "Tools/ToolKit/ToolWindow.h"
#include "platform/FileUrl.h"

#include <QHBoxLayout>
#include <QKeySequence>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QShortcut>
#include <QVBoxLayout>

namespace kestrove {

using Field = EditInfoModel::Field;

namespace {

QLabel* textLabel(const QString& text, double points, QFont::Weight weight, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setFont(Theme::systemFont(points, weight));
    return label;
}

void setSecondary(QLabel* label) {
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, Theme::secondaryText());
    label->setPalette(palette);
}

} // namespace

QString EditInfoView::subtitleFor(const QList<QUrl>& urls) {
    if (urls.size() == 1)
        return L(
            "“%1”. Only what you change is written; the picture itself isn't touched. Ctrl+Z puts it back.",
            FileUrl::lastComponent(urls.first()));
    return LN(
        "%n file. A field says Mixed where they differ and is left alone unless you type in it. Ctrl+Z "
        "puts them all back.",
        "%n files. A field says Mixed where they differ and is left alone unless you type in it. Ctrl+Z "
        "puts them all back.",
        urls.size());
}

// Rows are built from what the model holds at this moment; later changes arrive only through
// update(). The signals are connected last, once the widgets that update() touches exist.
EditInfoView::EditInfoView(EditInfoModel* model, QWidget* parent) : QWidget(parent), m_model(model) {
    setObjectName(QStringLiteral("EditInfoView"));
    // Ties the model's life to the view. show() also looks at this parent to tell whether a view
    // has taken the model.
    model->setParent(this);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 4, 0, 0);
    column->setSpacing(12);

    auto* heading = new QVBoxLayout;
    heading->setContentsMargins(20, 0, 20, 0);
    heading->setSpacing(2);
    heading->addWidget(textLabel(L("Edit Info"), 22, QFont::Bold, this));
    m_subtitle = textLabel(subtitleFor(model->urls()), 12.5, QFont::Normal, this);
    m_subtitle->setObjectName(QStringLiteral("EditInfoSubtitle"));
    m_subtitle->setWordWrap(true);
    setSecondary(m_subtitle);
    heading->addWidget(m_subtitle);
    column->addLayout(heading);

    auto* notices = new QVBoxLayout;
    notices->setContentsMargins(20, 0, 20, 0);
    notices->setSpacing(6);
    auto* failure = new PageNotice(PageNotice::Tone::bad, QString(), this);
    failure->setObjectName(QStringLiteral("EditInfoNotice"));
    // Only the label is kept. update() reaches the notice around it through parentWidget() to show
    // or hide the whole box.
    m_notice = failure->textLabel();
    failure->hide();
    notices->addWidget(failure);
    column->addLayout(notices);

    auto* scroll = new QScrollArea(this);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    auto* inside = new QWidget(scroll);
    auto* insideLayout = new QVBoxLayout(inside);
    insideLayout->setContentsMargins(20, 0, 20, 0);
    auto* card = new PageCard(16, inside);
    for (Field field : EditInfoModel::fieldsInOrder()) {
        if (field == Field::copyright && !model->hasPictures()) continue;
        card->content()->addWidget(row(field));
    }
    insideLayout->addWidget(card);
    insideLayout->addStretch(1);
    scroll->setWidget(inside);
    column->addWidget(scroll, 1);

    auto* bar = addFooter(column, this);
    m_summary = textLabel(QString(), 12.5, QFont::Normal, this);
    m_summary->setObjectName(QStringLiteral("EditInfoSummary"));
    setSecondary(m_summary);
    bar->addWidget(m_summary);
    bar->addStretch(1);
    bar->addSpacing(8);
    m_progress = busyBar(this);
    bar->addWidget(m_progress);
    m_cancel = new QPushButton(L("Cancel"), this);
    m_cancel->setObjectName(QStringLiteral("EditInfoCancel"));
    m_cancel->setShortcut(QKeySequence(Qt::Key_Escape));
    bar->addWidget(m_cancel);
    m_save = new QPushButton(L("Save"), this);
    m_save->setObjectName(QStringLiteral("EditInfoSave"));
    m_save->setDefault(true);
    m_save->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_S));
    bar->addWidget(m_save);
    column->addLayout(bar);

    // Closes by identifier, the same one show() opens the window with, so the view needs no
    // pointer to its window.
    connect(m_cancel, &QPushButton::clicked, this, [] { ToolWindow::close(EditInfoPage::identifier); });
    connect(m_save, &QPushButton::clicked, model, &EditInfoModel::apply);
    // This is the view's own update(), which hides QWidget::update(): it refreshes the form and
    // does not just schedule a repaint.
    connect(model, &EditInfoModel::changed, this, &EditInfoView::update);
    // Puts the summary, progress bar, revert buttons and Save into their first state, since no
    // change has been signalled yet.
    update();
}

// Makes one line of the form and enters its editor and revert button under the field in m_editors
// and m_reverts, where update() finds them. Both must be filled for a field, as update() uses the
// button without a check once it has found the editor.
QWidget* EditInfoView::row(Field field) {
    auto* row = new QWidget;
    row->setObjectName(QStringLiteral("EditInfoRow-") + EditInfoModel::toString(field));
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 3, 0, 3);
    layout->setSpacing(12);
    auto* label = textLabel(EditInfoModel::label(field), 12.5, QFont::Medium, row);
    label->setFixedWidth(88);
    label->setAlignment(Qt::AlignRight | Qt::AlignTop);
    label->setContentsMargins(0, 4, 0, 0);
    layout->addWidget(label, 0, Qt::AlignTop);

    auto* stack = new QVBoxLayout;
    stack->setSpacing(3);
    // Chosen once, when the row is built. Qt shows a placeholder only while the editor is empty,
    // so typing hides it and clearing the text brings it back.
    const QString placeholder = m_model->isMixed(field) ? L("Mixed") : L("None");
    QWidget* editor = nullptr;
    if (field == Field::description) {
        auto* text = new QPlainTextEdit(row);
        text->setPlaceholderText(placeholder);
        text->setPlainText(m_model->text(field));
        text->setTabChangesFocus(true);
        const int line = text->fontMetrics().lineSpacing();
        // Room for two to five lines plus 12 pixels: with a line spacing of 16 the editor is
        // between 44 and 92 pixels high.
        text->setMinimumHeight(2 * line + 12);
        text->setMaximumHeight(5 * line + 12);
        // textChanged also fires when the program sets the text, so m_updating keeps update() from
        // feeding the model its own value. Connecting after setPlainText keeps the first fill out
        // of the model as well.
        connect(text, &QPlainTextEdit::textChanged, this, [this, text, field] {
            if (!m_updating) m_model->setText(field, text->toPlainText());
        });
        editor = text;
    } else {
        auto* line = new QLineEdit(row);
        line->setPlaceholderText(placeholder);
        line->setText(m_model->text(field));
        // textEdited, unlike textChanged, is sent only for the user's own edits, so setText in
        // update() doesn't come back here.
        connect(line, &QLineEdit::textEdited, this, [this, field](const QString& value) {
            if (!m_updating) m_model->setText(field, value);
        });
        editor = line;
    }
    editor->setObjectName(QStringLiteral("EditInfoField-") + EditInfoModel::toString(field));
    m_editors.insert(field, editor);
    stack->addWidget(editor);
    if (const QString note = EditInfoModel::note(field); !note.isEmpty()) {
        auto* noteLabel = textLabel(note, 11, QFont::Normal, row);
        setSecondary(noteLabel);
        stack->addWidget(noteLabel);
    }
    layout->addLayout(stack, 1);

    HoverButton* revert =
        HeaderView::iconButton(QStringLiteral("arrow.uturn.backward"),
                               L("Leave %1 as it was", EditInfoModel::label(field).toLower()), row);
    revert->setObjectName(QStringLiteral("EditInfoRevert-") + EditInfoModel::toString(field));
    QSizePolicy keep = revert->sizePolicy();
    // The button keeps its space while hidden; otherwise the editor beside it would change width
    // as soon as the field became touched or was reverted.
    keep.setRetainSizeWhenHidden(true);
    revert->setSizePolicy(keep);
    connect(revert, &QAbstractButton::clicked, this, [this, field] { m_model->revert(field); });
    m_reverts.insert(field, revert);
    layout->addWidget(revert, 0, Qt::AlignTop);
    return row;
}

// Brings the widgets in line with the model. It runs after each changed signal, which includes
// those caused by a keystroke in one of these editors.
void EditInfoView::update() {
    m_updating = true;
    for (Field field : EditInfoModel::fieldsInOrder()) {
        QWidget* editor = m_editors.value(field);
        if (!editor) continue;
        const QString value = m_model->text(field);
        // Writes only a text that differs. Setting the same text again after a keystroke would
        // move the cursor away from where the user is typing.
        if (auto* line = qobject_cast<QLineEdit*>(editor); line && line->text() != value)
            line->setText(value);
        if (auto* text = qobject_cast<QPlainTextEdit*>(editor); text && text->toPlainText() != value)
            text->setPlainText(value);
        HoverButton* revert = m_reverts.value(field);
        revert->setEnabled(m_model->isTouched(field));
        revert->setVisible(m_model->isTouched(field));
    }
    m_updating = false;
    m_summary->setText(m_model->summary());
    m_progress->setVisible(m_model->isBusy());
    bool anyTouched = false;
    for (Field field : EditInfoModel::fieldsInOrder())
        anyTouched = anyTouched || m_model->isTouched(field);
    // Save needs at least one touched field and no save under way; the model's apply() has the
    // same two conditions.
    m_save->setEnabled(anyTouched && !m_model->isBusy());
    const std::optional<QString>& error = m_model->error();
    m_notice->setText(error.value_or(QString()));
    m_notice->parentWidget()->setVisible(error.has_value());
}

// The page.

bool EditInfoPage::applies(const QList<FileItem>& items) {
    // Needed because the loop below would accept an empty list.
    if (items.isEmpty()) return false;
    for (const FileItem& item : items) {
        if (item.kind != FileItem::Kind::file) return false;
        if (!MetadataEditor::kind(item.url())) return false;
    }
    return true;
}

void EditInfoPage::show(const QList<QUrl>& urls, FolderViewController* pane) {
    QPointer<FolderViewController> weak(pane);
    // Remembers whether there was a pane at all. A null weak pointer alone can't tell a pane that
    // has since been closed, where the page must not open, from a call made without one, where it
    // should.
    const bool hadPane = pane != nullptr;
    // A protected PDF reads empty and can't be written without its password:
    // it is asked for first, and the page doesn't open when the user cancels.
    QList<QUrl> pdfs;
    for (const QUrl& url : urls)
        if (MetadataEditor::kind(url) == MetadataEditor::Kind::pdf) pdfs.append(url);
    PdfActions::unlock(pdfs, pane ? pane->window() : nullptr, [urls, weak, hadPane](bool unlocked) {
        if (!unlocked || (hadPane && !weak)) return;
        // The load is tied to the pane's life, or to the application's when there is no pane.
        QObject* context = weak ? static_cast<QObject*>(weak.data()) : static_cast<QObject*>(qApp);
        EditInfoModel::load(urls, context, [weak, hadPane](EditInfoModel* model) {
            if (hadPane && !weak) {
                // No view has taken the model at this point, so it must be deleted here or it
                // would leak.
                delete model;
                return;
            }
            model->pane = weak;
            QWidget* window = ToolWindow::show(identifier, L("Edit Info"), QSize(), weak.data(), [model] {
                return static_cast<QWidget*>(new EditInfoView(model));
            });
            // When no window came up, the model is deleted only if it has no parent. A view that
            // was made has already adopted it and deletes it itself.
            if (!window && !model->parent()) delete model;
        });
    });
}

void EditInfoPage::install() {
    struct Pages final : EditInfoPages {
        // The qualified name is needed: inside the struct a plain applies would call this method
        // again without end.
        bool applies(const QList<FileItem>& items) override { return EditInfoPage::applies(items); }
        void editInfo(FolderViewController* pane, const QList<QUrl>& urls) override {
            EditInfoPage::show(urls, pane);
        }
    };
    // Static, because the pane services keep a pointer to it after install() has returned.
    static Pages pages;
    PaneServices::application().editInfo = &pages;
}

} // namespace kestrove
