#pragma once

#include "Modules/ModuleContent.h"
#include "platform/SerialQueue.h"

#include <QTimer>

class QLabel;
class QPlainTextEdit;
class QThreadPool;

namespace kestrove {

class ElidedLabel;

// A plain-text editor for the note of the active pane's folder. It saves
// 0.6 s after the last change, before it switches to another folder, when
// the application goes to the background or quits, and when it is shut
// down; it takes over notes that other editors saved unless it has unsaved
// typing of its own. Reading and writing run one after another on a worker
// of their own, so a note read after a save sees that save; a failed save is
// said in the module and written again with the next change.
class NotesModule : public ModuleContent {
    Q_OBJECT
public:
    explicit NotesModule(QWidget* parent = nullptr);
    ~NotesModule() override;

    void show(const ModuleContext& context) override;
    using ModuleContent::show;
    QString subtitle() const override;
    void focusContent() override;
    void shutDown() override;

    // Writes a changed note now (queued on the notes worker).
    void saveNow();
    // Replaces the whole text as if the user had typed it.
    void type(const QString& text);

    QPlainTextEdit* textView() const { return m_textView; }
    ElidedLabel* placeholder() const { return m_placeholder; }
    QLabel* problem() const { return m_problem; }
    const std::optional<QUrl>& folder() const { return m_folder; }
    bool isDirty() const { return m_dirty; }
    // True while a note is being read for the folder shown.
    bool isLoading() const { return m_loading; }

    // The worker that reads and writes notes, one job after another.
    static SerialQueue& queue();

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void edited();
    void load();
    void setText(const QString& text);
    void showPlaceholder();
    void noteChanged(const QUrl& folder, quintptr from);

    QPlainTextEdit* m_textView = nullptr;
    ElidedLabel* m_placeholder = nullptr;
    QLabel* m_problem = nullptr;
    std::optional<QUrl> m_folder;
    bool m_dirty = false;
    bool m_loading = false;
    bool m_settingText = false;
    bool m_closed = false;
    quint64 m_generation = 0;
    QTimer m_saveSoon;
    quint64 m_observer = 0;
};

} // namespace kestrove
