#pragma once

#include "FileOps/Journal/OperationJournal.h"
#include "FileOps/Journal/UndoStore.h"
#include "FileOps/Trash/TrashCan.h"
#include "Operations/OperationCenter.h"
#include "common/TestSupport.h"

#include <QObject>
#include <gtest/gtest.h>
#include <memory>
#include <optional>

namespace kestrove::test {

// A centre whose questions, Problems list, Trash and undo history are the
// test's own.
struct OperationCenterFixture {
    TempDir dir;
    TrashCan trash = TrashCan::folder(dir.url("trash", true));
    QList<OperationCenter::Question> questions;
    QList<int> answers; // taken in order; -1 when none are left
    QList<Conflict> conflicts;
    ConflictAnswer conflictAnswer{ConflictChoice::skip, false};
    QList<QList<OperationRecord::Failure>> problems;
    std::unique_ptr<OperationCenter> center;

    // The journal is the test's own too: an entry a test keeps (one that
    // can't be put right) is not found by the next test's launch check.
    OperationCenterFixture() {
        OperationJournal::setDirectory(dir.url("Journal", true));
        center = std::make_unique<OperationCenter>(hooks());
    }
    ~OperationCenterFixture() {
        center.reset();
        OperationJournal::setDirectory(std::nullopt);
    }
    OperationCenterFixture(const OperationCenterFixture&) = delete;
    OperationCenterFixture& operator=(const OperationCenterFixture&) = delete;

    OperationCenter::Hooks hooks() {
        OperationCenter::Hooks h;
        h.askConflict = [this](const Conflict& c) {
            conflicts.append(c);
            return conflictAnswer;
        };
        h.ask = [this](const OperationCenter::Question& q) {
            questions.append(q);
            return answers.isEmpty() ? -1 : answers.takeFirst();
        };
        h.addProblems = [this](const QList<OperationRecord::Failure>& f, const QString&, const OperationCenter::RetryMaker&) {
            problems.append(f);
        };
        h.trash = &trash;
        const QUrl file = dir.url("UndoHistory.json");
        h.makeUndoStore = [file] { return std::make_unique<UndoStore>(true, file); };
        h.endToEnd = false;
        return h;
    }

    QUrl url(const QByteArray& relative, bool folder = false) const { return dir.url(relative, folder); }

    // Runs the launch check and waits until it has put right and asked about
    // everything it found.
    void checkJournal() {
        bool checked = false;
        QObject guard;
        QObject::connect(center.get(), &OperationCenter::journalChecked, &guard, [&] { checked = true; });
        center->checkJournal();
        EXPECT_TRUE(waitFor([&] { return checked; }));
    }

    // Runs a transfer and waits for its completion steps.
    std::optional<QList<QUrl>> transfer(TransferEngine::Mode mode, const QList<QUrl>& sources, const QUrl& into,
                                        std::optional<ConflictAnswer> answer = std::nullopt) {
        std::optional<QList<QUrl>> results;
        bool finished = false;
        QObject guard;
        QObject::connect(center.get(), &OperationCenter::transferFinished, &guard, [&] { finished = true; });
        center->transfer(mode, sources, into, answer, [&](const QList<QUrl>& r) { results = r; });
        EXPECT_TRUE(waitFor([&] { return finished; }));
        return results;
    }
};

} // namespace kestrove::test
