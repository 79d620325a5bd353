#pragma once

#include <QList>
#include <QSet>
#include <QString>
#include <cstdint>
#include <optional>

namespace kestrove {

// Names the kinds of sensitive paper a document's text looks like: passports,
// identity cards, driving licences, bank statements, tax papers, payment card
// numbers and medical records. A kind is named only on specific evidence: a
// telling word together with a matching number pattern or a second word.
// Pure functions: safe on any thread.
namespace SensitiveFinder {

enum class Kind : uint8_t { passport, identity, driving, bank, tax, card, medical };
// "Passport", "Identity card", "Driving licence", "Bank statement",
// "Tax document", "Card number", "Medical record".
QString toString(Kind kind);

// The extensions of the files worth reading.
const QSet<QString>& fileTypes();

// The kinds found in the text (the file name counts as part of it for the
// words), in the order of `Kind`, each once.
QList<Kind> kinds(const QString& text, const QString& fileName);
// Whether the text holds a payment card number that passes the check digit.
bool hasCardNumber(const QString& text);
// The Luhn check of a string of digits; anything but digits fails.
bool luhn(const QString& digits);

} // namespace SensitiveFinder
} // namespace kestrove
