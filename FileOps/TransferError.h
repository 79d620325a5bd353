/*
 * Describes why a transfer failed as a code, a text and a system error number. Outside code gets
 * an error from one of the static makers, which fill the fields their code doesn't use with an
 * empty text or 0, so that two errors of the same cause compare equal.
 */
#pragma once

#include "platform/Error.h"

#include <QString>
#include <cstdint>

namespace kestrove {

// The errors a transfer reports; `description()` is the sentence shown.
class TransferError : public Error {
public:
    enum class Code : uint8_t { intoItself = 0, refused = 1, failed = 2, verifyFailed = 3, cancelled = 4 };

    static TransferError intoItself(const QString& name) { return {Code::intoItself, name, 0}; }
    static TransferError refused(const QString& text) { return {Code::refused, text, 0}; }
    static TransferError failed(const QString& name, int errorNumber) {
        return {Code::failed, name, errorNumber};
    }
    static TransferError verifyFailed(const QString& name) { return {Code::verifyFailed, name, 0}; }
    static TransferError cancelled() { return {Code::cancelled, {}, 0}; }

    Code code() const { return m_code; }
    // The item's name (lossless-decoded), or the refusal text for `refused`.
    const QString& text() const { return m_text; }
    int errorNumber() const { return m_errorNumber; }

    QString description() const override;
    bool operator==(const TransferError& o) const {
        return m_code == o.m_code && m_text == o.m_text && m_errorNumber == o.m_errorNumber;
    }

private:
    // Not `explicit`, since the makers above return braced lists, which need an implicit
    // conversion.
    TransferError(Code code, QString text, int errorNumber)
        : m_code(code), m_text(std::move(text)), m_errorNumber(errorNumber) {}
    Code m_code;
    QString m_text;
    int m_errorNumber;
};

} // namespace kestrove
