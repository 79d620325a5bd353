#pragma once

// Failure messages show Qt's strings as text, not as lists of code units.
// Every test file sees these (the test targets include this header first),
// so each printer is the same in all of them.
#include <QByteArray>
#include <QString>
#include <QUrl>
#include <ostream>

inline void PrintTo(const QString& text, std::ostream* out) { *out << '"' << text.toStdString() << '"'; }
inline void PrintTo(const QByteArray& bytes, std::ostream* out) {
    *out << '"' << QString::fromUtf8(bytes).toStdString() << '"';
}
inline void PrintTo(const QUrl& url, std::ostream* out) { *out << url.toString().toStdString(); }
