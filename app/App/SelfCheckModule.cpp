#include "App/SelfCheckModule.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>

#include <dlfcn.h>

#ifndef KESTROVE_LIBDIR
#define KESTROVE_LIBDIR "lib"
#endif

namespace kestrove::SelfCheckModule {

namespace {

constexpr const char* moduleName = "kestrove-selfcheck.so";
// The module's entries: the self-check's launch script, and the loopback S3
// server of a screenshot scene.
constexpr const char* entryName = "kestroveSelfCheckLaunch";
constexpr const char* bucketEntryName = "kestroveStartSceneBucket";

// The entry where the self-check is linked into the program itself (the
// tests' programs), else none.
void* linkedIn(const char* name) {
    return ::dlsym(RTLD_DEFAULT, name);
}

void* open(const QString& programFolder, QString* why) {
    const QString file = path(programFolder);
    // Every name resolved now: a module that doesn't fit this program says
    // so at once instead of failing half way through a run.
    void* module = ::dlopen(QFile::encodeName(file).constData(), RTLD_NOW | RTLD_LOCAL);
    if (!module && why) *why = QString::fromLocal8Bit(::dlerror());
    return module;
}

} // namespace

QString path(const QString& programFolder) {
    const QDir program(programFolder);
    const QStringList places = {
        program.filePath(QStringLiteral("../lib/kestrove/") + QLatin1String(moduleName)),
        program.filePath(QStringLiteral("../") + QLatin1String(KESTROVE_LIBDIR) + QStringLiteral("/kestrove/") +
                         QLatin1String(moduleName)),
    };
    for (const QString& place : places)
        if (QFileInfo::exists(place)) return QDir::cleanPath(place);
    return QDir::cleanPath(places.first());
}

LaunchScript* load(const QString& programFolder, QString* why) {
    void* module = open(programFolder, why);
    if (!module) return nullptr;
    using Entry = LaunchScript* (*)();
    auto entry = reinterpret_cast<Entry>(::dlsym(module, entryName));
    if (!entry) {
        if (why) *why = QStringLiteral("%1 has no self-check in it").arg(path(programFolder));
        return nullptr;
    }
    return entry();
}

std::optional<SceneBucket> startSceneBucket(const QString& programFolder, const QByteArray& folder,
                                            const QString& secret) {
    using Entry = bool (*)(const QByteArray&, const QString&, SceneBucket*);
    auto entry = reinterpret_cast<Entry>(linkedIn(bucketEntryName));
    if (!entry) {
        void* module = open(programFolder, nullptr);
        if (!module) return std::nullopt;
        entry = reinterpret_cast<Entry>(::dlsym(module, bucketEntryName));
    }
    SceneBucket bucket;
    if (!entry || !entry(folder, secret, &bucket)) return std::nullopt;
    return bucket;
}

} // namespace kestrove::SelfCheckModule
