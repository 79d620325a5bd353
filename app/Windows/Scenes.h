#pragma once

#include "Browser/Window/PaneLayout.h"
#include "platform/Date.h"
#include "platform/SerialQueue.h"

#include <QByteArray>
#include <QImage>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QStringList>
#include <QUuid>
#include <functional>
#include <optional>

namespace kestrove {

// Saved arrangements of a browser window's panes under names the user chose,
// each with a small picture of the panes. The list and the pictures live in
// a folder of the support folder ("Scenes": scenes.json and <ID>.png); the
// store reads the list once, off the main thread, and writes it whole after
// each change on one worker of its own, in order. Used on the main thread.
class Scenes : public QObject {
    Q_OBJECT
public:
    struct Scene {
        QUuid id = QUuid::createUuid();
        QString name;
        PaneLayout layout;
        Date saved = Date::now();
        bool operator==(const Scene&) const = default;
    };

    // The largest scenes.json read; a larger one is set aside as unreadable.
    static constexpr int64_t readLimit = 4 * 1024 * 1024;
    // Scenes kept from a list, at most.
    static constexpr int maximumScenes = 200;

    // What a stored list holds: the scenes that could be read, a line for
    // each entry left out, and whether the whole text could not be read.
    struct Decoded {
        QList<Scene> scenes;
        QStringList leftOut;
        bool unreadable = false;
    };
    static Decoded decode(const QByteArray& json);
    static QByteArray encode(const QList<Scene>& scenes);
    // "6F9619FF-8B86-D011-B42D-00C04FC964FF": upper-case, no braces.
    static QString idText(const QUuid& id);

    // The layout without the folder panes whose folder `isMissing` names and
    // without the leaves past the first `maximumLeaves`; each folder or pane
    // left out is added to `leftOut`. None when no folder pane is left.
    static std::optional<PaneLayout> trimmed(const PaneLayout& layout,
                                             const std::function<bool(const QString& path)>& isMissing,
                                             int maximumLeaves, QStringList* leftOut);

    static Scenes& shared();
    // A store over `folder` (the default folder when empty); starts reading at once.
    explicit Scenes(const QByteArray& folder = {});
    ~Scenes() override;

    const QByteArray& folder() const { return m_folder; }
    QByteArray picturePath(const QUuid& id) const;
    // Every scene, oldest first; empty until the list has been read.
    const QList<Scene>& all() const { return m_all; }
    bool isLoaded() const { return m_loaded; }
    // Entries of the stored list that could not be read, and a file set aside.
    const QStringList& leftOut() const { return m_leftOut; }

    // Stores a new scene at the end, replacing the first one of exactly that
    // name (its picture goes too), with the picture when one is given.
    Scene save(const QString& name, const PaneLayout& layout, const QImage& thumbnail);
    // Removes every scene with that scene's id, and its picture.
    void remove(const Scene& scene);

    // Waits (tests only) until the worker has written everything queued.
    bool waitForWrites(int msecs);

Q_SIGNALS:
    void aboutToChange();
    void changed();

private:
    void loaded(Decoded decoded);
    void write();
    void removePicture(const QUuid& id);

    QByteArray m_folder;
    QList<Scene> m_all;
    QStringList m_leftOut;
    bool m_loaded = false;
    QList<std::pair<QPointer<QObject>, std::function<void()>>> m_waiting;
    // The folder's volume's pool.
    QThreadPool* pool() const;
    // Reads and writes of the folder, in order.
    SerialQueue m_worker;
};

} // namespace kestrove
