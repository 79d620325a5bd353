#pragma once

#include "platform/Date.h"

#include <QString>
#include <QUrl>
#include <optional>

namespace kestrove {

// Short questions to an on-device language model, and the plain text of
// documents for them. This system has no such model, so `ask` never answers
// and every job gives its answer without the model: search words from the
// request itself, a name from the document's first fitting line, the opening
// lines of a document in place of a summary. Callers always get a result of
// the same shape. Nothing leaves the computer; nothing here throws or shows
// anything. Every job blocks (it reads files): callers run it on a worker and
// bring the result to the main thread themselves.
namespace OnDeviceModel {

// The fixed instructions a model gets for each job.
extern const QString searchWordsInstructions;
extern const QString namingInstructions;
extern const QString summaryInstructions;
// The answer of `summarise` for a document with too little text.
extern const QString tooLittleText;

// Limits, in user-perceived characters, of the text handed over per job.
inline constexpr qsizetype nameTextLimit = 3000;
inline constexpr qsizetype summaryTextLimit = 12000;

// Empty when the model can be used, else why not in a plain sentence.
QString unavailableReason();

// The model's answer to a prompt under fixed instructions; none whenever
// there is no answer (here: always).
std::optional<QString> ask(const QString& instructions, const QString& prompt);

// The request turned into the short search syntax; may be empty.
QString searchWords(const QString& request);
// A file name without extension for a document: the year and month of
// `date`, a space and a short title; none when the document gives none.
std::optional<QString> suggestName(const QUrl& url, Date date);
// The text to show as the document's summary.
QString summarise(const QUrl& url);
// The document's plain text cut to `limit` characters; none when unreadable.
std::optional<QString> documentText(const QUrl& url, qsizetype limit);

// The rules of the jobs apart from the model and the files, for testing and
// for any model that stands in later.
// Search words from a model answer, else from the request's own words.
QString searchWordsFrom(const std::optional<QString>& answer, const QString& request);
// A name from a model answer, else from the document's first fitting line.
std::optional<QString> nameFrom(const std::optional<QString>& answer, const QString& text,
                                const QString& month);
// A summary from a model answer, else the opening lines and `reason`.
QString summaryFrom(const std::optional<QString>& answer, const std::optional<QString>& text,
                    const QString& reason);
// The "yyyy-MM" of a date in the local time zone.
QString monthText(Date date);

} // namespace OnDeviceModel

} // namespace kestrove
