#pragma once

#include "FileOps/Rules/FolderRule.h"

#include <QByteArray>
#include <QJsonValue>
#include <QList>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QUuid>
#include <optional>

namespace kestrove {

// A few typed lines saying which files of one folder go into which folders
// ("pdfs → Invoices", "screenshots older than 30 days -> Archive"). A plain
// value; equal when all five fields are.
struct MoveCommand {
    QUuid id;
    QString name;   // the name it is saved under; empty when unsaved
    QString folder; // the folder the lines act on; may begin with "~"
    QString text;   // the lines as typed
    bool deep = false;

    MoveCommand() = default;
    // A new command with a fresh id.
    MoveCommand(QString name, QString folder, QString text, bool deep);

    // The rule lines: the text cut at every line break, each piece trimmed,
    // empty pieces and "#" comments left out. Line numbers count these from 0.
    QStringList lines() const;

    // {"id","name","folder","text","deep"} in this order, compact; every key
    // required when reading, others ignored.
    QByteArray toJson() const;
    static std::optional<MoveCommand> fromJson(const QJsonValue& value, QString* error = nullptr);
    // A JSON array of commands (the saved-moves setting); reading fails as a
    // whole when any record does.
    static QByteArray encodeList(const QList<MoveCommand>& commands);
    static std::optional<QList<MoveCommand>> decodeList(const QByteArray& data);

    bool operator==(const MoveCommand&) const = default;
};

// One rule line that was read.
struct MoveLine {
    Rule rule;         // one `words` condition, one `moveTo` action
    QString which;     // the words that say which files
    QUrl destination;  // the resolved destination folder
    bool deep = false; // the line asked for subfolders

    bool operator==(const MoveLine&) const = default;
};

// The words a move line may begin with ("move", "put", "copy", "trash" …): a
// line beginning with one of them is read as it stands, any other gets "move"
// in front.
bool isVerbWord(const QString& lowerCaseWord);

} // namespace kestrove
