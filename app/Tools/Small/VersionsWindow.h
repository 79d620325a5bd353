#pragma once

#include "FileOps/Backups/SnapshotVersions.h"

#include <QList>
#include <QUrl>
#include <QWidget>
#include <optional>

class QLabel;
class QPushButton;
class QTreeWidget;

namespace kestrove {

class FolderViewController;

// The earlier versions of one file that its volume's snapshots keep, as a
// tool page over a pane: each version's date, size and snapshot, newest
// first. "Open" opens the selected version (read-only, where the snapshot
// keeps it) in its default application; "Save a Copy…" copies it next to the
// file, dated in its name; "Restore" puts it in the file's place, the present
// file going to the Trash. Both changes go through the operation centre and
// can be undone. The versions are read on a worker when the page opens.
class VersionsWindow : public QWidget {
    Q_OBJECT
public:
    static constexpr const char* toolIdentifier = "VersionsWindow";

    // Shows the page for the file over the pane (or the pane the tool host picks).
    static VersionsWindow* show(const QUrl& file, FolderViewController* pane = nullptr);

    explicit VersionsWindow(const QUrl& file, QWidget* parent = nullptr);

    // "Versions of “name”".
    static QString title(const QUrl& file);

    bool isLoading() const { return m_loading; }
    const QList<SnapshotVersions::Version>& versions() const { return m_versions; }
    QTreeWidget* list() const { return m_list; }
    QLabel* countLabel() const { return m_count; }
    QPushButton* openButton() const { return m_open; }
    QPushButton* copyButton() const { return m_copy; }
    QPushButton* restoreButton() const { return m_restore; }

    // The version of the selected row; none without one.
    std::optional<SnapshotVersions::Version> selected() const;
    void openVersion();
    void saveCopy();
    void restore();

Q_SIGNALS:
    void loaded();
    // A copy or a restore ended (true when it was made).
    void copySaved(bool done);
    void restored(bool done);

private:
    void load();
    void fill();
    void updateButtons();

    QUrl m_file;
    QList<SnapshotVersions::Version> m_versions;
    QTreeWidget* m_list = nullptr;
    QLabel* m_count = nullptr;
    QPushButton* m_open = nullptr;
    QPushButton* m_copy = nullptr;
    QPushButton* m_restore = nullptr;
    bool m_loading = true;
    bool m_busy = false;
};

} // namespace kestrove
