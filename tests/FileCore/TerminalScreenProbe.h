/*
 * Gives tests direct access to the fields of one terminal screen. Each accessor hands back a
 * mutable reference, so the same call reads a field or assigns to it. An assignment goes straight
 * into the field and runs no screen code: margins, cursor and tab stops are not clamped, and a
 * test must set values that fit the screen's size.
 */
#pragma once

#include "FileCore/Terminal/TerminalScreen.h"

namespace kestrove {

// Reads and sets the internal state of a screen, so tests can set up a mode
// or check a field without going through the byte parser.
struct TerminalScreenProbe {
    // Bound by reference, so the screen must outlive the probe. Accessors return references into
    // the screen, not into the probe, which is why a temporary such as TerminalScreenProbe{s} can
    // be used for one assignment.
    TerminalScreen& s;

    TerminalStyle& style() { return s.m_style; }
    bool& pendingWrap() { return s.m_pendingWrap; }
    bool& autoWrap() { return s.m_autoWrap; }
    bool& originMode() { return s.m_originMode; }
    bool& insertMode() { return s.m_insertMode; }
    bool& newLineMode() { return s.m_newLineMode; }
    int& scrollTop() { return s.m_scrollTop; }
    int& scrollBottom() { return s.m_scrollBottom; }
    int& cursorX() { return s.m_cursorX; }
    int& cursorY() { return s.m_cursorY; }
    QList<bool>& tabStops() { return s.m_tabStops; }
    std::array<bool, 2>& lineDrawing() { return s.m_lineDrawing; }
    bool& shiftOut() { return s.m_shiftOut; }
    std::optional<char32_t>& lastPrinted() { return s.m_lastPrinted; }
    TerminalScreen::SavedCursor& savedMain() { return s.m_savedMain; }
    TerminalScreen::SavedCursor& savedAlternate() { return s.m_savedAlternate; }
    std::optional<QList<TerminalLine>>& mainLines() { return s.m_mainLines; }
    QList<TerminalLine>& lines() { return s.m_lines; }
    QList<TerminalLine>& scrollback() { return s.m_scrollback; }
    qint64& scrolledOffTotal() { return s.m_scrolledOffTotal; }
    QList<TerminalImage>& images() { return s.m_images; }
    QString& title() { return s.m_title; }
    bool& cursorVisible() { return s.m_cursorVisible; }
    bool& bracketedPaste() { return s.m_bracketedPaste; }
    TerminalMouseMode& mouseMode() { return s.m_mouseMode; }
    TerminalCursorShape& cursorShape() { return s.m_cursorShape; }
    TerminalScreen::State& state() { return s.m_state; }
};

} // namespace kestrove
