/*
 * Builds a menu of tags in two steps, first a plain list of rows, then menu items made from it.
 * menu() fills the items twice: at once as if there were no files, then again from the tags a
 * worker has read. A click goes to the shared TagAction, which hands the operation centre a
 * function that makes the change. The dialog for a new tag ends in add(), which takes the same
 * way.
 */
#include "Browser/PaneMarks/TagMenu.h"

#include "FileCore/TagLibrary.h"
#include "Operations/OperationCenter.h"
#include "Operations/TagChanges.h"
#include "Support/DisplayName.h"
#include "Support/Preferences.h"
#include "platform/WorkPools.h"

#include <QComboBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPainter>
#include <QPixmap>
#include <QSet>
#include <QVBoxLayout>
#include <algorithm>

namespace kestrove {

namespace TagMenu {

// Standard tags are matched by lower-cased name, the others left out by exact name. So a file's
// tag that differs from a standard one just in letter case counts towards the standard row and
// also gets a row of its own.
QList<Row> rows(const QList<QList<FileTag>>& tagsOfFiles) {
    QList<QSet<QString>> names;
    for (const QList<FileTag>& tags : tagsOfFiles) {
        QSet<QString> set;
        for (const FileTag& t : tags)
            set.insert(t.name.toLower());
        names.append(set);
    }
    QList<Row> result;
    for (const FileTag& standard : FileTag::standard()) {
        const QString key = standard.name.toLower();
        // all_of is true for an empty range, so without the first test the rows made for no files
        // would all be checked.
        const bool on =
            !names.isEmpty() &&
            std::all_of(names.begin(), names.end(), [&](const QSet<QString>& s) { return s.contains(key); });
        result.append({Row::Kind::tag, standard, on, true});
    }
    // The other tags by name and colour; only exact standard names are left out.
    QSet<QString> standardNames;
    for (const FileTag& standard : FileTag::standard())
        standardNames.insert(standard.name);
    QList<FileTag> others;
    for (const QList<FileTag>& tags : tagsOfFiles)
        for (const FileTag& t : tags)
            if (!standardNames.contains(t.name) && !others.contains(t)) others.append(t);
    // One name in two colours gives two rows; the colour breaks the tie, so their order does not
    // depend on the order of the files.
    std::sort(others.begin(), others.end(), [](const FileTag& a, const FileTag& b) {
        return a.name != b.name ? a.name < b.name : int(a.color) < int(b.color);
    });
    if (!others.isEmpty()) result.append({Row::Kind::separator, {}, false, false});
    for (const FileTag& t : others)
        result.append({Row::Kind::tag, t, true, t.color != FileTag::Color::none});
    result.append({Row::Kind::separator, {}, false, false});
    result.append({Row::Kind::addTag, {}, false, false});
    return result;
}

namespace {

void fill(QMenu* tagsMenu, const QList<QUrl>& urls, const QList<Row>& rows) {
    for (const Row& row : rows) {
        switch (row.kind) {
        case Row::Kind::separator:
            tagsMenu->addSeparator();
            break;
        case Row::Kind::addTag:
            QObject::connect(
                tagsMenu->addAction(L("Add Tag…")), &QAction::triggered, &TagAction::shared(),
                [urls, tagsMenu] { TagAction::shared().askAndAdd(urls, tagsMenu->parentWidget()); });
            break;
        case Row::Kind::tag: {
            // A literal "&" in the name is doubled, or it would mark a mnemonic;
            // a tab or a direction change in a file's tag shows as a mark.
            QAction* action =
                tagsMenu->addAction(dot(row.tag.color, 12, row.filled),
                                    DisplayName::visible(row.tag.name).replace(u'&', QStringLiteral("&&")));
            // Qt flips the check mark by itself on a click. What happens to the files is decided
            // by Tags::toggle, not by this mark.
            action->setCheckable(true);
            action->setChecked(row.on);
            QObject::connect(action, &QAction::triggered, &TagAction::shared(),
                             [tag = row.tag, urls] { TagAction::shared().apply(tag, urls); });
            break;
        }
        }
    }
}

} // namespace

QMenu* menu(const QList<QUrl>& urls, QWidget* parent) {
    auto* tagsMenu = new QMenu(L("Tags"), parent);
    // The standard tags at once; the files' own tags are read on a worker and
    // the rows made again when they come.
    fill(tagsMenu, urls, rows({}));
    WorkPools::run(
        WorkPools::forUrls(urls), tagsMenu,
        [urls] {
            // One list for each URL, in the same order, so that an untagged file still counts when
            // rows() asks whether all files carry a tag.
            QList<QList<FileTag>> tags;
            for (const QUrl& url : urls)
                tags.append(Tags::read(url));
            return tags;
        },
        [tagsMenu, urls](const QList<QList<FileTag>>& tags) {
            // Clearing deletes the actions the menu owns, and their connections with them; without
            // it the standard rows would appear twice.
            tagsMenu->clear();
            fill(tagsMenu, urls, rows(tags));
        });
    return tagsMenu;
}

QColor color(FileTag::Color c) {
    switch (c) {
    case FileTag::Color::none:
        return QColor(128, 128, 128, 110);
    case FileTag::Color::gray:
        return QColor(142, 142, 147);
    case FileTag::Color::green:
        return QColor(52, 199, 89);
    case FileTag::Color::purple:
        return QColor(175, 82, 222);
    case FileTag::Color::blue:
        return QColor(0, 122, 255);
    case FileTag::Color::yellow:
        return QColor(255, 204, 0);
    case FileTag::Color::red:
        return QColor(255, 59, 48);
    case FileTag::Color::orange:
        return QColor(255, 149, 0);
    }
    // Reached just for a value outside the enumerators; the colour returned is then invalid.
    return {};
}

QIcon dot(FileTag::Color c, int size, bool filled) {
    QIcon icon;
    // One pixmap for plain and one for double-density screens. For size 12 they are 12 and 24
    // pixels wide, and the pixel ratio lets both be painted in the same 12-unit coordinates.
    for (const int scale : {1, 2}) {
        QPixmap pixmap(size * scale, size * scale);
        pixmap.setDevicePixelRatio(scale);
        pixmap.fill(Qt::transparent);
        QPainter painter(&pixmap);
        painter.setRenderHint(QPainter::Antialiasing);
        // The inset leaves room for the ring's pen: 1.5 wide, it reaches 0.75 beyond the oval,
        // less than the 1 unit kept free on each side.
        const QRectF oval = QRectF(0, 0, size, size).adjusted(1, 1, -1, -1);
        if (filled) {
            painter.setPen(Qt::NoPen);
            painter.setBrush(color(c));
        } else {
            painter.setPen(QPen(color(c), 1.5));
            painter.setBrush(Qt::NoBrush);
        }
        painter.drawEllipse(oval);
        // The painter must let go of the pixmap before the icon takes its copy.
        painter.end();
        icon.addPixmap(pixmap);
    }
    return icon;
}

} // namespace TagMenu

TagAction& TagAction::shared() {
    static TagAction* action = new TagAction; // lives as long as the application
    return *action;
}

void TagAction::apply(const FileTag& tag, const QList<QUrl>& urls) {
    if (urls.isEmpty()) return;
    // The function holds its own copies of the tag and the URLs, since the change ends after this
    // call has returned.
    TagChanges::perform(OperationCenter::shared(), L("Tags"), urls,
                        [tag, urls] { return Tags::toggle(tag, urls); });
}

void TagAction::toggleStandard(int index, const QList<QUrl>& urls) {
    if (index < 0 || index >= FileTag::standard().size() || urls.isEmpty()) return;
    apply(FileTag::standard().at(index), urls);
}

void TagAction::add(const FileTag& tag, const QList<QUrl>& urls) {
    if (tag.name.isEmpty()) return;
    // The tag enters the library before any file is changed, and also when there are no files.
    TagLibrary::add(tag);
    TagChanges::perform(OperationCenter::shared(), L("Tags"), urls,
                        [tag, urls] { return TagChanges::adding(tag, urls); });
}

void TagAction::askAndAdd(const QList<QUrl>& urls, QWidget* parent) {
    QDialog dialog(parent);
    dialog.setWindowTitle(L("Add a tag"));
    auto* layout = new QVBoxLayout(&dialog);
    auto* message = new QLabel(L("Add a tag"));
    QFont bold = message->font();
    bold.setBold(true);
    message->setFont(bold);
    layout->addWidget(message);
    layout->addWidget(new QLabel(L("Type a tag name. Tags are shared with other file managers.")));
    auto* name = new QLineEdit;
    name->setFixedWidth(240);
    layout->addWidget(name);
    auto* colors = new QComboBox;
    colors->setFixedWidth(240);
    for (FileTag::Color c : FileTag::allColors())
        colors->addItem(TagMenu::dot(c, 12, c != FileTag::Color::none),
                        L(FileTag::colorName(c).toUtf8().constData()));
    layout->addWidget(colors);
    auto* buttons = new QDialogButtonBox;
    buttons->addButton(L("Add"), QDialogButtonBox::AcceptRole);
    buttons->addButton(L("Cancel"), QDialogButtonBox::RejectRole);
    connect(buttons, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
    layout->addWidget(buttons);
    name->setFocus();
    if (dialog.exec() != QDialog::Accepted) return;
    // Spaces around the name are dropped, so a name of spaces alone ends here like an empty one,
    // with nothing added.
    const QString trimmed = name->text().trimmed();
    if (trimmed.isEmpty()) return;
    // The row number is taken as the colour's raw value, so the box must list the colours in raw
    // order, starting at 0. A number that is no colour gives a tag without one.
    const FileTag::Color color = FileTag::colorFromRaw(colors->currentIndex()).value_or(FileTag::Color::none);
    add(FileTag(trimmed, color), urls);
}

} // namespace kestrove
