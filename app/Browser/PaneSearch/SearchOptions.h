#pragma once

#include "Design/HeaderSearch.h"

#include <QString>
#include <functional>
#include <optional>
#include <utility>

class QWidget;

namespace kestrove {

// The "Search Options" form: a name fragment, whether to look inside files,
// a kind, a change date, a size and where to look, turned into one query
// text in the search language and a scope.
namespace SearchOptionsSheet {

// The form's choices: the name as typed and each pop-up's selected index.
struct Choices {
    QString name;
    bool contents = false;
    int kind = 0;    // 0 any kind, else the kind at index − 1
    int changed = 0; // 0 any time, 1 today … 9 last 30 days
    int size = 0;    // 0 any size, 1 over 1 MB … 6 under 1 MB
    int where = 0;   // 0 this folder, 1 this computer
};

// The query text and scope of the choices; none when they ask for nothing.
std::optional<std::pair<QString, SearchScope>> compose(const Choices& choices);

// Shows the form application-modal; `then` gets the text and scope after
// "Search" when they ask for something, never on Cancel.
void ask(QWidget* window, const std::function<void(const QString& text, SearchScope scope)>& then);

} // namespace SearchOptionsSheet
} // namespace kestrove
