// The pane tree: inserting beside a pane, removing and folding, zooming,
// evening the dividers, and turning the tree into a layout and back.
#include "Browser/Pane/FolderViewController.h"
#include "Browser/Window/PaneTree.h"
#include "Support/Preferences.h"
#include "common/TestSupport.h"
#include "platform/FileName.h"
#include "platform/FileUrl.h"
#include "platform/SupportPaths.h"

#include <QApplication>
#include <QHash>
#include <QJsonDocument>
#include <QVBoxLayout>
#include <gtest/gtest.h>

namespace kestrove {
// GoogleTest finds this by argument-dependent lookup, so it has to be in the namespace of
// PaneLayout. A failed comparison then shows both layouts as JSON instead of raw bytes.
inline void PrintTo(const PaneLayout& layout, std::ostream* out) {
    *out << QJsonDocument(layout.toJson()).toJson(QJsonDocument::Compact).toStdString();
}
} // namespace kestrove

using namespace kestrove;
using namespace kestrove::test;

namespace {

// A stand-in module pane that records what the tree and window ask of it.
class FakeModule : public ModulePaneController {
public:
    // The counter belongs to the test and must outlive the module. Null means that the test
    // doesn't count closings.
    explicit FakeModule(ModuleKind kind, int* closed = nullptr) : m_kind(kind), m_closed(closed) {
        setFocusPolicy(Qt::StrongFocus);
    }
    ModuleKind kind() const override { return m_kind; }
    // This call is how a module learns that it is going away. Counting it lets a test tell a pane
    // that was told from one that was merely taken out.
    void paneWillClose() override {
        if (m_closed) ++*m_closed;
    }
    void focusContent() override { setFocus(); }
    void showSource(FolderViewController*) override {}
    void setCardActive(bool) override {}

private:
    ModuleKind m_kind;
    int* m_closed;
};

// A shown window of 1000 by 600 with the tree filling it, so that dividers have real sizes.
// Members are destroyed in reverse order: the window and the panes in it go first, while their
// folders in "dir" still exist.
struct Stage {
    TempDir dir;
    QWidget window;
    PanesViewController* tree = nullptr;
    // Pointers serve as keys here and are not followed, so an entry may outlast its pane. If a new
    // pane gets the same address, inserting it overwrites the old name.
    QHash<QWidget*, QString> names;

    Stage() {
        auto* box = new QVBoxLayout(&window);
        // Without margins the tree is exactly as large as the window, which the pixel counts in
        // the tests below rely on.
        box->setContentsMargins(0, 0, 0, 0);
        tree = new PanesViewController(&window);
        box->addWidget(tree);
        window.resize(1000, 600);
        window.show();
        dir.makeFolder("A");
        dir.makeFolder("B");
        dir.makeFolder("C");
        dir.makeFolder("D");
    }
    // The new pane has no parent yet. The test has to hand it to the tree or delete it.
    FolderViewController* pane(const QString& name) {
        auto* p = new FolderViewController(dir.url(name.toUtf8(), true));
        names.insert(p, name);
        return p;
    }
    FakeModule* module(const QString& name, ModuleKind kind = ModuleKind::terminal, int* closed = nullptr) {
        auto* m = new FakeModule(kind, closed);
        names.insert(m, name);
        return m;
    }
    // The tree as text: "V[..]" side by side, "H[..]" stacked, "_" a placeholder.
    QString shape(QWidget* view = nullptr) const {
        if (!view) view = tree->root();
        // Known panes are looked up first, so a pane shows as its letter whatever widgets it is
        // made of.
        if (names.contains(view)) return names.value(view);
        if (auto* split = qobject_cast<PaneSplitView*>(view)) {
            QStringList children;
            for (int i = 0; i < split->count(); ++i)
                children.append(shape(split->widget(i)));
            return (split->isVertical() ? u'V' : u'H') + QStringLiteral("[") + children.join(u',') + u']';
        }
        // Whatever is neither a named pane nor a split counts as a placeholder.
        return QStringLiteral("_");
    }
    QStringList order() const {
        QStringList result;
        for (QWidget* w : tree->allContents())
            result.append(names.value(w));
        return result;
    }
    // Handling one round of events can post further ones, such as a layout pass after a resize, so
    // a few rounds are run.
    void settle() {
        for (int i = 0; i < 3; ++i)
            QApplication::processEvents();
    }
};

// An edge that runs along the split adds a neighbour in it. An edge across it wraps the pane in a
// new split of the other direction, except when the pane is alone in the root: then the root
// itself turns.
TEST(PaneTree, InsertingBesideAPane) {
    struct Case {
        const char* name;
        // Builds the tree and answers the expected shape.
        std::function<QString(Stage&)> build;
    };
    const Case cases[] = {
        {"right of the only pane appends to the root",
         [](Stage& s) {
             auto* a = s.pane("A");
             s.tree->set({a});
             s.tree->insert(s.pane("B"), PaneEdge::right, a);
             return QStringLiteral("V[A,B]");
         }},
        {"left places the new pane before",
         [](Stage& s) {
             auto* a = s.pane("A");
             s.tree->set({a});
             s.tree->insert(s.pane("B"), PaneEdge::left, a);
             return QStringLiteral("V[B,A]");
         }},
        {"bottom of the only pane turns the root stacked",
         [](Stage& s) {
             auto* a = s.pane("A");
             s.tree->set({a});
             // With a single child, the root can change direction without disturbing another pane,
             // so no nested split is needed.
             s.tree->insert(s.pane("B"), PaneEdge::bottom, a);
             return QStringLiteral("H[A,B]");
         }},
        {"bottom of the first of two wraps it in a new stacked split",
         [](Stage& s) {
             auto* a = s.pane("A");
             s.tree->set({a, s.pane("B")});
             // The root runs side by side, so a pane below A needs a stacked split of its own.
             // That split takes A's slot, and B keeps its place: V[A,B] becomes V[H[A,C],B].
             s.tree->insert(s.pane("C"), PaneEdge::bottom, a);
             return QStringLiteral("V[H[A,C],B]");
         }},
        {"top of the second of two puts the new pane first in the new split",
         [](Stage& s) {
             auto* b = s.pane("B");
             s.tree->set({s.pane("A"), b});
             s.tree->insert(s.pane("C"), PaneEdge::top, b);
             return QStringLiteral("V[A,H[C,B]]");
         }},
        {"a module pane goes in like a folder pane",
         [](Stage& s) {
             auto* a = s.pane("A");
             s.tree->set({a, s.pane("B")});
             // Left runs along the root, so no split is made: T takes the first slot, and A and B
             // move up by one.
             s.tree->insert(s.module("T"), PaneEdge::left, a);
             return QStringLiteral("V[T,A,B]");
         }},
        {"beside a pane outside the tree appends to the root",
         [](Stage& s) {
             s.tree->set({s.pane("A")});
             auto* stray = s.pane("X");
             // The given pane isn't in the tree, so the edge has nothing to refer to. B goes to
             // the end of the root, which stays side by side although the edge was the bottom.
             s.tree->insert(s.pane("B"), PaneEdge::bottom, stray);
             // The stray pane was not inserted, so the test has to delete it.
             delete stray;
             return QStringLiteral("V[A,B]");
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Stage s;
        const QString expected = c.build(s);
        EXPECT_EQ(s.shape(), expected);
    }
}

// A split inside the tree must not be left with one child: the child takes its place. The root is
// different. It takes over a single child that is itself a split, but keeps a single pane, or
// nothing at all, as it is.
TEST(PaneTree, RemovingFoldsTheTree) {
    struct Case {
        const char* name;
        std::function<QString(Stage&)> run;
    };
    const Case cases[] = {
        {"one of two in an inner split: the split gives way to the other pane",
         [](Stage& s) {
             auto* a = s.pane("A");
             s.tree->set({a, s.pane("B")});
             auto* c = s.pane("C");
             s.tree->insert(c, PaneEdge::bottom, a);
             s.tree->remove(c);
             // Removing takes the pane out of the tree without deleting it. From then on it
             // belongs to the caller.
             delete c;
             return QStringLiteral("V[A,B]");
         }},
        {"a root left with one split child takes that split's place",
         [](Stage& s) {
             auto* a = s.pane("A");
             s.tree->set({a});
             auto* b = s.pane("B");
             s.tree->insert(b, PaneEdge::right, a);
             s.tree->insert(s.pane("C"), PaneEdge::bottom, a);
             s.tree->insert(s.pane("D"), PaneEdge::bottom, b);
             // V[H[A,C],H[B,D]]; removing B then D leaves the root with one split.
             s.tree->remove(b);
             // With B gone, H[B,D] has folded into D alone and the tree is V[H[A,C],D], so the
             // last content is D.
             auto* d = s.tree->allContents().last();
             // This leaves V[H[A,C]]. The root takes over the inner split's direction and
             // children, which gives H[A,C].
             s.tree->remove(d);
             return QStringLiteral("H[A,C]");
         }},
        {"one of three at the root leaves two",
         [](Stage& s) {
             auto* b = s.pane("B");
             s.tree->set({s.pane("A"), b, s.pane("C")});
             s.tree->remove(b);
             return QStringLiteral("V[A,C]");
         }},
        {"the last pane leaves an empty root",
         [](Stage& s) {
             auto* a = s.pane("A");
             s.tree->set({a});
             // The root split stays even when empty, so there is still something to insert into.
             s.tree->remove(a);
             return QStringLiteral("V[]");
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Stage s;
        const QString expected = c.run(s);
        EXPECT_EQ(s.shape(), expected);
    }
}

TEST(PaneTree, ModulePanesLeaveWithoutBeingToldOnRemoveButAreToldOnReplace) {
    Stage s;
    int closed = 0;
    auto* a = s.pane("A");
    s.tree->set({a});
    auto* t = s.module("T", ModuleKind::terminal, &closed);
    s.tree->insert(t, PaneEdge::right, a);
    EXPECT_EQ(s.tree->modules().size(), 1);
    // A removed module is still alive in the caller's hands, so it isn't told that it is closing
    // and the counter stays at 0.
    s.tree->remove(t);
    EXPECT_EQ(closed, 0);
    EXPECT_TRUE(s.tree->modules().isEmpty());
    delete t;
    s.tree->insert(s.module("N", ModuleKind::notes, &closed), PaneEdge::right, a);
    // Setting new contents discards the old ones, so here the module N is told and the counter
    // goes to 1.
    s.tree->set({s.pane("B")});
    EXPECT_EQ(closed, 1);
    EXPECT_TRUE(s.tree->modules().isEmpty());
}

TEST(PaneTree, ZoomFillsTheStageAndPutsThePaneBack) {
    Stage s;
    auto* a = s.pane("A");
    auto* b = s.pane("B");
    auto* c = s.pane("C");
    s.tree->set({a, b, c});
    // The pane leaves its split and covers the stage. A placeholder keeps its slot, so that
    // unzooming can find the place again.
    s.tree->zoom(b);
    EXPECT_EQ(s.tree->zoomedPane(), b);
    EXPECT_TRUE(s.tree->root()->isHidden());
    EXPECT_EQ(s.shape(), QStringLiteral("V[A,_,C]"));
    // The zoomed pane comes first in this list, followed by the others in tree order.
    EXPECT_EQ(s.tree->allPanes(), (QList<FolderViewController*>{b, a, c}));
    // The size follows from layout events, so these have to run before it is compared.
    s.settle();
    EXPECT_EQ(b->size(), s.tree->size());
    s.tree->zoom(a); // one zoom at a time
    EXPECT_EQ(s.tree->zoomedPane(), b);
    s.tree->unzoom();
    EXPECT_EQ(s.tree->zoomedPane(), nullptr);
    EXPECT_FALSE(s.tree->root()->isHidden());
    EXPECT_EQ(s.shape(), QStringLiteral("V[A,B,C]"));

    // The split lost children meanwhile, so the saved place is past its end:
    // the pane goes back at the end.
    s.tree->zoom(c);
    // C's saved index is 2. With A and B gone, the split holds just the placeholder at index 0, so
    // C is added after it and the placeholder stays: V[_,C].
    s.tree->remove(a);
    s.tree->remove(b);
    s.tree->unzoom();
    EXPECT_EQ(s.shape(), QStringLiteral("V[_,C]"));

    // Removing the zoomed pane ends the zoom and leaves no placeholder.
    Stage t;
    auto* x = t.pane("A");
    auto* y = t.pane("B");
    t.tree->set({x, y});
    t.tree->zoom(y);
    // The zoomed pane isn't in its split at this moment, so removal has to end the zoom and clear
    // the placeholder as well as take the pane out.
    t.tree->remove(y);
    EXPECT_EQ(t.tree->zoomedPane(), nullptr);
    EXPECT_EQ(t.shape(), QStringLiteral("V[A]"));
    delete y;
}

TEST(PaneTree, EqualizingMakesEverySplitEven) {
    Stage s;
    auto* a = s.pane("A");
    s.tree->set({a, s.pane("B"), s.pane("C")});
    s.settle();
    // Three times 332 is 996. The other 4 of the 1000 pixels are the two dividers, which the sizes
    // don't include.
    EXPECT_EQ(s.tree->root()->sizes(), (QList<int>{332, 332, 332}));
    // These uneven widths also add up to 996, so the splitter can take them as given without
    // scaling them.
    s.tree->root()->setSizes({250, 450, 296});
    // A sits at index 0, so the new stacked split takes that slot, where it is looked up below.
    s.tree->insert(s.pane("D"), PaneEdge::bottom, a);
    s.settle();
    // Only the new split is evened.
    auto* inner = qobject_cast<PaneSplitView*>(s.tree->root()->widget(0));
    ASSERT_TRUE(inner);
    const QList<int> sizes = inner->sizes();
    // One pixel of difference is allowed, because an odd height can't be halved evenly.
    EXPECT_LE(std::abs(sizes.at(0) - sizes.at(1)), 1);
    // The middle column keeps its 450 pixels: inserting in one column must not undo the user's
    // widths in the others.
    EXPECT_EQ(s.tree->root()->sizes().at(1), 450);
    s.tree->equalize();
    EXPECT_EQ(s.tree->root()->sizes(), (QList<int>{332, 332, 332}));
}

TEST(PaneTree, LayoutOfTheTree) {
    Stage s;
    auto* a = s.pane("A");
    auto* b = s.pane("B");
    s.tree->set({a, b});
    b->setViewMode(ViewMode::icons, false);
    s.settle();
    const PaneLayout two = s.tree->layout();
    ASSERT_EQ(two.kind(), PaneLayout::Case::split);
    EXPECT_TRUE(two.isVertical());
    EXPECT_EQ(two.folders(),
              (QStringList{FileName::decode(s.dir.path("A")), FileName::decode(s.dir.path("B"))}));
    EXPECT_EQ(two.children().at(1).mode(), u"icons");
    ASSERT_EQ(two.fractions().size(), 2);
    // The divider counts in the total. Two panes of 499 pixels in 1000 give 0.499 each, whereas
    // shares of the panes' own sum would be exactly 0.5.
    for (double f : two.fractions()) {
        EXPECT_LT(f, 0.5);
        EXPECT_GT(f, 0.49);
    }
    // A one-pane tree is a bare pane; taking the layout ends a zoom. (A
    // pane's switch of mode became the default mode: back to the list.)
    Preferences::shared().setViewMode(ViewMode::list);
    Stage t;
    auto* only = t.pane("A");
    t.tree->set({only});
    EXPECT_EQ(t.tree->layout(), PaneLayout::pane(FileName::decode(t.dir.path("A")), QStringLiteral("list")));
    t.tree->set({t.pane("A"), t.pane("B")});
    t.tree->zoom(t.tree->allPanes().first());
    // The result is dropped because the call is made for its side effect on the zoom.
    t.tree->layout();
    EXPECT_EQ(t.tree->zoomedPane(), nullptr);
    // An empty tree yields the home folder in list mode.
    t.tree->remove(t.tree->allPanes().first());
    // The list is asked for again after the first removal, so first() is now the other pane.
    t.tree->remove(t.tree->allPanes().first());
    EXPECT_EQ(t.tree->layout(),
              PaneLayout::pane(FileName::decode(SupportPaths::home()), QStringLiteral("list")));
}

// The tree doesn't create panes itself. For each leaf it calls one of two makers passed in, and
// these record what was asked for and in which order.
TEST(PaneTree, ApplyBuildsTheTreeOfALayout) {
    Stage s;
    s.tree->set({s.pane("A")});
    const QString a = FileName::decode(s.dir.path("A")), b = FileName::decode(s.dir.path("B"));
    // The layout is irregular on purpose: the root has three children but two fractions, and the
    // inner split has three fractions, one of them for a module that can't be made. It also holds
    // a missing folder and an unknown mode.
    const PaneLayout layout = PaneLayout::split(
        true,
        {PaneLayout::pane(a, QStringLiteral("list")),
         PaneLayout::split(false,
                           {PaneLayout::pane(b, QStringLiteral("gallery")),
                            PaneLayout::module(QStringLiteral("terminal")),
                            PaneLayout::module(QStringLiteral("radio"))},
                           {0.6, 0.4, 0.0}),
         PaneLayout::pane(FileName::decode(s.dir.path("gone")), QStringLiteral("nonsense"))},
        {0.25, 0.5});
    QList<std::pair<QUrl, ViewMode>> made;
    int modulesMade = 0;
    s.tree->apply(
        layout,
        [&](ModuleKind kind) {
            ++modulesMade;
            return s.module(toString(kind), kind);
        },
        [&](const QUrl& url, ViewMode mode) {
            made.append({url, mode});
            auto* pane = s.pane(FileUrl::lastComponent(url));
            // Setting the mode is the maker's task. The tree just hands it over, and the second
            // apply below ignores it.
            pane->setViewMode(mode, false);
            return pane;
        });
    // Depth first; an unknown mode is list. A stored path opens as stored (nothing is looked
    // at on the main thread); a folder found missing off it goes to the home folder.
    ASSERT_EQ(made.size(), 3);
    EXPECT_EQ(FileUrl::path(made.at(0).first), s.dir.path("A"));
    EXPECT_EQ(made.at(1).second, ViewMode::gallery);
    EXPECT_EQ(FileUrl::path(made.at(2).first), s.dir.path("gone"));
    EXPECT_EQ(made.at(2).second, ViewMode::list);
    EXPECT_EQ(modulesMade, 1); // "radio" is no module kind
    FolderViewController* gone = s.tree->allPanes().last();
    // The fallback to the home folder comes after the pane has opened, so the address is polled,
    // not read once.
    EXPECT_TRUE(test::waitFor([&] { return FileUrl::path(gone->session().url()) == SupportPaths::home(); }));
    s.settle();
    // Only the dividers with a fraction before them move: the first at a quarter.
    EXPECT_EQ(s.tree->root()->sizes().at(0), 250);
    auto* inner = qobject_cast<PaneSplitView*>(s.tree->root()->widget(1));
    ASSERT_TRUE(inner);
    // The inner split is as high as the window, so 0.6 of 600 puts the divider at 360, give or
    // take a pixel of rounding.
    EXPECT_NEAR(inner->sizes().at(0), 0.6 * inner->height(), 1);

    // Without a module maker module leaves are left out.
    s.tree->apply(layout, nullptr,
                  [&](const QUrl& url, ViewMode) { return s.pane(FileUrl::lastComponent(url)); });
    // Leaving out the modules gives the inner split a single pane. Removing a pane would fold such
    // a split away, but applying a layout keeps it as H[B].
    EXPECT_EQ(s.shape(), QStringLiteral("V[A,H[B],gone]")); // built exactly, not folded
    EXPECT_TRUE(s.tree->modules().isEmpty());
}

// Just the width is given, and the height follows from the stage: 480 * 800 / 1200 = 320.
TEST(PaneTree, ThumbnailKeepsTheStageProportions) {
    Stage s;
    s.window.resize(1200, 800);
    s.tree->set({s.pane("A")});
    s.settle();
    const QImage thumbnail = s.tree->thumbnail(480);
    EXPECT_EQ(thumbnail.size(), QSize(480, 320));
}

// Layouts name their modules by these strings, so each kind has to survive the way to text and
// back. Matching is exact: a capital letter or an empty text gives no kind, and such a leaf would
// be dropped from a layout as "radio" was.
TEST(PaneTree, ModuleKindNames) {
    for (ModuleKind kind : {ModuleKind::terminal, ModuleKind::preview, ModuleKind::shelf, ModuleKind::notes})
        EXPECT_EQ(moduleKindFromString(toString(kind)), kind);
    EXPECT_EQ(moduleKindFromString(u"Terminal"), std::nullopt);
    EXPECT_EQ(moduleKindFromString(u""), std::nullopt);
}

} // namespace
