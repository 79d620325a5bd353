#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <optional>

namespace kestrove {

// The document information of a PDF (its title, author, subject and
// keywords), read and rewritten through PdfEditing. A protected PDF keeps its
// protection when rewritten. Works on bytes in memory; safe on any thread.
namespace PdfInfo {

struct Info {
    std::optional<QString> title;
    std::optional<QString> author;
    std::optional<QString> subject;
    // The keywords as stored: one text, commas and all.
    std::optional<QString> keywords;
    bool operator==(const Info&) const = default;
};

// What to change: an absent member stays, an empty one is removed.
struct Changes {
    std::optional<QString> title;
    std::optional<QString> author;
    std::optional<QString> subject;
    std::optional<QStringList> keywords;
};

enum class Problem : uint8_t {
    unreadable, // not a PDF, damaged beyond repair, or without pages
    locked,     // protected, and the password (if any) doesn't open it
    failed,     // written, but the result didn't read back as the same document
    unavailable, // the program can't read PDFs here (PdfEditing::missingReason says why)
};

struct Opened {
    std::optional<Info> info; // set when the document opened
    int pages = 0;
    std::optional<Problem> problem;
};

// Opens the document with the password (empty: none).
Opened read(const QByteArray& document, const QByteArray& password = {});

struct Rewritten {
    std::optional<QByteArray> document; // the new bytes, checked
    std::optional<Problem> problem;
};
// The document with its information changed, opened again with the password
// and checked to have the same number of pages.
Rewritten rewrite(const QByteArray& document, const Changes& changes, const QByteArray& password = {});

// The password the user gave for a PDF while the application runs, when one
// is known. The application installs the lookup once (it outlives every
// use); without one there is none. Asked on workers. Setting gives back the
// lookup it replaces.
class PasswordLookup {
public:
    virtual ~PasswordLookup() = default;
    virtual std::optional<QByteArray> password(const QUrl& url) = 0;
};
PasswordLookup* setPasswordLookup(PasswordLookup* lookup);
std::optional<QByteArray> passwordFor(const QUrl& url);

} // namespace PdfInfo
} // namespace kestrove
