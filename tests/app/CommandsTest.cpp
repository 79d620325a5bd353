/*
 * Exercises folder-path entry, command routing, per-folder styles, the folder glyph's geometry and
 * the picker that edits the styles. Completion is tried first on a fixed list of entries and then
 * on a real temporary folder. The routing test points the shared router at a small tree of fake
 * responders. Tests that change styles work on one process-wide store and its user-defaults key,
 * so they clear both before they start and again when they end. The picker is driven by method
 * calls and by button clicks, with the results read back from the store.
 */
#include "App/CommandRouter.h"
#include "App/GoToFolder.h"
#include "Design/FolderStylePicker.h"
#include "Design/Symbols.h"
#include "Support/FolderStyles.h"
#include "common/TestSupport.h"
#include "platform/FileUrl.h"
#include "platform/UserDefaults.h"

#include <QAction>
#include <QApplication>
#include <QPushButton>
#include <QPointer>
#include <QTest>
#include <QToolButton>
#include <QVBoxLayout>
#include <QWidget>
#include <gtest/gtest.h>

using namespace kestrove;
using namespace kestrove::test;

namespace {

using Entry = CompletingField::Entry;

TEST(GoToFolder, PathsResolveAgainstTheBaseOrHome) {
    const QByteArray home = qgetenv("HOME");
    const QUrl base = FileUrl::fromPath("/srv/projects", true);
    struct Case {
        const char* text;
        bool withBase;
        QByteArray path;
    };
    // A relative path joins the base when there is one and the home folder otherwise: "../other"
    // on /srv/projects climbs to /srv/other. In "/usr//local/../share/." the double slash
    // collapses, "local/.." cancels out and the final dot drops, leaving /usr/share.
    const Case cases[] = {
        {"~", false, home},
        {"~/Documents/", false, home + "/Documents"},
        {"/usr//local/../share/.", false, "/usr/share"},
        {"app/src", true, "/srv/projects/app/src"},
        {"../other", true, "/srv/other"},
        {"Projects", false, home + "/Projects"},
    };
    for (const Case& c : cases) {
        const QUrl url = CompletingField::resolve(QString::fromUtf8(c.text),
                                                  c.withBase ? std::optional(base) : std::nullopt);
        // Both sides are standardised, so the check is about which folder is meant, not how HOME
        // or the result happens to be spelled.
        EXPECT_EQ(FileUrl::standardizedPath(FileUrl::path(url)), FileUrl::standardizedPath(c.path)) << c.text;
    }
}

TEST(GoToFolder, TabCompletesTheCommonStartOfFolders) {
    // The flag says whether an entry can be completed as a folder. Apps.app carries false although
    // packages are directories on disk, which is how a listing keeps them out.
    const QList<Entry> home = {{"Documents", true}, {"Downloads", true}, {"docs.txt", false},
                               {".config", true},   {"Apps.app", false}, {"Desktop", true}};
    // Ignores the folder it is asked for and gives the same entries, so these cases test matching
    // alone and don't depend on the disk.
    auto list = [&](const QUrl&) { return home; };
    struct Case {
        const char* typed;
        std::optional<QString> result;
    };
    // Matching ignores case, and the result takes the folder's own spelling. "~/do" fits Documents
    // and Downloads, which agree only up to "Do"; "~/docu" fits one folder, so the whole name is
    // filled in with a slash, ready for the next part. The "~" stays as typed, and no match gives
    // nullopt.
    const Case cases[] = {
        {"~/do", QStringLiteral("~/Do")},
        {"~/docu", QStringLiteral("~/Documents/")},
        {"~/DOCU", QStringLiteral("~/Documents/")},
        {"~/.c", QStringLiteral("~/.config/")},
        {"~/x", std::nullopt},
        {"~/Apps", std::nullopt}, // only a package matches
    };
    for (const Case& c : cases)
        EXPECT_EQ(CompletingField::complete(QString::fromUtf8(c.typed), std::nullopt, list), c.result)
            << c.typed;
    // "~/" offers no hidden folders, only the common start of the rest.
    EXPECT_EQ(CompletingField::complete(QStringLiteral("~/"), std::nullopt, list), QStringLiteral("~/D"));
}

TEST(GoToFolder, CompletionReadsTheRealFolder) {
    TempDir dir;
    dir.makeFolder("local");
    dir.makeFolder("lib");
    dir.writeFile("locale.txt");
    dir.makeSymlink("loclink", "local");
    const QString typed = QString::fromUtf8(dir.path("loc"));
    // The folder "local" and the link "loclink" both fit, and they share no more than "loc". If a
    // link to a folder didn't count, "local" would be the single match and the result would end in
    // "local/".
    EXPECT_EQ(CompletingField::complete(typed, std::nullopt, CompletingField::listFolder),
              QString::fromUtf8(dir.path("loc")));
    // "locale.txt" also starts with "loca" but is a file. Had it counted, completion would stop at
    // "local" without the slash.
    EXPECT_EQ(CompletingField::complete(QString::fromUtf8(dir.path("loca")), std::nullopt,
                                        CompletingField::listFolder),
              QString::fromUtf8(dir.path("local/")));
    // A parent folder that doesn't exist gives no completion rather than an error.
    EXPECT_EQ(CompletingField::complete(QString::fromUtf8(dir.path("nothing/x")), std::nullopt,
                                        CompletingField::listFolder),
              std::nullopt);
}

// A widget that answers some commands, for the routing chain.
class Responder : public QWidget, public CommandResponder {
public:
    Responder(QStringList commands, QWidget* parent = nullptr)
        : QWidget(parent), m_commands(std::move(commands)) {}
    bool respondsTo(const QString& command) const override { return m_commands.contains(command); }
    // Refuses a command that respondsTo() may still claim, so the router can meet a responder that
    // owns a command but has it disabled.
    bool validate(const QString& command, QAction*) override { return command != u"disabled:"; }
    void perform(const QString& command) override { performed.append(command); }
    QStringList performed;

private:
    QStringList m_commands;
};

// Last stop of the chain: claims every command but "nobody:", which leaves that one without a
// target.
class AppResponder : public CommandResponder {
public:
    bool respondsTo(const QString& command) const override { return command != u"nobody:"; }
    void perform(const QString& command) override { performed.append(command); }
    QStringList performed;
};

TEST(CommandRouter, TheFocusedWidgetAndItsParentsComeFirstThenTheWindowThenTheApplication) {
    Responder window({QStringLiteral("close:"), QStringLiteral("shared:")});
    // The window owns the pane and the pane owns the view, so both go when the window leaves
    // scope. "shared:" is listed by window and pane alike to show which is asked first.
    auto* pane = new Responder(
        {QStringLiteral("goUp:"), QStringLiteral("shared:"), QStringLiteral("disabled:")}, &window);
    auto* view = new QWidget(pane); // answers nothing itself
    AppResponder app;
    // Has no parent, so the router can reach it only through the window chain, not by walking up
    // from the view.
    Responder activePane({QStringLiteral("goUp:")});
    CommandRouter& router = CommandRouter::shared();
    // The router outlives this test but now holds a pointer to one local and a lambda that refers
    // to another. Both must be taken out again before the test returns.
    router.setApplicationResponder(&app);
    router.setWindowChain([&] { return QList<CommandResponder*>{&activePane}; });

    EXPECT_EQ(router.target(QStringLiteral("goUp:"), view), pane);
    EXPECT_EQ(router.target(QStringLiteral("shared:"), view), pane);
    EXPECT_EQ(router.target(QStringLiteral("close:"), view), &window);
    // Without a starting widget there are no parents to walk, so the window chain answers; from
    // the view, the same command went to the pane.
    EXPECT_EQ(router.target(QStringLiteral("goUp:"), nullptr), &activePane);
    EXPECT_EQ(router.target(QStringLiteral("newBrowserWindow:"), view), &app);
    EXPECT_EQ(router.target(QStringLiteral("nobody:"), view), nullptr);

    QAction item;
    // The router reads an action's command from its object name.
    item.setObjectName(QStringLiteral("disabled:"));
    window.show();
    window.activateWindow();
    // validate() and perform() take no widget and start from the application's focus, so the view
    // must really hold it. Focus needs an active window, hence the order: show, activate, then
    // focus.
    QApplication::setActiveWindow(&window);
    view->setFocusPolicy(Qt::StrongFocus);
    view->setFocus();
    ASSERT_EQ(QApplication::focusWidget(), view);
    // The pane is the nearest responder and refuses. Its refusal stands although the application
    // responder claims "disabled:" too, and it also greys out the action.
    EXPECT_FALSE(router.validate(&item));
    EXPECT_FALSE(item.isEnabled());
    EXPECT_FALSE(router.perform(QStringLiteral("disabled:")));
    EXPECT_TRUE(pane->performed.isEmpty());
    router.setApplicationResponder(nullptr);
    router.setWindowChain({});
}

TEST(FolderStyles, StylesAreKeptPerStandardisedFolderAndCleared) {
    FolderStyles::resetForTesting();
    UserDefaults::standard().remove(QStringLiteral("FolderStyles"));
    int changes = 0;
    const QMetaObject::Connection token =
        QObject::connect(&FolderStyles::notifier(), &FolderStyles::Notifier::changed, [&] { ++changes; });
    const QUrl folder = FileUrl::fromPath("/data/photos", true);
    FolderStyles::set(FolderStyles::Style{QStringLiteral("image"), QStringLiteral("star.fill")}, folder);
    // The other spelling, with "/./" and a final slash, finds the style stored for /data/photos.
    EXPECT_EQ(FolderStyles::style(FileUrl::fromPath("/data/./photos/", true))->color,
              QStringLiteral("image"));
    EXPECT_TRUE(FolderStyles::tint(folder).has_value());
    // set() replaces the whole style rather than merging it, so leaving out the colour drops
    // "image".
    FolderStyles::set(FolderStyles::Style{std::nullopt, QStringLiteral("star.fill")}, folder);
    EXPECT_EQ(FolderStyles::tint(folder), std::nullopt); // a symbol only has no tint
    ASSERT_TRUE(FolderStyles::style(folder).has_value());
    // A style with neither colour nor symbol removes the entry instead of storing an empty one.
    FolderStyles::set(FolderStyles::Style{}, folder);
    EXPECT_EQ(FolderStyles::style(folder), std::nullopt);
    // One notification for each of the three set() calls so far, the clearing one included.
    EXPECT_EQ(changes, 3);
    // The lambda refers to a local counter, so it must be disconnected before the test returns.
    QObject::disconnect(token);

    FolderStyles::set(FolderStyles::Style{QStringLiteral("no-such-colour"), std::nullopt}, folder);
    EXPECT_EQ(FolderStyles::tint(folder), std::nullopt);
    EXPECT_TRUE(FolderStyles::icon(folder).has_value()); // drawn in the folder colour
    // Two folders with one style share their icon.
    FolderStyles::set(FolderStyles::Style{QStringLiteral("code"), QStringLiteral("hammer.fill")}, folder);
    const QUrl other = FileUrl::fromPath("/data/tools", true);
    FolderStyles::set(FolderStyles::Style{QStringLiteral("code"), QStringLiteral("hammer.fill")}, other);
    // Equal cache keys mean both results share the same image data, so the second folder reused
    // the first one's icon instead of drawing its own.
    EXPECT_EQ(FolderStyles::icon(folder)->cacheKey(), FolderStyles::icon(other)->cacheKey());
    UserDefaults::standard().remove(QStringLiteral("FolderStyles"));
    FolderStyles::resetForTesting();
}

TEST(FolderGlyph, TheBodyKeepsItsProportions) {
    // The body is 1.22 times as wide as it is high and is fitted into the rectangle. Here height
    // is the limit: 50 × 1.22 = 61, centred at 100.
    const auto wide = FolderGlyph::geometry(QRectF(0, 0, 200, 50));
    EXPECT_DOUBLE_EQ(wide.body.width(), 61.0);
    EXPECT_DOUBLE_EQ(wide.body.center().x(), 100.0);
    const auto tall = FolderGlyph::geometry(QRectF(0, 0, 50, 200));
    EXPECT_DOUBLE_EQ(tall.body.width(), 50.0);
    // Now width is the limit: the body is 50 / 1.22 ≈ 40.98 high, and the front takes 0.8 of that,
    // about 32.79.
    EXPECT_NEAR(tall.front.height(), 0.8 * 50 / 1.22, 1e-9);
    EXPECT_DOUBLE_EQ(FolderGlyph::geometry(QRectF(0, 0, 10, 10)).radius, 2.0);
}

} // namespace

namespace {

TEST(FolderStylePicker, ClicksSaveAtOnceAndTheChosenOneAgainClears) {
    FolderStyles::resetForTesting();
    UserDefaults::standard().remove(QStringLiteral("FolderStyles"));
    const QUrl folder = FileUrl::fromPath("/data/music", true);
    FolderStylePicker picker(folder, {});
    picker.chooseColor(QStringLiteral("audio"));
    EXPECT_EQ(FolderStyles::style(folder)->color, QStringLiteral("audio"));
    picker.chooseSymbol(QStringLiteral("music.note"));
    EXPECT_EQ(FolderStyles::style(folder)->symbol, QStringLiteral("music.note"));
    picker.chooseColor(QStringLiteral("audio")); // the chosen swatch again removes the colour
    EXPECT_EQ(FolderStyles::style(folder)->color, std::nullopt);
    // The colour is already gone, so dropping the symbol leaves the style empty and the store
    // forgets the folder.
    picker.chooseSymbol(QStringLiteral("folder.fill")); // stands for no symbol: the entry goes
    EXPECT_EQ(FolderStyles::style(folder), std::nullopt);
    picker.chooseColor(QStringLiteral("code"));
    picker.reset();
    EXPECT_EQ(FolderStyles::style(folder), std::nullopt);
    EXPECT_EQ(FolderStylePicker::colors().size(), 10);
    EXPECT_EQ(FolderStylePicker::symbols().size(), 32);
    // Found by type alone: the swatches and symbols are tool buttons, which this search passes
    // over. Another push button in the picker could be found instead.
    auto* reset = picker.findChild<QPushButton*>();
    ASSERT_NE(reset, nullptr);
    EXPECT_FALSE(reset->isEnabled());
    FolderStyles::resetForTesting();
    UserDefaults::standard().remove(QStringLiteral("FolderStyles"));
}

// Every symbol the picker offers has an icon in the installed icon theme: no
// button of the grid is blank beside its neighbours.
TEST(FolderStylePicker, EverySymbolHasAnIcon) {
    Symbols::install();
    // One symbol serves as the probe for a theme, so a machine without one skips the test instead
    // of failing on each button.
    if (Symbols::icon(QStringLiteral("folder.fill")).isNull()) GTEST_SKIP() << "no icon theme installed";
    FolderStylePicker picker(FileUrl::fromPath("/data/music", true), {});
    for (const QString& symbol : FolderStylePicker::symbols()) {
        auto* button = picker.findChild<QToolButton*>(QStringLiteral("Symbol-") + symbol);
        ASSERT_NE(button, nullptr) << symbol.toStdString();
        EXPECT_FALSE(button->icon().isNull()) << symbol.toStdString();
    }
}

// A click saves from inside the clicked button's own handler: the button
// must outlive its click (it used to be deleted and rebuilt right there).
TEST(FolderStylePicker, ClickedButtonsSurviveTheirClickAndShowTheChoice) {
    FolderStyles::resetForTesting();
    UserDefaults::standard().remove(QStringLiteral("FolderStyles"));
    const QUrl folder = FileUrl::fromPath("/data/music", true);
    FolderStylePicker picker(folder, {});
    picker.show();
    // A QPointer turns null when its object is deleted, so repeating the same assertion after the
    // clicks shows that both buttons survived.
    QPointer<QToolButton> colour = picker.findChild<QToolButton*>(QStringLiteral("Colour-code"));
    QPointer<QToolButton> symbol = picker.findChild<QToolButton*>(QStringLiteral("Symbol-star.fill"));
    ASSERT_TRUE(colour && symbol);
    QTest::mouseClick(colour, Qt::LeftButton);
    QTest::mouseClick(symbol, Qt::LeftButton);
    ASSERT_TRUE(colour && symbol);
    EXPECT_TRUE(symbol->isChecked());
    // "folder.fill" stands for no symbol, so it is checked exactly when no other symbol is chosen,
    // as the reset below shows.
    EXPECT_FALSE(picker.findChild<QToolButton*>(QStringLiteral("Symbol-folder.fill"))->isChecked());
    EXPECT_EQ(FolderStyles::style(folder), (FolderStyles::Style{QStringLiteral("code"), QStringLiteral("star.fill")}));
    auto* reset = picker.findChild<QPushButton*>();
    ASSERT_NE(reset, nullptr);
    EXPECT_TRUE(reset->isEnabled());
    QTest::mouseClick(reset, Qt::LeftButton);
    EXPECT_EQ(FolderStyles::style(folder), std::nullopt);
    EXPECT_FALSE(reset->isEnabled());
    EXPECT_TRUE(picker.findChild<QToolButton*>(QStringLiteral("Symbol-folder.fill"))->isChecked());
    FolderStyles::resetForTesting();
    UserDefaults::standard().remove(QStringLiteral("FolderStyles"));
}

} // namespace
