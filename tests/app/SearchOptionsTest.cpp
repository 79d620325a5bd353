/*
 * Checks how the choices of the search options form become one query text with a scope, first
 * through compose alone and then through the form itself. The second test fills the fields by
 * object name inside an alert that is answered by code, so no one has to click.
 */
#include "AlertAnswers.h"
#include "Browser/PaneSearch/SearchOptions.h"

#include "Design/Modal.h"

#include <QComboBox>
#include <QLineEdit>
#include <gtest/gtest.h>

using namespace kestrove;
using SearchOptionsSheet::Choices;

TEST(SearchOptions, ChoicesBecomeOneQueryText) {
    struct Case {
        Choices choices;
        std::optional<std::pair<QString, SearchScope>> expected;
    };
    // An index of 0 adds no word, and one outside the list, such as 99 or -1, is dropped. A blank
    // name with nothing else chosen gives no query, even with a scope set.
    const QList<Case> cases = {
        {Choices{}, std::nullopt},
        {Choices{"   ", false, 0, 0, 0, 1}, std::nullopt},
        {Choices{"", true}, std::pair{QStringLiteral("containing"), SearchScope::folder}},
        {Choices{" two words\t", true, 4, 4, 2, 1},
         std::pair{QStringLiteral("pdf last week over 10 mb \"two words\" containing"), SearchScope::mac}},
        {Choices{"plan", false, 13, 9, 6, 0},
         std::pair{QStringLiteral("screenshot last 30 days under 1 mb plan"), SearchScope::folder}},
        {Choices{"x", false, 99, -1, 7, 0}, std::pair{QStringLiteral("x"), SearchScope::folder}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(SearchOptionsSheet::compose(c.choices), c.expected) << c.choices.name.toStdString();
}

TEST(SearchOptions, TheFormHandsBackItsQueryOnSearchOnly) {
    // The form is filled alike for both answers, so the button alone decides whether the callback
    // runs; got stays empty for the second one.
    for (int answer : {PaneAlert::firstButton, PaneAlert::firstButton + 1}) {
        const test::AlertAnswer previous = test::answerAlerts([answer](PaneAlert& alert) {
            QWidget* form = alert.accessoryView;
            form->findChild<QLineEdit*>(QStringLiteral("searchOptionsName"))
                ->setText(QStringLiteral("plans"));
            form->findChild<QComboBox*>(QStringLiteral("searchOptionsKind"))->setCurrentIndex(4);
            form->findChild<QComboBox*>(QStringLiteral("searchOptionsWhere"))->setCurrentIndex(1);
            return answer;
        });
        std::optional<std::pair<QString, SearchScope>> got;
        SearchOptionsSheet::ask(nullptr, [&got](const QString& text, SearchScope scope) {
            got = {text, scope};
        });
        test::answerAlerts(previous);
        if (answer == PaneAlert::firstButton)
            EXPECT_EQ(got, (std::pair{QStringLiteral("pdf plans"), SearchScope::mac}));
        else
            EXPECT_FALSE(got);
    }
}
