#pragma once

#include "FileCore/FileItem.h"

#include <QImage>
#include <QList>
#include <QObject>
#include <QString>
#include <QUrl>
#include <functional>
#include <optional>

namespace kestrove {

class TrashCan;

// The Downloads Inbox: the new files of the Downloads folder, newest first,
// shown one at a time with a suggested name and a preview, and what can be
// done with each (keep it there for good, rename it, move it, trash it).
// One shared model; main thread only.
class InboxModel : public QObject {
    Q_OBJECT
public:
    static InboxModel& shared();
    explicit InboxModel(QObject* parent = nullptr);

    inline static const QString toolIdentifier = QStringLiteral("inbox");

    const QList<FileItem>& queue() const { return m_queue; }
    int index() const { return m_index; }
    const QString& suggestion() const { return m_suggestion; }
    void setSuggestion(const QString& suggestion);
    bool renaming() const { return m_renaming; }
    void setRenaming(bool renaming) { m_renaming = renaming; }
    const QImage& thumb() const { return m_thumb; }
    int done() const { return m_done; }
    QUrl folder;

    // The download shown now; none when the inbox is finished.
    std::optional<FileItem> current() const;
    // The folders offered as move targets (at most nine), as worked out by
    // the last load.
    const QList<QUrl>& destinations() const { return m_destinations; }

    // Lists the inbox folder and works out the move targets off the main
    // thread; the model changes when both are in.
    void load();
    bool isLoading() const { return m_loading; }
    void keep();
    void rename();
    void trash();
    void moveTo(const QUrl& destination);
    void chooseFolder();
    void skip();
    void stepBack();

    static void markSeen(const QUrl& url, bool seen);

    // Seams for the page's tests: the Trash, how a move is started, the
    // preview and the name suggestion. Unset: the system's.
    const TrashCan* trashCan = nullptr;
    std::function<void(const QUrl& item, const QUrl& into)> mover;
    std::function<void(const QUrl& url, QObject* context, std::function<void(const QImage&)> done)> thumbnailer;
    std::function<std::optional<QString>(const QUrl& url, Date date)> namer;
    int beepCount() const { return m_beeps; }

Q_SIGNALS:
    void changed();

private:
    void prepare();
    void advance();
    void beep();
    // The folders that may be offered, before anything is looked at on the disk.
    QList<QUrl> destinationCandidates() const;

    QList<FileItem> m_queue;
    int m_index = 0;
    QString m_suggestion;
    bool m_renaming = false;
    QImage m_thumb;
    int m_done = 0;
    int m_beeps = 0;
    QList<QUrl> m_destinations;
    bool m_loading = false;
    quint64 m_load = 0; // the load answered last
};

} // namespace kestrove
