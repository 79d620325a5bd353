/*
 * Gives a conversion's result its real name only at the end, and runs the command-line programs
 * the converter needs. A caller creates an Output, has a program write to scratch(), can examine
 * the result with probe and isSmaller, and then calls publish. A program that can't be started or
 * a probe that fails comes back as none, while a failed publish throws.
 */
#include "Media/MediaOutput.h"

#include "FileOps/ExclusiveRename.h"
#include "FileOps/Naming.h"
#include "Media/MediaConverter.h"
#include "platform/FileName.h"
#include "platform/FileStatus.h"
#include "platform/FileUrl.h"
#include "platform/TemporaryNames.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <cerrno>
#include <cmath>

namespace kestrove::MediaConverter {

namespace {

QByteArray scratchSuffix(const QString& name) {
    const QString extension = Naming::split(name, false).ext;
    return extension.isEmpty() ? QByteArray() : '.' + FileName::encode(extension);
}

const QList<QByteArray>& programEnvironment() {
    static const QList<QByteArray> env = {"PATH=/usr/local/bin:/usr/bin:/bin", "LC_ALL=C"};
    return env;
}

} // namespace

// A file whose status can't be read counts as 0 bytes, so the answer is false whichever one is
// missing: a missing copy fails the first test, and no size is below a missing source's 0. Equal
// sizes give false too.
bool isSmaller(const QUrl& written, const QUrl& source) {
    const auto sizeOf = [](const QUrl& url) {
        const std::optional<FileStatus> st = FileStatus::read(FileUrl::path(url), true);
        return st ? st->size : int64_t(0);
    };
    const int64_t size = sizeOf(written);
    return size != 0 && size < sizeOf(source);
}

Output::Output(const QUrl& folder, const QString& name)
    : m_folder(folder), m_name(name),
      m_scratch(FileUrl::path(folder), TemporaryNames::outputPrefix, scratchSuffix(name)) {}

QUrl Output::scratch() const {
    return FileUrl::fromPath(m_scratch.path());
}

// A name can be taken between the lookup and the rename, so each pass asks for a free one again,
// at most 100 times. The scratch object is released only after a successful rename; on a throw it
// still owns its file.
QUrl Output::publish(const QString& failName) {
    for (int attempt = 0; attempt < 100; ++attempt) {
        const QUrl url = freeUrl(m_folder, m_name);
        if (renameExclusive(m_scratch.path(), FileUrl::path(url)) == 0) {
            m_scratch.release();
            return url;
        }
        if (errno != EEXIST) break; // taken meanwhile: the next free name
    }
    throw ConvertError::failed(failName);
}

// A program that ran and failed still gives a Result, so callers must look at exitStatus as well
// as at none.
std::optional<ChildProcess::Result> runProgram(const QByteArray& name, const QList<QByteArray>& arguments,
                                               const std::function<void(ChildProcess&)>& tick) {
    const QByteArray program = ChildProcess::findProgram(name);
    if (program.isEmpty()) return std::nullopt;
    ChildProcess child;
    child.setEndsWithParent(true);
    if (!child.start(program, arguments, programEnvironment())) return std::nullopt;
    return child.communicate({}, tick ? std::function<void()>([&] { tick(child); }) : std::function<void()>(),
                             100, 64 * 1024);
}

QByteArray fileArgument(const QUrl& url) {
    return "file:" + FileUrl::path(url);
}

bool Probe::plays() const {
    return (hasVideo || hasAudio) && std::isfinite(duration) && duration > 0;
}

std::optional<Probe> probe(const QUrl& url) {
    const std::optional<ChildProcess::Result> result =
        runProgram("ffprobe", {"-v", "error", "-show_entries",
                               "stream=codec_type:stream_disposition=attached_pic:format=duration", "-of",
                               "json", fileArgument(url)});
    if (!result || result->exitStatus != 0) return std::nullopt;
    const QJsonObject root = QJsonDocument::fromJson(result->output).object();
    if (root.isEmpty()) return std::nullopt;
    Probe found;
    // NaN replaces the default 0 so that an unknown length differs from a stated one.
    found.duration = std::nan("");
    for (const QJsonValue& value : root.value(QStringLiteral("streams")).toArray()) {
        const QJsonObject stream = value.toObject();
        const QString type = stream.value(QStringLiteral("codec_type")).toString();
        // A cover picture of a song is no video.
        const bool cover = stream.value(QStringLiteral("disposition"))
                               .toObject()
                               .value(QStringLiteral("attached_pic"))
                               .toInt() == 1;
        if (type == u"video" && !cover) found.hasVideo = true;
        if (type == u"audio") found.hasAudio = true;
    }
    bool ok = false;
    const double duration = root.value(QStringLiteral("format"))
                                .toObject()
                                .value(QStringLiteral("duration"))
                                .toString()
                                .toDouble(&ok);
    if (ok) found.duration = duration;
    return found;
}

} // namespace kestrove::MediaConverter
