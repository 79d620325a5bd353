/*
 * Builds the Library page and shows it over a pane. The view watches two models, the search and
 * the centre; a change in either runs the same refresh(), which writes the new state into the
 * header, search box, chips and rows. Input goes the other way: widgets call the search or the
 * centre, and the page then redraws from what those hold. The presenter and the view share
 * ownership of the search, while the centre is only watched and may go first. A key filter, alive
 * as long as the page, turns Space into a preview of the hovered file.
 */
#include "Library/LibraryView.h"

#include "Browser/Pane/FolderViewController.h"
#include "Browser/Session/FolderSession.h"
#include "Browser/ViewSupport/QuickLookController.h"
#include "Design/Appearance.h"
#include "Design/HeaderControls.h"
#include "Design/PageParts.h"
#include "Design/PagePresenter.h"
#include "Design/Symbols.h"
#include "Design/Theme.h"
#include "FileCore/FileItem.h"
#include "Library/FlowRow.h"
#include "Library/LibraryCenter.h"
#include "Library/LibraryFileList.h"
#include "Library/LibraryPill.h"
#include "Library/LibrarySearch.h"
#include "Library/LibrarySourceRows.h"
#include "Library/LibraryTiles.h"
#include "Support/Preferences.h"
#include "Support/Reveal.h"
#include "platform/FileName.h"
#include "platform/FileUrl.h"

#include <QAbstractSpinBox>
#include <QApplication>
#include <QCoreApplication>
#include <QFontMetricsF>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QPainter>
#include <QPainterPath>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QTextEdit>
#include <QThreadPool>
#include <QToolButton>
#include <QVBoxLayout>
#include <cmath>

namespace kestrove {

namespace {

QPainterPath roundedPath(const QRectF& rect, double radius) {
    QPainterPath path;
    path.addRoundedRect(rect, radius, radius);
    return path;
}

QColor primaryText() {
    // Looked up on each call, so a repaint after a palette change gets the new colour.
    return QApplication::palette().color(QPalette::WindowText);
}

// `size` is in logical pixels; the widget's pixel ratio keeps the symbol sharp on dense screens.
// Without a widget the ratio is 1.
QPixmap symbolPixmap(const QString& symbol, const QColor& color, int size, const QWidget* widget) {
    return HeaderPalette::tinted(Symbols::icon(symbol), color, size,
                                 widget ? widget->devicePixelRatioF() : 1.0);
}

// Used both to measure and to paint the chips, so a changed font or size moves their widths along
// with the drawn text.
QFont chipFont() {
    return Theme::systemFont(12, QFont::Medium);
}

QFont monospacedDigits(QFont font) {
    font.setStyleHint(QFont::Monospace, QFont::PreferDefault);
    return font;
}

} // namespace

// --- Texts ---

namespace LibraryTexts {

QString subtitle(const QString& coverage) {
    return L("Your pictures, videos, music and documents in one place, from %1.", coverage);
}

// Shows no number until something is listed: 0 gives "Looking…", while 1234 adds the count in the
// user's number format.
QString progress(qsizetype listed) {
    if (listed < 1) return L("Looking\u2026");
    return L("Looking\u2026 %1", QLocale().toString(qlonglong(listed)));
}

QString lookAgainTip(const std::optional<Date>& loadedAt) {
    if (!loadedAt) return L("Lists the folders again.");
    return L("Read %1. Lists the folders again.", Theme::shortDate(loadedAt));
}

// Each string is both the label of a chip and the text put in the search when that chip is
// clicked, so it has to read as a query. The list is built once, which makes returning a reference
// sound.
const QStringList& examples() {
    static const QStringList list = {
        QStringLiteral("pdfs from last week"),    QStringLiteral("screenshots this month"),
        QStringLiteral("videos over 1 gb"),       QStringLiteral("from gmail"),
        QStringLiteral("not opened in 6 months"),
    };
    return list;
}

// A source named in the text wins over the picked one: with Slack picked, a text naming Gmail
// still gives Gmail. The query is a copy, so the search's own typed query stays as it was.
SearchQuery understood(const LibrarySearch& search) {
    SearchQuery query = search.typedQuery();
    if (!query.source) query.source = search.pickedSource();
    return query;
}

} // namespace LibraryTexts

// --- Chips of the search box ---

LibraryQueryChip::LibraryQueryChip(const QString& text, std::optional<QColor> tint, bool clickable,
                                   QWidget* parent)
    : QAbstractButton(parent), m_tint(std::move(tint)) {
    setObjectName(QStringLiteral("LibraryQueryChip"));
    setText(text);
    setAccessibleName(text);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    // Two kinds share this class: examples that can be clicked and reached with Tab, and plain
    // labels for what was understood. The labels let the mouse through and take no focus, so they
    // never act as buttons.
    if (clickable) {
        setCursor(Qt::PointingHandCursor);
        setFocusPolicy(Qt::TabFocus);
    } else {
        setFocusPolicy(Qt::NoFocus);
        setAttribute(Qt::WA_TransparentForMouseEvents);
    }
}

// The text plus 10 on either side, the inset paintEvent() uses, and 4 above and below. Fractions
// round up: a text 61.3 wide asks for 82.
QSize LibraryQueryChip::sizeHint() const {
    const QFontMetricsF metrics(chipFont());
    return {int(std::ceil(20 + metrics.horizontalAdvance(text()))), int(std::ceil(8 + metrics.height()))};
}

// Only the capsule counts as the button; a click in a corner outside the curve is no click.
bool LibraryQueryChip::hitButton(const QPoint& pos) const {
    const QRectF r(rect());
    return roundedPath(r, r.height() / 2).contains(QPointF(pos));
}

void LibraryQueryChip::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF capsule = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    painter.setPen(Qt::NoPen);
    // A tinted chip has one fill; an untinted one changes its fill while pressed.
    painter.setBrush(m_tint ? Theme::withAlpha(*m_tint, 0.13)
                            : (isDown() ? Theme::chipHover() : Theme::chip()));
    painter.drawPath(roundedPath(capsule, capsule.height() / 2));
    painter.setFont(chipFont());
    painter.setPen(m_tint ? *m_tint : primaryText());
    painter.drawText(capsule.adjusted(10, 0, -10, 0), Qt::AlignCenter | Qt::TextSingleLine, text());
    if (hasFocus()) {
        painter.setBrush(Qt::NoBrush);
        painter.setPen(QPen(Theme::withAlpha(Theme::accent(), 0.6), 1.5));
        // The ring sits 1 inside the capsule with a radius 1 smaller, so both curves stay
        // parallel: a capsule 23 high has radius 11.5, the ring is 21 high with radius 10.5.
        painter.drawPath(roundedPath(capsule.adjusted(1, 1, -1, -1), capsule.height() / 2 - 1));
    }
}

LibrarySaveButton::LibrarySaveButton(QWidget* parent) : QAbstractButton(parent) {
    setObjectName(QStringLiteral("LibrarySaveButton"));
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::TabFocus);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setText(L("Save Search"));
    setAccessibleName(text());
}

// Called at every refresh, so an unchanged state returns before the relayout and repaint. The
// label is compared as well as the flag, so a wording that no longer fits is replaced. A saved
// search disables the button, which stops a second click from saving it again.
void LibrarySaveButton::setSaved(bool saved) {
    if (m_saved == saved && text() == (saved ? L("Search saved") : L("Save Search"))) {
        setEnabled(!saved);
        return;
    }
    m_saved = saved;
    setText(saved ? L("Search saved") : L("Save Search"));
    setAccessibleName(text());
    setEnabled(!saved);
    // The two labels differ in width, so the layout has to ask for sizeHint() again.
    updateGeometry();
    update();
}

QString LibrarySaveButton::symbol() const {
    return m_saved ? QStringLiteral("bookmark.fill") : QStringLiteral("bookmark");
}

QSize LibrarySaveButton::sizeHint() const {
    const QFontMetricsF metrics(chipFont());
    // 18 is the left and right inset of 9 each, 10 the symbol and 5 the gap before the text.
    // paintEvent() repeats these numbers: its text starts 15 into the box, after symbol and gap.
    // Change them together.
    return {int(std::ceil(18 + 10 + 5 + metrics.horizontalAdvance(text()))),
            int(std::ceil(8 + metrics.height()))};
}

void LibrarySaveButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // A saved button is disabled yet keeps its full colour, as it reports a state; only an unsaved
    // button that is disabled fades.
    const QColor ink = Theme::withAlpha(Theme::accent(), isEnabled() || m_saved ? 1.0 : 0.5);
    const QRectF box = QRectF(rect()).adjusted(9, 4, -9, -4);
    const QPixmap mark = symbolPixmap(symbol(), ink, 10, this);
    if (!mark.isNull())
        painter.drawPixmap(QRectF(box.left(), box.center().y() - 5, 10, 10), mark, QRectF(mark.rect()));
    painter.setFont(chipFont());
    painter.setPen(ink);
    painter.drawText(box.adjusted(15, 0, 0, 0), Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                     text());
    if (hasFocus()) {
        painter.setBrush(Qt::NoBrush);
        painter.setPen(QPen(Theme::withAlpha(Theme::accent(), 0.6), 1.5));
        painter.drawPath(roundedPath(QRectF(rect()).adjusted(1, 1, -1, -1), 6));
    }
}

// --- Search box ---

LibrarySearchBox::LibrarySearchBox(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("LibrarySearchBox"));
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(16, 12, 16, 12);
    row->setSpacing(10);
    m_glass = new QLabel(this);
    m_glass->setFixedSize(15, 15);
    row->addWidget(m_glass, 0, Qt::AlignVCenter);

    m_field = new QLineEdit(this);
    m_field->setObjectName(QStringLiteral("LibrarySearchField"));
    m_field->setFrame(false);
    m_field->setFont(Theme::systemFont(15));
    m_field->setPlaceholderText(L("Search in plain words: pdfs from last week over 5 mb"));
    m_field->setAccessibleName(L("Search your files"));
    // The box paints its own focus ring, so the system's ring around the inner field is turned
    // off.
    m_field->setAttribute(Qt::WA_MacShowFocusRect, false);
    QPalette pal = m_field->palette();
    // A clear base lets the rounded fill painted by the box show behind the text.
    pal.setColor(QPalette::Base, Qt::transparent);
    m_field->setPalette(pal);
    // Focus changes of the field are watched from here, which saves a subclass of QLineEdit.
    m_field->installEventFilter(this);
    // Return gives the focus up and does nothing else.
    connect(m_field, &QLineEdit::returnPressed, m_field, [this] { m_field->clearFocus(); });
    row->addWidget(m_field, 1);

    m_clear = new QToolButton(this);
    m_clear->setObjectName(QStringLiteral("LibrarySearchClear"));
    m_clear->setAutoRaise(true);
    m_clear->setCursor(Qt::PointingHandCursor);
    m_clear->setAccessibleName(L("Clear the search"));
    // Without focus of its own, the button leaves the cursor in the field when it is clicked.
    m_clear->setFocusPolicy(Qt::NoFocus);
    m_clear->setIconSize(QSize(15, 15));
    m_clear->setStyleSheet(QStringLiteral("QToolButton { border: none; background: transparent; }"));
    m_clear->hide();
    row->addWidget(m_clear, 0, Qt::AlignVCenter);

    // The symbols are pixmaps with their colour baked in, so they must be made again when the
    // appearance changes. The signal only tells of later changes, hence the direct call below.
    const auto applyAppearance = [this] {
        m_clear->setIcon(
            QIcon(symbolPixmap(QStringLiteral("xmark.circle.fill"), Theme::secondaryText(), 15, this)));
        updateGlass();
        update();
    };
    applyAppearance();
    connect(&Appearance::shared(), &Appearance::changed, this, applyAppearance);
}

void LibrarySearchBox::updateGlass() {
    m_glass->setPixmap(symbolPixmap(QStringLiteral("magnifyingglass"),
                                    m_typing ? Theme::accent() : Theme::secondaryText(), 15, this));
}

// Acts only on a real change, so typingChanged is sent once per switch. The flag is set before the
// signal goes out, so a receiver that reads it sees the new value.
void LibrarySearchBox::setTyping(bool typing) {
    if (m_typing == typing) return;
    m_typing = typing;
    updateGlass();
    update();
    Q_EMIT typingChanged(typing);
}

// Only observes: the event goes on to the base class and the field still handles its own focus.
bool LibrarySearchBox::eventFilter(QObject* watched, QEvent* event) {
    if (watched == m_field) {
        if (event->type() == QEvent::FocusIn)
            setTyping(true);
        else if (event->type() == QEvent::FocusOut)
            setTyping(false);
    }
    return QWidget::eventFilter(watched, event);
}

void LibrarySearchBox::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // The inset of 0.75 is half the 1.5 pen, which keeps the whole stroke of the focus ring inside
    // the widget.
    const QRectF box = QRectF(rect()).adjusted(0.75, 0.75, -0.75, -0.75);
    painter.setPen(Qt::NoPen);
    painter.setBrush(Theme::chip());
    painter.drawPath(roundedPath(box, 14));
    if (m_typing) {
        painter.setBrush(Qt::NoBrush);
        painter.setPen(QPen(Theme::withAlpha(Theme::accent(), 0.8), 1.5));
        painter.drawPath(roundedPath(box, 14));
    }
}

// --- The page ---

LibraryView::LibraryView(LibraryCenter* center, std::shared_ptr<LibrarySearch> search, LibraryActions actions,
                         QWidget* parent)
    : QWidget(parent), m_center(center), m_search(std::move(search)), m_actions(std::move(actions)) {
    setObjectName(QStringLiteral("LibraryView"));
    setAutoFillBackground(true);
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    m_page = new PageColumn(1180, this);
    m_page->setObjectName(QStringLiteral("LibraryPageColumn"));
    m_page->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    outer->addWidget(m_page);
    QVBoxLayout* column = m_page->content();
    column->setContentsMargins(32, 30, 32, 36);
    column->setSpacing(22);

    // Building the header and the search section also fills the members that refresh() uses
    // without a null check, such as the labels, the box and the chip layout.
    m_header = buildHeader();
    column->addWidget(m_header);
    m_searchSection = buildSearch();
    column->addWidget(m_searchSection);

    m_reading = new LibraryReading(m_center.data(), this);
    column->addWidget(m_reading);
    m_tiles = new LibraryTilesSection(m_search.get(), this);
    column->addWidget(m_tiles);
    m_savedRow = new LibrarySavedRow(m_search.get(), this);
    // The whole page is refreshed, not just the row, because removing the last saved search also
    // has to hide the row.
    connect(m_savedRow, &LibrarySavedRow::removed, this, &LibraryView::refresh);
    column->addWidget(m_savedRow);
    m_sourceRow = new LibrarySourceRow(m_search.get(), this);
    column->addWidget(m_sourceRow);
    m_files = new LibraryFileList(m_search.get(), m_actions, this);
    column->addWidget(m_files);
    m_disksRow = new LibraryDisksRow(m_search.get(), m_actions, this);
    column->addWidget(m_disksRow);
    m_notes = new LibraryNotes(m_center.data(), this);
    column->addWidget(m_notes);

    Appearance::keepCanvas(this);
    if (m_search) connect(m_search.get(), &LibrarySearch::changed, this, &LibraryView::refresh);
    if (m_center) connect(m_center.data(), &LibraryCenter::changed, this, &LibraryView::refresh);
    // Has to come last: it touches every section made above, and the signals report only changes
    // from now on.
    refresh();
}

// The members are destroyed before QWidget deletes the child widgets, so a row can briefly outlive
// the view's hold on the search. The rows keep a QPointer to it for that reason.
LibraryView::~LibraryView() = default;

QWidget* LibraryView::buildHeader() {
    auto* header = new QWidget(this);
    header->setObjectName(QStringLiteral("LibraryHeader"));
    auto* row = new QHBoxLayout(header);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(16);

    auto* titles = new QWidget(header);
    auto* titleColumn = new QVBoxLayout(titles);
    titleColumn->setContentsMargins(0, 0, 0, 0);
    titleColumn->setSpacing(4);
    auto* title = new QLabel(L("Library"), titles);
    title->setObjectName(QStringLiteral("LibraryTitle"));
    QFont titleFont = Theme::systemFont(34, QFont::Bold);
    titleFont.setLetterSpacing(QFont::AbsoluteSpacing, -0.5);
    title->setFont(titleFont);
    titleColumn->addWidget(title);
    m_subtitle = new QLabel(titles);
    m_subtitle->setObjectName(QStringLiteral("LibrarySubtitle"));
    m_subtitle->setFont(Theme::systemFont(14));
    m_subtitle->setWordWrap(true);
    useSecondaryText(m_subtitle);
    titleColumn->addWidget(m_subtitle);
    // The title block takes the room that is left, so the scan control stays at the trailing edge.
    row->addWidget(titles, 1, Qt::AlignBottom);

    auto* scan = new QWidget(header);
    auto* scanRow = new QHBoxLayout(scan);
    scanRow->setContentsMargins(0, 0, 0, 0);
    scanRow->setSpacing(8);
    m_spinner = busyBar(scan);
    m_spinner->setFixedWidth(40);
    m_spinner->setMaximumHeight(6);
    scanRow->addWidget(m_spinner, 0, Qt::AlignVCenter);
    m_progress = new QLabel(scan);
    m_progress->setObjectName(QStringLiteral("LibraryProgress"));
    m_progress->setFont(monospacedDigits(Theme::systemFont(12)));
    useSecondaryText(m_progress);
    scanRow->addWidget(m_progress, 0, Qt::AlignVCenter);
    // The buttons capture a guarded pointer rather than the view, so a click after the centre has
    // gone does nothing.
    QPointer<LibraryCenter> center = m_center;
    m_stop = LibraryBlocks::pill(QStringLiteral("stop.fill"), L("Stop"), [center] {
        if (center) center->stop();
    });
    m_stop->setObjectName(QStringLiteral("LibraryStop"));
    scanRow->addWidget(m_stop, 0, Qt::AlignVCenter);
    m_lookAgain = LibraryBlocks::pill(QStringLiteral("arrow.clockwise"), L("Look Again"), [center] {
        if (center) center->rescan();
    });
    m_lookAgain->setObjectName(QStringLiteral("LibraryLookAgain"));
    scanRow->addWidget(m_lookAgain, 0, Qt::AlignVCenter);
    row->addWidget(scan, 0, Qt::AlignBottom);
    return header;
}

QWidget* LibraryView::buildSearch() {
    auto* section = new QWidget(this);
    section->setObjectName(QStringLiteral("LibrarySearchSection"));
    auto* column = new QVBoxLayout(section);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(10);
    m_box = new LibrarySearchBox(section);
    column->addWidget(m_box);
    // textEdited is sent for the user's typing but not for setText(), so the text written by
    // refreshSearch() does not come back here as a new search.
    connect(m_box->field(), &QLineEdit::textEdited, this, [this](const QString& text) {
        if (m_search) m_search->setText(text);
    });
    connect(m_box->clearButton(), &QToolButton::clicked, this, [this] {
        if (m_search) LibraryBlocks::clearSearch(*m_search);
        refresh();
    });

    auto* chips = new QWidget(section);
    chips->setObjectName(QStringLiteral("LibraryQueryChips"));
    // The chips wrap, so the height of this widget depends on its width; without the flag the
    // column would not ask for the height at a given width.
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    chips->setSizePolicy(policy);
    m_chipsFlow = new FlowRow(chips, 7);
    m_chipsFlow->setContentsMargins(0, 0, 0, 0);
    column->addWidget(chips);
    return section;
}

// True only while the very first listing is being read. A later scan has a loadedAt from the one
// before, so the page keeps showing its files instead of falling back to the reading section.
bool LibraryView::firstReading() const {
    return m_center && m_center->loading() && !m_center->loadedAt();
}

// Top to bottom, in the order in which the constructor adds them to the column.
QList<QWidget*> LibraryView::sections() const {
    return {m_header,    m_searchSection, m_reading,  m_tiles, m_savedRow,
            m_sourceRow, m_files,         m_disksRow, m_notes};
}

// Safe to call at any time after construction and as often as wanted, since it only copies state
// from the models. Until the first listing is read, the tiles, files and rows make way for the
// reading section. A row is refreshed before it is shown, so it never appears with old chips; a
// hidden row is not refreshed and catches up when it returns.
void LibraryView::refresh() {
    refreshHeader();
    refreshSearch();
    refreshChips();
    if (!m_search) return;
    const bool reading = firstReading();
    m_reading->setVisible(reading);
    m_tiles->setVisible(!reading);
    if (!reading) m_tiles->refresh();
    const bool saved = !reading && !m_search->saved().all.isEmpty();
    if (saved) m_savedRow->refresh();
    m_savedRow->setVisible(saved);
    const bool sources = !reading && !m_search->listing().sources.isEmpty();
    if (sources) m_sourceRow->refresh();
    m_sourceRow->setVisible(sources);
    m_files->setVisible(!reading);
    const bool disks = !reading && !m_search->disks().isEmpty();
    if (disks) m_disksRow->refresh();
    m_disksRow->setVisible(disks);
}

void LibraryView::refreshHeader() {
    if (!m_center) return;
    m_subtitle->setText(LibraryTexts::subtitle(m_center->coverage()));
    const bool loading = m_center->loading();
    m_spinner->setVisible(loading);
    m_progress->setVisible(loading);
    m_stop->setVisible(loading);
    // Stop and Look Again take turns: the first shows during a scan, the second otherwise.
    m_lookAgain->setVisible(!loading);
    if (loading) m_progress->setText(LibraryTexts::progress(m_center->listed()));
    m_lookAgain->setToolTip(LibraryTexts::lookAgainTip(m_center->loadedAt()));
}

void LibraryView::refreshSearch() {
    if (!m_search) return;
    QLineEdit* field = m_box->field();
    // Written only when it differs, as setText() moves the cursor to the end and drops the undo
    // history. While the user types, both texts agree and the field is left alone; an example, a
    // saved search or a clear makes them differ.
    if (field->text() != m_search->text()) field->setText(m_search->text());
    m_box->clearButton()->setVisible(!m_search->text().isEmpty());
}

// Shows either what was understood from the query or, for an empty query, the examples to try. The
// chips are rebuilt only when their texts or the offer to save change, so a refresh for another
// reason, such as scan progress, does not replace a chip under the pointer or one with focus.
void LibraryView::refreshChips() {
    if (!m_search) return;
    const SearchQuery query = LibraryTexts::understood(*m_search);
    // No value means an empty query and leads to the examples; a value, even an empty list, means
    // there is a query.
    const std::optional<QStringList> wanted =
        query.isEmpty() ? std::nullopt : std::optional<QStringList>(query.summary());
    const bool canSave = wanted && m_search->canSave();
    // The first call must build even if nothing differs: an empty search gives no value, which
    // could equal the remembered chips before anything was drawn.
    if (!m_chipsBuilt || wanted != m_drawnChips || canSave != m_drawnCanSave) {
        m_chipsBuilt = true;
        m_drawnChips = wanted;
        m_drawnCanSave = canSave;
        // This may run inside the click of one of these chips, so the old widgets are only deleted
        // once that event is over.
        LibraryRows::clearLater(m_chipsFlow);
        m_chips.clear();
        // The old button is on its way out. Unless a new one is made below, the null keeps
        // setSaved() at the end from reaching it.
        m_save = nullptr;
        QWidget* host = m_chipsFlow->parentWidget();
        m_caption = new QLabel(wanted ? L("Understood") : L("Try"), host);
        m_caption->setObjectName(QStringLiteral("LibraryChipsCaption"));
        m_caption->setFont(Theme::systemFont(12));
        m_caption->setContentsMargins(0, 4, 0, 4);
        useSecondaryText(m_caption);
        m_chipsFlow->addWidget(m_caption);
        if (!wanted) {
            for (const QString& example : LibraryTexts::examples()) {
                auto* chip = new LibraryQueryChip(example, std::nullopt, true, host);
                // The chip's text is captured by value. The refresh() after setText() puts the
                // example into the field at once, without waiting for the search to answer.
                connect(chip, &QAbstractButton::clicked, this, [this, example] {
                    if (m_search) m_search->setText(example);
                    refresh();
                });
                m_chipsFlow->addWidget(chip);
                m_chips.append(chip);
            }
        } else {
            for (const QString& text : *wanted) {
                auto* chip = new LibraryQueryChip(text, Theme::accent(), false, host);
                m_chipsFlow->addWidget(chip);
                m_chips.append(chip);
            }
            if (canSave) {
                m_save = new LibrarySaveButton(host);
                connect(m_save, &QAbstractButton::clicked, this, [this] {
                    if (m_search) m_search->saveCurrent();
                    refresh();
                });
                m_chipsFlow->addWidget(m_save);
            }
        }
        host->updateGeometry();
    }
    // Outside the rebuild on purpose: saving or removing a search can change this label while the
    // chips stay the same.
    if (m_save) m_save->setSaved(m_search->isSaved());
}

// --- Space over a card ---

LibraryKeyWatch::LibraryKeyWatch(QWidget* window, LibrarySearch* search,
                                 std::function<void(const QUrl&)> quickLook, QObject* parent)
    : QObject(parent), m_window(window), m_search(search), m_quickLook(std::move(quickLook)) {
    // Installed on the application because key presses go to the widget with focus, while the file
    // to preview is the one under the pointer and may have no focus.
    qApp->installEventFilter(this);
}

LibraryKeyWatch::~LibraryKeyWatch() {
    // During shutdown the application object may already be gone.
    if (qApp) qApp->removeEventFilter(this);
}

namespace {

bool isTextEditor(const QWidget* widget) {
    // qobject_cast also accepts subclasses, so a custom line edit counts. Spin boxes are listed on
    // their own, as they are not line edits themselves.
    return widget &&
           (qobject_cast<const QLineEdit*>(widget) || qobject_cast<const QTextEdit*>(widget) ||
            qobject_cast<const QPlainTextEdit*>(widget) || qobject_cast<const QAbstractSpinBox*>(widget));
}

} // namespace

// Sees the events of the whole application, so the cheapest tests come first. Returning false
// passes the event on untouched; true is returned only when a preview was asked for.
bool LibraryKeyWatch::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() != QEvent::KeyPress) return false;
    auto* key = static_cast<QKeyEvent*>(event);
    if (key->key() != Qt::Key_Space) return false;
    // Shift is not in the list, so Shift+Space previews too.
    if (key->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier)) return false;
    // Qt also delivers a key press to the window object, which is not a widget. The cast skips
    // that one, so a press is taken at the widget. The window test then leaves out dialogs and
    // other windows, where Space keeps its usual meaning.
    auto* widget = qobject_cast<QWidget*>(watched);
    if (!widget || !m_window || widget->window() != m_window->window()) return false;
    // While the user types, Space has to reach the text, even with the pointer over a file.
    if (isTextEditor(QApplication::focusWidget())) return false;
    if (!m_search || !m_search->hovered || !m_quickLook) return false;
    m_quickLook(FileUrl::fromPath(FileName::encode(*m_search->hovered)));
    // Taking the event keeps Space from also pressing a focused button.
    return true;
}

// --- Showing the page over a pane ---

namespace LibraryPage {

// The actions may be kept longer than the pane lives, so each captures a guarded pointer. Reveal
// and showDisk do nothing once the pane has gone; quickLook still runs, with no window.
LibraryActions actionsFor(FolderViewController* pane) {
    QPointer<FolderViewController> weak(pane);
    LibraryActions actions;
    actions.open = [weak](const QUrl& url) { FolderViewController::openAfresh(weak, url); };
    actions.reveal = [weak](const QUrl& url) {
        if (!weak) return;
        // The page covers the pane, so it is taken away before the file is revealed there.
        weak->hideOverlay();
        Reveal::reveal(url, weak);
    };
    actions.quickLook = [weak](const QUrl& url) {
        QuickLookController::shared().toggle({url}, weak ? weak->window() : nullptr);
    };
    actions.showDisk = [weak](const DriveCatalog::Drive& drive, const SearchQuery& query) {
        if (!weak) return;
        weak->hideOverlay();
        const CatalogDrive shown{drive.id, drive.name, drive.id, drive.mountPath};
        // For an empty query this stays an empty function, so no filter is handed on. Otherwise
        // the lambda holds its own copy of the query, as the reference is only good for this call.
        std::function<bool(const FileItem&)> matches;
        if (!query.isEmpty()) matches = [query](const FileItem& item) { return query.matches(item); };
        // The entries are handed over as a function that reads the drive's catalogue when it is
        // run, not as a finished list.
        weak->session().showCatalog(
            shown,
            [drive] {
                QList<CatalogEntry> entries;
                for (const DriveCatalog::Entry& entry : DriveCatalog::entries(drive))
                    entries.append({entry.path, entry.size, entry.modified, entry.isFolder});
                return entries;
            },
            matches);
    };
    return actions;
}

LibraryView* present(PagePresenter* pages, LibraryCenter& center, const LibraryActions& actions,
                     QWidget* window) {
    // Null is returned both without a presenter and when the Library is already showing, so null
    // does not mean that no page is up. In the second case the open page keeps its search and the
    // centre is just asked to rescan if needed.
    if (!pages) return nullptr;
    if (pages->isShowingLibrary()) {
        center.rescanIfNeeded();
        return nullptr;
    }
    auto search = std::make_shared<LibrarySearch>(&center);
    auto* view = new LibraryView(&center, search, actions);
    // Space previews the file under the pointer until the page goes.
    QPointer<LibraryKeyWatch> watch = new LibraryKeyWatch(window, search.get(), actions.quickLook, view);
    // The presenter gets a share of the search along with the view. The key watch is a child of
    // the view and is also deleted by this callback, whichever comes first; the guarded pointer
    // turns null after the first, so the second deletes nothing.
    pages->present(PaneOverlay::Kind::library(), search, view, [watch] { delete watch.data(); });
    // Asked last, when the view is already connected to the centre, so the progress of a scan
    // started here is shown.
    center.rescanIfNeeded();
    return view;
}

void show(FolderViewController* pane) {
    // Does nothing without a pane or while the pane has no presenter.
    if (!pane || !pane->pages()) return;
    present(pane->pages(), LibraryCenter::shared(), actionsFor(pane), pane->window());
}

} // namespace LibraryPage

} // namespace kestrove
