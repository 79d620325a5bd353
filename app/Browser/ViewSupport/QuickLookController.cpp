/*
 * Shows selected files in a floating panel and steps through them. The controller holds the URLs
 * and opens, moves and hides the panel; toggle() and selectionChanged() both lead to the panel's
 * showItem(). That shows a name and an icon at once and has QuickLookPreview::load() run on a
 * worker, whose result apply() turns into a picture, a text, a richer view or playback. Each item
 * shown raises m_generation, and an answer that carries an older number is dropped, so quick
 * stepping cannot bring up a former file.
 */
#include "Browser/ViewSupport/QuickLookController.h"

#include "FileCore/Remote/RemoteLocation.h"
#include "Preview/RichPreview.h"
#include "Preview/TextPreview.h"
#include "Support/DisplayName.h"
#include "Support/Format.h"
#include "Support/Preferences.h"
#include "Support/Thumbnails.h"
#include "platform/AtomicFile.h"
#include "platform/FileName.h"
#include "platform/FileUrl.h"
#include "platform/RegularFile.h"
#include "platform/WorkPools.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLocale>
#include <QMimeDatabase>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QStackedWidget>
#include <QThreadPool>
#include <QVBoxLayout>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kestrove {

// The preview of one file.

QString QuickLookPreview::textPrefix(const QByteArray& bytes, bool* cut) {
    // Decodes at most textLimit bytes as UTF-8 without splitting the last character, which would
    // otherwise end the text in a replacement mark.
    qsizetype end = std::min<qsizetype>(bytes.size(), textLimit);
    const bool longer = bytes.size() > textLimit;
    if (longer) {
        // Step back over a character cut in half: continuation bytes, then its lead byte.
        qsizetype lead = end;
        // With a limit of 10 and a three-byte character starting at offset 8, lead moves from 10
        // to 9 and stops after the lead byte. That byte announces 3 bytes but only 2 fit, so the
        // end becomes 8. The walk is limited to four steps, so bytes that are not UTF-8 cannot
        // pull it far back.
        while (lead > 0 && lead > end - 4 && (uchar(bytes.at(lead - 1)) & 0xC0) == 0x80)
            --lead;
        if (lead > 0) {
            const uchar first = uchar(bytes.at(lead - 1));
            const int length = first >= 0xF0 ? 4 : first >= 0xE0 ? 3 : first >= 0xC0 ? 2 : 1;
            // A last character that fits whole is kept, since its length then equals the bytes
            // left.
            if (length > end - (lead - 1)) end = lead - 1;
        }
    }
    if (cut) *cut = longer;
    return QString::fromUtf8(bytes.constData(), end);
}

// Meant for a worker: it reads the file and returns plain values, touching no widget. A file that
// cannot be shown comes back with just its URL set and its kind as constructed.
QuickLookPreview QuickLookPreview::load(const QUrl& url, int pixels) {
    QuickLookPreview preview;
    preview.url = url;
    if (!url.isLocalFile()) return preview;
    const QByteArray path = FileUrl::path(url);
    const std::optional<FileItem> item = FileItem::make(url);
    if (!item || item->kind != FileItem::Kind::file) return preview;

    switch (Thumbnails::sourceFor(*item)) {
    case Thumbnails::Source::picture:
        if (auto image = Thumbnails::makePicture(path, pixels)) {
            preview.kind = Kind::picture;
            preview.image = *image;
        }
        // A picture that fails to decode ends here too; it is not tried as text.
        return preview;
    case Thumbnails::Source::pdf:
        if (auto page = Thumbnails::makePdfPage(path, pixels)) {
            preview.kind = Kind::pdf;
            preview.image = *page;
        }
        return preview;
    case Thumbnails::Source::video:
        // Only the kind is noted for video and audio. Playback is started by the panel, in
        // apply().
        preview.kind = Kind::media;
        return preview;
    case Thumbnails::Source::none:
        break;
    }
    const std::optional<QMimeType> type = item->contentType();
    if (type && type->name().startsWith(QLatin1String("audio/"))) {
        preview.kind = Kind::media;
        return preview;
    }
    // Types derived from text/plain count as well, for example C++ source.
    if (!type ||
        !(type->inherits(QStringLiteral("text/plain")) || type->name() == QLatin1String("text/plain")))
        return preview;

    // Only the first part of a long text is read.
    const RegularFile file = RegularFile::open(path);
    if (!file.isOpen()) return preview;
    // One byte more than the limit is asked for, so that textPrefix() can tell a file of exactly
    // textLimit bytes, shown whole, from a longer one, which is marked truncated.
    const QByteArray bytes = file.head(std::min<int64_t>(file.size(), textLimit) + 1);
    preview.kind = Kind::text;
    preview.text = textPrefix(bytes, &preview.truncated);
    return preview;
}

// The controller.

QuickLookController& QuickLookController::shared() {
    // Made on first use and never deleted here, so no panel is torn down among the static objects
    // after QApplication has gone.
    static QuickLookController* instance = new QuickLookController();
    return *instance;
}

QuickLookController::QuickLookController() = default;

QuickLookController::~QuickLookController() {
    // The panel is created without a parent, so the controller has to delete it. The pointer may
    // be null when nothing was ever shown.
    delete m_panel.data();
}

bool QuickLookController::isPanelVisible() const {
    return m_panel && m_panel->isVisible();
}

void QuickLookController::beep() {
    ++m_beeps;
    QApplication::beep();
}

void QuickLookController::toggle(const QList<QUrl>& urls, QWidget* window) {
    // An open panel is hidden whatever the URLs are; quickLook() relies on this when it passes an
    // empty list to close it.
    if (isPanelVisible()) {
        m_panel->hide();
        return;
    }
    if (urls.isEmpty()) {
        beep();
        return;
    }
    m_urls = urls;
    // Without a window the former one stays, for placing the panel and for passing on keys.
    if (window) m_window = window;
    if (!m_panel) m_panel = new QuickLookPanel(this);
    // Over the middle of the window it came from, kept on that screen.
    if (QWidget* owner = m_window ? m_window->window() : nullptr) {
        QRect frame(QPoint(), m_panel->size());
        frame.moveCenter(owner->frameGeometry().center());
        if (const QScreen* screen = owner->screen()) {
            const QRect room = screen->availableGeometry();
            // The inner maximum keeps the bounds of std::clamp in order when the panel is wider
            // than the screen, and then the left edges align. On a screen from 0 to 1919 a panel
            // 720 wide may start at 1199 at most, so a left edge of 1500 becomes 1199.
            frame.moveLeft(
                std::clamp(frame.left(), room.left(), std::max(room.left(), room.right() - frame.width())));
            frame.moveTop(
                std::clamp(frame.top(), room.top(), std::max(room.top(), room.bottom() - frame.height())));
        }
        m_panel->move(frame.topLeft());
    }
    m_panel->show();
    m_panel->raise();
    m_panel->activateWindow();
    // Loaded after show(), because showItem() derives the picture size from the laid-out stack.
    reload();
}

void QuickLookController::selectionChanged(const QList<QUrl>& urls) {
    // An empty selection leaves the last item on show instead of blanking the panel.
    if (!isPanelVisible() || urls.isEmpty()) return;
    m_urls = urls;
    reload();
}

void QuickLookController::reload() {
    if (m_panel) m_panel->showItem(0);
}

void QuickLookController::quickLook(const QUrl& paneFolder, const QList<QUrl>& selectedUrls,
                                    const QList<FileItem>& selectedItems, QWidget* window) {
    // Only a pane on a remote location needs its files fetched first; the others hand their URLs
    // straight on.
    if (paneFolder.scheme() != QLatin1String(RemoteLocation::scheme)) {
        toggle(selectedUrls, window);
        return;
    }
    // Closing is settled before the fetch, so the second press neither downloads nor beeps.
    if (isPanelVisible()) {
        toggle({}, window);
        return;
    }
    QList<FileItem> files;
    // Folders and other kinds are left out of the fetch; if nothing remains, it beeps.
    for (const FileItem& item : selectedItems)
        if (item.kind == FileItem::Kind::file) files.append(item);
    if (files.isEmpty() || !m_fetcher) {
        beep();
        return;
    }
    // The fetch may finish after the pane or the controller is gone, so the callback holds both
    // weakly.
    QPointer<QWidget> pane(window);
    QPointer<QuickLookController> self(this);
    m_fetcher(files, [self, pane](QList<QUrl> local) {
        if (!self || local.isEmpty()) return;
        self->toggle(local, pane.data());
    });
}

bool QuickLookController::handleKey(int key, Qt::KeyboardModifiers modifiers, const QString& text) {
    QWidget* window = m_window ? m_window->window() : nullptr;
    // A window remembers its focus widget while another window is active, so the key reaches the
    // view the panel was opened from.
    QWidget* target = window ? window->focusWidget() : nullptr;
    if (!target) target = window;
    if (!target) return false;
    QKeyEvent press(QEvent::KeyPress, key, modifiers, text);
    QCoreApplication::sendEvent(target, &press);
    // True says that the key was passed on, not that the target made use of it.
    return true;
}

// The panel.

QuickLookPanel::QuickLookPanel(QuickLookController* controller)
    : QWidget(nullptr, Qt::Tool), m_controller(controller) {
    setObjectName(QStringLiteral("QuickLookPanel"));
    // Closing the panel only hides it, so toggle() can show the same one again.
    setAttribute(Qt::WA_DeleteOnClose, false);
    setWindowTitle(L("Quick Look"));
    resize(720, 560);

    m_title = new QLabel(this);
    m_title->setObjectName(QStringLiteral("QuickLookTitle"));
    m_title->setTextInteractionFlags(Qt::NoTextInteraction);
    m_title->setTextFormat(Qt::PlainText); // a name is never markup
    m_counter = new QLabel(this);
    m_counter->setObjectName(QStringLiteral("quickLookCounter"));
    m_previous = new QPushButton(QStringLiteral("‹"), this);
    m_next = new QPushButton(QStringLiteral("›"), this);
    // The buttons take no focus, and neither does the text below, so key presses reach the panel's
    // keyPressEvent().
    for (QPushButton* b : {m_previous, m_next})
        b->setFocusPolicy(Qt::NoFocus);
    connect(m_previous, &QPushButton::clicked, this, [this] { showItem(m_index - 1); });
    connect(m_next, &QPushButton::clicked, this, [this] { showItem(m_index + 1); });

    m_picture = new QLabel(this);
    m_picture->setObjectName(QStringLiteral("QuickLookPicture"));
    m_picture->setAlignment(Qt::AlignCenter);
    // A label otherwise needs at least the size of its pixmap, and the panel could not be made
    // smaller than the picture.
    m_picture->setMinimumSize(1, 1);
    m_text = new QPlainTextEdit(this);
    m_text->setObjectName(QStringLiteral("QuickLookText"));
    m_text->setReadOnly(true);
    m_text->setFocusPolicy(Qt::NoFocus);
    m_nothing = new QLabel(this);
    m_nothing->setAlignment(Qt::AlignCenter);
    m_stack = new QStackedWidget(this);
    m_stack->addWidget(m_nothing);
    m_stack->addWidget(m_picture);
    m_stack->addWidget(m_text);

    auto* header = new QHBoxLayout();
    header->addWidget(m_previous);
    header->addWidget(m_title, 1);
    header->addWidget(m_counter);
    header->addWidget(m_next);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(header);
    layout->addWidget(m_stack, 1);
}

QuickLookPanel::~QuickLookPanel() {
    stopMedia();
}

void QuickLookPanel::stopMedia() {
    // Deleting the view also takes it out of the stack. Both steps do nothing when there is no
    // view or player.
    delete m_rich.data();
    m_player.reset();
}

void QuickLookPanel::showItem(int index) {
    if (!m_controller) return;
    const int count = m_controller->numberOfPreviewItems();
    if (count == 0) return;
    // The step buttons pass the index plus or minus one unchecked; at the first item -1 becomes 0.
    m_index = std::clamp(index, 0, count - 1);
    const QUrl url = m_controller->previewItem(m_index);
    // The former item stops before the new one loads, so its sound does not run on behind the new
    // title.
    stopMedia();
    const QString name = DisplayName::visible(FileUrl::lastComponent(url));
    m_title->setText(name);
    setWindowTitle(DisplayName::windowTitle(name));
    m_counter->setText(count > 1 ? L("%1 of %2", QLocale().toString(m_index + 1), QLocale().toString(count))
                                 : QString());
    m_previous->setVisible(count > 1);
    m_next->setVisible(count > 1);
    m_previous->setEnabled(m_index > 0);
    m_next->setEnabled(m_index + 1 < count);
    // The icon by name only: nothing on the main thread looks at the disk.
    FileItem byName;
    byName.parent = FileUrl::parent(url);
    byName.name = FileUrl::lastComponent(url);
    m_nothing->setPixmap(Format::icon(byName).pixmap(128, 128));
    m_stack->setCurrentWidget(m_nothing);

    // Read and rendered on a worker; only the newest answer is shown.
    const quint64 generation = ++m_generation;
    const qreal ratio = devicePixelRatioF();
    // The longer side in device pixels: a stack of 700 by 500 at a ratio of 2 asks for 1400. The
    // worker keeps the number between 256 and 4096.
    const int pixels = int(std::max(m_stack->width(), m_stack->height()) * ratio);
    WorkPools::run(
        WorkPools::forUrl(url), this,
        [url, pixels] { return QuickLookPreview::load(url, std::clamp(pixels, 256, 4096)); },
        [this, generation](QuickLookPreview preview) {
            if (m_generation == generation) apply(preview);
        });
}

void QuickLookPanel::apply(const QuickLookPreview& preview) {
    m_preview = preview;
    switch (preview.kind) {
    case QuickLookPreview::Kind::picture:
    case QuickLookPreview::Kind::pdf: {
        QImage image = preview.image;
        // The image was made in device pixels; with the ratio set, 1400 pixels at a ratio of 2
        // take up 700 on screen.
        image.setDevicePixelRatio(devicePixelRatioF());
        m_picture->setPixmap(QPixmap::fromImage(image));
        m_stack->setCurrentWidget(m_picture);
        break;
    }
    case QuickLookPreview::Kind::text:
        m_text->setPlainText(preview.text);
        m_stack->setCurrentWidget(m_text);
        // A styled text (Markdown, JSON, code, a table) replaces the plain
        // one; a text longer than the styled preview takes stays plain.
        if (!preview.truncated)
            if (QWidget* styled = TextPreview::view(preview.url, 0)) showRich(styled);
        break;
    case QuickLookPreview::Kind::media:
        // Video goes to the rich view, and the icon stays until that arrives; other media, such as
        // audio, is played directly.
        if (RichPreview::kindFor(preview.url) == QStringLiteral("video")) {
            requestRich(preview.url);
            break;
        }
        playMedia(preview);
        break;
    case QuickLookPreview::Kind::none:
        m_stack->setCurrentWidget(m_nothing);
        break;
    }
    if (preview.kind == QuickLookPreview::Kind::pdf) requestRich(preview.url);
}

void QuickLookPanel::showRich(QWidget* view) {
    // One rich view exists at a time. The stack becomes the parent of the new one, and stopMedia()
    // deletes it when the next item is shown.
    delete m_rich.data();
    m_rich = view;
    m_stack->addWidget(view);
    m_stack->setCurrentWidget(view);
}

void QuickLookPanel::requestRich(const QUrl& url) {
    // The number is read, not raised: the request belongs to the item already on show.
    const quint64 generation = m_generation;
    QPointer<QuickLookPanel> self(this);
    // The pager opens its PDF on a worker; the first page stays until then.
    RichPreview::view(url, this, [self, generation](std::optional<RichPreview::Preview> rich) {
        if (!rich) return;
        if (!self || self->m_generation != generation) {
            // A view that comes too late was never put into the stack, so nothing else would
            // delete it.
            delete rich->view;
            return;
        }
        self->showRich(rich->view);
    });
}

void QuickLookPanel::playMedia(const QuickLookPreview& preview) {
    MediaPlayback::Player* player = MediaPlayback::player();
    if (!player) return;
    m_player = player->open(preview.url, [this](const QImage& image) {
        m_picture->setPixmap(QPixmap::fromImage(image.scaled(m_stack->size() * devicePixelRatioF(),
                                                             Qt::KeepAspectRatio, Qt::SmoothTransformation)));
        // The stack changes over only when a frame arrives, so media without pictures keeps the
        // icon.
        m_stack->setCurrentWidget(m_picture);
    });
    if (m_player) m_player->play();
}

void QuickLookPanel::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier) {
        hide();
        return;
    }
    // Keys other than a plain Escape go to the window the panel came from; the base class gets
    // them only when there is none.
    if (m_controller && m_controller->handleKey(event->key(), event->modifiers(), event->text())) return;
    QWidget::keyPressEvent(event);
}

} // namespace kestrove
