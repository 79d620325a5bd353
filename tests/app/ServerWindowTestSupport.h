/*
 * Gives tests a server window that works against an S3 server which SetUp starts and TearDown
 * stops. A test fills the bucket with put, opens the window, acts on it, and then compares the
 * listed names, the bucket's keys, the status text and the recorded alerts. Alerts are answered by
 * a handler that reads the preset answer and typed, so both must be set before the action that
 * raises the alert.
 */
#pragma once

#include "Design/Modal.h"
#include "AlertAnswers.h"
#include "DeskTestSupport.h"
#include "FileCore/Remote/LoopbackS3Server.h"
#include "FileCore/Remote/S3Client.h"
#include "Remote/ServerWindow.h"
#include "common/TestSupport.h"

#include <QCoreApplication>
#include <QItemSelectionModel>
#include <QLabel>
#include <QLineEdit>
#include <gtest/gtest.h>

namespace kestrove::test {

// A loopback S3 bucket, a server record for it and a server window on it.
// Alerts, beeps and the application alerts are recorded instead of shown.
class ServerWindowTest : public ::testing::Test {
protected:
    // If the server doesn't start, ASSERT_TRUE leaves SetUp early and gtest skips the test body,
    // but TearDown still runs.
    void SetUp() override {
        ASSERT_TRUE(s3.start());
        record.id = QUuid::createUuid();
        record.name = QStringLiteral("Photos");
        record.kind = RemoteServer::Kind::s3;
        test::answerAlerts([this](PaneAlert& alert) {
            alerts.append(alert.messageText + QStringLiteral(" | ") + alert.informativeText);
            if (auto* field = qobject_cast<QLineEdit*>(alert.accessoryView.data())) {
                fieldText = field->text();
                fieldSelection = field->selectedText();
                // The proposed text and its selection are saved first, so fieldText holds what the
                // dialog offered and not what the test typed.
                if (typed) field->setText(*typed);
            }
            return answer;
        });
    }
    // The alert handler refers to this fixture, so it stays in place while the windows close and
    // pending events run, and is taken out before the fixture goes away.
    void TearDown() override {
        const auto windows = RemoteBrowserWindowController::open(); // closing changes the registry
        for (const auto& window : windows)
            if (window) window->QMainWindow::close();
        // The QPointer is null if closing already deleted the controller, and deleting null does
        // nothing.
        delete controller.data();
        QCoreApplication::processEvents();
        test::answerAlerts({});
        s3.stop();
    }

    std::shared_ptr<S3Client> client() const {
        return std::make_shared<S3Client>(
            S3Client::Config(s3.endpoint(), s3.options().region, QStringLiteral("bucket"), true,
                             s3.options().accessKey, s3.options().secretKey, QString()));
    }
    void put(const QString& key, const QByteArray& data = "x") {
        s3.putObject(QStringLiteral("bucket"), key, data);
    }
    // Sorted, so a comparison doesn't depend on the order in which the server lists its keys.
    QStringList keys() const {
        QStringList k = s3.keys(QStringLiteral("bucket"));
        k.sort();
        return k;
    }

    // A window opening that makes its client with `makeClient` and records
    // the application alerts and the files shown.
    RemoteBrowserWindowController::Opening opening(
        std::function<std::shared_ptr<RemoteFileSystem>(const RemoteServer&)> makeClient) {
        RemoteBrowserWindowController::Opening result;
        result.makeClient = std::move(makeClient);
        result.alert = [this](const QString& title, const QString& text) {
            appAlerts.append(title + QStringLiteral(" | ") + text);
        };
        result.reveal = [this](const QUrl& url) { revealed.append(url); };
        return result;
    }

    // A window on the bucket, its first listing done.
    RemoteBrowserWindowController* open(std::shared_ptr<RemoteFileSystem> fs = {}) {
        if (!fs) fs = client();
        controller = RemoteBrowserWindowController::show(record, opening([fs](const RemoteServer&) { return fs; }));
        EXPECT_NE(controller, nullptr);
        EXPECT_TRUE(idle());
        return controller;
    }
    // A window deleted while waiting doesn't count as idle, because the QPointer is then null.
    bool idle() {
        return waitFor([this] { return controller && controller->running() == 0; });
    }
    QStringList names() const {
        QStringList result;
        for (const RemoteItem& item : controller->items())
            result.append(item.name());
        return result;
    }
    // Selects whole rows and replaces the earlier selection. Names not in the listing are ignored,
    // so an empty list clears the selection.
    void select(const QStringList& wanted) {
        QItemSelection selection;
        auto* model = controller->table()->model();
        for (int row = 0; row < controller->items().size(); ++row)
            if (wanted.contains(controller->items()[row].name()))
                selection.select(model->index(row, 0), model->index(row, model->columnCount() - 1));
        controller->table()->selectionModel()->select(selection, QItemSelectionModel::ClearAndSelect);
    }
    QString status() const { return controller->statusLabel()->property("fullText").toString(); }

    LoopbackS3Server s3;
    RemoteServer record;
    QPointer<RemoteBrowserWindowController> controller;
    QStringList alerts;
    QStringList appAlerts;
    QList<QUrl> revealed; // the files the window showed
    AnsweringDesk desk;
    // Refers into desk, so it must stay declared after it: members are initialised in order of
    // declaration.
    int& beeps = desk.beeps;
    int answer = PaneAlert::firstButton;
    // Without a value the field keeps the dialog's own text; an empty string clears it.
    std::optional<QString> typed; // what the name dialog's field gets
    QString fieldText;
    QString fieldSelection;
};

} // namespace kestrove::test
