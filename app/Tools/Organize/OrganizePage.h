#pragma once

#include "Tools/Organize/OrganizeView.h"

class QWidget;

namespace kestrove {

class OrganizeCenter;

// The organise page bound to the organise centre: the view redraws from the
// centre's state after every change and hands every choice back to it.
namespace OrganizePage {

// What the page shows of the centre now.
OrganizeView::State stateOf(const OrganizeCenter& center);
// A page on the centre, kept in step with it for its whole life.
OrganizeView* make(OrganizeCenter& center, QWidget* parent = nullptr);
// Gives the organise window this page as its content.
void install();

} // namespace OrganizePage
} // namespace kestrove
