#pragma once

#include <QString>
#include <functional>

class QWidget;

namespace kestrove {

// Tool pages ("ProblemsWindow", "UndoHistoryWindow" …) are shown inside a
// browser pane by the pane host once that exists; until a presenter is
// installed each page shows as a window of its own. Main thread only.
namespace ToolWindow {

// Shows `page` for the identifier; `title` asks for the page's title to be shown.
// Returns true when it took the page.
using Presenter = std::function<bool(const QString& identifier, QWidget* page, bool title)>;
using Closer = std::function<void(const QString& identifier)>;
void setPresenter(Presenter presenter, Closer closer);

void showInPane(const QString& identifier, QWidget* page, bool title);
void close(const QString& identifier);

} // namespace ToolWindow
} // namespace kestrove
