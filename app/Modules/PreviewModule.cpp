/*
 * Shows the selection of a folder pane: nothing, one item or a summary of several. Each of these
 * paths builds a key, returns if m_shownKey already equals it, and otherwise calls clear before it
 * puts anything new in place. A single file is tried as text, then as a picture, then as a rich
 * preview, and last through QuickLookPreview; other items get an icon. clear raises m_token, and a
 * result that arrives with an older token is dropped. m_showing names the view in use and can
 * change when a rich preview answers.
 */
#include "Modules/PreviewModule.h"

#include "Browser/ViewSupport/QuickLookController.h"
#include "Design/EmptyStateView.h"
#include "Design/HeaderControls.h"
#include "Preview/RichPreview.h"
#include "Preview/TextPreview.h"
#include "Support/Format.h"
#include "Support/Preferences.h"
#include "platform/FileUrl.h"
#include "platform/WorkPools.h"

#include <QApplication>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPointer>
#include <QThreadPool>
#include <QVBoxLayout>

#include <algorithm>

namespace kestrove {

namespace {

const QString separator = QStringLiteral(" · ");

QString sizeText(int64_t bytes) {
    return bytes == 0 ? L("Zero bytes") : Format::byteCount(bytes);
}

QString pathKey(const QUrl& url) {
    return url.toString(QUrl::FullyEncoded);
}

bool isPresent(const FileItem& item) {
    return !(item.flags & FileItem::datalessFlag);
}

// An item without a content type doesn't count as a picture.
bool isPicture(const FileItem& item) {
    const std::optional<QMimeType> type = item.contentType();
    return type && type->name().startsWith(QStringLiteral("image/"));
}

// A label that shows a picture scaled down (never up) to its size.
class PictureView : public QLabel {
public:
    explicit PictureView(QWidget* parent = nullptr) : QLabel(parent) {
        setAlignment(Qt::AlignCenter);
        setMinimumSize(1, 1);
        // The picture's size has no say in the layout, so the label can become smaller than its
        // picture, and setting a pixmap during a resize doesn't change the size again.
        setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Ignored);
    }
    // Keeps the full picture, and each rescale starts from it, so repeated resizing doesn't blur
    // it step by step.
    void setPicture(const QPixmap& picture) {
        m_picture = picture;
        rescale();
    }
    const QPixmap& picture() const { return m_picture; }

protected:
    void resizeEvent(QResizeEvent* event) override {
        QLabel::resizeEvent(event);
        rescale();
    }

private:
    void rescale() {
        if (m_picture.isNull()) {
            setPixmap(QPixmap());
            return;
        }
        // Sizes are compared in logical units. A picture of 1200 by 800 pixels at ratio 2 counts
        // as 600 by 400. In a label of 300 by 300 it is scaled within 600 by 600 pixels to 600 by
        // 400, which shows as 300 by 200.
        const QSizeF natural = m_picture.deviceIndependentSize();
        if (natural.width() <= width() && natural.height() <= height()) {
            setPixmap(m_picture);
            return;
        }
        const qreal ratio = m_picture.devicePixelRatio();
        QPixmap scaled = m_picture.scaled(size() * ratio, Qt::KeepAspectRatio, Qt::SmoothTransformation);
        scaled.setDevicePixelRatio(ratio);
        setPixmap(scaled);
    }
    QPixmap m_picture;
};

} // namespace

PreviewModule::PreviewModule(QWidget* parent) : ModuleContent(parent) {
    setObjectName(QStringLiteral("PreviewModule"));
    m_holder = new QWidget(this);
    m_holder->setObjectName(QStringLiteral("PreviewHolder"));
    auto* holderLayout = new QVBoxLayout(m_holder);
    holderLayout->setContentsMargins(0, 0, 0, 0);
    m_name = new ElidedLabel(Qt::ElideMiddle, this);
    m_name->setObjectName(QStringLiteral("PreviewName"));
    m_name->setFont(Theme::systemFont(13, QFont::DemiBold));
    m_detail = new ElidedLabel(Qt::ElideRight, this);
    m_detail->setObjectName(QStringLiteral("PreviewDetail"));
    m_detail->setFont(Theme::subtitleFont());
    m_detail->setColor(Theme::secondaryText());

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(14, 12, 14, 14);
    column->setSpacing(0);
    column->addWidget(m_holder, 1);
    column->addSpacing(10);
    auto* labels = new QVBoxLayout;
    labels->setContentsMargins(2, 0, 2, 0);
    labels->setSpacing(2);
    labels->addWidget(m_name);
    labels->addWidget(m_detail);
    column->addLayout(labels);

    // In no layout: it lies over the whole module, and resizeEvent places it.
    m_empty = new EmptyStateView(this);
    m_empty->setObjectName(QStringLiteral("PreviewEmpty"));
    m_empty->hide();
}

void PreviewModule::show(const ModuleContext& context) {
    if (context.selection.isEmpty())
        showNothing(context.folder);
    else if (context.selection.size() == 1)
        showItem(context.selection.first());
    else
        showSeveral(context.selection);
}

void PreviewModule::clear() {
    // Raised before the views go, so a load still running for them finds its token out of date.
    ++m_token;
    const QList<QWidget*> views = m_holder->findChildren<QWidget*>(Qt::FindDirectChildrenOnly);
    for (QWidget* view : views) {
        m_holder->layout()->removeWidget(view);
        // A text editor with unsaved typing asks about it as it goes.
        view->hide();
        // Deletion comes later from the event loop. Without a parent the view is no longer found
        // among the holder's children by the next clear or by focusContent.
        view->setParent(nullptr);
        view->deleteLater();
    }
    m_empty->hide();
    m_name->setText({});
    m_detail->setText({});
}

// The holder takes ownership of the view. Changing the parent hides a widget, so it has to be
// shown again.
void PreviewModule::fill(QWidget* view) {
    view->setParent(m_holder);
    m_holder->layout()->addWidget(view);
    view->show();
}

// The size is given for files only; other items have just their kind and date.
QString PreviewModule::detailText(const FileItem& item) {
    QStringList parts{Format::kindText(item)};
    if (item.kind == FileItem::Kind::file) parts << sizeText(item.size);
    parts << Theme::shortDate(item.modified);
    return parts.join(separator);
}

// Whatever isn't a file counts as a folder. Files of 100 and 200 bytes and one folder give files =
// 2, total = 300 and folders = 3 - 2 = 1, so two lines. A count of zero leaves its line out, and
// an empty list gives no lines.
QStringList PreviewModule::summaryLines(const QList<FileItem>& items) {
    qsizetype files = 0;
    int64_t total = 0;
    for (const FileItem& item : items) {
        if (item.kind != FileItem::Kind::file) continue;
        ++files;
        total += item.size;
    }
    const qsizetype folders = items.size() - files;
    QStringList lines;
    if (files > 0) lines << LN("%n file, %1", "%n files, %1", files).arg(sizeText(total));
    if (folders > 0) lines << LN("%n folder", "%n folders", folders);
    return lines;
}

void PreviewModule::showItem(const FileItem& item) {
    // The modification time is part of the key, so a file changed on disk is loaded again, while a
    // repeated notification for an unchanged item keeps the view and its state.
    const QString key = pathKey(item.url()) + u'@' + QString::number(item.modified.unixSeconds(), 'f', 6);
    if (key == m_shownKey) return;
    m_shownKey = key;
    clear();
    m_subtitle = item.name;
    m_name->setText(item.name);
    m_detail->setText(detailText(item));

    const QUrl url = item.url();
    // An item with the dataless flag gets an icon, which doesn't go through any of the content
    // loaders below.
    if (item.kind != FileItem::Kind::file || !isPresent(item)) {
        showIcon(item);
        return;
    }
    if (TextPreview::style(url)) {
        // A text style is no promise of a view: when none is made, the file goes on to the checks
        // below.
        if (QWidget* text = TextPreview::view(url, 0)) {
            fill(text);
            m_showing = QStringLiteral("text");
            return;
        }
    }
    if (isPicture(item)) {
        m_showing = QStringLiteral("image");
        showPicture(item, false);
        return;
    }
    if (RichPreview::kindFor(url)) {
        // The rich preview opens on a worker; until it answers the holder is empty.
        m_showing = *RichPreview::kindFor(url);
        // Taken after clear has raised it, so it stands for this item until the next change.
        const quint64 token = m_token;
        QPointer<PreviewModule> self(this);
        const FileItem shown = item;
        RichPreview::view(url, this, [self, token, shown](std::optional<RichPreview::Preview> rich) {
            if (!self || self->m_token != token) {
                // A late view has not been given to the holder, so nothing else here would delete
                // it.
                if (rich) delete rich->view;
                return;
            }
            if (rich) {
                self->m_showing = rich->kind;
                self->fill(rich->view);
            } else {
                // No rich preview came back, so the file takes the same path as one without a rich
                // kind.
                self->m_showing = QStringLiteral("quicklook");
                self->showPicture(shown, true);
            }
        });
        return;
    }
    m_showing = QStringLiteral("quicklook");
    showPicture(item, true);
}

// Returns the base type; showPicture and showIcon cast it back to the PictureView that is always
// made here.
QLabel* PreviewModule::imageView() {
    auto* view = new PictureView;
    view->setObjectName(QStringLiteral("PreviewPicture"));
    fill(view);
    return view;
}

// The empty picture view goes in at once and is filled when the load on the worker ends. With
// quickLook set, a text result is accepted too; without it, text falls back to the icon.
void PreviewModule::showPicture(const FileItem& item, bool quickLook) {
    QPointer<QLabel> view = imageView();
    const quint64 token = m_token;
    // Before there is a native window the screen's ratio isn't known, and 2.0 is used.
    const qreal scale = window() && window()->windowHandle() ? window()->devicePixelRatioF() : 2.0;
    // A module of 400 by 700 at scale 2 asks for 1400 pixels. One of 300 by 200 still asks for 600
    // * 2 = 1200, which leaves detail for later enlarging.
    const int pixels = int(std::max({width(), height(), 600}) * scale);
    const QUrl url = item.url();
    // Made now, since the item is only a reference and may be gone when the result arrives.
    const QIcon icon = Format::icon(item);
    WorkPools::run(
        WorkPools::forUrl(url), this, [url, pixels] { return QuickLookPreview::load(url, pixels); },
        [this, view, token, scale, icon, quickLook](QuickLookPreview preview) {
            // The token catches a changed selection, also while the old view still waits for its
            // deletion; the guarded pointer catches a view already deleted.
            if (m_token != token || !view) return;
            auto* picture = static_cast<PictureView*>(view.data());
            const bool hasImage = (preview.kind == QuickLookPreview::Kind::picture ||
                                   preview.kind == QuickLookPreview::Kind::pdf) &&
                                  !preview.image.isNull();
            if (hasImage) {
                QPixmap pixmap = QPixmap::fromImage(preview.image);
                // Marks the pixels as dense: 1400 of them at scale 2 take up 700 units.
                pixmap.setDevicePixelRatio(scale);
                picture->setPicture(pixmap);
            } else if (quickLook && preview.kind == QuickLookPreview::Kind::text) {
                auto* text = new QPlainTextEdit;
                text->setObjectName(QStringLiteral("PreviewPlainText"));
                text->setReadOnly(true);
                text->setFrameShape(QFrame::NoFrame);
                text->setPlainText(preview.text);
                // Taken out of the layout first, or it would share the space with the text until
                // it is deleted.
                m_holder->layout()->removeWidget(picture);
                picture->deleteLater();
                fill(text);
            } else {
                picture->setPicture(icon.pixmap(256, 256));
            }
        });
}

void PreviewModule::showIcon(const FileItem& item) {
    m_showing = QStringLiteral("icon");
    auto* view = static_cast<PictureView*>(imageView());
    view->setObjectName(QStringLiteral("PreviewIcon"));
    view->setPicture(Format::icon(item).pixmap(256, 256));
}

void PreviewModule::showNothing(const std::optional<QUrl>& folder) {
    // The folder is part of the key, so moving to another folder with nothing selected still
    // updates the subtitle. The prefix keeps the key apart from those of the other paths.
    const QString key = QStringLiteral("none:") + (folder ? pathKey(*folder) : QString());
    if (key == m_shownKey) return;
    m_shownKey = key;
    clear();
    m_showing.clear();
    m_subtitle = folder ? FileUrl::lastComponent(*folder) : QString();
    m_empty->show(QStringLiteral("eye"), L("Nothing selected"),
                  L("Select a file in the pane beside this one to see it here."));
    m_empty->raise();
}

void PreviewModule::showSeveral(const QList<FileItem>& items) {
    QStringList paths;
    for (const FileItem& item : items)
        paths << pathKey(item.url());
    // The paths are joined in the order given, so the same items in another order are built anew.
    const QString key = QStringLiteral("many:") + paths.join(u'|');
    if (key == m_shownKey) return;
    m_shownKey = key;
    clear();
    m_showing = QStringLiteral("summary");
    m_subtitle = LN("%n item", "%n items", items.size());
    m_empty->show(QStringLiteral("square.stack.3d.up"), LN("%n item selected", "%n items selected", items.size()),
                  summaryLines(items).join(separator));
    m_empty->raise();
}

void PreviewModule::resizeEvent(QResizeEvent* event) {
    // A module of 400 by 300 gives 370 by 280, whose middle lies at 140 instead of 150.
    ModuleContent::resizeEvent(event);
    // Centred, 10 points above the middle, at most the width less 30.
    m_empty->setGeometry(rect().adjusted(15, 0, -15, -20));
}

void PreviewModule::focusContent() {
    if (!window()) return;
    // The holder is empty while the empty state shows or a rich preview is still loading; the
    // module itself then takes the focus.
    const QList<QWidget*> views = m_holder->findChildren<QWidget*>(Qt::FindDirectChildrenOnly);
    if (!views.isEmpty())
        views.first()->setFocus(Qt::OtherFocusReason);
    else
        setFocus(Qt::OtherFocusReason);
}

} // namespace kestrove
