#pragma once

#include "Design/CompletingField.h"

#include <QStringList>
#include <QUrl>
#include <functional>
#include <optional>

class QWidget;

namespace kestrove {

namespace GoToFolder {

inline const QString lastKey = QStringLiteral("LastGoToFolder");
// Asks for a path (application-modal), starting from `text` (selected) or
// else the path typed last; calls `then` with the resolved URL and the text
// as typed (trimmed).
void ask(QWidget* parent, const std::optional<QUrl>& base, const std::optional<QString>& text,
         const std::function<void(const QUrl&, const QString&)>& then);

} // namespace GoToFolder
} // namespace kestrove
