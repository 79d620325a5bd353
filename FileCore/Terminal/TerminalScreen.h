#pragma once

#include "FileCore/Terminal/TerminalTypes.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QSizeF>
#include <QString>
#include <QStringList>
#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string_view>

namespace kestrove {

// The model of one terminal: a grid of lines of fixed size, the scrollback
// above it, the cursor, the modes programs switch with control sequences,
// and the parser that turns the shell's output into changes of the grid.
// It draws nothing and does no input or output of its own. Used on one
// thread only (the main thread); callbacks are called synchronously from
// within `feed`.
//
// Line indices (`line`, `text`, `find`, `Match`) count over the scrollback
// followed by the screen. Absolute line numbers (`firstAbsoluteLine`,
// `TerminalImage::line`) stay fixed while lines scroll into the scrollback.
class TerminalScreen {
public:
    struct SavedCursor {
        int x = 0;
        int y = 0;
        TerminalStyle style;
        bool originMode = false;
        bool autoWrap = true;
        bool pendingWrap = false;
        std::array<bool, 2> lineDrawing{false, false};
        bool shiftOut = false;
        bool operator==(const SavedCursor&) const = default;
    };

    enum class State : uint8_t { ground, escape, escapeIntermediate, csi, osc, string };

    struct Match {
        struct Position {
            int line = 0;
            int column = 0;
            bool operator==(const Position&) const = default;
        };
        Position start;
        Position end; // the last character of the match, inclusive
        bool operator==(const Match&) const = default;
    };

    struct Reflowed {
        QList<TerminalLine> lines;
        int cursorRow = 0;
        int cursorColumn = 0;
    };

    using RGB = std::array<uint8_t, 3>;

    // Columns below 2 become 2, rows below 1 become 1.
    TerminalScreen(int columns, int rows);
    TerminalScreen(const TerminalScreen&) = delete;
    TerminalScreen& operator=(const TerminalScreen&) = delete;

    // Read-only state.
    int columns() const { return m_columns; }
    int rows() const { return m_rows; }
    const QList<TerminalLine>& lines() const { return m_lines; }
    const QList<TerminalLine>& scrollback() const { return m_scrollback; }
    qint64 scrolledOffTotal() const { return m_scrolledOffTotal; }
    int cursorX() const { return m_cursorX; }
    int cursorY() const { return m_cursorY; }
    bool cursorVisible() const { return m_cursorVisible; }
    TerminalCursorShape cursorShape() const { return m_cursorShape; }
    bool isAlternateScreen() const { return m_isAlternateScreen; }
    bool applicationCursorKeys() const { return m_applicationCursorKeys; }
    bool applicationKeypad() const { return m_applicationKeypad; }
    bool bracketedPaste() const { return m_bracketedPaste; }
    TerminalMouseMode mouseMode() const { return m_mouseMode; }
    bool mouseSGR() const { return m_mouseSGR; }
    bool focusReporting() const { return m_focusReporting; }
    bool reverseVideo() const { return m_reverseVideo; }
    const QString& title() const { return m_title; }
    const std::optional<QString>& workingDirectory() const { return m_workingDirectory; }
    qint64 bellCount() const { return m_bellCount; }
    const QList<TerminalImage>& images() const { return m_images; }
    const QStringList& links() const { return m_links; }
    // Absolute number of the oldest scrollback line (or of the top screen
    // row when the scrollback is empty).
    qint64 firstAbsoluteLine() const { return m_scrolledOffTotal - m_scrollback.size(); }

    // Settable properties.
    int scrollbackLimit() const { return m_scrollbackLimit; }
    void setScrollbackLimit(int limit) { m_scrollbackLimit = limit; }
    QSizeF cellPixelSize() const { return m_cellPixelSize; }
    void setCellPixelSize(QSizeF size) { m_cellPixelSize = size; }
    RGB defaultForeground() const { return m_defaultForeground; }
    void setDefaultForeground(RGB color) { m_defaultForeground = color; }
    RGB defaultBackground() const { return m_defaultBackground; }
    void setDefaultBackground(RGB color) { m_defaultBackground = color; }

    // Callbacks, each optional: every reply to the program (one call per
    // reply), each new title, each new working directory.
    std::function<void(const QByteArray&)> respond;
    std::function<void(const QString&)> onTitle;
    std::function<void(const QString&)> onWorkingDirectory;

    // Output of the shell. Sequences and UTF-8 characters may be split across
    // calls at any byte. The `const char*` form reads up to a NUL when count
    // is negative.
    void feed(const QString& text);
    void feed(std::span<const uint8_t> bytes);
    void feed(const QByteArray& data);
    void feed(const char* bytes, qsizetype count = -1);

    // Size, scrollback and text queries.
    void resize(int columns, int rows);
    void clearScrollback();
    int totalLines() const { return int(m_scrollback.size()) + m_rows; }
    // The line with that index; an empty line (no cells) outside the range.
    const TerminalLine& line(int index) const;
    std::optional<QString> link(int line, int column) const;
    QString text(int fromLine, int fromColumn, int toLine, int toColumn) const;
    QString visibleText() const;
    QString fullText() const;
    QList<Match> find(const QString& needle, bool caseSensitive) const;
    static Reflowed reflow(const QList<TerminalLine>& lines, int cursorRow, int cursorColumn, int columns);

    // ---- Engine operations: called by the parser; tests drive them directly.

    // Printing, controls and the cursor.
    void put(char32_t scalar);
    void control(uint8_t byte);
    void moveTo(int row, int column);
    void tab(int count);
    void backTab(int count);
    void saveCursor();
    void restoreCursor();
    void index();
    void reverseIndex();
    static QList<bool> defaultTabs(int columns);

    // Scrolling, editing and resets.
    void scrollUp(int top, int bottom, int count);
    void scrollDown(int top, int bottom, int count);
    void insertLines(int count);
    void deleteLines(int count);
    void insertCells(int count);
    void deleteCells(int count);
    void repairWide(int row);
    void erase(int row, int from, int to); // columns from..to, `to` exclusive
    void eraseLine(int mode);
    void eraseDisplay(int mode);
    void setAlternate(bool on, bool clear = false);
    void reset();
    void softReset();
    void alignmentTest();

    // Parser, attributes, operating-system commands and pictures.
    void parse(uint8_t byte);
    void escapeDispatch(uint8_t final);
    void escapeIntermediateDispatch(uint8_t final);
    void pushParam();
    void csiDispatch(uint8_t final);
    int arg(int index, int defaultValue) const;
    void setPrivateMode(int mode, bool on);
    int privateModeState(int mode) const;
    void sgr();
    std::optional<TerminalColor> extended(int& index);
    void oscDispatch();
    void placeImage(const QString& argument);

    // The blank cells: an erase cell carries the current background, a
    // default cell the default style.
    TerminalCell eraseCell() const;
    static const TerminalCell& defaultCell();

    static constexpr std::string_view imagePrefix{"1337;File="};

private:
    friend struct TerminalScreenProbe; // tests read and set the internal state

    void feedBytes(const uint8_t* bytes, qsizetype count);
    void reply(const QByteArray& bytes);

    TerminalLine blankLine(const TerminalCell& cell) const;
    void appendToScrollback(TerminalLine line);
    static TerminalLine trimmed(TerminalLine line);
    static void fitWidth(TerminalLine& line, int columns);
    // Fits main-screen lines to columns × rows, moving lines between them and
    // the scrollback; `cursorRow` follows its line.
    void fitMain(QList<TerminalLine>& lines, int columns, int rows, int& cursorRow);
    void reflowMain(int columns, int rows);

    // Public state.
    int m_columns;
    int m_rows;
    QList<TerminalLine> m_lines;
    QList<TerminalLine> m_scrollback;
    int m_scrollbackLimit = 5000;
    qint64 m_scrolledOffTotal = 0;
    int m_cursorX = 0;
    int m_cursorY = 0;
    bool m_cursorVisible = true;
    TerminalCursorShape m_cursorShape = TerminalCursorShape::block;
    bool m_isAlternateScreen = false;
    bool m_applicationCursorKeys = false;
    bool m_applicationKeypad = false;
    bool m_bracketedPaste = false;
    TerminalMouseMode m_mouseMode = TerminalMouseMode::off;
    bool m_mouseSGR = false;
    bool m_focusReporting = false;
    bool m_reverseVideo = false;
    QString m_title;
    std::optional<QString> m_workingDirectory;
    qint64 m_bellCount = 0;
    QList<TerminalImage> m_images;
    QSizeF m_cellPixelSize{8, 16};
    qint64 m_nextImageID = 0;
    QStringList m_links{QString()};
    QHash<QString, uint32_t> m_linkIndex;
    RGB m_defaultForeground{0, 0, 0};
    RGB m_defaultBackground{255, 255, 255};

    // Drawing state and modes.
    TerminalStyle m_style;
    bool m_pendingWrap = false;
    bool m_autoWrap = true;
    bool m_originMode = false;
    bool m_insertMode = false;
    bool m_newLineMode = false;
    int m_scrollTop = 0;
    int m_scrollBottom;
    QList<bool> m_tabStops;
    std::array<bool, 2> m_lineDrawing{false, false};
    bool m_shiftOut = false;
    std::optional<char32_t> m_lastPrinted;
    SavedCursor m_savedMain;
    SavedCursor m_savedAlternate;
    std::optional<QList<TerminalLine>> m_mainLines;

    // Parser state.
    State m_state = State::ground;
    QList<int> m_params;
    QList<bool> m_subParam;
    int m_current = -1;
    bool m_nextIsSub = false;
    uint8_t m_privateMarker = 0;
    QByteArray m_intermediates;
    bool m_csiInvalid = false;
    QByteArray m_oscBuffer;
    bool m_stringEscape = false;
    int m_utf8Remaining = 0;
    uint32_t m_utf8Value = 0;
};

} // namespace kestrove
