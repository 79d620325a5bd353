/*
 * Reads and rewrites a PDF's title, author, subject and keywords in memory. Both go through one
 * opening step that turns each way of failing into a `Problem`, and a rewrite reads its own output
 * back before handing it out. The password lookup stands apart: neither reading nor rewriting
 * consults it, so callers pass the password themselves.
 */
#include "Support/PdfInfo.h"

#include "Support/PdfEditing.h"

#include <atomic>
#include <memory>

namespace kestrove::PdfInfo {

namespace {

// Atomic because it is set on one thread and read on workers. Not owned: replacing it deletes
// nothing.
std::atomic<PasswordLookup*> installedLookup{nullptr};

// Opens the document, which must have pages.
std::unique_ptr<PdfEditing::Document> open(const QByteArray& document, const QByteArray& password,
                                           std::optional<Problem>* problem) {
    PdfEditing::Editor* editor = PdfEditing::editor();
    if (!editor) {
        *problem = Problem::unavailable;
        return nullptr;
    }
    PdfEditing::Status status = PdfEditing::Status::unreadable;
    std::unique_ptr<PdfEditing::Document> pdf = editor->openMemory(document, password, &status);
    // Tested before the null check: a locked document comes back as null too and would otherwise
    // be reported as unreadable.
    if (status == PdfEditing::Status::locked) {
        *problem = Problem::locked;
        return nullptr;
    }
    if (!pdf || pdf->pageCount() == 0) {
        *problem = Problem::unreadable;
        return nullptr;
    }
    return pdf;
}

std::optional<QString> text(PdfEditing::Document& pdf, const char* key) {
    const std::optional<QString> value = pdf.informationText(key);
    if (!value) return std::nullopt;
    // Blank text counts as absent: " Report " gives "Report", while " " gives none.
    const QString result = value->trimmed();
    return result.isEmpty() ? std::nullopt : std::optional(result);
}

void change(QList<PdfEditing::InfoChange>& changes, const char* key, const std::optional<QString>& value) {
    // An absent value adds no edit, so the entry stays; an empty one is passed on and removes it.
    if (value) changes.append({QByteArray(key), *value});
}

} // namespace

Opened read(const QByteArray& document, const QByteArray& password) {
    Opened result;
    std::unique_ptr<PdfEditing::Document> pdf = open(document, password, &result.problem);
    if (!pdf) return result;
    result.pages = pdf->pageCount();
    Info found;
    found.title = text(*pdf, "/Title");
    found.author = text(*pdf, "/Author");
    found.subject = text(*pdf, "/Subject");
    found.keywords = text(*pdf, "/Keywords");
    result.info = found;
    return result;
}

Rewritten rewrite(const QByteArray& document, const Changes& changes, const QByteArray& password) {
    std::optional<Problem> problem;
    std::unique_ptr<PdfEditing::Document> pdf = open(document, password, &problem);
    if (!pdf) return {std::nullopt, problem};
    const int pages = pdf->pageCount();
    QList<PdfEditing::InfoChange> edits;
    change(edits, "/Title", changes.title);
    change(edits, "/Author", changes.author);
    change(edits, "/Subject", changes.subject);
    // The list is stored as one text: "tax" and "home" become "tax, home". An empty list joins to
    // empty text, which removes the entry.
    if (changes.keywords) change(edits, "/Keywords", changes.keywords->join(QStringLiteral(", ")));
    if (!pdf->changeInformation(edits)) return {std::nullopt, Problem::failed};
    // The document's own encryption is kept as it was.
    const std::optional<QByteArray> written = pdf->writeMemory();
    if (!written || written->isEmpty()) return {std::nullopt, Problem::failed};
    // The new file must open with the same password and hold the same pages.
    const Opened check = read(*written, password);
    if (check.problem || check.pages != pages) return {std::nullopt, Problem::failed};
    return {*written, std::nullopt};
}

PasswordLookup* setPasswordLookup(PasswordLookup* lookup) {
    return installedLookup.exchange(lookup);
}

std::optional<QByteArray> passwordFor(const QUrl& url) {
    PasswordLookup* lookup = installedLookup.load();
    return lookup ? lookup->password(url) : std::nullopt;
}

} // namespace kestrove::PdfInfo
