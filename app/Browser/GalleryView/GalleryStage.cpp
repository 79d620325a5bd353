/*
 * Decides what the gallery's stage says and shows for a selection, and draws its badge, folder
 * card and document preview. The text and the choice of face are worked out directly from the
 * items and the facts passed in. The card and the preview fill in later, from thumbnails and a
 * pool thread: each raises a counter when its content changes, and a late answer carrying an older
 * number is dropped. Widget state is touched only on the GUI thread; the preview's loader posts
 * its result back there.
 */
#include "Browser/GalleryView/GalleryStage.h"

#include "Browser/ViewSupport/FolderArt.h"

#include "Browser/GalleryView/GalleryActions.h"
#include "Browser/ViewSupport/FolderPeek.h"
#include "Browser/ViewSupport/IconItem.h"
#include "Design/Theme.h"
#include "Support/FolderStyles.h"
#include "Support/Format.h"
#include "Support/Preferences.h"
#include "Support/Thumbnails.h"
#include "platform/WorkPools.h"

#include <QLocale>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPointer>
#include <QThreadPool>
#include <QVBoxLayout>
#include <memory>

namespace kestrove {

namespace GalleryFacts {

namespace {

QString count(int64_t n) {
    return LN("%n item", "%n items", n);
}

// Kinds derived from plain text count as well, such as C++ source.
bool isText(const FileItem& item) {
    const std::optional<QMimeType> type = item.contentType();
    return type &&
           (type->name() == QLatin1String("text/plain") || type->inherits(QStringLiteral("text/plain")));
}

} // namespace

QString caption(const QList<FileItem>& items) {
    if (items.isEmpty()) return {};
    if (items.size() == 1) return Format::displayName(items.first());
    return LN("%n item", "%n items", items.size());
}

// Several items give only their total size. A single one gives its parts in a fixed order, leaving
// out those not known: count (folders), size, dimensions, date, position.
QString facts(const QList<FileItem>& items, const Known& known) {
    if (items.isEmpty()) return {};
    if (items.size() > 1) {
        int64_t total = 0;
        for (const FileItem& item : items) {
            // A folder whose size isn't known adds 0, so the total may be less than the real one.
            if (item.kind == FileItem::Kind::folder)
                total += known.folderSize ? known.folderSize(item).value_or(0) : 0;
            else
                total += item.size;
        }
        return Format::byteCount(total);
    }
    const FileItem& item = items.first();
    QStringList parts;
    const bool folder = item.kind == FileItem::Kind::folder;
    if (folder) {
        // The count from `known` is preferred to the one stored in the item; with neither, the
        // part is left out rather than shown as zero.
        std::optional<int64_t> n = known.folderCount ? known.folderCount(item) : std::nullopt;
        if (!n) n = item.entryCount;
        if (n) parts.append(count(*n));
        if (const auto size = known.folderSize ? known.folderSize(item) : std::nullopt)
            parts.append(Format::byteCount(*size));
    } else {
        parts.append(Format::byteCount(item.size));
    }
    if (known.dimensions) parts.append(*known.dimensions);
    parts.append(Theme::shortDate(item.modified));
    // The position counts from zero: 2 with a total of 12 reads "3 of 12".
    if (known.position)
        parts.append(
            L("%1 of %2", QString::number(*known.position + 1), QLocale().toString(qlonglong(known.total))));
    return parts.join(QStringLiteral("  \u00B7  "));
}

// The order of the tests matters: the first match wins, so a package gets its icon before its
// category or thumbnail source is looked at.
Face face(const std::optional<FileItem>& first) {
    if (!first) return Face::empty;
    if (first->kind == FileItem::Kind::folder) return Face::folder;
    if (GalleryActions::isPicture(*first)) return Face::picture;
    // A package has no document to show: its icon.
    if (first->kind == FileItem::Kind::package) return Face::icon;
    const Theme::Category category = Theme::category(*first);
    // A film or sound that fails the local or preview test isn't refused here; it goes on to the
    // switch, where a video source still yields a single frame.
    if ((category == Theme::Category::video || category == Theme::Category::audio) &&
        first->parent.isLocalFile() && IconItem::wantsPreview(*first))
        return Face::film;
    switch (Thumbnails::sourceFor(*first)) {
    case Thumbnails::Source::pdf:
        return Face::preview;
    case Thumbnails::Source::video:
        return Face::picture; // a frame of the film
    case Thumbnails::Source::picture:
        return Face::picture;
    case Thumbnails::Source::none:
        break;
    }
    return first->kind == FileItem::Kind::file && isText(*first) ? Face::preview : Face::icon;
}

} // namespace GalleryFacts

// --- Badge ---

GalleryBadge::GalleryBadge(QWidget* parent) : QLabel(parent) {
    setFont(KindBadge::font());
    setTextFormat(Qt::PlainText);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

// Hides QLabel::show(), which isn't virtual, so the base is called by name at the end. The size
// hint follows from the text, hence updateGeometry().
void GalleryBadge::show(const QString& text, const QColor& color) {
    m_color = color;
    setText(text);
    updateGeometry();
    update();
    QLabel::show();
}

QSize GalleryBadge::sizeHint() const {
    // Measured with the same KindBadge that paintEvent draws, so the two agree. toSize() rounds to
    // nearest, and the extra pixel keeps a width of 30.4 from being cut to 30: it becomes 31.
    KindBadge badge;
    badge.text = text();
    return badge.size().toSize() + QSize(1, 1);
}

// QLabel's own painting isn't called; the label just stores the text, and the badge draws it.
void GalleryBadge::paintEvent(QPaintEvent*) {
    KindBadge badge;
    badge.text = text();
    badge.color = m_color;
    QPainter painter(this);
    badge.draw(painter, QPointF(0, (height() - badge.size().height()) / 2));
}

// --- Folder card ---

GalleryFolderCard::GalleryFolderCard(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("GalleryFolderCard"));
    setFixedSize(320, 200);
}

QString GalleryFolderCard::symbolFor(std::optional<Theme::Category> dominant) {
    return FolderArt::symbol(dominant);
}

// Works in two steps: a plain card in the folder's style at once, then the contents if the peek
// already has them. `stillShown` may be empty, which counts as still shown.
void GalleryFolderCard::fill(const FileItem& folder, std::function<bool()> stillShown) {
    // Thumbnail callbacks keep this number, so a picture asked for by an earlier fill can't land
    // in a later folder's card.
    const quint64 fill = ++m_fill;
    const std::optional<FolderStyles::Style> style = FolderStyles::style(folder.url());
    const std::optional<QColor> styleColor = FolderStyles::color(style ? style->color : std::nullopt);
    const bool styledSymbol = style && style->symbol;
    m_art = FolderArt::Mosaic();
    m_art.tint = styleColor.value_or(Theme::color(Theme::Category::folder));
    m_art.symbol = styledSymbol ? *style->symbol : QStringLiteral("folder");
    update();

    FolderPeek::shared().request(folder, Preferences::shared().showHidden());
    const std::optional<FolderPeek::Info> info = FolderPeek::shared().info(folder);
    if (!info) return; // filled again when its peek is announced
    if (info->count == 0) {
        m_art.empty = true;
        update();
        return;
    }
    for (const auto& [category, count] : info->mix)
        m_art.mix.append({Theme::color(category), count});
    // The first entry of the mix is taken as dominant, so its order matters.
    const std::optional<Theme::Category> dominant =
        info->mix.isEmpty() ? std::nullopt : std::optional<Theme::Category>(info->mix.first().first);
    // Symbol and tint give way to the folder's style separately: a folder styled with just a
    // colour keeps that colour but shows the dominant kind's symbol.
    if (!styledSymbol) m_art.symbol = symbolFor(dominant);
    if (!styleColor) m_art.tint = Theme::color(dominant.value_or(Theme::Category::folder));

    const QList<FileItem> pictures = info->pictures();
    const bool unstyled = !style || style->isEmpty();
    // A collage needs at least two pictures and a folder without any style; otherwise the card
    // keeps its symbol.
    if (unstyled && pictures.size() >= 2) {
        const QPointer<GalleryFolderCard> self = this;
        for (int i = 0; i < int(pictures.size()); ++i) {
            const FileItem& picture = pictures.at(i);
            // The icon is a placeholder, appended before the request so that slot `i` exists even
            // if the answer comes during the call.
            m_art.images.append(FolderArt::Picture::fromIcon(Format::icon(picture)));
            // True while request() is running. An answer given within that call belongs to this
            // fill, so it skips the staleness test and its own repaint; the update() at the end
            // covers it. The flag is shared so that the callback sees it change.
            auto inside = std::make_shared<bool>(true);
            Thumbnails::shared().request(picture, 160, false, this,
                                         [self, inside, i, fill, stillShown](const QImage& image) {
                                             if (!self) return;
                                             if (!*inside) {
                                                 if (self->m_fill != fill || (stillShown && !stillShown()))
                                                     return;
                                             }
                                             // `m_art` is rebuilt by each fill, so the slot is
                                             // checked before it is written.
                                             if (i >= self->m_art.images.size()) return;
                                             self->m_art.images[i] = FolderArt::Picture::fromPhoto(image);
                                             if (!*inside) self->update();
                                         });
            *inside = false;
        }
    }
    update();
}

void GalleryFolderCard::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    FolderArt::paint(painter, QRectF(rect()), m_art);
}

// --- Document preview ---

GalleryPreview::GalleryPreview(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("GalleryPreview"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    m_text = new QPlainTextEdit(this);
    m_text->setReadOnly(true);
    m_text->setFrameShape(QFrame::NoFrame);
    m_text->hide();
    layout->addWidget(m_text);
}

void GalleryPreview::clear() {
    // Makes any load still under way stale, so its answer can't fill the emptied preview.
    ++m_generation;
    m_url = QUrl();
    m_current = QuickLookPreview();
    m_text->clear();
    m_text->hide();
    update();
}

void GalleryPreview::showFile(const QUrl& url) {
    // Must come before the generation is read: clear() raises it, and a number taken earlier would
    // make this file's own answer look stale.
    clear();
    m_url = url;
    const quint64 generation = m_generation;
    // The longer side in device pixels: 400 by 300 at a ratio of 2 asks for 800. The floor of 512
    // below serves a widget that is still tiny, for instance before its first layout.
    const int pixels = int(std::max(width(), height()) * std::max(1.0, devicePixelRatioF()));
    const QPointer<GalleryPreview> self = this;
    WorkPools::forUrl(url)->start([self, url, generation, pixels] {
        QuickLookPreview preview = QuickLookPreview::load(url, std::max(pixels, 512));
        QMetaObject::invokeMethod(
            qApp,
            [self, generation, preview = std::move(preview)] {
                // Tested on the GUI thread, where the widget is destroyed; the pool thread just
                // carries `self` along without using it.
                if (self && self->m_generation == generation) self->apply(preview);
            },
            Qt::QueuedConnection);
    });
}

void GalleryPreview::apply(const QuickLookPreview& preview) {
    m_current = preview;
    if (preview.kind == QuickLookPreview::Kind::text) {
        m_text->setPlainText(preview.text);
        m_text->show();
    } else {
        m_text->hide();
    }
    update();
    // Emitted for each kind of result, after the new content is in place.
    Q_EMIT loaded();
}

void GalleryPreview::paintEvent(QPaintEvent*) {
    // The text editor fills the whole widget, so nothing is drawn beneath it.
    if (m_current.image.isNull() || m_text->isVisible()) return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    QSizeF size = m_current.image.size();
    // Fits the image whole, enlarging small ones: 1000 by 500 in a 400 by 400 widget becomes 400
    // by 200, centred with 100 free above and below.
    size.scale(QSizeF(this->size()), Qt::KeepAspectRatio);
    QRectF target(QPointF(0, 0), size);
    target.moveCenter(QRectF(rect()).center());
    painter.drawImage(target, m_current.image);
}

} // namespace kestrove
