/*
 * Finds shared-object modules on disk, loads them on first use and remembers what their entry
 * functions returned. Lookups by name or by path pick a slot in one table under one lock, and
 * resolve does the loading and the call. The lock is not recursive and is held while a module's
 * entry function runs, so that function must not call back into these lookups.
 */
#include "FileOps/OptionalModule.h"

#include "platform/WorkPools.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QHash>
#include <QLibrary>
#include <QMutex>

namespace kestrove::OptionalModule {

namespace {

struct Loaded {
    QLibrary* library = nullptr; // never unloaded: the interfaces handed out live as long as the program
    QHash<QByteArray, void*> entries;
    // The latest reason; a later success doesn't clear it, so it means something only after a
    // lookup gave null.
    QString failure;
    bool tried = false; // a module that failed to load is not looked for again
};

QMutex& lock() {
    static QMutex mutex;
    return mutex;
}

// By module name, or by path for modules loaded from a given file.
QHash<QString, Loaded>& loaded() {
    static QHash<QString, Loaded> modules;
    return modules;
}

// Without an application object the folder comes from the running executable's link in /proc.
QString programFolder() {
    if (QCoreApplication::instance()) return QCoreApplication::applicationDirPath();
    return QFileInfo(QStringLiteral("/proc/self/exe")).canonicalPath();
}

// The caller holds the lock. Once the module is loaded, `path` serves only the error text.
void* resolve(Loaded& module, const QString& path, const char* entryName) {
    if (!module.library) {
        if (module.tried) return nullptr;
        module.tried = true;
        // The caller has already noted why there is no path; `tried` is set by now, so the search
        // isn't repeated.
        if (path.isEmpty()) return nullptr;
        auto* library = new QLibrary(path);
        // Every symbol is bound now: a library that lacks one fails here,
        // not in the middle of a job. The module's symbols stay its own.
        library->setLoadHints(QLibrary::ResolveAllSymbolsHint);
        if (!library->load()) {
            module.failure = library->errorString();
            delete library;
            return nullptr;
        }
        module.library = library;
    }
    const QByteArray key(entryName);
    const auto found = module.entries.constFind(key);
    if (found != module.entries.constEnd()) return found.value();
    auto function = reinterpret_cast<void* (*)()>(module.library->resolve(entryName));
    if (!function) {
        module.failure = QStringLiteral("%1 has no %2").arg(QFileInfo(path).fileName(), QLatin1String(key));
        return nullptr;
    }
    void* result = function();
    // A null result is kept too, so the function isn't called again for this name.
    module.entries.insert(key, result);
    return result;
}

} // namespace

QStringList searchFolders() {
    QStringList folders;
    const QString program = programFolder();
    if (!program.isEmpty()) {
        folders.append(program);
        // A program in /opt/k/bin gives /opt/k/lib/kestrove.
        folders.append(QDir::cleanPath(program + QStringLiteral("/../lib/kestrove")));
    }
#ifdef KESTROVE_MODULE_BUILD_DIR
    folders.append(QStringLiteral(KESTROVE_MODULE_BUILD_DIR));
#endif
    folders.removeDuplicates();
    return folders;
}

void* entry(const QString& name, const char* entryName) {
    QMutexLocker locker(&lock());
    // The reference holds only under the lock, as another insertion may move the slot.
    Loaded& module = loaded()[name];
    QString path;
    if (!module.tried) {
        const QString fileName = QStringLiteral("kestrove-%1.so").arg(name);
        for (const QString& folder : searchFolders()) {
            const QString candidate = folder + u'/' + fileName;
            if (QFileInfo(candidate).isFile()) {
                path = candidate;
                break;
            }
        }
        if (path.isEmpty()) module.failure = QStringLiteral("%1 was not found").arg(fileName);
    } else if (module.library) {
        path = module.library->fileName();
    }
    return resolve(module, path, entryName);
}

void* entryInFile(const QString& path, const char* entryName) {
    QMutexLocker locker(&lock());
    return resolve(loaded()[path], path, entryName);
}

QString failure(const QString& name) {
    QMutexLocker locker(&lock());
    const auto found = loaded().constFind(name);
    return found == loaded().constEnd() ? QString() : found->failure;
}

QString missingReason(const QString& name, const char* entryName, const QString& cannot) {
    if (entry(name, entryName)) return {};
    const QString why = failure(name);
    // The reason is empty when the entry function itself returned null.
    return why.isEmpty() ? cannot + u'.' : QStringLiteral("%1 (%2).").arg(cannot, why);
}

void warm(const QString& name, const char* entryName) {
    // Only the pointer `entryName` is captured, so its text must outlive the job, as a string
    // literal does.
    WorkPools::run(WorkPools::system(), [name, entryName] { entry(name, entryName); });
}

} // namespace kestrove::OptionalModule
