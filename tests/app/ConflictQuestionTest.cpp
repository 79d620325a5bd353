#include "Operations/ConflictQuestion.h"
#include "AlertAnswers.h"

#include "Design/Modal.h"

#include <QCheckBox>
#include <gtest/gtest.h>

using namespace kestrove;

// The question is the application's alert: its buttons answer in order, and
// "Apply to all" goes with every answer but Stop.
TEST(ConflictQuestion, AnswersFollowTheButtonsAndTheApplyToAllBox) {
    Conflict conflict;
    conflict.source = QUrl::fromLocalFile(QStringLiteral("/a/x"));
    conflict.existing = QUrl::fromLocalFile(QStringLiteral("/b/x"));
    // Two folders: the test expects five buttons for them, "merge" being the last, at index 4.
    conflict.sourceIsFolder = conflict.existingIsFolder = true;
    struct Case {
        int button;
        bool all;
        ConflictChoice choice;
        bool applyToAll;
    } cases[] = {
        {0, false, ConflictChoice::keepBoth, false}, {1, true, ConflictChoice::stop, false},
        {2, true, ConflictChoice::replace, true},    {3, false, ConflictChoice::skip, false},
        {4, true, ConflictChoice::merge, true},
    };
    for (const Case& c : cases) {
        // answerAlerts hands back the handler it replaces, which is put back as soon as the
        // question is answered.
        const auto previous = test::answerAlerts([&](PaneAlert& alert) {
            EXPECT_EQ(alert.buttons().size(), 5);
            alert.suppressionButton()->setChecked(c.all);
            // The table counts buttons from zero, so row 3 answers firstButton + 3.
            return PaneAlert::firstButton + c.button;
        });
        const ConflictAnswer answer = ConflictQuestion::ask(conflict);
        test::answerAlerts(previous);
        EXPECT_EQ(answer.choice, c.choice) << c.button;
        EXPECT_EQ(answer.applyToAll, c.applyToAll) << c.button;
    }
}
