#pragma once

#include "FileCore/Search/SearchQuery.h"
#include "Library/LibraryActions.h"
#include "Library/LibraryCenter.h"
#include "platform/Date.h"

#include <QAbstractButton>
#include <QPointer>
#include <QStringList>
#include <QUrl>
#include <QWidget>
#include <functional>
#include <memory>
#include <optional>

class QLabel;
class QLineEdit;
class QProgressBar;
class QToolButton;

namespace kestrove {

class FlowRow;
class FolderViewController;
class LibraryCenter;
class LibraryDisksRow;
class LibraryFileList;
class LibraryNotes;
class LibraryReading;
class LibraryPill;
class LibrarySavedRow;
class LibrarySearch;
class LibrarySourceRow;
class LibraryTilesSection;
class PageColumn;
class PagePresenter;

// The texts of the page's header and search box, as plain functions.
namespace LibraryTexts {

// "Your pictures, … in one place, from " + coverage + ".".
QString subtitle(const QString& coverage);
// "Looking…", then "Looking… 1,234".
QString progress(qsizetype listed);
// The tooltip of "Look Again".
QString lookAgainTip(const std::optional<Date>& loadedAt);
// The five examples offered while nothing is asked.
const QStringList& examples();
// The search the page understands: the typed query, with the picked source
// when the text names none.
SearchQuery understood(const LibrarySearch& search);

} // namespace LibraryTexts

// A chip of the search box's row: a text on a capsule, tinted or plain.
// Example chips are buttons; the chips of the understood search are not.
class LibraryQueryChip : public QAbstractButton {
    Q_OBJECT
public:
    LibraryQueryChip(const QString& text, std::optional<QColor> tint, bool clickable,
                     QWidget* parent = nullptr);
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;
    bool hitButton(const QPoint& pos) const override;

private:
    std::optional<QColor> m_tint;
};

// "Save Search", or "Search saved" (disabled) once a saved search asks the same.
class LibrarySaveButton : public QAbstractButton {
    Q_OBJECT
public:
    explicit LibrarySaveButton(QWidget* parent = nullptr);
    void setSaved(bool saved);
    bool isSaved() const { return m_saved; }
    QString symbol() const;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    bool m_saved = false;
};

// The search box: a magnifying glass, the field and the clear button on a
// rounded chip-coloured box, outlined in the accent while the field has the
// keyboard focus.
class LibrarySearchBox : public QWidget {
    Q_OBJECT
public:
    explicit LibrarySearchBox(QWidget* parent = nullptr);
    QLineEdit* field() const { return m_field; }
    QToolButton* clearButton() const { return m_clear; }
    // Whether the field holds the keyboard focus.
    bool isTyping() const { return m_typing; }

Q_SIGNALS:
    void typingChanged(bool typing);

protected:
    void paintEvent(QPaintEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void setTyping(bool typing);
    void updateGlass();

    QLabel* m_glass;
    QLineEdit* m_field;
    QToolButton* m_clear;
    bool m_typing = false;
};

// The Library page over a pane: the header with the scan controls, the search
// box and its chips, then the tiles, saved searches, sources, file list and
// other disks (or the first-reading state while the first scan runs), and the
// notes at the foot. Drawn from the shared centre and the page's own search
// model; it keeps nothing else. Main thread only.
class LibraryView : public QWidget {
    Q_OBJECT
public:
    LibraryView(LibraryCenter* center, std::shared_ptr<LibrarySearch> search, LibraryActions actions,
                QWidget* parent = nullptr);
    ~LibraryView() override;

    LibraryCenter* center() const { return m_center; }
    LibrarySearch* search() const { return m_search.get(); }
    const LibraryActions& actions() const { return m_actions; }

    // While the first scan of the current places runs and no catalogue exists yet.
    bool firstReading() const;

    // Parts, for tests and the self-check.
    QLabel* subtitleLabel() const { return m_subtitle; }
    QLabel* progressLabel() const { return m_progress; }
    LibraryPill* stopButton() const { return m_stop; }
    LibraryPill* lookAgainButton() const { return m_lookAgain; }
    LibrarySearchBox* searchBox() const { return m_box; }
    QLabel* chipsCaption() const { return m_caption; }
    QList<LibraryQueryChip*> chips() const { return m_chips; }
    LibrarySaveButton* saveButton() const { return m_save; }
    LibraryTilesSection* tiles() const { return m_tiles; }
    LibrarySavedRow* savedRow() const { return m_savedRow; }
    LibrarySourceRow* sourceRow() const { return m_sourceRow; }
    LibraryDisksRow* disksRow() const { return m_disksRow; }
    LibraryReading* reading() const { return m_reading; }
    LibraryFileList* files() const { return m_files; }
    LibraryNotes* notes() const { return m_notes; }
    // The sections in page order, each with whether it is drawn now.
    QList<QWidget*> sections() const;

    // Draws the page again from the two models.
    void refresh();

private:
    QWidget* buildHeader();
    QWidget* buildSearch();
    void refreshHeader();
    void refreshSearch();
    void refreshChips();

    QPointer<LibraryCenter> m_center;
    std::shared_ptr<LibrarySearch> m_search;
    LibraryActions m_actions;

    PageColumn* m_page = nullptr;
    QLabel* m_subtitle = nullptr;
    QProgressBar* m_spinner = nullptr;
    QLabel* m_progress = nullptr;
    LibraryPill* m_stop = nullptr;
    LibraryPill* m_lookAgain = nullptr;
    LibrarySearchBox* m_box = nullptr;
    FlowRow* m_chipsFlow = nullptr;
    QLabel* m_caption = nullptr;
    QList<LibraryQueryChip*> m_chips;
    LibrarySaveButton* m_save = nullptr;
    std::optional<QStringList> m_drawnChips; // none: the examples
    bool m_chipsBuilt = false;
    bool m_drawnCanSave = false;

    QWidget* m_header = nullptr;
    QWidget* m_searchSection = nullptr;
    LibraryReading* m_reading = nullptr;
    LibraryTilesSection* m_tiles = nullptr;
    LibrarySavedRow* m_savedRow = nullptr;
    LibrarySourceRow* m_sourceRow = nullptr;
    LibraryFileList* m_files = nullptr;
    LibraryDisksRow* m_disksRow = nullptr;
    LibraryNotes* m_notes = nullptr;
};

// Space over a card of the page: while the page shows, a Space pressed in
// the pane's window, without Ctrl, Alt or Meta, outside a text field, with a
// file under the pointer, shows or closes the preview of that file and goes
// no further. Every other key passes on. Ends when destroyed.
class LibraryKeyWatch : public QObject {
    Q_OBJECT
public:
    LibraryKeyWatch(QWidget* window, LibrarySearch* search, std::function<void(const QUrl&)> quickLook,
                    QObject* parent = nullptr);
    ~LibraryKeyWatch() override;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QPointer<QWidget> m_window;
    QPointer<LibrarySearch> m_search;
    std::function<void(const QUrl&)> m_quickLook;
};

// Showing the Library over a pane.
namespace LibraryPage {

// Shows the Library page in the pane's overlay; when it shows already, only
// asks the centre to rescan if needed.
void show(FolderViewController* pane);
// The callbacks as the pane binds them (each holds the pane weakly).
LibraryActions actionsFor(FolderViewController* pane);
// What `show` does with the pane's presenter and window: lays a new page
// with a new search model over the pane (none when the Library shows
// already) and asks the centre to rescan if needed.
LibraryView* present(PagePresenter* pages, LibraryCenter& center, const LibraryActions& actions,
                     QWidget* window);

} // namespace LibraryPage

} // namespace kestrove
