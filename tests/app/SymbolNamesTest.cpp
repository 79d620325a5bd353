// Every symbol name the program asks for is in the symbol table and draws an
// icon from the installed theme: an unknown name leaves its button, row or
// menu item blank. The names are read from the program's own sources.
#include "Design/Symbols.h"

#include <QDirIterator>
#include <QFile>
#include <QMap>
#include <QMimeDatabase>
#include <QRegularExpression>
#include <QSet>
#include <QTextStream>
#include <gtest/gtest.h>

using namespace kestrove;

namespace {

struct Asked {
    QString name;
    QString where; // file:line
};

// A dotted text that names a file ("notes.txt"), a D-Bus or desktop-file
// name ("org.freedesktop.appearance"), an attribute ("user.xdg.tags") or a
// host, not a symbol.
bool namesSomethingElse(const QString& text) {
    static const QMimeDatabase mime;
    static const QStringList prefixes = {QStringLiteral("org."),  QStringLiteral("com."),
                                         QStringLiteral("user."), QStringLiteral("app."),
                                         QStringLiteral("fuse."), QStringLiteral("kestrove."),
                                         QStringLiteral("io.")};
    for (const QString& prefix : prefixes)
        if (text.startsWith(prefix)) return true;
    if (text.endsWith(QStringLiteral(".com"))) return true;
    return !mime.mimeTypesForFileName(text).isEmpty();
}

// The symbol names the sources ask for: every lower-case text on a line that
// hands a symbol over (Symbols::icon, iconButton, a "symbol" field or
// argument), and every dotted lower-case text elsewhere ("rotate.left" in a
// table of actions) that names nothing else. Comments are left out, and the
// self-check's dotted file names.
QList<Asked> askedSymbols(const QString& sources) {
    static const QRegularExpression literal(QStringLiteral(R"re("([a-z][a-z0-9]*(?:\.[a-z0-9]+)*)")re"));
    static const QRegularExpression handsOver(QStringLiteral(R"(symbol|Symbols::icon|iconButton)"),
                                              QRegularExpression::CaseInsensitiveOption);
    // Lower-case texts on such lines that are no symbol.
    static const QSet<QString> others = {
        QStringLiteral("symbol"),  // the member of a folder style's JSON
        QStringLiteral("symlink"), // a key of the file icons' cache
    };
    QList<Asked> asked;
    QDirIterator files(sources, {QStringLiteral("*.cpp"), QStringLiteral("*.h")}, QDir::Files,
                       QDirIterator::Subdirectories);
    while (files.hasNext()) {
        const QString path = files.next();
        if (path.endsWith(QStringLiteral("/Design/Symbols.cpp"))) continue;
        const bool selfCheck = path.contains(QStringLiteral("/SelfCheck/"));
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly)) {
            ADD_FAILURE() << "can't read " << path.toStdString();
            continue;
        }
        QTextStream in(&file);
        int number = 0;
        while (!in.atEnd()) {
            const QString line = in.readLine();
            ++number;
            if (line.trimmed().startsWith(QStringLiteral("//"))) continue;
            const bool hands = handsOver.match(line).hasMatch();
            for (auto it = literal.globalMatch(line); it.hasNext();) {
                const QString name = it.next().captured(1);
                const bool dotted = name.contains(u'.');
                if (hands ? others.contains(name) : (!dotted || selfCheck || namesSomethingElse(name)))
                    continue;
                asked.append({name, path.mid(sources.size() + 1) + u':' + QString::number(number)});
            }
        }
    }
    return asked;
}

} // namespace

TEST(SymbolNames, EveryNameTheProgramAsksForDraws) {
    Symbols::install();
    const QList<Asked> asked = askedSymbols(QStringLiteral(KESTROVE_APP_SOURCES));
    // The scan finds the names it must: those of the gallery's buttons among them.
    QSet<QString> names;
    for (const Asked& a : asked)
        names.insert(a.name);
    for (const char* known : {"rotate.left", "rotate.right", "doc.richtext", "pencil.tip.crop.circle",
                              "slider.horizontal.3", "folder.fill"})
        EXPECT_TRUE(names.contains(QLatin1String(known))) << known;
    QMap<QString, QStringList> unknown, blank;
    for (const Asked& a : asked) {
        if (Symbols::iconNames(a.name).isEmpty())
            unknown[a.name].append(a.where);
        else if (Symbols::icon(a.name).isNull())
            blank[a.name].append(a.where);
    }
    for (auto it = unknown.cbegin(); it != unknown.cend(); ++it)
        ADD_FAILURE() << "no entry in the symbol table for \"" << it.key().toStdString() << "\", asked for at "
                      << it.value().join(QStringLiteral(", ")).toStdString();
    for (auto it = blank.cbegin(); it != blank.cend(); ++it)
        ADD_FAILURE() << "no icon in the theme for \"" << it.key().toStdString() << "\" ("
                      << Symbols::iconNames(it.key()).join(u' ').toStdString() << "), asked for at "
                      << it.value().join(QStringLiteral(", ")).toStdString();
}
