#pragma once

#include "platform/Error.h"

#include <QString>
#include <QUrl>
#include <cstdint>

namespace kestrove {

// The error of the single file actions and of the administrator operations.
// Each case carries one text; the description is what the user is shown.
class OperationError : public Error {
public:
    enum class Code : uint8_t {
        badName = 0,   // the new name is not allowed: the naming rule's problem text
        nameTaken = 1, // the name is already used: the name itself
        refused = 2,   // a protected item: the deletion guard's refusal
        system = 3,    // a system call failed: the system's message
    };

    OperationError(Code code, QString text, int errorNumber = 0)
        : m_code(code), m_text(std::move(text)), m_errorNumber(errorNumber) {}

    static OperationError badName(const QString& problem) { return {Code::badName, problem}; }
    static OperationError nameTaken(const QString& name) { return {Code::nameTaken, name, 17}; }
    static OperationError refused(const QString& refusal) { return {Code::refused, refusal}; }
    static OperationError system(const QString& message, int errorNumber = 0) {
        return {Code::system, message, errorNumber};
    }
    // `system` carrying the C library's message for an error number, met at
    // `where` (the folder that refused, the item that was missing).
    static OperationError fromErrno(int errorNumber, const QUrl& where = {});
    // The C library's message for an error number ("No such file or directory").
    static QString messageFor(int errorNumber);

    Code code() const { return m_code; }
    const QString& text() const { return m_text; }
    // The error number behind a `system` error (or EEXIST for `nameTaken`);
    // 0 when the failure was not a system call's.
    int errorNumber() const { return m_errorNumber; }
    // Where a `system` error was met; empty when not known.
    const QUrl& where() const { return m_where; }

    // The text itself, except for `nameTaken`:
    // "The name “<name>” is already taken. Please choose a different name."
    QString description() const override;

    // Equal when the cases and the texts are.
    bool operator==(const OperationError& o) const { return m_code == o.m_code && m_text == o.m_text; }

private:
    Code m_code;
    QString m_text;
    int m_errorNumber;
    QUrl m_where;
};

} // namespace kestrove
