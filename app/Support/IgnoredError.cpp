/*
 * Logs an exception that its caller swallows; it has to be called inside the catch block, while
 * the exception is still current.
 */
#include "Support/IgnoredError.h"

#include "platform/Error.h"

#include <QLoggingCategory>
#include <exception>

namespace kestrove {

namespace {
Q_LOGGING_CATEGORY(ignoredErrors, "kestrove.ignored")
} // namespace

void noteIgnoredError(const char* what, bool expected) {
    QString text = QStringLiteral("unknown error");
    try {
        // Throwing it again lets the catch clauses choose the text by type. With no current
        // exception nothing is thrown, and "unknown error" stays.
        if (const std::exception_ptr current = std::current_exception()) std::rethrow_exception(current);
    } catch (const Error& error) {
        text = error.description();
    } catch (const std::exception& error) {
        text = QString::fromLocal8Bit(error.what());
    } catch (...) {
        // Not one of ours nor a standard one: only the place is known.
        text = QStringLiteral("unknown error");
    }
    if (expected)
        qCDebug(ignoredErrors, "%s: %s", what, qPrintable(text));
    else
        qCWarning(ignoredErrors, "%s: %s", what, qPrintable(text));
}

} // namespace kestrove
