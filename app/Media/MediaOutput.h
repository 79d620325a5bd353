#pragma once

// The new files of the converter and what it asks ffprobe and runs ffmpeg
// with. Internal to the converter and the PDF engine's maker for it.

#include "FileOps/Journal/ScratchJournal.h"
#include "platform/ChildProcess.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QUrl>
#include <functional>
#include <optional>

namespace kestrove::MediaConverter {

// A new file a conversion makes in a folder: written under a hidden scratch
// name there (".kestrove-output-", an id, then the wanted name's extension,
// so that a program writing it sees the format), noted in the scratch
// journal before it is made, and given its name only once it is complete and
// checked. Dropped unpublished, the scratch file goes; one a crash leaves is
// removed at the next launch. So a stopped or failed conversion leaves
// nothing under a real name.
class Output {
public:
    // `name`: the name wanted in `folder` ("clip.mp4").
    Output(const QUrl& folder, const QString& name);
    Output(Output&&) noexcept = default;

    // Where the conversion writes.
    QUrl scratch() const;
    // Renames the scratch file to the wanted name, or, when that is taken
    // by then, to the first free "stem N.ext", never replacing anything; the
    // URL it took. Throws ConvertError::failed(failName) when it can't.
    QUrl publish(const QString& failName);

private:
    QUrl m_folder;
    QString m_name;
    ScratchJournal::Scratch m_scratch;
};

// Whether a written file is worth keeping as the smaller copy of `source`:
// not empty and fewer bytes than it.
bool isSmaller(const QUrl& written, const QUrl& source);

// Runs a program found on PATH with an argument list (no shell) and a plain
// environment; the program ends with this one, even killed. `tick` runs
// about every 100 ms meanwhile and may end the child. None when it could not
// start.
std::optional<ChildProcess::Result> runProgram(const QByteArray& name, const QList<QByteArray>& arguments,
                                               const std::function<void(ChildProcess&)>& tick = {});

// "file:" and the path: a name is never read as another protocol or an option.
QByteArray fileArgument(const QUrl& url);

struct Probe {
    bool hasVideo = false;
    bool hasAudio = false;
    double duration = 0; // seconds; NaN when not known
    // A film or sound that plays: a stream of either kind and a duration.
    bool plays() const;
};
// What ffprobe says of a media file; none when it can't be read as one.
std::optional<Probe> probe(const QUrl& url);

} // namespace kestrove::MediaConverter
