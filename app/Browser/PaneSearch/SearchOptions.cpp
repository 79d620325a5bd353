/*
 * Builds the search options form, runs it as a modal alert and turns the answers into one query
 * text plus a scope. The pop-ups report only a selected index, and the composing step turns that
 * index back into a phrase through the two phrase lists and the shared list of kinds. Index 0
 * always means no restriction, so entry n of a pop-up stands for element n − 1 of its list. The
 * callback runs only after the first button was pressed and the choices gave at least one word.
 */
#include "Browser/PaneSearch/SearchOptions.h"

#include "Design/Modal.h"
#include "FileCore/Search/SearchQuery.h"
#include "Support/Preferences.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QWidget>

namespace kestrove::SearchOptionsSheet {

namespace {

// The order must match the "Changed" pop-up built in ask(), less its leading "Any time". An entry
// added or moved in one list alone would search for a different period than the one shown.
const QStringList& changedPhrases() {
    static const QStringList phrases = {"today",      "yesterday", "this week", "last week",   "this month",
                                        "last month", "this year", "last year", "last 30 days"};
    return phrases;
}

// Paired by position with the "Size" pop-up in the same way, less its leading "Any size".
const QStringList& sizePhrases() {
    static const QStringList phrases = {"over 1 mb", "over 10 mb",   "over 100 mb",
                                        "over 1 gb", "under 100 kb", "under 1 mb"};
    return phrases;
}

QComboBox* popUp(const QString& objectName, const QStringList& titles, QWidget* parent) {
    auto* box = new QComboBox(parent);
    box->setObjectName(objectName);
    box->addItems(titles);
    return box;
}

} // namespace

// Words are joined in a fixed order: kind, change date, size, name, contents. With changed 3, size
// 2, the name tax 2020 and contents ticked, the text is: this week over 10 mb "tax 2020"
// containing.
std::optional<std::pair<QString, SearchScope>> compose(const Choices& choices) {
    QStringList words;
    // An index outside the list, such as the −1 of a combo box with no selection, adds no word,
    // just like 0.
    if (choices.kind >= 1 && choices.kind <= int(SearchQuery::allKinds.size()))
        words.append(SearchQuery::rawValue(SearchQuery::allKinds[size_t(choices.kind - 1)]));
    if (choices.changed >= 1 && choices.changed <= changedPhrases().size())
        words.append(changedPhrases()[choices.changed - 1]);
    if (choices.size >= 1 && choices.size <= sizePhrases().size())
        words.append(sizePhrases()[choices.size - 1]);
    // Only spaces and tabs are trimmed.
    qsizetype first = 0, last = choices.name.size();
    // For two spaces, "report" and one space, first stops at 2 and last at 8, leaving the six
    // letters. For a name of blanks only, first reaches the end and the second loop doesn't run,
    // so the name comes out empty.
    while (first < last && (choices.name[first] == u' ' || choices.name[first] == u'\t'))
        ++first;
    while (last > first && (choices.name[last - 1] == u' ' || choices.name[last - 1] == u'\t'))
        --last;
    const QString name = choices.name.mid(first, last - first);
    // Quotes keep a name with spaces together, since the words of the query are themselves joined
    // by spaces.
    if (!name.isEmpty()) words.append(name.contains(u' ') ? u'"' + name + u'"' : name);
    if (choices.contents) words.append(QStringLiteral("containing"));
    if (words.isEmpty()) return std::nullopt;
    return std::pair{words.join(u' '), choices.where == 1 ? SearchScope::mac : SearchScope::folder};
}

void ask(QWidget*, const std::function<void(const QString&, SearchScope)>& then) {
    PaneAlert alert;
    alert.messageText = L("Search Options");
    alert.informativeText = L("Choose what to look for. Leave anything on \u201CAny\u201D.");

    auto* form = new QWidget;
    form->setObjectName(QStringLiteral("SearchOptionsForm"));
    form->setFixedSize(320, 200);
    auto* grid = new QGridLayout(form);
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setVerticalSpacing(8);
    auto* name = new QLineEdit(form);
    name->setObjectName(QStringLiteral("searchOptionsName"));
    name->setPlaceholderText(L("Name contains"));
    name->setFixedWidth(220);
    auto* contents = new QCheckBox(L("Also look inside files"), form);
    contents->setObjectName(QStringLiteral("searchOptionsContents"));
    QStringList kinds{QStringLiteral("Any kind")};
    // Follows the order of allKinds, which compose() relies on to turn the index back into a kind.
    for (SearchQuery::Kind kind : SearchQuery::allKinds) {
        const QString raw = SearchQuery::rawValue(kind);
        kinds.append(raw.left(1).toUpper() + raw.mid(1));
    }
    QComboBox* kind = popUp(QStringLiteral("searchOptionsKind"), kinds, form);
    QComboBox* changed = popUp(QStringLiteral("searchOptionsChanged"),
                               {"Any time", "Today", "Yesterday", "This week", "Last week", "This month",
                                "Last month", "This year", "Last year", "Last 30 days"},
                               form);
    QComboBox* size = popUp(
        QStringLiteral("searchOptionsSize"),
        {"Any size", "Over 1 MB", "Over 10 MB", "Over 100 MB", "Over 1 GB", "Under 100 KB", "Under 1 MB"},
        form);
    QComboBox* where = popUp(QStringLiteral("searchOptionsWhere"), {"This folder", "This Computer"}, form);
    const auto label = [form](const char* text) {
        auto* l = new QLabel(L(text), form);
        l->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        return l;
    };
    grid->addWidget(label("Name:"), 0, 0);
    grid->addWidget(name, 0, 1);
    grid->addWidget(contents, 1, 1);
    grid->addWidget(label("Kind:"), 2, 0);
    grid->addWidget(kind, 2, 1);
    grid->addWidget(label("Changed:"), 3, 0);
    grid->addWidget(changed, 3, 1);
    grid->addWidget(label("Size:"), 4, 0);
    grid->addWidget(size, 4, 1);
    grid->addWidget(label("Where:"), 5, 0);
    grid->addWidget(where, 5, 1);
    alert.accessoryView = form;
    alert.addButton(L("Search"));
    alert.addButton(L("Cancel"));
    alert.layout();
    name->setFocus();
    // The modal loop runs events, so the form may be destroyed before it returns. The fields are
    // its children and are read only while it still exists.
    const QPointer<QWidget> alive(form);
    if (alert.runModal() != PaneAlert::firstButton || !alive) return;
    const auto result = compose({name->text(), contents->isChecked(), kind->currentIndex(),
                                 changed->currentIndex(), size->currentIndex(), where->currentIndex()});
    if (result && then) then(result->first, result->second);
}

} // namespace kestrove::SearchOptionsSheet
