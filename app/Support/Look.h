#pragma once

#include <QColor>
#include <QIcon>
#include <QString>
#include <QStringView>
#include <optional>

namespace kestrove {

// The current appearance as the services that draw see it (folder styles,
// Git badges): light or dark, the named colours and the symbols. The kit owns
// the look; its theme is the one implementation and is made on first use.
// Main thread only.
class Look {
public:
    virtual ~Look() = default;
    static Look& shared();
    // Called once by the theme's own code: how `shared` makes it.
    static void setMaker(Look& (*maker)());

    virtual bool isDark() const = 0;
    // "accent" or a file category's name ("folder", "image", …); none for anything else.
    virtual std::optional<QColor> color(QStringView name) const = 0;
    // A symbol name ("folder.fill", "sparkles") drawn with the icon theme; null when unknown.
    virtual QIcon symbol(const QString& name) const = 0;
};

} // namespace kestrove
