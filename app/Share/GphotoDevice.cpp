// Phones and cameras through libgphoto2. Compiled on its own: the library's
// C headers stay out of the other files of the folder.
#include "Share/PhoneDevice.h"

#include "Support/Preferences.h"
#include "platform/PathCalls.h"
#include "platform/WorkPools.h"

#include <QDir>
#include <QRegularExpression>
#include <QSet>
#include <QThreadPool>
#include <cstdlib>
#include <fcntl.h>
#include <gphoto2/gphoto2.h>
#include <unistd.h>

namespace kestrove {

namespace {

// Extensions of photos and videos, for devices that name no file type.
bool isMediaName(const QString& name) {
    static const QSet<QString> known = {
        QStringLiteral("jpg"),  QStringLiteral("jpeg"), QStringLiteral("heic"), QStringLiteral("heif"),
        QStringLiteral("png"),  QStringLiteral("gif"),  QStringLiteral("webp"), QStringLiteral("tif"),
        QStringLiteral("tiff"), QStringLiteral("dng"),  QStringLiteral("cr2"),  QStringLiteral("cr3"),
        QStringLiteral("nef"),  QStringLiteral("arw"),  QStringLiteral("orf"),  QStringLiteral("rw2"),
        QStringLiteral("raf"),  QStringLiteral("avif"), QStringLiteral("mov"),  QStringLiteral("mp4"),
        QStringLiteral("m4v"),  QStringLiteral("3gp"),  QStringLiteral("avi"),  QStringLiteral("mts"),
    };
    // The dot must not come first: "IMG_1.HEIC" gives "heic" and matches, while ".jpg" (dot at 0)
    // and a name without a dot (-1) don't count as media.
    const qsizetype dot = name.lastIndexOf(u'.');
    return dot > 0 && known.contains(name.mid(dot + 1).toLower());
}

// The list of camera models, read once on the devices' queue (reading it
// loads every camera driver); kept until quit.
CameraAbilitiesList* cameraModels() {
    // The static's initializer runs once even if threads meet here, and every caller then shares
    // the one list, so none of them may free it.
    static CameraAbilitiesList* models = [] {
        CameraAbilitiesList* list = nullptr;
        gp_abilities_list_new(&list);
        GPContext* context = gp_context_new();
        gp_abilities_list_load(list, context);
        gp_context_unref(context);
        return list;
    }();
    return models;
}

// An empty type, or one that is neither image nor video, doesn't rule a file out: the extension
// then decides, so a raw photo reported under a generic type is still listed.
bool isMedia(const QString& name, const char* mimeType) {
    const QString type = QString::fromLatin1(mimeType);
    if (type.startsWith(u"image/") || type.startsWith(u"video/")) return true;
    return isMediaName(name);
}

// One device and its session. The session opens on first need and stays open until destruction;
// `m_context`, `m_cancel` and `m_message` serve one operation at a time, so operations on the same
// object must not overlap.
class GphotoDevice : public PhoneDevice {
public:
    GphotoDevice(QString model, QString port) : m_model(std::move(model)), m_port(std::move(port)) {}
    ~GphotoDevice() override { close(); }

    QString identifier() const override { return m_port; }
    QString name() const override { return m_model == u"Directory Browse" ? QString() : m_model; }
    QThreadPool* queue() const override { return GphotoDevices::queue(); }

    // `m_camera` is set only after gp_camera_init has succeeded, so a failed attempt leaves the
    // device closed and the next operation tries again from the start.
    void open(const CancelFlag& cancel) override {
        if (m_camera) return;
        Call call(*this, &cancel);
        Camera* camera = nullptr;
        gp_camera_new(&camera);
        try {
            CameraAbilitiesList* abilities = cameraModels();
            const int model = gp_abilities_list_lookup_model(abilities, m_model.toUtf8().constData());
            // The lookup returns an index or a negative error code. Index 0 is a valid model,
            // hence the comparison with GP_OK, which is 0.
            if (model < GP_OK) fail(model);
            CameraAbilities chosen{};
            int result = gp_abilities_list_get_abilities(abilities, model, &chosen);
            check(result);
            check(gp_camera_set_abilities(camera, chosen));
            GPPortInfoList* ports = nullptr;
            gp_port_info_list_new(&ports);
            result = gp_port_info_list_load(ports);
            // A failed load is carried on as `port`: with a result of -1, `port` is -1 too, both
            // steps below are skipped and fail(-1) reports it once the list is freed.
            const int port =
                result < GP_OK ? result : gp_port_info_list_lookup_path(ports, m_port.toUtf8().constData());
            GPPortInfo info = nullptr;
            if (port >= GP_OK) result = gp_port_info_list_get_info(ports, port, &info);
            if (port >= GP_OK && result >= GP_OK) result = gp_camera_set_port_info(camera, info);
            // `info` belongs to this list, so the camera has to be given it before this line.
            // Errors are thrown only after it, as a throw further up would leak the list.
            gp_port_info_list_free(ports);
            if (port < GP_OK) fail(port);
            check(result);
            check(gp_camera_init(camera, m_context));
        } catch (...) {
            // close() can't release this camera, because `m_camera` is still null here.
            gp_camera_free(camera);
            throw;
        }
        m_camera = camera;
    }

    QList<PhoneItem> list(const CancelFlag& cancel) override {
        // This has to come before the Call below. open() may make a Call of its own, whose end
        // sets `m_context` and `m_cancel` to null; the other way round, the rest of this method
        // would run without a context.
        open(cancel);
        Call call(*this, &cancel);
        // A locked phone (or one that hasn't trusted this computer yet) shows no storage at all.
        CameraStorageInformation* storages = nullptr;
        int count = 0;
        // Only a successful answer with a count of 0 means locked. If the query itself fails, the
        // walk goes ahead and reports its own error if the root can't be read.
        const int result = gp_camera_get_storageinfo(m_camera, &storages, &count, m_context);
        std::free(storages);
        if (result >= GP_OK && count == 0) throw PhoneDeviceError(L("Unlock the phone to see its photos."), true);
        QList<PhoneItem> items;
        walk(QStringLiteral("/"), 0, items, cancel);
        return items;
    }

    PhoneChange waitForChange(int timeoutMs, const CancelFlag& cancel) override {
        open(cancel);
        Call call(*this, &cancel);
        CameraEventType type = GP_EVENT_TIMEOUT;
        void* data = nullptr;
        const int result = gp_camera_wait_for_event(m_camera, timeoutMs, &type, &data, m_context);
        QString text;
        // The event's data is text only for GP_EVENT_UNKNOWN; for an added file or folder it is a
        // path structure, which must not be read as a string. Either way it is ours to free.
        if (type == GP_EVENT_UNKNOWN && data) text = QString::fromUtf8(static_cast<const char*>(data));
        std::free(data);
        // Tested before check(), so that a driver without events gives the caller a value to act
        // on instead of an exception.
        if (result == GP_ERROR_NOT_SUPPORTED) return PhoneChange::unsupported;
        check(result);
        return GphotoDevices::changeOf(int(type), text);
    }

    QByteArray thumbnail(const PhoneItem& item) override {
        // Thumbnails never open the session and never throw: a closed device, a failed fetch or an
        // empty preview all give an empty array.
        if (!m_camera) return {};
        Call call(*this, nullptr);
        CameraFile* file = nullptr;
        gp_file_new(&file);
        QByteArray bytes;
        const auto [folder, name] = split(item.key);
        if (gp_camera_file_get(m_camera, folder.constData(), name.constData(), GP_FILE_TYPE_PREVIEW, file,
                               m_context) >= GP_OK) {
            const char* data = nullptr;
            unsigned long size = 0;
            // The data belongs to `file`, so it is copied before the file is freed below.
            if (gp_file_get_data_and_size(file, &data, &size) >= GP_OK && data && size > 0)
                bytes = QByteArray(data, qsizetype(size));
        }
        gp_file_free(file);
        return bytes;
    }

    void download(const PhoneItem& item, int fd, const CancelFlag& cancel) override {
        open(cancel);
        Call call(*this, &cancel);
        // The library closes the descriptor it is given.
        const int own = PathCalls::duplicate(fd);
        if (own < 0) throw PhoneDeviceError(L("The copy couldn't be written."));
        CameraFile* file = nullptr;
        // On success `file` owns `own` and closes it when freed; on failure nobody does, so it is
        // closed here. The caller's `fd` stays open in both cases.
        if (gp_file_new_from_fd(&file, own) < GP_OK) {
            PathCalls::closeDescriptor(own);
            throw PhoneDeviceError(L("The copy couldn't be written."));
        }
        const auto [folder, name] = split(item.key);
        const int result = gp_camera_file_get(m_camera, folder.constData(), name.constData(),
                                              GP_FILE_TYPE_NORMAL, file, m_context);
        // Freed before the check, which may throw. After a failed or stopped transfer, part of the
        // file may already have been written through `fd`.
        gp_file_free(file);
        check(result);
    }

    void remove(const PhoneItem& item) override {
        // open() wants a flag; this one is local and const, so nothing can raise it while the
        // session opens.
        const CancelFlag never;
        open(never);
        Call call(*this, nullptr);
        const auto [folder, name] = split(item.key);
        check(gp_camera_file_delete(m_camera, folder.constData(), name.constData(), m_context));
    }

private:
    // One call into the library: its context, with this call's stop request
    // and the last message the library gave.
    struct Call {
        // Clearing the message keeps fail() from reporting text left by an earlier operation. The
        // device is passed as the callbacks' data, which is how the static functions below find
        // their object.
        Call(GphotoDevice& device, const CancelFlag* cancel) : device(device) {
            device.m_context = gp_context_new();
            device.m_cancel = cancel;
            device.m_message.clear();
            gp_context_set_error_func(device.m_context, &GphotoDevice::message, &device);
            gp_context_set_cancel_func(device.m_context, &GphotoDevice::cancelled, &device);
        }
        // The flag belongs to the caller and may be gone after this call, so the pointer to it is
        // dropped. `m_message` is left as it is.
        ~Call() {
            gp_context_unref(device.m_context);
            device.m_context = nullptr;
            device.m_cancel = nullptr;
        }
        GphotoDevice& device;
    };

    static void message(GPContext*, const char* text, void* data) {
        static_cast<GphotoDevice*>(data)->m_message = QString::fromUtf8(text).trimmed();
    }
    // The library asks this during long operations. Answering with cancel makes the operation end
    // with GP_ERROR_CANCEL, which fail() turns into "Stopped.". With no flag, as for thumbnails
    // and removal, the answer is to go on.
    static GPContextFeedback cancelled(GPContext*, void* data) {
        const CancelFlag* cancel = static_cast<GphotoDevice*>(data)->m_cancel;
        return cancel && cancel->isOn() ? GP_CONTEXT_FEEDBACK_CANCEL : GP_CONTEXT_FEEDBACK_OK;
    }

    // Undoes the key built in walk(): "/store/DCIM/a.jpg" gives "/store/DCIM" and "a.jpg", and
    // "/a.jpg" (slash at 0) gives "/" and "a.jpg". Cutting the bytes is sound because a slash
    // never occurs inside a longer UTF-8 character.
    static std::pair<QByteArray, QByteArray> split(const QString& key) {
        const QByteArray bytes = key.toUtf8();
        const qsizetype slash = bytes.lastIndexOf('/');
        QByteArray folder = slash <= 0 ? QByteArray("/") : bytes.left(slash);
        return {folder, bytes.mid(slash + 1)};
    }

    // Errors are negative; zero and positive results, such as counts and indexes, pass.
    void check(int result) {
        if (result < GP_OK) fail(result);
    }

    [[noreturn]] void fail(int result) {
        switch (result) {
        case GP_ERROR_IO_USB_CLAIM:
        case GP_ERROR_IO_LOCK:
            throw PhoneDeviceError(L("Another program is using the phone. Close it (or unmount the phone "
                                     "there) and try again."));
        case GP_ERROR_CANCEL:
            throw PhoneDeviceError(L("Stopped."));
        case GP_ERROR_CAMERA_BUSY:
            throw PhoneDeviceError(L("The phone is busy. Try again in a moment."));
        case GP_ERROR_MODEL_NOT_FOUND:
        case GP_ERROR_IO_USB_FIND:
            throw PhoneDeviceError(L("The phone was disconnected."));
        default:
            break;
        }
        // The library's own message usually says more than the general text for the code, which
        // stands in when no message came.
        const QString detail =
            m_message.isEmpty() ? QString::fromUtf8(gp_result_as_string(result)) : m_message;
        throw PhoneDeviceError(L("The phone couldn't be read: %1", detail));
    }

    // Adds the media files of one folder, then goes down into its subfolders. `m_context` must be
    // set, so it runs only inside a Call; `depth` is 0 for the root, whose failure ends the whole
    // listing.
    void walk(const QString& folder, int depth, QList<PhoneItem>& items, const CancelFlag& cancel) {
        if (cancel.isOn()) fail(GP_ERROR_CANCEL);
        const QByteArray path = folder.toUtf8();
        CameraList* list = nullptr;
        gp_list_new(&list);
        int result = gp_camera_folder_list_files(m_camera, path.constData(), list, m_context);
        if (result < GP_OK) {
            gp_list_free(list);
            if (depth == 0) fail(result);
            return; // an unreadable folder deeper down hides only its own items
        }
        // The names are copied out because the strings belong to `list`, which is reused for the
        // folders further down.
        QStringList names;
        for (int i = 0; i < gp_list_count(list); ++i) {
            const char* name = nullptr;
            if (gp_list_get_name(list, i, &name) >= GP_OK && name) names.append(QString::fromUtf8(name));
        }
        for (const QString& name : std::as_const(names)) {
            if (name.startsWith(u'.')) continue;
            const QByteArray bytes = name.toUtf8();
            CameraFileInfo info{};
            const bool known = gp_camera_file_get_info(m_camera, path.constData(), bytes.constData(), &info,
                                                       m_context) >= GP_OK;
            // The `fields` bits tell which values the device really filled in. Without a type the
            // empty string is passed, and the extension decides.
            if (!isMedia(name, known && (info.file.fields & GP_FILE_INFO_TYPE) ? info.file.type : ""))
                continue;
            PhoneItem item;
            // The root counts as empty here, so a file in it gets "/a.jpg" rather than "//a.jpg".
            item.key = (folder == u"/" ? QString() : folder) + u'/' + name;
            item.name = name;
            if (known && (info.file.fields & GP_FILE_INFO_MTIME) && info.file.mtime > 0)
                item.created = QDateTime::fromSecsSinceEpoch(qint64(info.file.mtime));
            if (known && (info.file.fields & GP_FILE_INFO_SIZE)) item.size = qint64(info.file.size);
            items.append(item);
        }
        gp_list_reset(list);
        QStringList folders;
        // The root is depth 0, so folders down to depth 12 are read and nothing below them, which
        // bounds the recursion. If the subfolders can't be listed, the files found so far still
        // count.
        if (depth < 12 && gp_camera_folder_list_folders(m_camera, path.constData(), list, m_context) >= GP_OK)
            for (int i = 0; i < gp_list_count(list); ++i) {
                const char* name = nullptr;
                if (gp_list_get_name(list, i, &name) >= GP_OK && name && name[0] != '.')
                    folders.append(QString::fromUtf8(name));
            }
        // Freed before the recursion, so a stop request thrown from a deeper folder leaks nothing.
        gp_list_free(list);
        for (const QString& name : std::as_const(folders))
            walk((folder == u"/" ? QString() : folder) + u'/' + name, depth + 1, items, cancel);
    }

    // Makes a plain context of its own, since the destructor calls this outside any Call and
    // `m_context` is null then.
    void close() {
        if (!m_camera) return;
        GPContext* context = gp_context_new();
        gp_camera_exit(m_camera, context);
        gp_camera_free(m_camera);
        gp_context_unref(context);
        m_camera = nullptr;
    }

    const QString m_model;
    const QString m_port;
    Camera* m_camera = nullptr;
    GPContext* m_context = nullptr;
    const CancelFlag* m_cancel = nullptr;
    QString m_message;
};

} // namespace

// Events the library understands are judged by type alone; `text` matters only for
// GP_EVENT_UNKNOWN. A timeout falls under the default and counts as no change.
PhoneChange GphotoDevices::changeOf(int eventType, const QString& text) {
    switch (CameraEventType(eventType)) {
    case GP_EVENT_FILE_ADDED:
    case GP_EVENT_FOLDER_ADDED:
    case GP_EVENT_FILE_CHANGED:
        return PhoneChange::contents;
    case GP_EVENT_UNKNOWN:
        break;
    default:
        return PhoneChange::none;
    }
    // PTP's ObjectAdded, ObjectRemoved, StoreAdded, StoreRemoved,
    // StorageInfoChanged and ObjectInfoChanged, by name or by code
    // ("PTP Event 4003, Param1 …").
    static const QRegularExpression events(
        QStringLiteral("Object(Added|Removed|InfoChanged)|Store(Added|Removed)|StorageInfoChanged|"
                       "\\b(0x)?400[23457c]\\b"),
        QRegularExpression::CaseInsensitiveOption);
    // "PTP Event 4003, Param1 …" matches through "4003", while 4006 isn't in the set and gives
    // none. The word boundaries keep a longer number such as 00014003 from matching.
    return events.match(text).hasMatch() ? PhoneChange::contents : PhoneChange::none;
}

QThreadPool* GphotoDevices::queue() {
    return WorkPools::devices();
}

// Letting go of the pointer only queues the deletion and returns; the object lives on until the
// pool runs the task, whose delete ends the session through close().
PhoneDevicePtr GphotoDevices::make(const QString& model, const QString& port) {
    // The session is closed on the device's queue, like every other call.
    return PhoneDevicePtr(new GphotoDevice(model, port),
                          [](PhoneDevice* device) { queue()->start([device] { delete device; }); });
}

// No value means that nothing changed since the last look; an empty list means that a look was
// made and found no camera. The statics have no lock, so calls must not overlap.
std::optional<QList<std::pair<QString, QString>>> GphotoDevices::detect() {
    // What is plugged into USB, read cheaply; the cameras among it are
    // looked for only when that changed.
    static QStringList plugged;
    // Without this, a first call that finds no USB entries would equal the empty `plugged` and be
    // taken for no change.
    static bool first = true;
    QStringList now =
        QDir(QStringLiteral("/sys/bus/usb/devices")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    // entryList sorts by name, so the same devices compare equal whatever order the system lists
    // them in.
    if (!first && now == plugged) return std::nullopt;
    first = false;
    plugged = now;
    CameraAbilitiesList* models = cameraModels();
    QList<std::pair<QString, QString>> found;
    GPContext* context = gp_context_new();
    GPPortInfoList* ports = nullptr;
    gp_port_info_list_new(&ports);
    CameraList* list = nullptr;
    gp_list_new(&list);
    if (gp_port_info_list_load(ports) >= GP_OK &&
        gp_abilities_list_detect(models, ports, list, context) >= GP_OK)
        for (int i = 0; i < gp_list_count(list); ++i) {
            const char* model = nullptr;
            const char* port = nullptr;
            // In a detection list the name is the model and the value is the port, the two strings
            // that make() takes.
            if (gp_list_get_name(list, i, &model) < GP_OK || gp_list_get_value(list, i, &port) < GP_OK)
                continue;
            // "usb:" alone names no device.
            if (!model || !port || qstrcmp(port, "usb:") == 0) continue;
            found.append({QString::fromUtf8(model), QString::fromUtf8(port)});
        }
    gp_list_free(list);
    gp_port_info_list_free(ports);
    gp_context_unref(context);
    return found;
}

} // namespace kestrove
