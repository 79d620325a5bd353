/*
 * Builds what the tour shows and what it shows it on: the welcome page, the floating step card and
 * the writers for the demo files. The two widgets keep no progress of their own; their buttons
 * call the tour, and the card reads the step, index and busy flag back whenever the tour reports a
 * change. The file writers compose PDFs and pictures in memory and pass the bytes to one function
 * that creates the file. They return 0 or an error code, and makeAll turns the first error of a
 * needed item into a failure the tour can report.
 */
#include "Tour/TourPages.h"

#include "Tour/Tour.h"

#include "App/DesktopIntegration.h"
#include "App/TrayExtra.h"
#include "Design/Appearance.h"
#include "Design/HeaderControls.h"
#include "Design/PageParts.h"
#include "Design/Symbols.h"
#include "Design/Theme.h"
#include "Support/Preferences.h"
#include "platform/AtomicFile.h"
#include "platform/FileDescriptor.h"
#include "platform/FileName.h"
#include "platform/FileUrl.h"
#include "platform/ItemTimes.h"
#include "platform/LocalFolder.h"
#include "platform/NewFile.h"
#include "platform/PathCalls.h"
#include "platform/UserDefaults.h"
#include "platform/WorkPools.h"

#include <QApplication>
#include <QBoxLayout>
#include <QBuffer>
#include <QCheckBox>
#include <QFile>
#include <QFont>
#include <QImage>
#include <QLabel>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QPdfWriter>
#include <QPushButton>
#include <QShortcut>
#include <QTimer>
#include <cerrno>
#include <sys/stat.h>
#include <sys/time.h>

namespace kestrove {

namespace {

// Sizes are scaled by 0.75 on the way in: 28 becomes a 21-point font, 14 one of 10.5 points.
QFont tourFont(double points, QFont::Weight weight = QFont::Normal) {
    QFont f = QApplication::font();
    f.setPointSizeF(points * 0.75);
    f.setWeight(weight);
    return f;
}

// Plain text keeps angle brackets in a string from being read as markup. Word wrap makes the
// label's height depend on its width, which the card's height calculation relies on.
QLabel* tourLabel(const QString& text, double points, QFont::Weight weight, QWidget* parent = nullptr) {
    auto* label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    label->setFont(tourFont(points, weight));
    label->setWordWrap(true);
    return label;
}

void tintLabel(QLabel* label, const QColor& color) {
    QPalette pal = label->palette();
    pal.setColor(QPalette::WindowText, color);
    label->setPalette(pal);
}

QWidget* tipRow(const QString& symbol, const QString& text) {
    auto* row = new QWidget;
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(10);
    auto* icon = new QLabel;
    icon->setObjectName(QStringLiteral("TourTipIcon"));
    // The symbol is drawn again for the icon theme of each new scheme.
    const auto draw = [icon, symbol] { icon->setPixmap(Symbols::icon(symbol).pixmap(16, 16)); };
    draw();
    // The label is the connection's context, so redrawing stops when the row is deleted.
    QObject::connect(&Appearance::shared(), &Appearance::changed, icon, draw);
    // Wider than the 16-pixel symbol and the same in each row, so the texts start at one edge.
    icon->setFixedWidth(20);
    layout->addWidget(icon, 0, Qt::AlignTop);
    layout->addWidget(tourLabel(text, 13.5, QFont::Normal), 1);
    return row;
}

// The tour's badge: three stars on a rounded indigo-to-violet square.
class TourBadge : public QWidget {
public:
    explicit TourBadge(QWidget* parent = nullptr) : QWidget(parent) { setFixedSize(42, 42); }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        QLinearGradient fill(rect().topLeft(), rect().bottomRight());
        fill.setColorAt(0, QColor(99, 102, 241));
        fill.setColorAt(1, QColor(139, 92, 246));
        QPainterPath shape;
        shape.addRoundedRect(QRectF(rect()), 11, 11);
        p.fillPath(shape, fill);
        // Tinted at the screen's pixel ratio and then drawn into 20 logical units, which keeps the
        // stars sharp on dense screens. The offset is (42 - 20) / 2 = 11 on both axes.
        const QPixmap stars =
            HeaderPalette::tinted(Symbols::icon(QStringLiteral("sparkles")), Qt::white, 20, devicePixelRatioF());
        p.drawPixmap(QRectF((width() - 20) / 2.0, (height() - 20) / 2.0, 20, 20), stars, QRectF(stars.rect()));
    }
};

// One dot per step, the current one a wide bright capsule.
class TourDots : public QWidget {
public:
    explicit TourDots(QWidget* parent) : QWidget(parent) { setFixedHeight(6); }
    // The width is 6 per dot, 8 more for the current one and 4 per gap, and must match what
    // paintEvent draws. Eight steps give 48 + 8 + 28 = 84, the same as 14 + 7 * 6 + 7 * 4. A count
    // below 1 is raised to 1 so the width stays positive.
    void set(int count, int current) {
        m_count = std::max(1, count);
        m_current = current;
        setFixedWidth(m_count * 6 + 8 + (m_count - 1) * 4);
        update();
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        double x = 0;
        for (int n = 1; n <= m_count; ++n) {
            // With `current` at 0 no dot is wide, and the 8 spare units stay empty on the right.
            const bool on = n == m_current;
            const double w = on ? 14 : 6;
            QColor c(Qt::white);
            c.setAlphaF(on ? 0.95 : 0.3);
            QPainterPath capsule;
            capsule.addRoundedRect(QRectF(x, 0, w, 6), 3, 3);
            p.fillPath(capsule, c);
            x += w + 4;
        }
    }

private:
    int m_count = 1;
    int m_current = 0;
};

} // namespace

// MARK: - Welcome page

TourWelcomePage::TourWelcomePage(Tour* tour, QWidget* parent) : QWidget(parent), m_tour(tour) {
    setObjectName(QStringLiteral("tourWelcomePage"));
    // Copied once, since it decides which widgets exist; a page without a tour is built as if it
    // were not the first run.
    m_firstRun = tour && tour->firstRun();
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* scroll = new PageColumn(620);
    outer->addWidget(scroll);
    QVBoxLayout* column = scroll->content();
    // Spaced to fit a new window whole, the buttons above its bottom edge.
    column->setContentsMargins(36, 28, 36, 28);
    column->setSpacing(16);

    auto* header = new QHBoxLayout;
    header->setSpacing(16);
    auto* icon = new QLabel;
    // Without an application icon, a scalable icon's place is taken by the folder symbol.
    const QIcon appIcon = QApplication::windowIcon().isNull() ? Symbols::icon(QStringLiteral("folder"))
                                                              : QApplication::windowIcon();
    icon->setPixmap(appIcon.pixmap(64, 64));
    icon->setFixedSize(64, 64);
    header->addWidget(icon);
    auto* titles = new QVBoxLayout;
    titles->setSpacing(3);
    m_title = tourLabel(m_firstRun ? L("Welcome to Kestrove") : L("Show Me Around"), 28, QFont::Bold);
    m_title->setObjectName(QStringLiteral("tourWelcomeTitle"));
    titles->addWidget(m_title);
    auto* subtitle = tourLabel(L("A faster, calmer way to work with your files."), 14, QFont::Normal);
    useSecondaryText(subtitle);
    titles->addWidget(subtitle);
    header->addLayout(titles, 1);
    column->addLayout(header);

    auto* tips = new PageCard(16);
    tips->content()->addWidget(
        tipRow(QStringLiteral("magnifyingglass"), L("Ctrl+K jumps to any folder, file or command.")));
    tips->content()->addWidget(tipRow(QStringLiteral("text.magnifyingglass"),
                                      L("Search in plain words: \u201Cpdfs last week over 5 mb\u201D.")));
    tips->content()->addWidget(tipRow(QStringLiteral("arrow.uturn.backward"),
                                      L("Everything you do can be undone \u2014 even batch renames.")));
    tips->content()->addWidget(
        tipRow(QStringLiteral("info.circle"),
               L("Your desktop's own file manager still runs the desktop and the Trash; Kestrove leaves them "
                 "alone.")));
    column->addWidget(tips);

    // The two checkboxes exist only on a first run; `apply` returns early otherwise and leaves
    // both settings as they are.
    if (m_firstRun) {
        auto* choices = new QVBoxLayout;
        choices->setSpacing(10);
        choices->addWidget(new PageSectionTitle(L("Two choices (you can change them later in Settings)")));
        auto* card = new PageCard(16);
        m_defaultViewer = new QCheckBox(L("Open folders from other apps (\u201CShow in folder\u201D) in Kestrove"));
        m_menuBar = new QCheckBox(L("Show Kestrove in the system tray"));
        m_menuBar->setChecked(UserDefaults::standard().boolValue(TrayExtra::settingKey));
        // What the desktop uses now is asked of xdg-mime, on a worker.
        QPointer<QCheckBox> viewer = m_defaultViewer;
        // Disabled until the answer arrives. `apply` skips a disabled box, so leaving the page
        // early never stores an unanswered question as a "no".
        m_defaultViewer->setEnabled(false);
        WorkPools::run(
            WorkPools::system(), m_defaultViewer, [] { return DefaultViewer::isKestrove(); },
            [viewer](bool is) {
                viewer->setChecked(is);
                viewer->setEnabled(true);
            });
        card->content()->addWidget(m_defaultViewer);
        card->content()->addWidget(m_menuBar);
        // Linux keeps no list of programs allowed into folders: each folder's own permissions decide.
        auto* note = tourLabel(L("What you can open is decided by each folder's own permissions. When a change "
                                 "needs administrator rights, Kestrove asks for your password for that change only."),
                               11.5, QFont::Normal);
        note->setObjectName(QStringLiteral("tourWelcomeAccessNote"));
        useSecondaryText(note);
        card->content()->addWidget(note);
        choices->addWidget(card);
        column->addLayout(choices);
    }

    auto* offerCard = new PageCard(16);
    auto* offerRow = new QHBoxLayout;
    offerRow->setSpacing(14);
    offerRow->addWidget(new TourBadge, 0, Qt::AlignVCenter);
    auto* offerText = new QVBoxLayout;
    offerText->setSpacing(2);
    offerText->addWidget(tourLabel(L("A two-minute tour"), 14, QFont::DemiBold));
    const int count = tour ? int(tour->steps().size()) - 1 : 7;
    m_offer = tourLabel(LN("%n short step, shown in this tab on a demo folder. Nothing of yours is changed.",
                           "%n short steps, shown in this tab on a demo folder. Nothing of yours is changed.",
                           count),
                        12.5, QFont::Normal);
    useSecondaryText(m_offer);
    offerText->addWidget(m_offer);
    offerRow->addLayout(offerText, 1);
    offerCard->content()->addLayout(offerRow);
    column->addWidget(offerCard);

    auto* buttons = new QHBoxLayout;
    m_left = new QPushButton(m_firstRun ? L("Not Now") : L("Close"));
    m_left->setObjectName(QStringLiteral("tourWelcomeLeft"));
    m_start = new QPushButton(Symbols::icon(QStringLiteral("arrow.right")), L("Show Me Around"));
    m_start->setObjectName(QStringLiteral("tourWelcomeStart"));
    m_start->setDefault(true);
    m_start->setMinimumHeight(34);
    m_start->setStyleSheet(QStringLiteral(
        "QPushButton { color: white; background: palette(highlight); border: none; border-radius: 7px;"
        " padding: 6px 16px; font-weight: 600; }"));
    m_start->setLayoutDirection(Qt::RightToLeft); // the arrow after the words
    buttons->addWidget(m_left);
    buttons->addStretch(1);
    buttons->addWidget(m_start);
    column->addLayout(buttons);
    column->addStretch(1);

    // The choices are applied first, because finishing the tour closes the tab that holds this
    // page.
    connect(m_left, &QPushButton::clicked, this, [this] {
        apply();
        if (m_tour) m_tour->finish(true);
    });
    // "Show Me Around" stores the choices as well, so either button settles them.
    connect(m_start, &QPushButton::clicked, this, [this] {
        apply();
        if (m_tour) m_tour->next();
    });
    // Limited to this page and its children, so Esc and Return keep their usual meaning elsewhere
    // in the window. The keys click the buttons and so take the same path as the mouse.
    auto* escape = new QShortcut(QKeySequence(Qt::Key_Escape), this, nullptr, nullptr, Qt::WidgetWithChildrenShortcut);
    connect(escape, &QShortcut::activated, m_left, &QPushButton::click);
    // Return is the main key and Enter the one on the number pad; Qt reports them as different
    // keys.
    for (int key : {int(Qt::Key_Return), int(Qt::Key_Enter)}) {
        auto* ret = new QShortcut(QKeySequence(key), this, nullptr, nullptr, Qt::WidgetWithChildrenShortcut);
        connect(ret, &QShortcut::activated, m_start, &QPushButton::click);
    }
    setFocusProxy(m_start);
    // The page is not on screen while it is being constructed, so the focus is set on the next
    // turn of the event loop. By then the button may be deleted or hidden, hence both checks.
    QTimer::singleShot(0, m_start, [start = QPointer<QPushButton>(m_start)] {
        if (start && start->isVisible()) start->setFocus();
    });
}

// Runs on the GUI thread and hands only the question to the desktop to a worker. The wanted value
// is copied beforehand, since the page may be gone when the worker runs.
void TourWelcomePage::apply() {
    if (!m_firstRun) return;
    if (m_defaultViewer && m_defaultViewer->isEnabled()) {
        const bool wanted = m_defaultViewer->isChecked();
        // Compared with what the desktop uses now: an untouched choice never runs xdg-mime's setter.
        WorkPools::run(WorkPools::system(), [wanted] {
            if (DefaultViewer::isKestrove() != wanted) DefaultViewer::set(wanted);
        });
    }
    // Stored before TrayExtra::apply is called, so the setting already holds the new choice at
    // that point.
    UserDefaults::standard().setValue(TrayExtra::settingKey, m_menuBar && m_menuBar->isChecked());
    TrayExtra::apply();
}

// MARK: - Card

TourCard::TourCard(Tour* tour, QWidget* parent) : QWidget(parent), m_tour(tour) {
    setObjectName(QStringLiteral("tourCard"));
    setAttribute(Qt::WA_StyledBackground, false);
    // Dark whatever the system appearance.
    QPalette dark = palette();
    dark.setColor(QPalette::WindowText, Qt::white);
    dark.setColor(QPalette::Text, Qt::white);
    dark.setColor(QPalette::ButtonText, Qt::white);
    dark.setColor(QPalette::Button, QColor(70, 70, 74));
    dark.setColor(QPalette::Window, QColor(30, 30, 32));
    dark.setColor(QPalette::Base, QColor(30, 30, 32));
    setPalette(dark);

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(18, 18, 18, 18);
    column->setSpacing(10);
    auto* top = new QHBoxLayout;
    top->setSpacing(8);
    m_symbol = new QLabel;
    m_counter = tourLabel({}, 11.5, QFont::DemiBold);
    // Unlike the other labels the counter stays on one line, so "3 of 8" is not broken in the
    // narrow top row.
    m_counter->setWordWrap(false);
    QColor faint(Qt::white);
    faint.setAlphaF(0.75);
    tintLabel(m_counter, faint);
    m_dots = new TourDots(this);
    top->addWidget(m_symbol);
    top->addWidget(m_counter);
    top->addStretch(1);
    top->addWidget(m_dots, 0, Qt::AlignVCenter);
    column->addLayout(top);
    m_title = tourLabel({}, 18, QFont::Bold);
    tintLabel(m_title, Qt::white);
    column->addWidget(m_title);
    m_detail = tourLabel({}, 13, QFont::Normal);
    QColor body(Qt::white);
    body.setAlphaF(0.88);
    tintLabel(m_detail, body);
    column->addWidget(m_detail);
    auto* buttons = new QHBoxLayout;
    m_skip = new QPushButton(L("Skip Tour"));
    m_skip->setFlat(true);
    m_skip->setObjectName(QStringLiteral("tourSkip"));
    m_back = new QPushButton(L("Back"));
    m_back->setObjectName(QStringLiteral("tourBack"));
    m_next = new QPushButton(L("Next"));
    m_next->setObjectName(QStringLiteral("tourNext"));
    m_next->setDefault(true);
    // The last three rules select buttons by object name, so renaming "tourNext" or "tourSkip"
    // would drop them back to the common look.
    const QString style = QStringLiteral(
        "QPushButton { color: white; background: rgba(255,255,255,0.14); border: none; border-radius: 6px;"
        " padding: 5px 14px; }"
        "QPushButton:disabled { color: rgba(255,255,255,0.35); }"
        "QPushButton#tourNext { background: rgb(99,102,241); }"
        "QPushButton#tourNext:disabled { background: rgba(99,102,241,0.45); }"
        "QPushButton#tourSkip { background: transparent; color: rgba(255,255,255,0.7); padding: 5px 4px; }");
    for (QPushButton* b : {m_skip, m_back, m_next})
        b->setStyleSheet(style);
    buttons->addWidget(m_skip);
    buttons->addStretch(1);
    buttons->addWidget(m_back);
    buttons->addWidget(m_next);
    column->addSpacing(4);
    column->addLayout(buttons);

    connect(m_skip, &QPushButton::clicked, this, [this] {
        if (m_tour) m_tour->finish(true);
    });
    connect(m_back, &QPushButton::clicked, this, [this] {
        if (m_tour) m_tour->back();
    });
    connect(m_next, &QPushButton::clicked, this, [this] {
        if (m_tour) m_tour->next();
    });
    // The card follows the tour through this signal alone; the direct call after it fills the
    // labels for the step that is current when the card is made.
    if (tour) connect(tour, &Tour::changed, this, &TourCard::refresh);
    refresh();
}

// The card belongs to no layout, so Tour::placeCard asks here how tall the wrapped text gets at
// the card's fixed width.
int TourCard::heightForWidth(int width) const {
    return layout() ? layout()->heightForWidth(width) : sizeHint().height();
}

// Rewrites everything from the tour's current state, so it can be called at any time and in any
// order. Without a step, the title and detail are emptied and the sparkles symbol is used.
void TourCard::refresh() {
    if (!m_tour) return;
    const Tour::Step* step = m_tour->step();
    const int count = int(m_tour->steps().size());
    const bool last = m_tour->index() == count;
    QColor faint(Qt::white);
    faint.setAlphaF(0.75);
    QIcon symbol = Symbols::icon(step ? step->symbol : QStringLiteral("sparkles"));
    // A theme icon can report no sizes and still be drawable, so only one that also has no name
    // counts as missing.
    if (symbol.isNull() || (symbol.availableSizes().isEmpty() && symbol.name().isEmpty()))
        symbol = Symbols::icon(QStringLiteral("sparkles"));
    m_symbol->setPixmap(HeaderPalette::tinted(symbol, faint, 13, devicePixelRatioF()));
    m_counter->setText(QStringLiteral("%1 of %2").arg(m_tour->index()).arg(count));
    // The cast holds because the constructor fills m_dots with a TourDots.
    static_cast<TourDots*>(m_dots)->set(count, m_tour->index());
    m_title->setText(step ? step->title : QString());
    m_detail->setText(step ? step->detail : QString());
    // On the last step, "Done" does what skipping would, so only one of them is offered.
    m_skip->setVisible(!last);
    m_back->setEnabled(!m_tour->busy());
    m_next->setText(last ? L("Done") : L("Next"));
    // "Done" can be clicked while the last step is still acting; Tour::go then waits for the
    // action before it ends the tour.
    m_next->setEnabled(last || !m_tour->busy());
    // New text can change the card's height, and no layout above would notice. The tour filters
    // its parent's events and places the card again on this one. Posting it delays that until all
    // labels are set, and the event queue deletes the event.
    if (auto* over = parentWidget()) QCoreApplication::postEvent(over, new QEvent(QEvent::LayoutRequest));
    updateGeometry();
}

void TourCard::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath shape;
    // Inset by half a pixel so that the 1-pixel outline runs along pixel centres and stays within
    // the widget.
    shape.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 18, 18);
    // The opacity works out to int(214.2) = 214 of 255, so the files under the card shine through
    // a little.
    p.fillPath(shape, QColor(0, 0, 0, int(0.84 * 255)));
    QColor edge(Qt::white);
    edge.setAlphaF(0.08);
    p.setPen(QPen(edge, 1));
    p.drawPath(shape);
}

// MARK: - Fixtures

namespace TourFixtures {

// Every fixture is made under a name nothing held, without following a
// link: what is already there, a link included, is left alone.
int writeText(const QByteArray& path, const QByteArray& text) {
    // Creating, writing and finishing must all succeed. If one fails without an error code, EIO is
    // returned, because 0 would be read as success.
    NewFile file = NewFile::create(path, 0644);
    if (file.isOpen() && file.write(text) && file.finish(false)) return 0;
    return file.error() ? file.error() : EIO;
}

// Composes the whole document in memory, so a drawing error leaves no half-made file behind. The
// inner block ends the painter and the writer before the bytes are read.
int writePdf(const QByteArray& path, const QString& text, int pages) {
    QBuffer bytes;
    bytes.open(QIODevice::WriteOnly);
    {
        QPdfWriter writer(&bytes);
        writer.setPageSize(QPageSize(QPageSize::A4));
        // At 72 dots per inch one drawing unit is one point, so the numbers in the text rectangle
        // are points.
        writer.setResolution(72);
        QPainter painter;
        if (!painter.begin(&writer)) return EIO;
        QFont font;
        font.setPointSize(28);
        painter.setFont(font);
        for (int page = 0; page < pages; ++page) {
            // The writer starts with a page open, so a new one is asked for only between pages;
            // otherwise the document would begin with a blank page.
            if (page > 0) writer.newPage();
            // Pages are numbered only when there are several: "Report" with two pages reads
            // "Report — 1" and "Report — 2".
            painter.drawText(QRect(60, 80, 480, 120), Qt::AlignLeft | Qt::TextWordWrap,
                             pages > 1 ? QStringLiteral("%1 \u2014 %2").arg(text).arg(page + 1) : text);
        }
        if (!painter.end()) return EIO;
    }
    return writeText(path, bytes.data());
}

namespace {

// A quality of -1 is Qt's value for the format's default. An image that can't be encoded gives EIO
// before a file is created.
int writeImage(const QByteArray& path, const QImage& image, const char* format, int quality = -1) {
    QBuffer bytes;
    bytes.open(QIODevice::WriteOnly);
    if (!image.save(&bytes, format, quality)) return EIO;
    return writeText(path, bytes.data());
}

} // namespace

int writePhoto(const QByteArray& path, int size, int stripes, const QByteArray& taken) {
    Q_UNUSED(taken);
    QImage image(size, size, QImage::Format_RGB32);
    QLinearGradient sky(0, 0, 0, size);
    sky.setColorAt(0, QColor(96, 165, 250));
    sky.setColorAt(0.6, QColor(254, 240, 138));
    sky.setColorAt(1, QColor(234, 179, 8));
    QPainter painter(&image);
    painter.fillRect(image.rect(), sky);
    for (int n = 0; n < stripes; ++n) {
        // Bands and gaps are equally high: size 800 with 5 stripes gives 80, so bands start at 0,
        // 160, 320, 480 and 640. Whole-number division can leave a few rows of sky at the bottom.
        // With 0 stripes the loop, and so the division, is skipped.
        const int band = size / (stripes * 2);
        painter.fillRect(0, n * band * 2, size, band, QColor(30, 41, 59));
    }
    // Painting has to end before the image is encoded.
    painter.end();
    return writeImage(path, image, "JPEG", 85);
}

int writeTextPicture(const QByteArray& path, const QString& words) {
    QImage image(1200, 400, QImage::Format_RGB32);
    image.fill(Qt::white);
    QPainter painter(&image);
    QFont font;
    // A size in pixels rather than points, so the words fill the same part of the 1200 by 400
    // picture on any screen resolution.
    font.setPixelSize(96);
    font.setBold(true);
    painter.setFont(font);
    painter.setPen(Qt::black);
    painter.drawText(image.rect(), Qt::AlignCenter, words);
    painter.end();
    return writeImage(path, image, "PNG");
}

// Days may be fractional: 1.5 becomes 129600 seconds before now. The cast drops any part of a
// second.
int age(const QByteArray& path, double days) {
    return ItemTimes::setToAgo(path, double(time_t(days * 86400)));
}

int makeFolder(const QByteArray& path) {
    return LocalFolder::makeFolders(path, 0755);
}

// Removes what an earlier tour left, which is required because the writers refuse names that are
// taken. Items are made in list order, so a folder must come before its contents. An error in an
// item that is not `needed` is passed over; one in a needed item stops the rest and leaves the
// earlier items in place.
std::optional<Failure> makeAll(const QByteArray& root, const QList<Item>& items) {
    PathCalls::removeTree(root);
    for (const Item& item : items)
        if (const int error = item.make(item.path); error && item.needed) return Failure{item.path, error};
    return std::nullopt;
}

// An empty path is how Tour::open reports that there was no temporary folder, so that message
// names no item.
QString failureText(const Failure& failure) {
    const QString reason = FileDescriptor::errorText(failure.error);
    if (failure.path.isEmpty()) return L("There is no private temporary folder to make it in: %1", reason);
    // The path is raw bytes; it is decoded and made displayable before it goes into the message.
    return L("\u201C%1\u201D couldn't be made: %2", FileName::displayText(FileName::decode(failure.path)),
             reason);
}

} // namespace TourFixtures

} // namespace kestrove
