#pragma once

#include <QString>
#include <QStringList>

class QPlainTextEdit;

namespace kestrove {

class PaneAlert;

// What the prompts about a server's identity show: its key or certificate
// fingerprints whole, so that the user can compare them character by
// character with what the server's administrator gave.
namespace RemoteTrust {

// Read-only lines in a fixed-width font, selectable and copyable as they
// are; as tall as its lines need. At least `width` wide and wide enough for
// every word, so that lines wrap only between words; a certificate's
// fingerprint of 32 hex pairs shows 16 pairs a row. Named "TrustFingerprints".
QPlainTextEdit* fingerprintView(const QStringList& lines, int width = 340);

// The text an alert's accessory shows (for tests and answerers).
QString fingerprintText(const PaneAlert& alert);

} // namespace RemoteTrust
} // namespace kestrove
