/*
 * Ties one terminal session to a widget: it measures the fonts, derives the character grid from
 * the cell size, starts the shell once the view is on screen, and closes the session when the view
 * loses its window. Font loading precedes grid work wherever both run, because the grid divides
 * the view by the measured cell. Output comes back through the session's update callback, which
 * corrects the scroll offset and queues one repaint. Find results and scrolling share one line
 * numbering, with the scrollback first and the screen's lines after it.
 */
#include "Terminal/TerminalView.h"

#include "Design/Appearance.h"
#include "Design/ThemePreset.h"
#include "FileCore/Terminal/PseudoTerminal.h"
#include "Support/Preferences.h"
#include "Terminal/TerminalFindBar.h"
#include "Terminal/TerminalSession.h"
#include "platform/FileUrl.h"
#include "platform/UserDefaults.h"

#include <QApplication>
#include <QFontDatabase>
#include <QFontMetricsF>
#include <QLineEdit>
#include <QResizeEvent>
#include <QWindow>
#include <cmath>

namespace kestrove {

namespace {

constexpr double defaultFontSize = 12;
constexpr double minimumFontSize = 8;
constexpr double maximumFontSize = 32;
constexpr int startDelayMilliseconds = 150;
constexpr int orphanDelayMilliseconds = 1000;

// Halves away from zero, as the drawing arithmetic asks.
double roundHalfAway(double value) {
    return std::round(value);
}

} // namespace

// ---- Settings

double TerminalView::fontSize() {
    const double size = UserDefaults::standard().doubleValue(fontSizeKey, defaultFontSize);
    // An out-of-range stored size falls back to the default instead of the nearest limit: a stored
    // 40 reads as 12, whereas setFontSize(40) stores 32.
    return (size >= minimumFontSize && size <= maximumFontSize) ? size : defaultFontSize;
}

void TerminalView::setFontSize(double size) {
    UserDefaults::standard().setValue(fontSizeKey, std::clamp(size, minimumFontSize, maximumFontSize));
    // Sent even when the size is unchanged; each view answers by reloading its fonts and then its
    // grid.
    Q_EMIT TerminalFontNotifier::shared().changed();
}

TerminalFontNotifier& TerminalFontNotifier::shared() {
    static TerminalFontNotifier* notifier = new TerminalFontNotifier; // kept until quit
    return *notifier;
}

bool TerminalView::optionAsMeta() {
    return UserDefaults::standard().boolValue(optionAsMetaKey, false);
}

// ---- Life

TerminalView::TerminalView(QWidget* parent)
    : QWidget(parent), m_session(std::make_unique<TerminalSession>()) {
    setObjectName(QStringLiteral("terminalView"));
    setFocusPolicy(Qt::StrongFocus);
    // Qt no longer clears the background first, so painting has to cover every pixel it is asked
    // for.
    setAttribute(Qt::WA_OpaquePaintEvent);
    setAttribute(Qt::WA_InputMethodEnabled);
    // Without this Qt may merge fast repeated keys into one event.
    setAttribute(Qt::WA_KeyCompression, false);
    setCursor(Qt::IBeamCursor);
    setAccessibleName(L("Terminal"));
    setMinimumSize(1, 1);

    // Needs the session already made in the initializer list, since it ends by storing the cell
    // size in the screen.
    loadFonts();

    QPointer<TerminalView> weak(this);
    m_session->onUpdate = [weak] {
        if (weak) weak->screenChanged();
    };

    connect(&TerminalFontNotifier::shared(), &TerminalFontNotifier::changed, this, [this] {
        loadFonts();
        updateGrid();
        update();
    });
    connect(&ThemePresetNotifier::shared(), &ThemePresetNotifier::changed, this, &TerminalView::appearanceChanged);
    connect(&Appearance::shared(), &Appearance::changed, this, &TerminalView::appearanceChanged);

    m_orphanCheck = new QTimer(this);
    m_orphanCheck->setObjectName(QStringLiteral("orphanCheck"));
    m_orphanCheck->setSingleShot(true);
    m_orphanCheck->setInterval(orphanDelayMilliseconds);
    connect(m_orphanCheck, &QTimer::timeout, this, [this] {
        // Checked again when the timer fires, because the view may have been shown or given a
        // parent during the delay.
        if (window() == this && !isVisible()) m_session->close();
    });

    appearanceChanged();
}

TerminalView::~TerminalView() {
    // The weak pointer in the callback is still set while this destructor runs, so the callback is
    // removed before close() to keep updates out of a view being torn down.
    m_session->onUpdate = nullptr;
    m_session->close();
}

TerminalScreen& TerminalView::screen() const {
    return m_session->screen();
}

bool TerminalView::shellEnded() const {
    return m_session->hasExited();
}

// Empty input is dropped, and so are bytes that arrive while no shell is attached. A test hook
// replaces the shell entirely.
void TerminalView::writeToShell(const QByteArray& bytes) {
    if (writesForTesting) {
        if (!bytes.isEmpty()) writesForTesting(bytes);
        return;
    }
    if (PseudoTerminal* pty = m_session->pty(); pty && !bytes.isEmpty()) pty->write(bytes);
}

// ---- Fonts and metrics

TerminalView::Metrics TerminalView::metrics(const QFont& font, double scale) {
    const QFontMetricsF fm(font);
    double advance = fm.horizontalAdvance(QLatin1Char('M'));
    // Fallback for a font that reports no usable width: 9 points become 12 pixels, and 0.6 of that
    // gives 7.2.
    if (advance <= 1) advance = QFontInfo(font).pointSizeF() * 96.0 / 72.0 * 0.6;
    if (scale <= 0) scale = 2;
    Metrics result;
    // Rounds the width to whole device pixels so that columns stay aligned: 7.2 at scale 2 is
    // 14.4, rounded to 14, giving 7.
    const double width = roundHalfAway(advance * scale) / scale;
    const double height = std::ceil((fm.ascent() + fm.descent() + fm.leading()) * 1.12);
    result.cell = QSizeF(std::max(width, 1.0), std::max(height, 1.0));
    // Half of the spare height goes above the text. With ascent 11, descent 3 and no leading, the
    // height is 15.68 rounded up to 16, and the baseline is 1 + 11 = 12.
    result.baseline = roundHalfAway((height - (fm.ascent() + fm.descent())) * 0.5 + fm.ascent());
    return result;
}

void TerminalView::loadFonts() {
    const double size = fontSize();
    QFont regular = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    // The setting is in pixels at 96 per inch while Qt wants points, so 12 becomes 9.
    regular.setPointSizeF(size * 72.0 / 96.0);
    regular.setWeight(QFont::Normal);
    regular.setStyleHint(QFont::Monospace, QFont::PreferDefault);
    // Kerning would shift glyphs away from their cells.
    regular.setKerning(false);
    Faces faces{regular, regular, regular, regular};
    faces.bold.setWeight(QFont::Bold);
    faces.italic.setItalic(true);
    faces.boldItalic.setWeight(QFont::Bold);
    faces.boldItalic.setItalic(true);
    m_faces = faces;
    const std::array<const QFont*, 4> ordered = {&faces.regular, &faces.bold, &faces.italic,
                                                 &faces.boldItalic};
    for (size_t i = 0; i < 4; ++i) {
        m_rawFonts[i] = QRawFont::fromFont(*ordered[i]);
        // Zero stays for control characters, and for the whole face when its raw font is invalid.
        m_asciiGlyphs[i].fill(0);
        if (!m_rawFonts[i].isValid()) continue;
        QChar chars[95];
        // Covers the 95 printable characters from space to tilde. 'A' (0x41) sits at index 33
        // here, and its glyph is stored back under 0x41.
        for (int c = 0x20; c < 0x7F; ++c)
            chars[c - 0x20] = QChar(c);
        quint32 glyphs[95] = {};
        int count = 95;
        if (m_rawFonts[i].glyphIndexesForChars(chars, 95, glyphs, &count))
            for (int c = 0; c < count; ++c)
                m_asciiGlyphs[i][size_t(c + 0x20)] = glyphs[c];
    }

    // A hidden view without a parent has no real display yet, so it assumes 2; showing it or
    // moving it into a window loads the fonts again.
    const double scale = window() != this || isVisible() ? devicePixelRatioF() : 2;
    const Metrics m = metrics(regular, scale);
    m_cell = m.cell;
    m_baseline = m.baseline;
    m_xHeight = QFontMetricsF(regular).xHeight();
    screen().setCellPixelSize(m_cell);
}

// ---- Grid

std::optional<QSize> TerminalView::gridSize(QSizeF viewSize, QSizeF cell) {
    if (viewSize.width() <= 40 || viewSize.height() <= 30) return std::nullopt;
    // The 20 and 16 are the inset on both sides, 10 across and 8 down. An 820 × 496 view with 7 ×
    // 16 cells gives 114 columns and 30 rows.
    const int columns = std::max(2, int((viewSize.width() - 20) / cell.width()));
    const int rows = std::max(1, int((viewSize.height() - 16) / cell.height()));
    return QSize(columns, rows);
}

QSize TerminalView::startSize(QSizeF viewSize, QSizeF cell) {
    int columns = std::max(20, int((viewSize.width() - 20) / cell.width()));
    int rows = std::max(5, int((viewSize.height() - 16) / cell.height()));
    // Width and height are judged separately, so a view with no width but a good height gets 80
    // columns and its measured rows.
    if (viewSize.width() <= 40) columns = 80;
    if (viewSize.height() <= 30) rows = 24;
    return {columns, rows};
}

void TerminalView::updateGrid() {
    if (!isVisible()) return;
    const std::optional<QSize> grid = gridSize(size(), m_cell);
    if (!grid) return;
    // Once a shell has started, layout changes only resize, even after that shell ended;
    // restarting is never a side effect of layout.
    if (m_session->hasStarted() || m_session->isStarting()) {
        m_session->resize(grid->width(), grid->height());
        return;
    }
    if (m_startQueued) return;
    m_startQueued = true;
    // One timer gathers the resizes of the opening layout, and startNow() measures the view afresh
    // when it fires. If the view was hidden meanwhile, the cleared flag lets the next show queue
    // another start.
    QTimer::singleShot(startDelayMilliseconds, this, [this] {
        m_startQueued = false;
        if (!m_session->hasStarted() && isVisible()) startNow();
    });
}

void TerminalView::startNow() {
    if (m_session->hasStarted() || m_session->isStarting()) return;
    const QSize grid = startSize(size(), m_cell);
    const QUrl folder = startFolder ? startFolder() : QUrl();
    m_session->start(folder, grid.width(), grid.height());
}

void TerminalView::screenChanged() {
    TerminalScreen& s = screen();
    // The offset counts lines up from the bottom, so a reader scrolled back by 10 needs 13 after
    // three more lines scroll off to keep seeing the same text. An offset of 0 stays 0 and follows
    // the output.
    const qint64 added = s.scrolledOffTotal() - m_seenScrolledOff;
    m_seenScrolledOff = s.scrolledOffTotal();
    if (m_scrollOffset > 0)
        m_scrollOffset = std::min(m_scrollOffset + std::max<qint64>(added, 0), qint64(s.scrollback().size()));
    if (s.isAlternateScreen()) m_scrollOffset = 0;
    // A burst of updates shares one search and repaint, but the offset above is corrected on every
    // call.
    if (m_redrawQueued) return;
    m_redrawQueued = true;
    QTimer::singleShot(0, this, [this] {
        m_redrawQueued = false;
        if (isFindShown()) search(m_findBar->field()->text(), true);
        update();
    });
}

void TerminalView::appearanceChanged() {
    const TerminalPalette p = palette();
    // Splits a 0xRRGGBB value: 0x102030 gives 16, 32 and 48.
    auto rgb = [](uint32_t c) {
        return TerminalScreen::RGB{uint8_t((c >> 16) & 0xFF), uint8_t((c >> 8) & 0xFF), uint8_t(c & 0xFF)};
    };
    screen().setDefaultForeground(rgb(p.foreground));
    screen().setDefaultBackground(rgb(p.background));
    update();
}

TerminalPalette TerminalView::palette() const {
    return TerminalPalette::current(Appearance::shared().scheme());
}

// ---- Window moves

void TerminalView::windowMoved() {
    // Any move cancels a pending check, so a view that is briefly without a parent keeps its
    // shell.
    m_orphanCheck->stop();
    QWidget* top = window();
    if (top != this) {
        if (m_watchedWindow != top) {
            // The old window's close no longer concerns this view.
            if (m_watchedWindow) m_watchedWindow->removeEventFilter(this);
            m_watchedWindow = top;
            top->installEventFilter(this);
        }
        loadFonts();
        updateGrid();
        appearanceChanged();
    } else {
        if (m_watchedWindow) m_watchedWindow->removeEventFilter(this);
        m_watchedWindow = nullptr;
        if (!isVisible()) m_orphanCheck->start();
    }
}

bool TerminalView::eventFilter(QObject* watched, QEvent* event) {
    if (watched == m_watchedWindow && event->type() == QEvent::Close) {
        // The window may still refuse to close; look once the close is decided.
        QPointer<QWidget> closing = m_watchedWindow;
        QTimer::singleShot(0, this, [this, closing] {
            // A refused close leaves the window visible, and a view moved elsewhere in between
            // watches another window; the shell survives both.
            if (closing && closing == m_watchedWindow && !closing->isVisible()) m_session->close();
        });
    }
    return QWidget::eventFilter(watched, event);
}

void TerminalView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    updateGrid();
}

void TerminalView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // A view made inside its window gets no parent change: watch it now.
    if (window() != this && m_watchedWindow != window()) {
        // Already reloads the fonts and the grid, hence the early return.
        windowMoved();
        return;
    }
    loadFonts();
    updateGrid();
}

void TerminalView::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    if (event->type() == QEvent::ActivationChange) update();
}

// ---- Find

bool TerminalView::isFindShown() const {
    return m_findBar && !m_findBar->isHidden();
}

void TerminalView::showFind() {
    if (!m_findBar) {
        m_findBar = new TerminalFindBar(this);
        m_findBar->hide();
    }
    if (m_findBar->isHidden()) {
        m_findBar->setFixedWidth(300);
        m_findBar->adjustSize();
        m_findBar->move(width() - 10 - 300, 6);
        m_findBar->show();
        m_findBar->raise();
    }
    // A selection on one line of at most 199 UTF-16 units becomes the search text; otherwise the
    // previous text stays.
    if (const std::optional<QString> selected = selectedText();
        selected && !selected->contains(QLatin1Char('\n')) && selected->size() <= 199)
        m_findBar->field()->setText(*selected);
    m_findBar->field()->setFocus(Qt::ShortcutFocusReason);
    m_findBar->field()->selectAll();
    search(m_findBar->field()->text(), false);
}

void TerminalView::search(const QString& text, bool keepPlace) {
    std::optional<TerminalScreen::Match> previous;
    // Copied before the list is replaced, so that the same match can be looked up in the new
    // results.
    if (m_currentMatch >= 0 && m_currentMatch < m_matches.size()) previous = m_matches[m_currentMatch];
    m_matches = screen().find(text, false);
    qint64 kept = -1;
    if (keepPlace && previous) kept = m_matches.indexOf(*previous);
    if (kept >= 0) {
        m_currentMatch = kept;
    } else {
        // Picks the last match, nearest the newest output. With no matches this is -1, meaning
        // none, and reveal() returns at once.
        m_currentMatch = m_matches.size() - 1;
        reveal();
    }
    if (m_findBar) m_findBar->showCount(m_matches.size(), m_currentMatch, text.isEmpty());
    update();
}

void TerminalView::step(qint64 by) {
    if (m_matches.isEmpty()) {
        QApplication::beep();
        return;
    }
    const qint64 count = m_matches.size();
    // The second modulo handles negative steps: from match 0 of 5, a step of -1 gives (-1 + 5) % 5
    // = 4.
    m_currentMatch = ((m_currentMatch + by) % count + count) % count;
    reveal();
    if (m_findBar) m_findBar->showCount(count, m_currentMatch, false);
    update();
}

void TerminalView::closeFind() {
    if (m_findBar) m_findBar->hide();
    m_matches.clear();
    m_currentMatch = -1;
    setFocus(Qt::OtherFocusReason);
    update();
}

void TerminalView::reveal() {
    if (m_currentMatch < 0 || m_currentMatch >= m_matches.size()) return;
    const TerminalScreen& s = screen();
    // The scroll offset is held at 0 on the alternate screen.
    if (s.isAlternateScreen()) return;
    const qint64 target = m_matches[m_currentMatch].start.line;
    const qint64 first = firstVisibleLine();
    if (target >= first && target < first + s.rows()) return;
    const qint64 scrollback = s.scrollback().size();
    const qint64 newFirst = std::clamp<qint64>(target - s.rows() / 2, 0, scrollback);
    m_scrollOffset = scrollback - newFirst;
    update();
}

qint64 TerminalView::firstVisibleLine() const {
    return qint64(screen().scrollback().size()) - m_scrollOffset;
}

} // namespace kestrove
