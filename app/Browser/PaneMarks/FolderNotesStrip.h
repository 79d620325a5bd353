#pragma once

#include <QColor>
#include <QPointer>
#include <QTimer>
#include <QUrl>
#include <QWidget>
#include <functional>
#include <optional>

class QLabel;
class QTextEdit;
class QToolButton;

namespace kestrove {

// The note about a pane's folder: an amber strip above the files that shows
// the note rendered from Markdown, or an editor that saves half a second
// after the last keystroke. Notes are kept in the application's notes store,
// never in the folder; every strip and the notes module follow each other's
// saves through "KestroveFolderNoteChanged". Main thread only.
class FolderNotesStrip : public QWidget {
    Q_OBJECT
public:
    static inline const QString noteChanged = QStringLiteral("KestroveFolderNoteChanged");
    // One setting for every strip: whether notes show open (true when missing).
    static inline const QString expandedKey = QStringLiteral("FolderNotesExpanded");
    static bool expanded();
    // The strip's amber, for the light or dark appearance (also the notes button's).
    static QColor tint();

    explicit FolderNotesStrip(QWidget* parent = nullptr);
    ~FolderNotesStrip() override;

    // The folder whose note is shown; none hides the strip (a search, a
    // server or anything that is not a local folder).
    void show(const std::optional<QUrl>& folder);
    std::optional<QUrl> folder() const { return m_folder; }
    // The Notes button: opens an empty editor, folds or hides; beeps without a folder.
    void toggle();
    // Opens the editor on the current folder, also without a note.
    void beginEditing();
    // Starts writing pending typing now (on the notes' volume's pool, in
    // order with every other read and write of notes).
    void saveNow();
    // At quit: starts writing pending typing and waits a while for every note
    // write asked for so far.
    void saveBeforeQuit();
    // Waits up to `msecs` until every read and write of notes asked for so
    // far is done; false when some still runs.
    static bool waitForSaves(int msecs);
    // Lays the strip out for its state.
    void apply();
    // After every layout pass and every save.
    std::function<void()> onChange;

    // The first non-blank line of a note without its "#" signs: the folded header line.
    static QString previewLine(const QString& text);
    // Between 22 and 180 points: the rendered note's height.
    int renderedHeight() const;

    // For tests and scripted runs: none until the note first shows open.
    QTextEdit* editor() const { return m_textView; }
    bool isEditing() const { return m_editing; }
    bool isDirty() const { return m_dirty; }
    QString text() const { return m_text; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    bool hasText() const;
    bool isShown() const; // visible in the pane
    bool bodyShown() const;
    // Reads the folder's note on the notes' pool; it shows once read.
    void load();
    void showText(const QString& text);
    void makeEditor();
    // Brings the editor in line with the state; `body` whether the note shows open.
    void applyToEditor(bool body);
    void edited();
    void refitSoon();
    void focusEditor();
    void setExpanded(bool value);
    void toggleEdit();
    void flip();
    void closeStrip();

    QLabel* m_icon = nullptr;
    QLabel* m_title = nullptr;
    QLabel* m_preview = nullptr;
    QToolButton* m_editButton = nullptr;
    QToolButton* m_foldButton = nullptr;
    QToolButton* m_closeButton = nullptr;
    QTextEdit* m_textView = nullptr;
    QLabel* m_placeholder = nullptr;
    std::optional<QUrl> m_folder;
    bool m_editing = false;
    bool m_dirty = false;
    bool m_openedByHand = false;
    bool m_showingRendered = false;
    bool m_refitQueued = false;
    bool m_loading = false;
    // The folder's note is being read: until it is, nothing can be typed,
    // so what is typed never replaces a note not yet shown.
    bool m_reading = false;
    QString m_text;
    quint64 m_loads = 0; // reads asked for and saves made; a read's answer shows when still the last
    QTimer m_saveSoon;
    quint64 m_observer = 0;
    int m_lastWidth = 0;
};

} // namespace kestrove
