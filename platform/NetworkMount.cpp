// GLib's headers first: they use names that Qt can define as macros.
#include <gio/gio.h>

#include "platform/NetworkMount.h"

#include "platform/GvfsFiles.h"
#include "platform/SerialQueue.h"
#include "platform/WorkPools.h"

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QThread>
#include <atomic>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

namespace kestrove::NetworkMount {

namespace {

// GVfs's client delivers its asynchronous calls and its questions on the
// process's default main context, whichever thread started them, so that is
// where they are started: Qt's event loop iterates that context on the main
// thread. The synchronous parts (reaching GVfs's daemon for the first time,
// which may start it; looking up a mounted location's local path) run on
// worker threads, so no D-Bus call waits on the main thread.
namespace Gvfs {

// Runs `step` on the default main context's thread, after what is queued.
void onMain(std::function<void()> step) {
    g_main_context_invoke_full(
        nullptr, G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
            (*static_cast<std::function<void()>*>(data))();
            return G_SOURCE_REMOVE;
        },
        new std::function<void()>(std::move(step)),
        [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

// Runs `step` on the default main context's thread in a later turn of its
// loop, even when called there: after GIO has let go of what it holds for
// the asynchronous call whose reply is running now.
void onMainLater(std::function<void()> step) {
    GSource* source = g_idle_source_new();
    g_source_set_priority(source, G_PRIORITY_DEFAULT);
    g_source_set_callback(
        source,
        [](gpointer data) -> gboolean {
            (*static_cast<std::function<void()>*>(data))();
            return G_SOURCE_REMOVE;
        },
        new std::function<void()>(std::move(step)),
        [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
    g_source_attach(source, nullptr);
    g_source_unref(source);
}

// The synchronous parts run on the system pool (they are D-Bus calls to
// GVfs's daemon), two at a time: a daemon that hangs holds two of its
// threads at most, and program starts and other bus calls go on.
void inBackground(std::function<void()> work) {
    static SerialQueue* queue = new SerialQueue(2); // kept until quit
    queue->start(WorkPools::system(), std::move(work));
}

// Without GLib's event dispatcher (QT_NO_GLIB), nothing iterates the
// default context: it is iterated here while mounts are in flight.
class Pump : public QObject {
public:
    static Pump& shared() {
        static Pump* pump = new Pump;
        return *pump;
    }
    void hold() {
        QMetaObject::invokeMethod(this, [this] {
            if (++m_held == 1 && !dispatcherIteratesGlib()) m_timer = startTimer(20);
        });
    }
    void release() {
        QMetaObject::invokeMethod(this, [this] {
            if (--m_held == 0 && m_timer) {
                killTimer(m_timer);
                m_timer = 0;
            }
        });
    }

protected:
    void timerEvent(QTimerEvent*) override {
        while (g_main_context_iteration(nullptr, FALSE)) {
        }
    }

private:
    Pump() { moveToThread(QCoreApplication::instance()->thread()); }
    bool dispatcherIteratesGlib() const {
        QAbstractEventDispatcher* dispatcher = QAbstractEventDispatcher::instance(thread());
        return dispatcher && dispatcher->inherits("QEventDispatcherGlib");
    }
    int m_held = 0;
    int m_timer = 0;
};

} // namespace Gvfs

QString gioText(const char* utf8) { return utf8 ? QString::fromUtf8(utf8) : QString(); }

// One mount in flight, used on the default context's thread; the replies
// of the asker hold it until they have run.
struct MountJob {
    explicit MountJob(QObject* context) : post(context) {}
    // The last holder may be on another thread: the operation is let go
    // where it is used. The file goes last, once GIO's asynchronous mount
    // has let go of it too, on a worker thread (see GvfsFiles.h).
    ~MountJob() {
        GMountOperation* const heldOperation = operation;
        GFile* const heldFile = file;
        const void* const handlers = this;
        Gvfs::Pump::shared().hold();
        Gvfs::onMainLater([heldOperation, heldFile, handlers] {
            if (heldOperation) {
                g_signal_handlers_disconnect_by_data(heldOperation, const_cast<void*>(handlers));
                g_object_unref(heldOperation);
            }
            if (heldFile) Gvfs::inBackground([heldFile] { GvfsFiles::release(heldFile); });
            Gvfs::Pump::shared().release();
        });
    }
    MountJob(const MountJob&) = delete;
    MountJob& operator=(const MountJob&) = delete;

    GFile* file = nullptr;
    GMountOperation* operation = nullptr;
    ContextPost post;
    Asker asker;
    std::function<void(Result)> done;
    bool ended = false;
    std::shared_ptr<MountJob> self; // kept until the mount has finished
};

void replyToGvfs(const std::shared_ptr<MountJob>& job, GMountOperationResult result) {
    if (!job->ended) g_mount_operation_reply(job->operation, result);
}

// The answer to one question: given once; an answer that is dropped
// unanswered (its dialog gone with its window) cancels the question.
class PendingReply {
public:
    explicit PendingReply(std::shared_ptr<MountJob> job) : m_job(std::move(job)) {}
    ~PendingReply() {
        if (!m_answered.exchange(true)) {
            std::shared_ptr<MountJob> job = m_job;
            Gvfs::onMain([job] { replyToGvfs(job, G_MOUNT_OPERATION_ABORTED); });
        }
    }
    PendingReply(const PendingReply&) = delete;
    PendingReply& operator=(const PendingReply&) = delete;

    // Runs `step` with the job where GIO is used, for the first answer only.
    void answer(std::function<void(const std::shared_ptr<MountJob>&)> step) {
        if (m_answered.exchange(true)) return;
        std::shared_ptr<MountJob> job = m_job;
        Gvfs::onMain([job, step = std::move(step)] {
            if (!job->ended) step(job);
        });
    }

private:
    std::shared_ptr<MountJob> m_job;
    std::atomic<bool> m_answered{false};
};

void askPassword(GMountOperation*, const char* message, const char* defaultUser, const char* defaultDomain,
                 GAskPasswordFlags flags, gpointer data) {
    std::shared_ptr<MountJob> job = static_cast<MountJob*>(data)->self;
    PasswordRequest request;
    request.message = gioText(message);
    request.defaultUser = gioText(defaultUser);
    request.defaultDomain = gioText(defaultDomain);
    request.needsUser = flags & G_ASK_PASSWORD_NEED_USERNAME;
    request.needsDomain = flags & G_ASK_PASSWORD_NEED_DOMAIN;
    request.needsPassword = flags & G_ASK_PASSWORD_NEED_PASSWORD;
    request.anonymousAllowed = flags & G_ASK_PASSWORD_ANONYMOUS_SUPPORTED;
    request.savingSupported = flags & G_ASK_PASSWORD_SAVING_SUPPORTED;
    auto pending = std::make_shared<PendingReply>(job);
    auto answer = [pending](std::optional<Credentials> credentials) {
        pending->answer([credentials = std::move(credentials)](const std::shared_ptr<MountJob>& job) mutable {
            if (!credentials) {
                replyToGvfs(job, G_MOUNT_OPERATION_ABORTED);
                return;
            }
            GMountOperation* operation = job->operation;
            g_mount_operation_set_anonymous(operation, credentials->anonymous);
            if (!credentials->anonymous) {
                g_mount_operation_set_username(operation, credentials->user.toUtf8().constData());
                g_mount_operation_set_domain(operation, credentials->domain.toUtf8().constData());
                QByteArray password = credentials->password.toUtf8();
                g_mount_operation_set_password(operation, password.constData());
                password.fill('\0');
            }
            credentials->password.fill(QChar(u'\0'));
            g_mount_operation_set_password_save(operation, credentials->remember ? G_PASSWORD_SAVE_PERMANENTLY
                                                                                 : G_PASSWORD_SAVE_NEVER);
            replyToGvfs(job, G_MOUNT_OPERATION_HANDLED);
        });
    };
    // Without an asker, or with its context gone, the dropped answer cancels.
    if (job->asker.password) job->post([job, request, answer] { job->asker.password(request, answer); });
}

void askQuestion(GMountOperation*, const char* message, char** choices, gpointer data) {
    std::shared_ptr<MountJob> job = static_cast<MountJob*>(data)->self;
    QStringList list;
    for (char** choice = choices; choice && *choice; ++choice)
        list.append(gioText(*choice));
    auto pending = std::make_shared<PendingReply>(job);
    auto answer = [pending](std::optional<int> index) {
        pending->answer([index](const std::shared_ptr<MountJob>& job) {
            if (!index) {
                replyToGvfs(job, G_MOUNT_OPERATION_ABORTED);
                return;
            }
            g_mount_operation_set_choice(job->operation, *index);
            replyToGvfs(job, G_MOUNT_OPERATION_HANDLED);
        });
    };
    const QString shown = gioText(message);
    if (job->asker.question) job->post([job, shown, list, answer] { job->asker.question(shown, list, answer); });
}

// The local path of a mount's root, or an empty one.
QByteArray mountRootPath(GFile* file) {
    QByteArray result;
    if (GMount* mount = g_file_find_enclosing_mount(file, nullptr, nullptr)) {
        GFile* root = GvfsFiles::rootOf(mount);
        if (char* path = g_file_get_path(root)) {
            result = path;
            g_free(path);
        }
        GvfsFiles::release(root);
        GvfsFiles::release(mount);
    }
    return result;
}

// The local path of a mounted location: its own, or its mount's root.
QByteArray mountedPath(GFile* file) {
    if (char* path = g_file_get_path(file)) {
        QByteArray result(path);
        g_free(path);
        return result;
    }
    return mountRootPath(file);
}

void deliver(const std::shared_ptr<MountJob>& job, Result result) {
    job->ended = true;
    job->post([done = std::move(job->done), result] { done(result); });
    Gvfs::Pump::shared().release();
}

// GVfs's FUSE helper may still be starting when the first mount of a
// session is made (seconds on a busy machine), and it learns of a new mount
// from the daemon's signal, so the mount's folder may appear a moment after
// the mount has finished: the helper (for up to five seconds), then the
// local path and the folder itself (for up to ten) are waited for before the
// mount counts as one without a local folder.
constexpr int localPathTries = 100;
constexpr int localPathWaitMs = 100;

bool folderThere(const QByteArray& path) {
    struct stat facts {};
    return ::stat(path.constData(), &facts) == 0 && S_ISDIR(facts.st_mode);
}

// The folder where GVfs's FUSE helper shows the mounts, when the helper can
// run here at all.
QByteArray fuseFolder() {
    if (::access("/dev/fuse", R_OK | W_OK) != 0) return {};
    const bool helper = ::access("/usr/libexec/gvfsd-fuse", X_OK) == 0 || ::access("/usr/lib/gvfs/gvfsd-fuse", X_OK) == 0;
    if (!helper) return {};
    const QByteArray runtime = g_get_user_runtime_dir();
    if (runtime == QByteArray(g_get_user_cache_dir())) return QByteArray(g_get_home_dir()) + "/.gvfs";
    return runtime + "/gvfs";
}

// The helper has mounted its folder and answers in it. GVfs's client keeps
// the first answer it gets about a mount for as long as the program runs, so
// a mount looked up before the helper has told the daemon it is there would
// never have a local path.
bool fuseAnswers(const QByteArray& folder) {
    struct stat inside {};
    struct stat parent {};
    const QByteArray above = folder.left(folder.lastIndexOf('/'));
    return ::stat(folder.constData(), &inside) == 0 && ::stat(above.constData(), &parent) == 0 &&
           inside.st_dev != parent.st_dev;
}

void deliverLocalPath(const std::shared_ptr<MountJob>& job) {
    GFile* file = G_FILE(g_object_ref(job->file));
    Gvfs::inBackground([job, file] {
        // A helper that doesn't come in five seconds isn't waited for again.
        static std::atomic<bool> fuseMissing = false;
        if (const QByteArray fuse = fuseFolder(); !fuse.isEmpty() && !fuseMissing) {
            int waits = 0;
            for (; waits < localPathTries / 2 && !fuseAnswers(fuse); ++waits)
                QThread::msleep(localPathWaitMs);
            fuseMissing = waits == localPathTries / 2;
        }
        int tries = 0;
        QByteArray path;
        for (; tries < localPathTries && path.isEmpty(); ++tries) {
            if (tries > 0) QThread::msleep(localPathWaitMs);
            path = mountedPath(file);
        }
        // The mount's own folder; a folder inside it that isn't there (or
        // one that never shows) is still given: opening it then says why.
        const QByteArray root = path.isEmpty() ? QByteArray() : mountRootPath(file);
        for (; tries < localPathTries && !root.isEmpty() && !folderThere(root); ++tries)
            QThread::msleep(localPathWaitMs);
        GvfsFiles::release(file);
        Result result;
        result.status = path.isEmpty() ? Result::Status::failed : Result::Status::mounted;
        if (path.isEmpty())
            result.message = QStringLiteral("The location was connected, but it has no local folder to open.");
        result.localPath = std::move(path);
        Gvfs::onMain([job, result] { deliver(job, result); });
    });
}

void mountFinished(GObject* source, GAsyncResult* outcome, gpointer data) {
    std::shared_ptr<MountJob> job = static_cast<MountJob*>(data)->self;
    job->self.reset();
    GError* error = nullptr;
    const bool mounted = g_file_mount_enclosing_volume_finish(G_FILE(source), outcome, &error);
    if (mounted || g_error_matches(error, G_IO_ERROR, G_IO_ERROR_ALREADY_MOUNTED)) {
        if (error) g_error_free(error);
        deliverLocalPath(job);
        return;
    }
    Result result;
    if (g_error_matches(error, G_IO_ERROR, G_IO_ERROR_FAILED_HANDLED) ||
        g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED)) {
        result.status = Result::Status::cancelled;
    } else {
        result.status = Result::Status::failed;
        result.message = error ? gioText(error->message) : QString();
    }
    if (error) g_error_free(error);
    deliver(job, result);
}

} // namespace

void mount(const QString& address, QObject* context, Asker asker, std::function<void(Result)> done) {
    auto job = std::make_shared<MountJob>(context);
    job->asker = std::move(asker);
    job->done = std::move(done);
    Gvfs::Pump::shared().hold();
    const QByteArray uri = address.toUtf8();
    // The first use of GVfs reaches (and may start) its daemon: off the main thread.
    Gvfs::inBackground([job, uri] {
        GFile* made = GvfsFiles::fileForUri(uri.constData());
        Gvfs::onMain([job, made] {
            job->file = made;
            job->operation = g_mount_operation_new();
            job->self = job;
            g_signal_connect(job->operation, "ask-password", G_CALLBACK(askPassword), job.get());
            g_signal_connect(job->operation, "ask-question", G_CALLBACK(askQuestion), job.get());
            g_file_mount_enclosing_volume(job->file, G_MOUNT_MOUNT_NONE, job->operation, nullptr, mountFinished,
                                          job.get());
        });
    });
}

} // namespace kestrove::NetworkMount
