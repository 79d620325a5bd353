/*
 * Fills the card and the fact rows from one item or from a selection, first with what is at hand
 * and then with what arrives later. For a single file the icon goes up first, then a player where
 * one applies, and finally a thumbnail, the start of a text or the pixel dimensions replace or
 * extend it. Late answers are matched by a generation number that rises with every new content, so
 * an answer for an earlier item is dropped. Widgets are touched on the GUI thread; the worker
 * reads and then queues its result back.
 */
#include "Browser/ColumnView/ColumnPreview.h"

#include "Browser/ColumnView/ColumnLayout.h"
#include "Browser/GalleryView/GalleryStage.h"
#include "Browser/ViewSupport/FolderPeek.h"
#include "Browser/ViewSupport/IconItem.h"
#include "Design/ColorViews.h"
#include "Design/Symbols.h"
#include "Design/Theme.h"
#include "Preview/ItemFacts.h"
#include "Preview/VideoScrubber.h"
#include "Support/DisplayName.h"
#include "Support/FolderSizes.h"
#include "Support/FolderStyles.h"
#include "Support/Format.h"
#include "Support/Thumbnails.h"
#include "platform/FileUrl.h"
#include "platform/SupportPaths.h"
#include "platform/WorkPools.h"

#include <QCoreApplication>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QPainter>
#include <QPointer>
#include <QScrollArea>
#include <QThreadPool>
#include <QVBoxLayout>
#include <algorithm>

namespace kestrove {

namespace {

// The longer side of a text file's preview read (pixels; only its text is shown).
constexpr int previewPixels = 720;
// How much of a text is shown.
constexpr int textShown = 4000;

// Gives the bytes of a folder that has a result in FolderSizes, and none for a remote parent or a
// folder without a result, so the caller can tell "unknown" from a size of zero.
std::optional<int64_t> measuredSize(const FileItem& item) {
    if (!item.parent.isLocalFile()) return std::nullopt;
    if (const auto result = FolderSizes::shared().sizeOf(item.url())) return result->bytes;
    return std::nullopt;
}

// An icon's picture drawn in one colour.
QPixmap tinted(const QIcon& icon, int side, const QColor& color) {
    QPixmap pixmap = icon.pixmap(side, side);
    if (pixmap.isNull()) return pixmap;
    QPainter p(&pixmap);
    // SourceIn keeps the alpha of the icon and takes the colour from the fill, so the shape and
    // its soft edges survive the tinting.
    p.setCompositionMode(QPainter::CompositionMode_SourceIn);
    p.fillRect(pixmap.rect(), color);
    return pixmap;
}

} // namespace

ColumnPreview::ColumnPreview(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("ColumnPreview"));
    // A column shorter than the card and its facts scrolls them rather than
    // drawing them over each other.
    auto* frame = new QVBoxLayout(this);
    frame->setContentsMargins(0, 0, 0, 0);
    auto* scroll = new QScrollArea(this);
    scroll->setObjectName(QStringLiteral("ColumnPreviewScroll"));
    scroll->setFrameShape(QFrame::NoFrame);
    // The body follows the width of the column. As the horizontal scroll bar is off, anything
    // wider would be out of reach, which is why names wrap and fact values may shrink.
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setAutoFillBackground(false);
    scroll->viewport()->setAutoFillBackground(false);
    auto* body = new QWidget;
    body->setAutoFillBackground(false);
    // The scroll area takes ownership of the body here, so the body is created without a parent.
    scroll->setWidget(body);
    frame->addWidget(scroll);
    auto* outer = new QVBoxLayout(body);
    outer->setContentsMargins(16, 14, 16, 14);
    outer->setSpacing(10);

    m_card = new QWidget(body);
    m_card->setObjectName(QStringLiteral("ColumnPreviewCard"));
    m_card->setAttribute(Qt::WA_StyledBackground);
    m_card->setMaximumWidth(460);
    m_card->setStyleSheet(QStringLiteral("#ColumnPreviewCard { background: %1; border-radius: 14px; }")
                              .arg(Theme::panel().name(QColor::HexArgb)));
    auto* card = new QVBoxLayout(m_card);
    card->setContentsMargins(8, 8, 8, 13);
    card->setSpacing(6);

    m_well = new QLabel(m_card);
    m_well->setObjectName(QStringLiteral("ColumnPreviewWell"));
    m_well->setAlignment(Qt::AlignCenter);
    m_well->setMinimumHeight(160);
    m_text = new QLabel(m_card);
    m_text->setObjectName(QStringLiteral("ColumnPreviewText"));
    m_text->setWordWrap(true);
    m_text->setAlignment(Qt::AlignTop | Qt::AlignLeft);
    // File contents are shown literally; with automatic detection a text that looks like markup
    // would be rendered as rich text.
    m_text->setTextFormat(Qt::PlainText);
    m_text->setFont(QFont(QStringLiteral("monospace"), 9));
    m_text->setMaximumHeight(260);
    m_text->hide();
    card->addWidget(m_well);
    card->addWidget(m_text);

    m_name = new QLabel(m_card);
    m_name->setObjectName(QStringLiteral("ColumnPreviewName"));
    m_name->setWordWrap(true);
    m_name->setTextFormat(Qt::PlainText);
    m_name->setFont(Theme::systemFont(14, QFont::DemiBold));
    m_name->setContentsMargins(6, 5, 6, 0);
    card->addWidget(m_name);

    auto* line = new QHBoxLayout;
    line->setContentsMargins(6, 0, 6, 0);
    line->setSpacing(7);
    m_badge = new GalleryBadge(m_card);
    m_badge->setObjectName(QStringLiteral("ColumnPreviewBadge"));
    m_size = new QLabel(m_card);
    m_size->setObjectName(QStringLiteral("ColumnPreviewSize"));
    m_size->setTextFormat(Qt::PlainText);
    m_size->setFont(Theme::systemFont(11.5));
    line->addWidget(m_badge);
    line->addWidget(m_size, 1);
    card->addLayout(line);
    outer->addWidget(m_card);

    m_factsView = new QWidget(body);
    m_factsView->setObjectName(QStringLiteral("ColumnPreviewFacts"));
    m_factsGrid = new QGridLayout(m_factsView);
    m_factsGrid->setContentsMargins(14, 0, 14, 0);
    m_factsGrid->setHorizontalSpacing(12);
    m_factsGrid->setVerticalSpacing(0);
    m_factsGrid->setColumnStretch(1, 1);
    outer->addWidget(m_factsView);
    outer->addStretch(1);
}

QString ColumnPreview::nameText() const {
    return m_name->text();
}
QString ColumnPreview::badgeText() const {
    // isHidden() looks at the badge's own state, whereas isVisible() would also be false while the
    // window around it is not shown.
    return m_badge->isHidden() ? QString() : m_badge->text();
}
QString ColumnPreview::sizeText() const {
    return m_size->text();
}

QString ColumnPreview::badge(const FileItem& item) {
    return ItemFacts::badge(item);
}

// The dimensions are passed as none because reading them needs the file; load() rebuilds the facts
// once they are known. A folder adds its item count when FolderPeek has one.
QList<ColumnPreview::Fact> ColumnPreview::factsOf(const FileItem& item) {
    std::optional<int64_t> peeked;
    if (item.kind == FileItem::Kind::folder)
        if (const auto peek = FolderPeek::shared().info(item)) peeked = peek->count;
    return ItemFacts::facts(item, std::nullopt, peeked);
}

// Looks the count up again for the item on show, so that facts rebuilt after the worker's answer
// go through the same lookup as the first ones.
std::optional<int64_t> ColumnPreview::peekCount() const {
    if (m_item.kind != FileItem::Kind::folder) return std::nullopt;
    if (const auto peek = FolderPeek::shared().info(m_item)) return peek->count;
    return std::nullopt;
}

QList<ColumnPreview::Fact> ColumnPreview::summaryOf(const QList<FileItem>& items) {
    return ItemFacts::summary(items);
}

void ColumnPreview::setFacts(const QList<Fact>& facts) {
    m_facts = facts;
    // A layout item does not own its widget, so both are deleted. Taking from index 0 until
    // nothing is left avoids skipping entries as the rest move up.
    while (QLayoutItem* entry = m_factsGrid->takeAt(0)) {
        delete entry->widget();
        delete entry;
    }
    for (qsizetype i = 0; i < facts.size(); ++i) {
        // Facts take the even rows and hairlines the odd ones between them: three facts go to rows
        // 0, 2 and 4, their lines to rows 1 and 3.
        const int row = int(2 * i);
        if (i > 0) {
            // A hairline between two rows.
            auto* line = new ColorView(m_factsView);
            line->setObjectName(QStringLiteral("ColumnPreviewHairline"));
            line->setColor(Theme::Role::hairline);
            line->setFixedHeight(1);
            m_factsGrid->addWidget(line, row - 1, 0, 1, 2);
        }
        auto* label = new QLabel(facts[i].first, m_factsView);
        label->setFont(Theme::systemFont(11.5));
        label->setStyleSheet(QStringLiteral("color: %1;").arg(Theme::secondaryText().name(QColor::HexArgb)));
        label->setContentsMargins(0, 6, 0, 6);
        auto* value = new QLabel(facts[i].second, m_factsView);
        value->setTextFormat(Qt::PlainText);
        value->setFont(Theme::systemFont(12));
        value->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        value->setToolTip(DisplayName::tip(facts[i].second));
        value->setMinimumWidth(0);
        // The ignored width hint lets a long value, such as a path, be cut off instead of pushing
        // the column wider than its view.
        value->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
        value->setContentsMargins(0, 6, 0, 6);
        m_factsGrid->addWidget(label, row, 0);
        m_factsGrid->addWidget(value, row, 1);
    }
}

void ColumnPreview::showIcon(const QIcon& icon) {
    m_text->hide();
    // While a player exists the well stays hidden. In showItem() this may still be the player of
    // the previous item; showLive() runs right after and settles which of the two is visible.
    m_well->setVisible(!m_live);
    m_icon = icon;
    m_well->setPixmap(icon.pixmap(128, 128));
}

void ColumnPreview::showItem(const FileItem& item) {
    const QString location = ColumnLayout::key(item.url());
    // The same record again (a restyle, a refresh without change) keeps its preview.
    if (location == m_showing && item == m_item) return;
    m_showing = location;
    m_item = item;
    // Raised before anything is requested for the new item, so answers still under way for the
    // previous one no longer match.
    ++m_generation;
    m_kind = QuickLookPreview::Kind::none;
    m_name->setText(DisplayName::shown(Format::displayName(item)));
    // A folder wears its style's tint, as in the gallery.
    std::optional<QColor> styleTint;
    if (item.kind == FileItem::Kind::folder) styleTint = FolderStyles::tint(item.url());
    const QColor tint = styleTint.value_or(Theme::color(Theme::category(item)));
    m_tint = tint;
    // The kind's colour on the letters and, faintly, the capsule behind them.
    m_badge->show(badge(item), tint);
    if (item.kind == FileItem::Kind::folder) {
        const auto size = measuredSize(item);
        // A folder that has not been measured shows an empty size rather than zero bytes.
        m_size->setText(size ? Format::byteCount(*size) : QString());
    } else {
        m_size->setText(Format::byteCount(item.size));
    }
    setFacts(factsOf(item));
    setAccessibleName(tr("Preview of %1").arg(DisplayName::visible(item.name)));
    // The order matters: the icon is the placeholder, and load() may put a cached thumbnail over
    // it before it returns. Showing the icon afterwards would wipe out that picture.
    showIcon(Format::icon(item));
    showLive(item);
    if (item.kind == FileItem::Kind::file) load(item);
}

VideoScrubber* ColumnPreview::livePreview() const {
    return m_live.data();
}

void ColumnPreview::showLive(const FileItem& item) {
    const Theme::Category category = Theme::category(item);
    const bool live = item.kind == FileItem::Kind::file && item.parent.isLocalFile() &&
                      (category == Theme::Category::video || category == Theme::Category::audio) &&
                      IconItem::wantsPreview(item);
    // Deleting the player also clears the QPointer, and deleting null does nothing, so this holds
    // with or without an earlier player. It runs before the check below so that a player never
    // outlives its item.
    delete m_live.data();
    if (!live) {
        m_well->show();
        return;
    }
    // Sounds and films play in the card (never by themselves).
    m_live = new VideoScrubber(item.url(), {}, {}, m_card);
    m_live->setObjectName(QStringLiteral("ColumnPreviewLive"));
    m_live->setMinimumHeight(180);
    // The player goes to the top of the card, where the well would otherwise be; the well stays in
    // the layout, hidden, for the next item.
    if (auto* card = qobject_cast<QVBoxLayout*>(m_card->layout())) card->insertWidget(0, m_live);
    m_well->hide();
}

void ColumnPreview::showItems(const QList<FileItem>& items) {
    m_showing.clear(); // a preview still on its way for a single item is dropped
    delete m_live.data();
    m_item = FileItem();
    // Pending thumbnail and worker answers hold the old number and are dropped when they arrive.
    ++m_generation;
    m_kind = QuickLookPreview::Kind::none;
    m_name->setText(tr("%1 items").arg(QLocale().toString(qlonglong(items.size()))));
    m_badge->hide();
    const QList<Fact> summary = summaryOf(items);
    // The last entry of the summary is the total size, so it serves as the size line as well as a
    // fact. The summary must therefore not be empty.
    m_size->setText(summary.last().second);
    setFacts(summary);
    // The stack is drawn in the colour of the leading category.
    m_tint = Theme::color(ItemFacts::leadingCategory(items));
    m_text->hide();
    m_well->show();
    // Without the symbol the last icon stays, never a picture.
    const QPixmap stack = tinted(Symbols::icon(QStringLiteral("square.stack.3d.up")), 48, m_tint);
    m_well->setPixmap(stack.isNull() ? m_icon.pixmap(128, 128) : stack);
}

// Starts up to two independent requests, a shared thumbnail and a worker read, which may answer in
// either order. They change different parts: the thumbnail fills the well, while the worker adds
// the dimensions and supplies a text when no thumbnail is wanted.
void ColumnPreview::load(const FileItem& item) {
    const quint64 generation = m_generation;
    // The widget may be deleted before an answer comes, so the callbacks hold a QPointer and test
    // it first.
    QPointer<ColumnPreview> self(this);
    // Pictures, PDFs and films come from the shared thumbnail cache at the
    // one size every view of it asks for; a cached one is shown at once.
    const bool thumbnail = IconItem::wantsPreview(item) && Thumbnails::wants(item);
    if (thumbnail)
        Thumbnails::shared().request(item, thumbnailSize, false, this, [self, generation](const QImage& image) {
            // A null image leaves the icon in place.
            if (self && self->m_generation == generation && !image.isNull()) self->showPicture(image);
        });
    if (!item.parent.isLocalFile()) return;
    // The pixel size, and the start of a text, are read on a worker; the
    // answer is taken only while the card still shows the same item.
    const QUrl url = item.url();
    WorkPools::forUrl(url)->start([self, url, generation, item, thumbnail] {
        const std::optional<QString> dimensions = ItemFacts::dimensions(item);
        QuickLookPreview preview;
        if (!thumbnail) {
            preview = QuickLookPreview::load(url, previewPixels);
            // Only a text is shown from it; pictures are the thumbnails' part.
            if (preview.kind != QuickLookPreview::Kind::text) preview = QuickLookPreview();
        }
        QCoreApplication* app = QCoreApplication::instance();
        // Without an application object there is no event loop to deliver to, and the result is
        // discarded.
        if (!app) return;
        // The result is posted to the application object because the preview may already be gone
        // and must not be touched from the worker. The queued call runs on the application's
        // thread, where testing the pointer and then using the widget cannot be interrupted by its
        // deletion.
        QMetaObject::invokeMethod(
            app,
            [self, generation, preview = std::move(preview), dimensions] {
                if (!self || self->m_generation != generation) return;
                // The matching generation guarantees that m_item is still the item whose
                // dimensions were read.
                if (dimensions) self->setFacts(ItemFacts::facts(self->m_item, dimensions, self->peekCount()));
                if (preview.kind == QuickLookPreview::Kind::text) self->apply(preview);
            },
            Qt::QueuedConnection);
    });
}

void ColumnPreview::showPicture(const QImage& image) {
    m_kind = QuickLookPreview::Kind::picture;
    // The 16 is the card's left and right margins of 8 together. A card 300 wide gives 284, one at
    // its maximum of 460 gives 440, and one not yet laid out gives at least 120.
    const int side = std::max(120, std::min(m_card->width() - 16, 440));
    QPixmap pixmap = QPixmap::fromImage(image);
    const double ratio = devicePixelRatioF();
    // The limit is compared in device pixels. With a side of 284 and a ratio of 2, an image of
    // 1000 by 500 pixels is scaled to 568 by 284 and, once the ratio is set, takes up 284 by 142
    // points. Smaller images are not enlarged.
    if (pixmap.width() > side * ratio || pixmap.height() > side * ratio)
        pixmap = pixmap.scaled(QSize(side, side) * ratio, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    pixmap.setDevicePixelRatio(ratio);
    m_text->hide();
    if (!m_live) m_well->show();
    m_well->setPixmap(pixmap);
}

void ColumnPreview::apply(const QuickLookPreview& preview) {
    m_kind = preview.kind;
    switch (preview.kind) {
    case QuickLookPreview::Kind::picture:
    case QuickLookPreview::Kind::pdf: {
        const int side = std::max(120, std::min(m_card->width() - 16, 440));
        QPixmap pixmap = QPixmap::fromImage(preview.image);
        if (pixmap.width() > side || pixmap.height() > side)
            pixmap = pixmap.scaled(side, side, Qt::KeepAspectRatio, Qt::SmoothTransformation);
        m_text->hide();
        m_well->show();
        m_well->setPixmap(pixmap);
        break;
    }
    case QuickLookPreview::Kind::text: {
        QString text = preview.text.left(textShown);
        // The ellipsis appears when either the reader or the limit here cut the text: 5000
        // characters become 4000 and "…", while a complete text of 4000 stays as it is.
        if (preview.truncated || preview.text.size() > textShown) text += QStringLiteral("…");
        m_well->hide();
        m_text->setText(text);
        m_text->show();
        break;
    }
    case QuickLookPreview::Kind::media:
    case QuickLookPreview::Kind::none:
        break; // the icon stays
    }
}

} // namespace kestrove
