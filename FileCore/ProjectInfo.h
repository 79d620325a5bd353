#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <optional>

namespace kestrove {

// A code project folder recognised by its marker files, with its kinds, the
// scripts that can be run in it and its read-me.
class ProjectInfo {
public:
    enum class Kind : uint8_t { node, swift, rust, go, python, make, xcode, ruby, git };
    static QString toString(Kind kind);

    struct Script {
        QString name;
        // The shell command that runs the script in the project folder. Names
        // taken from the project's files are single-quoted unless they consist
        // of plain characters only, so the command is safe to hand to a shell.
        QString command;
        QString source;
        // The same command as a program and its arguments, for running it
        // without a shell.
        QStringList arguments;

        const QString& id() const { return command; }
        bool operator==(const Script&) const = default;
    };

    QUrl root;
    QList<Kind> kinds;
    QList<Script> scripts;
    std::optional<QUrl> readme;

    QString name() const;
    bool isGit() const;
    Kind kind() const;

    // Looks for a project at the URL and up to `levels` folders in all, never
    // examining `limit` or "/".
    static std::optional<ProjectInfo> detect(const QUrl& url, const QUrl& limit, int levels);
    // The same, with the names the first folder holds already known (its
    // listing), so that it isn't read again.
    static std::optional<ProjectInfo> detect(const QUrl& url, const QUrl& limit, int levels,
                                             const QList<QByteArray>& namesOfFirst);
    static std::optional<ProjectInfo> read(const QUrl& folder);
    // From the names the folder holds (any that concerns() no answer are
    // ignored); only the marker files' contents are read.
    static std::optional<ProjectInfo> read(const QUrl& folder, const QList<QByteArray>& names);
    // Whether an entry of this name can make or change a folder's project:
    // the marker files, project bundles and read-me names.
    static bool concerns(QByteArrayView name);
    // The scripts of a package.json, in the order of their names in the text.
    // `runner` is the runner's words ("npm run", "yarn" …).
    static QList<Script> npmScripts(const QByteArray& packageJson, const QString& runner);
    // The plain targets of a makefile, at most `limit`, each once.
    static QStringList makeTargets(const QString& makefile, int limit);

    // A word as the shell reads it back unchanged: as it is when it holds
    // only plain characters, else single-quoted.
    static QString shellQuoted(const QString& word);

    bool operator==(const ProjectInfo&) const = default;
};

} // namespace kestrove
