#pragma once

#include <QLatin1StringView>
#include <QMimeType>
#include <QSet>
#include <QString>
#include <QStringList>
#include <optional>

namespace kestrove {

// The groups of content types that the colour categories of the views and the
// kinds of a search both sort files into. MIME types stand in for uniform
// types: a type belongs to a group through itself or one of its ancestors,
// except where a list says it is compared with the type itself only.
namespace ContentTypes {

// The type's canonical name followed by every type it inherits from (aliases
// mislead: PDF is also known as "image/pdf").
QStringList lineage(const QMimeType& type);
bool anyIn(const QStringList& names, const QSet<QString>& set);
bool anyStartsWith(const QStringList& names, QLatin1StringView prefix);

// Archives and disk images. Compare with the type itself only: office
// documents, e-books and Java archives descend from zip but are no archives
// to the user.
const QSet<QString>& archiveTypes();
// Source code and scripts.
const QSet<QString>& sourceCodeTypes();
// Structured data formats (JSON, XML, YAML). Some descend from script types,
// so a search for code leaves them out; the colour categories count them as code.
const QSet<QString>& dataFormatTypes();
// Source files whose extension the type database names otherwise or not at all.
bool isSourceExtension(const QString& extension);

// How much of the end of a file name the type database reads when it names
// the name's types (QMimeDatabase::mimeTypesForFileName): two names longer
// than k characters get the same types when their last k characters are the
// same, for any k at least as large as the answers for both (a name that is
// all ending, ".mkv", is not named by it). None when more of the name
// matters: it could match a pattern other than a plain ending ("Makefile",
// "README*", "*.[1-9]"), it is not plain text where the database could read
// it, or the database's pattern files are not where it reads them from.
std::optional<qsizetype> typeDecidingEnd(const QString& name);

} // namespace ContentTypes
} // namespace kestrove
