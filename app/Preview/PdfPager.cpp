/*
 * Opens a PDF in memory and shows it one page at a time, each page drawn on a worker to fit the
 * view. The source takes the page count and sizes once on opening, then turns a page into an
 * opaque image on request. Buttons and keys lead to goTo, which moves within the range, updates
 * the controls and asks for a drawing; a resize asks for one too. Each request takes a new
 * generation number, and a finished drawing is kept only while its number is the newest, so a late
 * one never replaces a newer page or size.
 */
#include "Preview/PdfPager.h"

#include "Design/Symbols.h"
#include "Design/Theme.h"
#include "Support/Preferences.h"
#include "platform/AtomicFile.h"
#include "platform/RegularFile.h"
#include "platform/WorkPools.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QThreadPool>
#include <QVBoxLayout>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kestrove {

// The source.

std::shared_ptr<PdfSource> PdfSource::open(const QByteArray& path) {
    const RegularFile file = RegularFile::open(path);
    // Checked before reading, so a file over the limit is turned away without loading it; readAll
    // gets the same limit in case the file grows in between.
    if (!file.isOpen() || file.size() > readLimit) return nullptr;
    AtomicFile::ReadResult read = file.readAll(readLimit);
    if (!read.ok()) return nullptr;
    PdfPages::Reader* reader = PdfPages::reader();
    if (!reader) return nullptr;
    std::shared_ptr<PdfSource> source(new PdfSource);
    PdfPages::Status status;
    source->m_document = reader->openData(read.data, {}, &status);
    // A locked document doesn't open; one without pages is of no use.
    if (!source->m_document || source->m_document->pageCount() < 1) return nullptr;
    source->m_pages = source->m_document->pageCount();
    // All sizes are read before the source is handed out and don't change afterwards, so
    // pagePointSize needs no lock.
    for (int i = 0; i < source->m_pages; ++i)
        source->m_sizes.append(source->m_document->pagePointSize(i));
    return source;
}

PdfSource::~PdfSource() = default;

QSizeF PdfSource::pagePointSize(int page) const {
    // A page out of range gives a default QSizeF, with both sides -1, which render answers with a
    // null image.
    return m_sizes.value(page);
}

QImage PdfSource::render(int page, QSize pixels) {
    const QSizeF points = pagePointSize(page);
    // Written as "not greater than zero" so that a NaN side is refused as well.
    if (!(points.width() > 0) || !(points.height() > 0) || pixels.isEmpty()) return {};
    // The largest size with the page's proportions that fits: a page of 612 by 792 points in 800
    // by 600 pixels is drawn at 464 by 600. A very narrow page could round to a side of 0, hence
    // the floor of one pixel.
    const QSize target = points.scaled(QSizeF(pixels), Qt::KeepAspectRatio).toSize().expandedTo(QSize(1, 1));
    QImage drawn;
    {
        // Drawings may overlap on several workers, but the document is used by one at a time. The
        // lock ends before the white page is composed, which touches only local images.
        QMutexLocker locker(&m_lock);
        drawn = m_document->render(page, target);
    }
    if (drawn.isNull()) return {};
    // Pages are drawn on white, as paper.
    QImage opaque(drawn.size(), QImage::Format_RGB32);
    opaque.fill(Qt::white);
    QPainter painter(&opaque);
    painter.drawImage(0, 0, drawn);
    painter.end();
    return opaque;
}

// The page view.

class PdfPager::Pages : public QWidget {
public:
    explicit Pages(PdfPager* pager) : QWidget(pager), m_pager(pager) {
        setObjectName(QStringLiteral("PdfPages"));
        setFocusPolicy(Qt::StrongFocus);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
        setMinimumSize(60, 60);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        const QImage& image = m_pager->m_image;
        if (image.isNull()) return;
        QPainter painter(this);
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        // After a resize the old image stays until the new drawing arrives, so it is fitted and
        // centred here whatever its pixel size.
        const QSizeF shown = QSizeF(image.size()).scaled(QSizeF(size()), Qt::KeepAspectRatio);
        const QRectF frame(QPointF((width() - shown.width()) / 2, (height() - shown.height()) / 2), shown);
        painter.drawImage(frame, image);
    }
    // The view holds the focus, so its keys are passed to the pager, which knows the page.
    void keyPressEvent(QKeyEvent* event) override { m_pager->keyPressEvent(event); }

private:
    PdfPager* m_pager;
};

PdfPager::PdfPager(std::shared_ptr<PdfSource> source, QWidget* parent)
    : QWidget(parent), m_source(std::move(source)) {
    setObjectName(QStringLiteral("PdfPager"));
    m_view = new Pages(this);
    m_label = new QLabel(this);
    m_label->setObjectName(QStringLiteral("PdfPagerLabel"));
    QFont digits = Theme::systemFont(12, QFont::Medium);
    digits.setStyleHint(QFont::Monospace);
    m_label->setFont(digits);
    m_label->setAlignment(Qt::AlignCenter);
    m_label->setMinimumWidth(110);
    m_label->setStyleSheet(QStringLiteral("color: %1;").arg(Theme::secondaryText().name(QColor::HexArgb)));
    m_previous = new QPushButton(this);
    m_previous->setObjectName(QStringLiteral("PdfPagerPrevious"));
    m_previous->setIcon(Symbols::icon(QStringLiteral("chevron.left")));
    m_previous->setToolTip(L("Previous page (\u2190)"));
    m_previous->setAccessibleName(m_previous->toolTip());
    m_next = new QPushButton(this);
    m_next->setObjectName(QStringLiteral("PdfPagerNext"));
    m_next->setIcon(Symbols::icon(QStringLiteral("chevron.right")));
    m_next->setToolTip(L("Next page (\u2192)"));
    m_next->setAccessibleName(m_next->toolTip());
    for (QPushButton* button : {m_previous, m_next}) {
        // Clicking a button leaves the focus on the page view, so the arrow keys go on turning
        // pages.
        button->setFocusPolicy(Qt::NoFocus);
        button->setAutoDefault(false);
    }
    connect(m_previous, &QPushButton::clicked, this, &PdfPager::goPrevious);
    connect(m_next, &QPushButton::clicked, this, &PdfPager::goNext);

    auto* controls = new QHBoxLayout;
    controls->setSpacing(10);
    controls->addStretch(1);
    controls->addWidget(m_previous);
    controls->addWidget(m_label);
    controls->addWidget(m_next);
    controls->addStretch(1);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(8);
    layout->addWidget(m_view, 1);
    layout->addLayout(controls);
    setFocusProxy(m_view);
    updateControls();
    // The layout hasn't sized the view yet; this first drawing relies on the minimum size in
    // render, and resizeEvent asks for another at the real size.
    render();
}

QString PdfPager::labelText() const {
    return m_label->text();
}

void PdfPager::updateControls() {
    const int count = pageCount();
    // Without a source the count is 0: the label says page 1 of 0 and both buttons are disabled.
    const int shown = count > 0 ? m_page + 1 : 1;
    m_label->setText(L("Page %1 of %2", QString::number(shown), QString::number(count)));
    m_previous->setEnabled(m_page > 0);
    m_next->setEnabled(m_page + 1 < count);
}

void PdfPager::goTo(int page) {
    // The upper bound stays at 0 when there are no pages, since std::clamp needs its bounds in
    // order. A step past either end lands on the current page and returns with no drawing and no
    // signal.
    const int clamped = std::clamp(page, 0, std::max(0, pageCount() - 1));
    if (clamped == m_page) return;
    m_page = clamped;
    updateControls();
    render();
    Q_EMIT pageChanged(m_page);
}

void PdfPager::goPrevious() {
    goTo(m_page - 1);
}

void PdfPager::goNext() {
    goTo(m_page + 1);
}

void PdfPager::keyPressEvent(QKeyEvent* event) {
    switch (event->key()) {
    case Qt::Key_PageUp:
    case Qt::Key_Left:
        goPrevious();
        return;
    case Qt::Key_PageDown:
    case Qt::Key_Right:
        goNext();
        return;
    default:
        QWidget::keyPressEvent(event);
    }
}

void PdfPager::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    render();
}

void PdfPager::render() {
    if (!m_source) return;
    const quint64 generation = ++m_generation;
    const qreal ratio = devicePixelRatioF();
    // In device pixels: a view of 600 by 800 at ratio 2 asks for 1200 by 1600. The cap of 4096 a
    // side bounds the memory of one drawing.
    const QSize pixels = (m_view->size().expandedTo(QSize(200, 200)) * ratio).boundedTo(QSize(4096, 4096));
    // The worker gets copies and its own share of the source, so it reads nothing from the widget
    // and the document outlives a pager destroyed meanwhile.
    std::shared_ptr<PdfSource> source = m_source;
    const int page = m_page;
    WorkPools::run(
        WorkPools::cpu(), this,
        [source, page, pixels, ratio] {
            QImage image = source->render(page, pixels);
            image.setDevicePixelRatio(ratio);
            return image;
        },
        [this, generation](const QImage& image) {
            // An outdated drawing ends here without pageDrawn. A failed one that is still the
            // newest is kept as a null image, which leaves the view empty, and is announced like
            // any other.
            if (m_generation != generation) return;
            m_image = image;
            m_view->update();
            Q_EMIT pageDrawn();
        });
}

} // namespace kestrove
