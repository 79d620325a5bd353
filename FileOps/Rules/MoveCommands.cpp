/*
 * Turns typed move lines into rules and stores the commands that hold them as JSON. lines() cuts a
 * command's text into single lines, and Rule::move reads one such line by rewriting it as a
 * sentence for PlainCommand and accepting only a move with a destination. Saving and loading go
 * through toJson and fromJson, for one command or a whole list. Reading reports failure by an
 * empty optional, never by a half-filled value.
 */
#include "FileOps/Rules/MoveCommands.h"

#include "FileOps/JsonWriter.h"
#include "FileOps/Rules/MovePlan.h"
#include "platform/FileName.h"
#include "platform/FileUrl.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <array>

#include "FileOps/Rules/PlainCommands.h"

namespace kestrove {

MoveCommand::MoveCommand(QString name, QString folder, QString text, bool deep)
    : id(QUuid::createUuid()), name(std::move(name)), folder(std::move(folder)), text(std::move(text)),
      deep(deep) {}

QStringList MoveCommand::lines() const {
    QStringList result;
    QString piece;
    auto finish = [&] {
        const QString trimmed = piece.trimmed();
        // The "#" test runs on the trimmed piece, so an indented comment is dropped as well.
        if (!trimmed.isEmpty() && !trimmed.startsWith(u'#')) result.append(trimmed);
        piece.clear();
    };
    for (const QChar c : text) {
        // A carriage return followed by a line feed calls finish twice; the second piece is empty
        // and dropped, so "a\r\nb" gives two lines, not three.
        switch (c.unicode()) {
        case 0x0A:
        case 0x0B:
        case 0x0C:
        case 0x0D:
        case 0x85:
        case 0x2028:
        case 0x2029:
            finish();
            break;
        default:
            piece += c;
        }
    }
    // The last line often has no break after it and would be lost without this call.
    finish();
    return result;
}

QByteArray MoveCommand::toJson() const {
    // Written by hand to keep the keys in this order; a QJsonObject would sort them by name.
    QByteArray out = "{";
    JsonWriter::appendKey(out, "id");
    JsonWriter::appendString(out, JsonWriter::uuidText(id));
    out += ',';
    JsonWriter::appendKey(out, "name");
    JsonWriter::appendString(out, name);
    out += ',';
    JsonWriter::appendKey(out, "folder");
    JsonWriter::appendString(out, folder);
    out += ',';
    JsonWriter::appendKey(out, "text");
    JsonWriter::appendString(out, text);
    out += ',';
    JsonWriter::appendKey(out, "deep");
    JsonWriter::appendBool(out, deep);
    out += '}';
    return out;
}

std::optional<MoveCommand> MoveCommand::fromJson(const QJsonValue& value, QString* error) {
    auto fail = [&](const QString& text) -> std::optional<MoveCommand> {
        // The message is optional: decodeList passes no pointer and learns only that reading
        // failed.
        if (error) *error = text;
        return std::nullopt;
    };
    if (!value.isObject()) return fail(QStringLiteral("Expected an object."));
    const QJsonObject object = value.toObject();
    const QJsonValue id = object.value(u"id");
    const QJsonValue name = object.value(u"name");
    const QJsonValue folder = object.value(u"folder");
    const QJsonValue text = object.value(u"text");
    const QJsonValue deep = object.value(u"deep");
    if (!id.isString() || !name.isString() || !folder.isString() || !text.isString() || !deep.isBool())
        return fail(QStringLiteral("A member is missing or of the wrong type."));
    const std::optional<QUuid> uuid = JsonWriter::uuidFromText(id.toString());
    if (!uuid) return fail(QStringLiteral("“%1” is not an identifier.").arg(id.toString()));
    // Starts from the default constructor because the other one would make a fresh id, and the
    // stored one has to survive loading.
    MoveCommand command;
    command.id = *uuid;
    command.name = name.toString();
    command.folder = folder.toString();
    command.text = text.toString();
    command.deep = deep.toBool();
    return command;
}

QByteArray MoveCommand::encodeList(const QList<MoveCommand>& commands) {
    QByteArray out = "[";
    for (qsizetype i = 0; i < commands.size(); ++i) {
        if (i) out += ',';
        out += commands[i].toJson();
    }
    out += ']';
    return out;
}

std::optional<QList<MoveCommand>> MoveCommand::decodeList(const QByteArray& data) {
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(data, &error);
    // An empty array passes and gives an empty list, which callers can tell from unreadable data.
    if (error.error != QJsonParseError::NoError || !document.isArray()) return std::nullopt;
    QList<MoveCommand> commands;
    for (const QJsonValue& value : document.array()) {
        std::optional<MoveCommand> command = fromJson(value);
        if (!command) return std::nullopt;
        commands.append(std::move(*command));
    }
    return commands;
}

bool isVerbWord(const QString& lowerCaseWord) {
    // The comparison is case-sensitive, so the caller has to lower the word first, as Rule::move
    // does.
    return PlainCommand::verbs().contains(lowerCaseWord);
}

std::optional<MoveLine> Rule::move(const QString& line, const QUrl& base, Date now) {
    static const std::array<QString, 5> arrows{QStringLiteral("→"), QStringLiteral("->"),
                                               QStringLiteral("=>"), QStringLiteral("⇒"),
                                               QStringLiteral("⟶")};
    QString text = line;
    // The spaces around "into" let an arrow typed without any still split the words:
    // "pdfs→Invoices" becomes "pdfs into Invoices", and then "move pdfs into Invoices".
    for (const QString& arrow : arrows)
        text.replace(arrow, QStringLiteral(" into "));
    text = text.trimmed();
    const QStringList words = text.split(u' ', Qt::SkipEmptyParts);
    const QString first = words.isEmpty() ? QString() : words.first().toLower();
    const QString sentence = isVerbWord(first) ? text : QStringLiteral("move ") + text;
    const std::optional<PlainCommand> command = PlainCommand::parse(sentence, now);
    // A line that begins with another verb is parsed as typed and then refused here, so it never
    // turns into a move by accident.
    if (!command || command->verb != PlainCommand::Verb::move || !command->destination ||
        command->destination->isEmpty())
        return std::nullopt;
    const QUrl destination = MovePlan::resolve(*command->destination, base);
    MoveLine result;
    // The rule keeps the line as typed, arrows included; only the parser sees the rewritten
    // sentence.
    result.rule = Rule(line, FileName::decode(FileUrl::path(base)), true, {Condition::words(command->which)},
                       {Action::moveTo(FileName::decode(FileUrl::path(destination)))});
    result.which = command->which;
    result.destination = destination;
    result.deep = command->deep;
    return result;
}

} // namespace kestrove
