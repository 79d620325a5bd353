#pragma once

#include "FileCore/Terminal/TerminalScreen.h"
#include "Support/Commands.h"
#include "Terminal/TerminalPalette.h"

#include <QByteArray>
#include <QFont>
#include <QHash>
#include <QImage>
#include <QList>
#include <QPointer>
#include <QRawFont>
#include <QSet>
#include <QSize>
#include <QSizeF>
#include <QString>
#include <QTimer>
#include <QUrl>
#include <QWidget>
#include <array>
#include <functional>
#include <memory>
#include <optional>

class QAction;
class QMenu;
class QPainter;

namespace kestrove {

class TerminalFindBar;
class TerminalSession;

// Sends `changed` after `TerminalView::setFontSize` stored a size.
class TerminalFontNotifier : public QObject {
    Q_OBJECT
public:
    static TerminalFontNotifier& shared();
Q_SIGNALS:
    void changed();
};

// The on-screen face of one terminal: owns one session (its shell and
// screen), paints the screen, turns keys, text input and mouse actions into
// bytes for the shell and hosts a find bar. Main thread only.
//
// Inside the terminal, Ctrl+key is a control character, so the view's own
// shortcuts are Ctrl+Shift+key (copy C, paste V, select all A, clear K, new
// tab T, close tab W, find F, next match G, previous match H while the find
// bar is shown, font size + / -). While it has the focus, the menus' Copy,
// Paste and Select All act on the terminal.
class TerminalView : public QWidget, public CommandResponder {
    Q_OBJECT
public:
    // A cell over the scrollback lines followed by the screen lines.
    struct Position {
        qint64 line = 0;
        qint64 column = 0;
        bool operator==(const Position&) const = default;
        // Reading order: line, then column.
        auto operator<=>(const Position&) const = default;
    };
    // Tab shortcuts handed to the owner (`newTab` stands for "new").
    enum class TabCommand : uint8_t { newTab, close, next, previous };

    // The four faces text is drawn with.
    struct Faces {
        QFont regular;
        QFont bold;
        QFont italic;
        QFont boldItalic;
    };

    explicit TerminalView(QWidget* parent = nullptr);
    ~TerminalView() override;

    // The terminal's shell and screen; owned by the view, never replaced.
    TerminalSession& session() const { return *m_session; }
    TerminalScreen& screen() const;

    // Where the shell starts and restarts; empty (the default): the home folder.
    std::function<QUrl()> startFolder;
    // Items the owner appends to the context menu (the menu takes no ownership).
    std::function<QList<QAction*>()> extraMenuItems;
    // The owner's handler of tab shortcuts; true when it acted.
    std::function<bool(TabCommand)> onTabCommand;

    // Settings.
    static inline const QString fontSizeKey = QStringLiteral("TerminalFontSize");
    static inline const QString optionAsMetaKey = QStringLiteral("TerminalOptionAsMeta");
    // The stored size when it lies in 8…32, else 12.
    static double fontSize();
    // Stores the size clamped to 8…32 and sends TerminalFontNotifier's `changed`.
    static void setFontSize(double size);
    static bool optionAsMeta();

    // View state.
    const std::optional<Faces>& faces() const { return m_faces; }
    QSizeF cell() const { return m_cell; }
    double baseline() const { return m_baseline; }
    QSizeF inset() const { return m_inset; }
    qint64 scrollOffset() const { return m_scrollOffset; }
    double wheel() const { return m_wheel; }
    const QString& marked() const { return m_marked; }
    std::optional<Position> anchor() const { return m_anchor; }
    std::optional<Position> head() const { return m_head; }
    std::optional<qint64> reportingButton() const { return m_reportingButton; }
    const QList<TerminalScreen::Match>& matches() const { return m_matches; }
    qint64 currentMatch() const { return m_currentMatch; }
    // Null until the find bar is first used.
    TerminalFindBar* findBar() const { return m_findBar; }
    bool isFindShown() const;
    bool startQueued() const { return m_startQueued; }
    bool redrawQueued() const { return m_redrawQueued; }
    // The palette of the view's appearance.
    TerminalPalette palette() const;

    // Fonts and grid.
    void loadFonts();
    void updateGrid();
    // The session's update callback: keeps the scroll position, queues one redraw.
    void screenChanged();
    void appearanceChanged();
    // Starts the session once, sized to the view.
    void startNow();

    // Find.
    void showFind();
    void search(const QString& text, bool keepPlace);
    void step(qint64 by);
    void closeFind();
    // Scrolls so that the current match is visible.
    void reveal();

    // The link under a cell: its hyperlink, else a web or mail address in its
    // logical line; only links that `isOpenable`.
    std::optional<QUrl> linkAt(const Position& position) const;
    // Whether a link is one the terminal opens: file:, http:, https: and
    // mailto:. A program's output can name any URL; other schemes may start
    // any handler the desktop has.
    static bool isOpenable(const QUrl& url);
    // Opens a link the user clicked: an existing file is shown in a pane, a
    // web or mail address goes to the desktop's opener (never a shell), any
    // other URL is refused.
    void open(const QUrl& url);

    // Selection and scrolling.
    void setSelection(std::optional<Position> anchor, std::optional<Position> head);
    std::optional<QString> selectedText() const;
    // Positive scrolls back into the scrollback, negative forward.
    void scrollBy(qint64 lines);
    // The cell under a point in view coordinates.
    Position position(const QPointF& point, bool clamp) const;

    // The one road for typed bytes.
    void type(const QByteArray& bytes);

    // Commands.
    void copy();
    // Pastes the clipboard, or with `selection` the desktop's primary
    // selection (a middle click, where the platform has one).
    void paste(bool selection = false);
    void selectAll();
    void clearBuffer();
    void toggleOptionMeta();
    void openLinkItem(const QUrl& url);
    void copyLinkItem(const QUrl& url);
    // A new context menu for a point in view coordinates; the caller owns it.
    QMenu* menuFor(const QPointF& point);

    // The menus' Copy, Paste and Select All (copy: paste: selectAll:).
    bool respondsTo(const QString& command) const override;
    bool validate(const QString& command, QAction* item) override;
    void perform(const QString& command) override;

    // Paints what meets `dirty` (view coordinates).
    void draw(QPainter& painter, const QRectF& dirty);
    // Fills the shapes of a box-drawing or block character with the painter's
    // brush; false when it has none for this code point.
    static bool drawBox(char32_t codePoint, const QRectF& rect, QPainter& painter);
    // The decoded picture of an inline image (cached by id); null while it
    // is being decoded on a worker (the view redraws when it is ready) and
    // when it cannot be decoded.
    QImage picture(const TerminalImage& image);

    // Pure arithmetic, shared by the view and its tests.
    // Grid size for a view size: none when the view is 40 wide or less or 30
    // high or less; else at least 2 columns and 1 row.
    static std::optional<QSize> gridSize(QSizeF viewSize, QSizeF cell);
    // The first start's size: at least 20 × 5; 80 / 24 for a view without room.
    static QSize startSize(QSizeF viewSize, QSizeF cell);
    // Cell width, cell height and baseline for a font at a backing scale.
    struct Metrics {
        QSizeF cell;
        double baseline = 0;
        bool operator==(const Metrics&) const = default;
    };
    static Metrics metrics(const QFont& font, double scale);
    // Lines for one wheel event; precise deltas carry their fraction in `carry`.
    static qint64 wheelLines(double delta, bool precise, double cellHeight, double& carry);
    // The cells [first, last] selected by a double click at `column`.
    static std::pair<qint64, qint64> wordAt(const TerminalLine& line, qint64 column);
    static bool isWordCell(const TerminalCell& cell);
    // Web and mail addresses in a text (UTF-16 ranges): "http", "https",
    // "ftp" and "mailto" links, bare web addresses as "http", mail addresses
    // as "mailto".
    struct DetectedLink {
        qsizetype start = 0;
        qsizetype length = 0;
        QUrl url;
    };
    static QList<DetectedLink> detectLinks(const QString& text);

    // Tests: bytes meant for the shell go here instead of the pseudo-terminal.
    std::function<void(const QByteArray&)> writesForTesting;

protected:
    bool event(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void changeEvent(QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void inputMethodEvent(QInputMethodEvent* event) override;
    QVariant inputMethodQuery(Qt::InputMethodQuery query) const override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    bool focusNextPrevChild(bool next) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;

private:
    bool handleShortcut(QKeyEvent* event);
    bool isShortcut(QKeyEvent* event) const;
    // Ctrl+Q and (find bar closed) Ctrl+Shift+G, which go to the menus
    // unless TerminalFollow::menuKeysWin() is off.
    bool isProgramMenuKey(QKeyEvent* event) const;
    void handleKey(QKeyEvent* event);
    void insertText(const QString& text);
    void report(int mouseEvent, qint64 button, const QPointF& point, Qt::KeyboardModifiers modifiers);
    void press(QMouseEvent* event, int clicks);
    // Offers the selected text as the primary selection, where the platform has one.
    void offerSelection();
    void windowMoved();
    bool focusedForDrawing() const;
    qint64 firstVisibleLine() const;
    void writeToShell(const QByteArray& bytes);
    bool shellEnded() const;

    std::unique_ptr<TerminalSession> m_session;
    std::optional<Faces> m_faces;
    // The faces as raw fonts for glyph runs, and their glyphs of ASCII
    // (index 0: regular, 1 bold, 2 italic, 3 bold italic).
    std::array<QRawFont, 4> m_rawFonts;
    std::array<std::array<quint32, 128>, 4> m_asciiGlyphs{};
    QSizeF m_cell{7, 16};
    double m_baseline = 12;
    QSizeF m_inset{10, 8};
    double m_xHeight = 5;
    qint64 m_scrollOffset = 0;
    qint64 m_seenScrolledOff = 0;
    double m_wheel = 0;
    QString m_marked;
    bool m_redrawQueued = false;
    QList<quint64> m_observers;
    QTimer* m_orphanCheck = nullptr;
    QPointer<QWidget> m_watchedWindow;
    std::optional<Position> m_anchor;
    std::optional<Position> m_head;
    std::optional<qint64> m_reportingButton;
    TerminalFindBar* m_findBar = nullptr;
    QList<TerminalScreen::Match> m_matches;
    qint64 m_currentMatch = -1;
    bool m_startQueued = false;
    QHash<qint64, QImage> m_pictures;
    QSet<qint64> m_decoding;    // pictures being decoded on a worker
    QSet<qint64> m_undecodable; // pictures that failed to decode
    // Click counting (double and triple clicks).
    qint64 m_clicks = 0;
    qint64 m_lastClickTime = 0;
    QPointF m_lastClickPoint;
};

} // namespace kestrove
