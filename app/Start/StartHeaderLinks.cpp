#include "Start/StartHeaderLinks.h"

#include "Design/Symbols.h"
#include "Support/Commands.h"
#include "Support/Preferences.h"

#include <QHBoxLayout>
#include <QToolButton>

namespace kestrove {

StartHeaderLinks::StartHeaderLinks(QWidget* parent) : QWidget(parent) {
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(8);
    auto* tour = new QToolButton;
    tour->setText(L("Show me around"));
    tour->setIcon(Symbols::icon(QStringLiteral("sparkles")));
    tour->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    tour->setAutoRaise(true);
    tour->setToolTip(L("A short tour of Kestrove, on a demo folder"));
    tour->setEnabled(Commands::shared().target(QStringLiteral("showMeAround:"), nullptr) != nullptr);
    connect(tour, &QToolButton::clicked, this,
            [] { Commands::shared().perform(QStringLiteral("showMeAround:")); });
    auto* settings = new QToolButton;
    settings->setIcon(Symbols::icon(QStringLiteral("gearshape")));
    settings->setFixedSize(34, 34);
    settings->setAutoRaise(true);
    settings->setToolTip(L("Settings (Ctrl+,)"));
    settings->setAccessibleName(L("Settings"));
    connect(settings, &QToolButton::clicked, this,
            [] { Commands::shared().perform(QStringLiteral("showSettings:")); });
    layout->addWidget(tour);
    layout->addWidget(settings);
}

} // namespace kestrove
