#pragma once

#include "FileCore/FileItem.h"
#include "Support/MediaPlayback.h"

#include <QImage>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>
#include <QWidget>
#include <functional>
#include <memory>
#include <optional>

class QLabel;
class QPlainTextEdit;
class QPushButton;
class QStackedWidget;

namespace kestrove {

// What the preview panel shows of one file, made on a worker thread.
struct QuickLookPreview {
    enum class Kind : uint8_t { none, picture, pdf, text, media };
    Kind kind = Kind::none;
    QImage image;           // picture, or a PDF's first page
    QString text;           // text, up to the cap
    bool truncated = false; // the text goes on past the cap
    QUrl url;

    // Plain text is read up to this many bytes.
    static constexpr int64_t textLimit = 512 * 1024;
    // Reads and renders a file for a panel whose picture area is `pixels`
    // on its longer side. Never follows a final link, never waits on a FIFO;
    // anything unreadable gives kind none.
    static QuickLookPreview load(const QUrl& url, int pixels);
    // The first `limit` bytes as text, ending on a whole UTF-8 character.
    static QString textPrefix(const QByteArray& bytes, bool* cut = nullptr);
};

class QuickLookPanel;

// The floating preview panel of the panes' selected files: one
// application-wide controller holding the files shown. Arrow keys pressed in
// the panel go to the focused widget of the window that opened it, so they
// move the pane's selection, which updates the panel through
// selectionChanged(). Main thread only.
class QuickLookController : public QObject {
    Q_OBJECT
public:
    static QuickLookController& shared();
    QuickLookController();
    ~QuickLookController() override;

    // Closes the panel when it is open; else opens it for `urls` (beeps when
    // there are none). `window` receives the keys pressed in the panel.
    void toggle(const QList<QUrl>& urls, QWidget* window = nullptr);
    // Only while the panel is open and `urls` is not empty: shows `urls`.
    void selectionChanged(const QList<QUrl>& urls);

    // The pane command: the pane's selection, or for a server folder local
    // copies of its selected files (fetched through the remote fetcher).
    void quickLook(const QUrl& paneFolder, const QList<QUrl>& selectedUrls,
                   const QList<FileItem>& selectedItems, QWidget* window);
    // Brings local copies of server files and hands their URLs (possibly
    // none) to `done` on the main thread. Installed by the remote layer;
    // without it server panes preview nothing.
    using RemoteFetcher = std::function<void(const QList<FileItem>&, std::function<void(QList<QUrl>)>)>;
    void setRemoteFetcher(RemoteFetcher fetcher) { m_fetcher = std::move(fetcher); }

    // The data source.
    int numberOfPreviewItems() const { return int(m_urls.size()); }
    QUrl previewItem(int index) const { return m_urls.value(index); }
    const QList<QUrl>& urls() const { return m_urls; }

    bool isPanelVisible() const;
    QuickLookPanel* panel() const { return m_panel; }
    int beepCount() const { return m_beeps; }

    // A key pressed in the panel: handed to the focused widget of the window
    // that opened it; true when it was handed on.
    bool handleKey(int key, Qt::KeyboardModifiers modifiers, const QString& text);

private:
    void beep();
    void reload();

    QList<QUrl> m_urls;
    QPointer<QuickLookPanel> m_panel;
    QPointer<QWidget> m_window;
    RemoteFetcher m_fetcher;
    int m_beeps = 0;
};

// The panel: title, the current file's picture, page, text or player, and
// previous/next for several files.
class QuickLookPanel : public QWidget {
    Q_OBJECT
public:
    explicit QuickLookPanel(QuickLookController* controller);
    ~QuickLookPanel() override;

    // Shows the item at `index` of the controller's list (clamped).
    void showItem(int index);
    int currentIndex() const { return m_index; }
    // The preview on screen, once its worker has answered.
    const QuickLookPreview& current() const { return m_preview; }
    quint64 generation() const { return m_generation; }

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    void apply(const QuickLookPreview& preview);
    void stopMedia();
    // Interactive previews (a styled text, a PDF pager, a film scrubber) in
    // place of the plain one; dropped when another item is shown.
    void showRich(QWidget* view);
    void requestRich(const QUrl& url);
    void playMedia(const QuickLookPreview& preview);

public:
    QWidget* richPreview() const { return m_rich; }

private:
    QPointer<QWidget> m_rich;

    QPointer<QuickLookController> m_controller;
    QLabel* m_title = nullptr;
    QLabel* m_counter = nullptr;
    QPushButton* m_previous = nullptr;
    QPushButton* m_next = nullptr;
    QStackedWidget* m_stack = nullptr;
    QLabel* m_picture = nullptr;
    QPlainTextEdit* m_text = nullptr;
    QLabel* m_nothing = nullptr;
    std::unique_ptr<MediaPlayback::Playback> m_player;
    QuickLookPreview m_preview;
    int m_index = 0;
    quint64 m_generation = 0;
};

} // namespace kestrove
