/*
 * Registers one process-wide handler that turns a failed settings write, reported on the writer
 * thread, into an alert queued to the main thread.
 */
#include "Operations/SettingsFailures.h"

#include "FileOps/OperationError.h"
#include "Operations/OperationCenter.h"
#include "platform/FileName.h"
#include "platform/UserDefaults.h"

#include <QCoreApplication>

namespace kestrove::SettingsFailures {

namespace {

struct Warning final : UserDefaults::WriteFailures {
    // On the settings' writer thread: the warning goes to the main thread.
    void failed(const QString&, const QByteArray& file, int error) override {
        // Built before the hop, so the queued lambda carries its own copy and needs neither `file`
        // nor `error` once this call has returned.
        const QString text = QStringLiteral("“%1” couldn't be written. %2 Your changes stay in effect while "
                                            "Kestrove runs, and are saved as soon as the file can be written.")
                                 .arg(FileName::displayText(FileName::decode(file)), OperationError::messageFor(error));
        QMetaObject::invokeMethod(
            qApp, [text] { OperationCenter::shared().alert(QStringLiteral("Kestrove couldn't save its settings."), text); },
            Qt::QueuedConnection);
    }
};

} // namespace

void install() {
    // Static because only its address is handed over: it has to outlive install() for later
    // failures to reach it.
    static Warning warning;
    UserDefaults::setWriteFailures(&warning);
}

} // namespace kestrove::SettingsFailures
