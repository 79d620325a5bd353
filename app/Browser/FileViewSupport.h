#pragma once

#include "FileCore/FileItem.h"

#include <functional>

class QWidget;

namespace kestrove {

class FileView;

// What the file views share beyond their contract.
namespace FileViewSupport {

// Renames `item` through the rename question: "Rename “name”" with a text
// field holding the name and the buttons "Rename" and "Cancel". On "Rename",
// while the view's pane still exists, hands the field's text unchanged to the
// pane's rename; every other answer changes nothing. `focusField` opens the
// question with the field focused and its text selected. `parent` is the
// view's widget (the question is modal to its window).
void renameWithDialog(FileView& view, QWidget* parent, const FileItem& item, bool focusField);

// Whether an item is pinned to the top of its folder (for the pin badge);
// false until pins are installed.
inline std::function<bool(const FileItem&)> isPinned;

} // namespace FileViewSupport
} // namespace kestrove
