/*
 * Keeps the list of scenes in memory and mirrors it to one JSON file plus a PNG for each scene
 * that has a picture. The constructor queues the read, whose result comes back to loaded() and is
 * merged with scenes saved meanwhile. save() and remove() change the list at once, between the two
 * signals, and queue their file work behind that read on the same worker, so the last list queued
 * is the one that stays on disk. Stored text goes through decode(), which drops bad entries singly
 * and notes why. trimmed() stands apart from the store and only cuts a layout down.
 */
#include "Windows/Scenes.h"

#include "Support/Format.h"
#include "platform/AtomicFile.h"
#include "platform/FileCalls.h"
#include "platform/FileDescriptor.h"
#include "platform/SupportPaths.h"
#include "platform/SerialQueue.h"
#include "platform/WorkPools.h"

#include <QBuffer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <cmath>

namespace kestrove {

namespace {

const QByteArray listName = "scenes.json";

// Stops at the first field that fails and puts the reason in `why`, which stays untouched on
// success. The name is checked first because the later reasons quote it.
std::optional<Scenes::Scene> sceneOf(const QJsonValue& value, QString* why) {
    if (!value.isObject()) {
        *why = QStringLiteral("not an object");
        return std::nullopt;
    }
    const QJsonObject object = value.toObject();
    const QJsonValue id = object.value(QStringLiteral("id"));
    const QJsonValue name = object.value(QStringLiteral("name"));
    const QJsonValue saved = object.value(QStringLiteral("saved"));
    const QJsonValue layout = object.value(QStringLiteral("layout"));
    if (!name.isString()) {
        *why = QStringLiteral("no name");
        return std::nullopt;
    }
    Scenes::Scene scene;
    scene.name = name.toString();
    // A value that is not a string reads as an empty one and gives the null id, so it ends in the
    // refusal below.
    const QUuid uuid = QUuid::fromString(id.toString());
    if (!id.isString() || uuid.isNull()) {
        *why = QStringLiteral("“%1”: no identifier").arg(scene.name);
        return std::nullopt;
    }
    if (!saved.isDouble() || !std::isfinite(saved.toDouble())) {
        *why = QStringLiteral("“%1”: no date").arg(scene.name);
        return std::nullopt;
    }
    if (!layout.isObject()) {
        *why = QStringLiteral("“%1”: no layout").arg(scene.name);
        return std::nullopt;
    }
    // fromJson reports a bad layout by throwing; caught here, it costs this one scene and not the
    // rest of the list.
    try {
        scene.layout = PaneLayout::fromJson(layout);
    } catch (const PaneLayout::DecodingError& error) {
        *why = QStringLiteral("“%1”: %2").arg(scene.name, error.description());
        return std::nullopt;
    }
    scene.id = uuid;
    scene.saved = Date::fromReference(saved.toDouble());
    return scene;
}

// Walks the tree depth first, children in order. `leaves` is one counter shared by the whole
// recursion, so the limit holds for the complete layout and not for each split.
std::optional<PaneLayout> trim(const PaneLayout& node, const std::function<bool(const QString&)>& isMissing,
                               int maximumLeaves, int& leaves, QStringList* leftOut) {
    switch (node.kind()) {
    case PaneLayout::Case::pane:
        // Tested before the limit, so a missing folder uses up no place: with a limit of 2 and
        // panes A (missing), B, C, both B and C stay.
        if (isMissing(node.path())) {
            leftOut->append(QStringLiteral("%1 (the folder is not there)").arg(node.path()));
            return std::nullopt;
        }
        if (leaves >= maximumLeaves) {
            leftOut->append(QStringLiteral("%1 (too many panes)").arg(node.path()));
            return std::nullopt;
        }
        ++leaves;
        return node;
    case PaneLayout::Case::module:
        if (leaves >= maximumLeaves) {
            leftOut->append(QStringLiteral("a %1 pane (too many panes)").arg(node.moduleKind()));
            return std::nullopt;
        }
        ++leaves;
        return node;
    case PaneLayout::Case::split: {
        QList<PaneLayout> children;
        QList<double> fractions;
        double total = 0;
        for (qsizetype i = 0; i < node.children().size(); ++i) {
            std::optional<PaneLayout> child =
                trim(node.children().at(i), isMissing, maximumLeaves, leaves, leftOut);
            if (!child) continue;
            // A fraction that is absent or not positive becomes an equal share of the original
            // child count, 0.25 among four. That keeps `total` above zero for the division below.
            const double fraction = i < node.fractions().size() && node.fractions().at(i) > 0
                                        ? node.fractions().at(i)
                                        : 1.0 / double(node.children().size());
            children.append(*child);
            fractions.append(fraction);
            total += fraction;
        }
        // A split left empty disappears, and one with a single child is replaced by that child, so
        // a split built here has at least two children.
        if (children.isEmpty()) return std::nullopt;
        if (children.size() == 1) return children.first();
        // Scales the remaining shares to a sum of 1: if the middle of 0.5, 0.3, 0.2 is dropped,
        // total is 0.7 and the others become about 0.71 and 0.29.
        for (double& fraction : fractions)
            fraction /= total;
        return PaneLayout::split(node.isVertical(), children, fractions);
    }
    }
    return std::nullopt;
}

} // namespace

std::optional<PaneLayout> Scenes::trimmed(const PaneLayout& layout,
                                          const std::function<bool(const QString& path)>& isMissing,
                                          int maximumLeaves, QStringList* leftOut) {
    QStringList ignored;
    int leaves = 0;
    std::optional<PaneLayout> result =
        trim(layout, isMissing, maximumLeaves, leaves, leftOut ? leftOut : &ignored);
    // A layout of nothing but module panes survives trim() yet counts as none here, because it
    // names no folder.
    if (!result || result->folders().isEmpty()) return std::nullopt;
    return result;
}

// Used both for the "id" in the list and for the picture's file name; another form would part
// stored pictures from their scenes.
QString Scenes::idText(const QUuid& id) {
    return id.toString(QUuid::WithoutBraces).toUpper();
}

Scenes::Decoded Scenes::decode(const QByteArray& json) {
    Decoded result;
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(json, &error);
    // Valid JSON that is not an array counts as unreadable too, as does empty text. An empty array
    // is fine and gives no scenes.
    if (error.error != QJsonParseError::NoError || !document.isArray()) {
        result.unreadable = true;
        return result;
    }
    const QJsonArray array = document.array();
    for (qsizetype i = 0; i < array.size(); ++i) {
        // Counts accepted scenes, not entries, so bad entries take no place. With 205 good entries
        // the loop ends at i = 200 and leaves one line about 5 scenes beyond the first 200.
        if (result.scenes.size() >= maximumScenes) {
            result.leftOut.append(
                QStringLiteral("%1 scenes beyond the first %2").arg(array.size() - i).arg(maximumScenes));
            break;
        }
        QString why;
        if (const std::optional<Scene> scene = sceneOf(array.at(i), &why))
            result.scenes.append(*scene);
        else
            result.leftOut.append(QStringLiteral("scene %1 (%2)").arg(i + 1).arg(why));
    }
    return result;
}

// The keys and value types must match what sceneOf() asks for, or the scenes are left out at the
// next read.
QByteArray Scenes::encode(const QList<Scene>& scenes) {
    QJsonArray array;
    for (const Scene& scene : scenes) {
        QJsonObject object;
        object.insert(QStringLiteral("id"), idText(scene.id));
        object.insert(QStringLiteral("name"), scene.name);
        object.insert(QStringLiteral("layout"), scene.layout.toJson());
        object.insert(QStringLiteral("saved"), scene.saved.referenceSeconds());
        array.append(object);
    }
    return QJsonDocument(array).toJson(QJsonDocument::Compact);
}

Scenes& Scenes::shared() {
    static Scenes* store = new Scenes; // kept until quit
    return *store;
}

Scenes::Scenes(const QByteArray& folder)
    : m_folder(folder.isEmpty() ? SupportPaths::supportFolder() + "/Scenes" : folder) {
    // In order on the folder's volume: the list is read first, then every write.
    const QByteArray path = m_folder + '/' + listName;
    // The first function works on a captured copy of the path and touches no member; only the
    // second, which calls loaded(), changes the store.
    runInOrder(
        m_worker, pool(), this,
        [path] {
            Decoded decoded;
            const AtomicFile::ReadResult read = AtomicFile::readRegular(path, readLimit);
            // No file yet is the ordinary first start: an empty list, with nothing noted or set
            // aside.
            if (read.status == AtomicFile::ReadStatus::missing) return decoded;
            if (read.ok())
                decoded = decode(read.data);
            else
                decoded.unreadable = true;
            if (decoded.unreadable) {
                // Kept for a look later; nothing is written over it.
                const QByteArray aside = AtomicFile::setAside(path);
                decoded.leftOut.append(QStringLiteral("the saved list could not be read; it was kept as %1")
                                           .arg(QString::fromUtf8(aside.mid(aside.lastIndexOf('/') + 1))));
            } else if (!decoded.leftOut.isEmpty()) {
                // The entries left out stay in a copy; the list is written without them.
                const std::optional<QByteArray> whole = AtomicFile::read(path, readLimit);
                const QByteArray aside = AtomicFile::setAside(path);
                // The shortened list is written only if setAside() gave a name and the full text
                // could be read just before.
                if (!aside.isEmpty() && whole) AtomicFile::write(path, encode(decoded.scenes));
            }
            return decoded;
        },
        [this](Decoded decoded) { loaded(std::move(decoded)); });
}

QThreadPool* Scenes::pool() const {
    return WorkPools::forPath(m_folder);
}

Scenes::~Scenes() {
    // Gives queued writes up to two seconds to finish. The write jobs hold copies of their paths
    // and bytes, not the store.
    m_worker.waitForDone(2000);
}

void Scenes::loaded(Decoded decoded) {
    // Scenes saved before the list arrived come after it, replacing namesakes.
    const QList<Scene> early = m_all;
    Q_EMIT aboutToChange();
    // The stored list goes in first: with A, B stored and a new B saved early, the result is A and
    // then the new B.
    m_all = decoded.scenes;
    for (const Scene& scene : early) {
        m_all.removeIf([&](const Scene& s) { return s.name == scene.name; });
        m_all.append(scene);
    }
    m_leftOut = decoded.leftOut;
    // Must be set before write(), which returns without doing anything while it is false.
    m_loaded = true;
    if (!early.isEmpty()) write();
    Q_EMIT changed();
    // The member is emptied before the steps run, so one that adds to it does not disturb this
    // loop. Steps whose context object is gone are skipped.
    const auto waiting = std::exchange(m_waiting, {});
    for (const auto& [context, step] : waiting)
        if (context) step();
}

QByteArray Scenes::picturePath(const QUuid& id) const {
    return m_folder + '/' + idText(id).toUtf8() + ".png";
}

// Replacing a namesake goes through remove(), so listeners then get two pairs of signals and the
// list is queued for writing twice.
Scenes::Scene Scenes::save(const QString& name, const PaneLayout& layout, const QImage& thumbnail) {
    for (const Scene& scene : std::as_const(m_all))
        if (scene.name == name) {
            const Scene old = scene; // `remove` changes the list under the loop
            remove(old);
            // The loop has to end here, since remove() has changed the list it was walking.
            break;
        }
    Scene scene;
    scene.name = name;
    scene.layout = layout;
    // Made as reading it back makes it, so a stored scene equals the one in memory.
    scene.saved = Date::fromReference(Date::now().referenceSeconds());
    Q_EMIT aboutToChange();
    m_all.append(scene);
    write();
    if (!thumbnail.isNull()) {
        QByteArray png;
        QBuffer buffer(&png);
        buffer.open(QIODevice::WriteOnly);
        // The PNG is made on the calling thread; only the bytes go to the worker. The new scene
        // has an id of its own, so the queued deletion of a replaced scene's picture cannot hit
        // this file.
        if (thumbnail.save(&buffer, "PNG") && !png.isEmpty()) {
            const QByteArray path = picturePath(scene.id);
            m_worker.start(pool(), [path, png] { AtomicFile::write(path, png, 0600); });
        }
    }
    Q_EMIT changed();
    return scene;
}

void Scenes::remove(const Scene& scene) {
    const QUuid id = scene.id; // the scene may be an element of the list
    Q_EMIT aboutToChange();
    m_all.removeIf([&](const Scene& s) { return s.id == id; });
    removePicture(id);
    write();
    Q_EMIT changed();
}

// Deletes by name inside the opened parent folder. The result is not looked at, so a scene that
// had no picture passes quietly.
void Scenes::removePicture(const QUuid& id) {
    const QByteArray path = picturePath(id);
    m_worker.start(pool(), [path] {
        QByteArray name;
        const FileDescriptor folder(FileCalls::openParent(path, &name));
        if (folder.isOpen()) FileCalls::unlinkAt(folder.fd(), name.constData());
    });
}

void Scenes::write() {
    // Before the stored list is known nothing is written over it.
    if (!m_loaded) return;
    const QByteArray path = m_folder + '/' + listName;
    // Encoded now, so the job carries the list as it stands at this call; later changes queue a
    // write of their own.
    const QByteArray bytes = encode(m_all);
    m_worker.start(pool(), [path, bytes] { AtomicFile::write(path, bytes, 0600); });
}

bool Scenes::waitForWrites(int msecs) {
    return m_worker.waitForDone(msecs);
}

} // namespace kestrove
