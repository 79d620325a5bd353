/*
 * Builds the search page and keeps it in step with a MeaningSearchModel. Input flows one way:
 * typing, the folder menu, Return and the Search button write to the model, and the model's
 * changed() signal leads to refresh(), which redraws the widgets from it. refresh() also copies
 * the hits into m_shown, and list rows index that copy when a result is opened, revealed or
 * previewed. Each result row loads its icon and thumbnail in the background, so rows appear before
 * their pictures.
 */
#include "Finders/MeaningSearchPage.h"

#include "Design/OpenWith.h"
#include "Design/PageParts.h"
#include "Design/Theme.h"
#include "FileCore/FileItem.h"
#include "Support/DisplayName.h"
#include "Support/Format.h"
#include "Support/Preferences.h"
#include "Support/Reveal.h"
#include "Tools/ToolKit/ReviewList.h"
#include "Tools/ToolKit/ToolFrame.h"
#include "Tools/ToolKit/ToolWindow.h"
#include "platform/FileName.h"
#include "platform/FileUrl.h"
#include "platform/SupportPaths.h"
#include "platform/WorkPools.h"

#include <QComboBox>
#include <QContextMenuEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

namespace kestrove {

namespace {

// Both roles: a label in a list's row draws with the view's text role.
void tint(QLabel* label, const QColor& color) {
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, color);
    palette.setColor(QPalette::Text, color);
    label->setPalette(palette);
}

// The slash in the test keeps sibling folders apart: with home /home/ana, /home/ana/Documents
// becomes ~/Documents, but /home/anabel stays whole.
QString homeShortened(const QString& path) {
    const QString home = FileName::decode(SupportPaths::home());
    if (path == home) return QStringLiteral("~");
    if (path.startsWith(home + u'/')) return u'~' + path.mid(home.size());
    return path;
}

// A label that cuts its text at the head when it is too long.
class HeadElidedLabel : public QLabel {
public:
    explicit HeadElidedLabel(QString text, QWidget* parent = nullptr)
        : QLabel(parent), m_full(std::move(text)) {
        // Plain text keeps a path that contains something like <b> from being drawn as markup.
        setTextFormat(Qt::PlainText);
        setToolTip(DisplayName::tip(m_full));
        // An explicit minimum replaces QLabel's own, which follows the text it currently shows.
        // Without it the label could not be squeezed below its last cut, and so would not cut
        // further.
        setMinimumWidth(40);
    }
    QString fullText() const { return m_full; }
    // The width is measured from the full path, not from the shortened text set in resizeEvent, so
    // a label that was once narrow still asks for its room again. The 200 cap matches the maximum
    // width the result row sets.
    QSize sizeHint() const override {
        return {std::min(200, fontMetrics().horizontalAdvance(m_full) + 4), QLabel::sizeHint().height()};
    }

protected:
    // The visible text is set only here, once the width is known. Each cut starts from m_full, so
    // widening the label brings back the parts cut before.
    void resizeEvent(QResizeEvent* event) override {
        QLabel::resizeEvent(event);
        setText(fontMetrics().elidedText(m_full, Qt::ElideLeft, width()));
    }

private:
    QString m_full;
};

// One result: picture, name, why, and the folder that holds it.
class MeaningHitRow : public QWidget {
public:
    MeaningHitRow(const MeaningRank::Hit& hit, QWidget* parent = nullptr) : QWidget(parent) {
        setObjectName(QStringLiteral("MeaningHitRow"));
        auto* row = new QHBoxLayout(this);
        row->setContentsMargins(6, 4, 6, 4);
        row->setSpacing(10);
        auto* picture = new QLabel(this);
        picture->setFixedSize(36, 36);
        picture->setAlignment(Qt::AlignCenter);
        row->addWidget(picture);
        const QUrl url = hit.url;
        // The file's type icon and its thumbnail are fetched separately and may arrive in either
        // order. The "thumbnail" property settles it: an icon that comes second is ignored, while
        // a thumbnail replaces an icon already shown.
        WorkPools::run(
            WorkPools::forUrl(url), picture, [url] { return FileItem::make(url); },
            [picture](const std::optional<FileItem>& item) {
                if (item && !picture->property("thumbnail").toBool())
                    picture->setPixmap(Format::icon(*item).pixmap(36, 36));
            });
        // Asks for 72 pixels, twice the 36-point label, so the picture stays sharp on a screen
        // with a ratio of 2.
        ToolThumbnails::image(url, 72, picture, [picture](const QImage& image) {
            if (image.isNull()) return;
            picture->setProperty("thumbnail", true);
            // Scaled to device pixels and then marked with the ratio, so it still draws within 36
            // points. At a ratio of 1.5 the image is fitted into 54 by 54 pixels. Dropping the
            // ratio would draw it too large for the label.
            QPixmap pixmap = QPixmap::fromImage(image).scaled(QSize(36, 36) * picture->devicePixelRatioF(),
                                                              Qt::KeepAspectRatio, Qt::SmoothTransformation);
            pixmap.setDevicePixelRatio(picture->devicePixelRatioF());
            picture->setPixmap(pixmap);
        });

        auto* texts = new QVBoxLayout;
        texts->setSpacing(2);
        auto* name = new QLabel(DisplayName::visible(FileUrl::lastComponent(url)), this);
        name->setTextFormat(Qt::PlainText);
        QFont nameFont = name->font();
        nameFont.setPointSizeF(13);
        nameFont.setWeight(QFont::Medium);
        name->setFont(nameFont);
        name->setObjectName(QStringLiteral("MeaningHitName"));
        texts->addWidget(name);
        // The reason may span lines; simplified() folds line breaks and runs of spaces into single
        // spaces, which keeps the row's height.
        auto* why = new QLabel(hit.why.simplified(), this);
        why->setTextFormat(Qt::PlainText);
        why->setObjectName(QStringLiteral("MeaningHitWhy"));
        QFont whyFont = why->font();
        whyFont.setPointSizeF(11.5);
        why->setFont(whyFont);
        tint(why, Theme::secondaryText());
        texts->addWidget(why);
        row->addLayout(texts, 1);

        auto* folder = new HeadElidedLabel(
            homeShortened(FileName::decode(FileUrl::parentPath(FileUrl::path(url)))), this);
        folder->setObjectName(QStringLiteral("MeaningHitFolder"));
        QFont folderFont = folder->font();
        folderFont.setPointSizeF(11);
        folder->setFont(folderFont);
        folder->setMaximumWidth(200);
        folder->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        tint(folder, Theme::tertiaryText());
        row->addWidget(folder);
    }
};

// The results list: the row menu belongs to the page.
class MeaningResultsList : public QListWidget {
public:
    using QListWidget::QListWidget;
    std::function<void(int row, const QPoint& at)> menu;

protected:
    void contextMenuEvent(QContextMenuEvent* event) override {
        const QModelIndex index = indexAt(event->pos());
        // A click below the last row has no valid index and opens no menu.
        if (menu && index.isValid()) menu(index.row(), event->globalPos());
    }
};

} // namespace

// Scope and text are set before the window is shown, so a page built here already starts with
// them. The search comes after, and the last changed() brings an already open page up to date even
// when only the folder was given. Without a description the earlier text and hits stay; an empty
// one still runs search(), which clears the hits.
QWidget* MeaningSearchPage::show(const std::optional<QString>& description,
                                 const std::optional<QUrl>& folder) {
    MeaningSearchModel& model = MeaningSearchModel::shared();
    if (folder && !folder->isEmpty()) model.scope = *folder;
    if (description) model.text = *description;
    QWidget* window =
        ToolWindow::show(MeaningSearchModel::toolIdentifier, L("Search by Meaning"), {}, nullptr,
                         [] { return new MeaningSearchPage(&MeaningSearchModel::shared()); });
    if (description) model.search();
    Q_EMIT model.changed();
    return window;
}

// Connects the widgets to the model, then calls refresh() once, because the model may already hold
// text and hits from before this page existed. The model is held through a QPointer, and the
// handlers check it before use.
MeaningSearchPage::MeaningSearchPage(MeaningSearchModel* model, QWidget* parent)
    : QWidget(parent), m_model(model) {
    setObjectName(QStringLiteral("MeaningSearchPage"));
    auto* column = new QVBoxLayout(this);
    column->setSpacing(12);
    column->setContentsMargins(20, 4, 20, 14);
    column->addWidget(new ToolHeader(L("Search by Meaning"),
                                     L("Describe what you're looking for. Files are matched by what they say "
                                       "and show, not only their names. "
                                       "Everything is read on this computer."),
                                     this));

    // The folder and Search go under the field where it would have less
    // than 320 points beside them.
    auto* searchRow = new WrappingRow(320);
    m_field = new QLineEdit(this);
    m_field->setObjectName(QStringLiteral("MeaningSearchField"));
    m_field->setPlaceholderText(L("e.g. photos of my passport, the lease with the notice period"));
    QFont fieldFont = m_field->font();
    fieldFont.setPointSizeF(14);
    m_field->setFont(fieldFont);
    m_field->setClearButtonEnabled(true);
    searchRow->addWidget(m_field, 1);
    auto* where = new QHBoxLayout;
    auto* in = new QLabel(L("in"), this);
    where->addWidget(in);
    m_folders = new QComboBox(this);
    m_folders->setObjectName(QStringLiteral("MeaningSearchFolder"));
    m_folders->setFixedWidth(190);
    in->setBuddy(m_folders);
    where->addWidget(m_folders);
    m_search = new QPushButton(L("Search"), this);
    m_search->setObjectName(QStringLiteral("MeaningSearchButton"));
    m_search->setDefault(true);
    where->addWidget(m_search);
    searchRow->addLayout(where);
    column->addLayout(searchRow);

    auto* results = new MeaningResultsList(this);
    m_results = results;
    m_results->setObjectName(QStringLiteral("MeaningSearchResults"));
    m_results->setSelectionMode(QAbstractItemView::SingleSelection);
    // Lets the view measure one row for all of them, which holds because refresh() gives each item
    // the same size hint.
    m_results->setUniformItemSizes(true);
    column->addWidget(m_results, 1);

    auto* statusRow = new QHBoxLayout;
    m_spinner = new QProgressBar(this);
    // An empty range makes the bar a busy indicator without a percentage.
    m_spinner->setRange(0, 0);
    m_spinner->setTextVisible(false);
    m_spinner->setFixedWidth(60);
    statusRow->addWidget(m_spinner);
    m_status = new QLabel(this);
    m_status->setObjectName(QStringLiteral("MeaningSearchStatus"));
    m_status->setTextFormat(Qt::PlainText);
    QFont statusFont = m_status->font();
    statusFont.setPointSizeF(12);
    m_status->setFont(statusFont);
    tint(m_status, Theme::secondaryText());
    statusRow->addWidget(m_status, 1);
    column->addLayout(statusRow);

    // textEdited reports the user's edits but not setText(), so the text refresh() puts in the
    // field does not come back here.
    connect(m_field, &QLineEdit::textEdited, this, [this](const QString& text) {
        if (m_model) m_model->text = text;
    });
    auto start = [this] {
        if (!m_model) return;
        // Takes the text from the field once more, so the search uses exactly what is on show.
        m_model->text = m_field->text();
        m_model->search();
    };
    connect(m_field, &QLineEdit::returnPressed, this, start);
    connect(m_search, &QPushButton::clicked, this, start);
    // activated is sent for the user's choice, not for changes made in code. Choosing a folder
    // only sets the scope; the search waits for Return or the button. The refresh then rebuilds
    // the menu, which drops a former scope that is neither the active folder nor home.
    connect(m_folders, &QComboBox::activated, this, [this](int index) {
        if (!m_model || m_filling) return;
        m_model->scope = m_folders->itemData(index).toUrl();
        refresh();
    });
    connect(m_results, &QListWidget::itemDoubleClicked, this,
            [this](QListWidgetItem* item) { open(m_results->row(item)); });
    results->menu = [this](int row, const QPoint& at) {
        QMenu menu(this);
        QAction* show = menu.addAction(L("Show in Kestrove"));
        QAction* openIt = menu.addAction(L("Open"));
        QAction* look = menu.addAction(L("Quick Look"));
        // Dismissing the menu returns null, which matches none of the three actions.
        QAction* picked = menu.exec(at);
        if (picked == show) reveal(row);
        if (picked == openIt) open(row);
        if (picked == look) quickLook(row);
    };
    if (m_model) connect(m_model, &MeaningSearchModel::changed, this, &MeaningSearchPage::refresh);
    refresh();
}

// Rows index m_shown, which refresh() fills in the same order as the list. The range check also
// covers the -1 a list gives for an item it doesn't hold.
void MeaningSearchPage::reveal(int row) const {
    if (row >= 0 && row < m_shown.size()) Reveal::reveal(m_shown[row].url);
}

void MeaningSearchPage::open(int row) const {
    if (row >= 0 && row < m_shown.size()) OpenWith::openInDefaultApp(m_shown[row].url);
}

void MeaningSearchPage::quickLook(int row) const {
    if (row >= 0 && row < m_shown.size()) ToolQuickLook::show({m_shown[row].url});
}

// Runs for each changed(), including every progress report, so it leaves alone what has not
// changed where a rebuild would disturb the user.
void MeaningSearchPage::refresh() {
    if (!m_model) return;
    const MeaningSearchModel& model = *m_model;
    // Setting the text moves the cursor to the end, so it is done only when the model's text
    // differs, not while the user is typing.
    if (m_field->text() != model.text) m_field->setText(model.text);

    // Clearing and filling the menu changes its current entry; the flag keeps the folder handler
    // from taking that for a choice.
    m_filling = true;
    m_folders->clear();
    const QUrl home = FileUrl::fromPath(SupportPaths::home(), true);
    auto same = [](const QUrl& a, const QUrl& b) {
        return a.adjusted(QUrl::StripTrailingSlash) == b.adjusted(QUrl::StripTrailingSlash);
    };
    for (const QUrl& url : model.scopes()) {
        const QString title =
            same(url, home) ? L("My files") : DisplayName::visible(FileUrl::lastComponent(url));
        m_folders->addItem(title, url);
        if (same(url, model.scope)) m_folders->setCurrentIndex(m_folders->count() - 1);
    }
    m_filling = false;

    // Rebuilding loses the selection and starts the icon and thumbnail loads again. A change of
    // status alone therefore keeps the rows.
    if (model.hits() != m_shown) {
        m_shown = model.hits();
        m_results->clear();
        for (const MeaningRank::Hit& hit : m_shown) {
            auto* item = new QListWidgetItem(m_results);
            auto* row = new MeaningHitRow(hit);
            // The 36-point picture with margins of 4 above and below needs 44, which fits in 48.
            item->setSizeHint(QSize(0, 48));
            item->setData(Qt::UserRole, hit.url);
            // The list takes ownership of the row widget, which was made without a parent, and
            // deletes it when the results are cleared.
            m_results->setItemWidget(item, row);
        }
    }
    m_spinner->setVisible(model.searching());
    m_status->setText(model.status());
}

} // namespace kestrove
