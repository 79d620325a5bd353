/*
 * Shows the tags that a set of files has in common and lets a click change one tag on all of them.
 * Data goes round in a loop: refresh() reads the tags on a worker, sharedTags() reduces them to
 * the common ones, and rebuildRows() makes new buttons from m_shown. A click calls toggle(), which
 * writes the change and leaves m_shown alone; the refresh() that follows brings the new state in
 * from the files. m_generation ties each answer to its request, so that a late one can't overwrite
 * a newer one.
 */
#include "Inspector/TagEditor.h"

#include "Design/InspectorParts.h"
#include "Operations/OperationCenter.h"
#include "Operations/TagChanges.h"
#include "Support/DisplayName.h"
#include "platform/WorkPools.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QPixmap>
#include <QToolButton>
#include <QPointer>
#include <QVBoxLayout>
#include <algorithm>

namespace kestrove {

namespace {

// One list per URL, in the order of `urls`; a file without tags still has its place, which
// sharedTags() needs to find that nothing is shared.
QList<QList<FileTag>> readAll(const QList<QUrl>& urls) {
    QList<QList<FileTag>> all;
    for (const QUrl& url : urls)
        all.append(Tags::read(url));
    return all;
}

} // namespace

TagEditor::TagEditor(const QList<QUrl>& urls, OperationCenter* center, QWidget* parent)
    : QWidget(parent), m_urls(urls), m_center(center), m_layout(new QVBoxLayout(this)) {
    setObjectName(QStringLiteral("tagEditor"));
    m_layout->setContentsMargins(0, 0, 0, 0);
    m_layout->setSpacing(8);
    m_layout->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    // m_shown is still empty here, so the standard dots appear at once as rings. The answer to
    // refresh() then replaces these rows.
    rebuildRows();
    refresh();
}

// A tag shared by all must be in the first file's list, so that list alone supplies the
// candidates. With {Work, Home} and {Home} the result is {Home}; one file without tags makes it
// empty.
QList<FileTag> TagEditor::sharedTags(const QList<QList<FileTag>>& perFile) {
    if (perFile.isEmpty()) return {};
    QList<FileTag> shared;
    for (const FileTag& tag : perFile.first()) {
        // A tag listed twice in the first file still gets a single button.
        if (shared.contains(tag)) continue;
        // The list isn't empty here, so begin() + 1 is valid. For a single file the range is
        // empty, all_of is true and its tags all count as shared.
        const bool everywhere = std::all_of(perFile.begin() + 1, perFile.end(),
                                            [&](const QList<FileTag>& tags) { return tags.contains(tag); });
        if (everywhere) shared.append(tag);
    }
    // Tags of equal name but different colour keep the order of the first file.
    std::stable_sort(shared.begin(), shared.end(),
                     [](const FileTag& a, const FileTag& b) { return a.name < b.name; });
    return shared;
}

QColor TagEditor::color(FileTag::Color color) {
    switch (color) {
    case FileTag::Color::none:
        return QColor(0x8e, 0x8e, 0x93);
    case FileTag::Color::gray:
        return QColor(0x8e, 0x8e, 0x93);
    case FileTag::Color::green:
        return QColor(0x34, 0xc7, 0x59);
    case FileTag::Color::purple:
        return QColor(0xaf, 0x52, 0xde);
    case FileTag::Color::blue:
        return QColor(0x00, 0x7a, 0xff);
    case FileTag::Color::yellow:
        return QColor(0xff, 0xcc, 0x00);
    case FileTag::Color::red:
        return QColor(0xff, 0x3b, 0x30);
    case FileTag::Color::orange:
        return QColor(0xff, 0x95, 0x00);
    }
    return {};
}

// The icon holds a pixmap for normal and one for doubled screens, so that the dot stays sharp on
// both.
QIcon TagEditor::dot(FileTag::Color tagColor, int size, bool filled) {
    QIcon icon;
    for (int scale : {1, 2}) {
        QPixmap pixmap(size * scale, size * scale);
        // With the ratio set, drawing stays in logical units: for size 14 and scale 2 the pixmap
        // has 28 pixels a side, while the oval is still 12 wide and starts at 1.
        pixmap.setDevicePixelRatio(scale);
        pixmap.fill(Qt::transparent);
        QPainter p(&pixmap);
        p.setRenderHint(QPainter::Antialiasing);
        const QRectF oval(1, 1, size - 2, size - 2);
        if (filled) {
            p.setPen(Qt::NoPen);
            p.setBrush(color(tagColor));
            p.drawEllipse(oval);
        } else {
            p.setPen(QPen(color(tagColor), 1.5));
            p.setBrush(Qt::NoBrush);
            // A pen draws half its width on either side of the outline. Moving in by 0.75, half of
            // 1.5, gives the ring the same outer edge as the filled dot.
            p.drawEllipse(oval.adjusted(0.75, 0.75, -0.75, -0.75));
        }
        // Painting must end before the pixmap is handed to the icon.
        p.end();
        icon.addPixmap(pixmap);
    }
    return icon;
}

void TagEditor::refresh() {
    // Each call takes a new number, which makes the answers of earlier calls stale.
    const quint64 generation = ++m_generation;
    const QList<QUrl> urls = m_urls;
    // The worker gets its own copy of the URLs and touches no member; m_shown and the rows change
    // in the second function.
    InspectorParts::runOffMain<QList<QList<FileTag>>>(
        this, [urls] { return readAll(urls); },
        [this, generation](QList<QList<FileTag>> all) {
            // If reads 1 and 2 overlap and 1 ends last, its older tags are dropped here and no
            // signal is sent for it.
            if (generation != m_generation) return;
            m_shown = sharedTags(all);
            rebuildRows();
            Q_EMIT refreshed();
        },
        WorkPools::forUrls(urls));
}

void TagEditor::toggle(const FileTag& tag) {
    if (m_urls.isEmpty()) return;
    const QList<QUrl> urls = m_urls;
    OperationCenter& center = m_center ? *m_center : OperationCenter::shared();
    // The inspector may have closed by the time the change is done; the callback then finds a null
    // pointer and does nothing.
    QPointer<TagEditor> self(this);
    TagChanges::perform(center, QStringLiteral("Tags"), urls, [tag, urls] { return Tags::toggle(tag, urls); },
                        [self] {
                            if (self) self->refresh();
                        });
}

void TagEditor::rebuildRows() {
    // takeAt() hands over the layout item but not its widget, so the two are disposed of
    // separately.
    while (QLayoutItem* row = m_layout->takeAt(0)) {
        if (QWidget* w = row->widget()) {
            // deleteLater() waits for the event loop. Hiding keeps the old row from being seen
            // beside the new one until then.
            w->hide();
            w->deleteLater();
        }
        delete row;
    }
    if (!m_shown.isEmpty()) {
        auto* removals = new QWidget;
        removals->setObjectName(QStringLiteral("tagRemovals"));
        auto* row = new QHBoxLayout(removals);
        row->setContentsMargins(0, 0, 0, 0);
        row->setSpacing(4);
        for (const FileTag& tag : m_shown) {
            auto* button = new QToolButton;
            button->setObjectName(QStringLiteral("tagRemove"));
            // A "&" stays one, not a mnemonic; marks for a line break or a direction change.
            button->setText(QStringLiteral("  ") +
                            DisplayName::visible(tag.name).replace(u'&', QStringLiteral("&&")) +
                            QStringLiteral("  ×"));
            // A tag without a colour shows as a ring, the others as filled dots.
            button->setIcon(dot(tag.color, 9, tag.color != FileTag::Color::none));
            button->setIconSize(QSize(9, 9));
            button->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
            button->setAutoRaise(false);
            QPointer<TagEditor> self(this);
            // The tag is captured by value, as m_shown is replaced while buttons made from it may
            // still exist.
            connect(button, &QToolButton::clicked, this, [self, tag] {
                if (self) self->toggle(tag);
            });
            row->addWidget(button);
        }
        row->addStretch(1);
        m_layout->addWidget(removals);
    }
    auto* standard = new QWidget;
    standard->setObjectName(QStringLiteral("tagStandard"));
    auto* row = new QHBoxLayout(standard);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(6);
    for (const FileTag& tag : FileTag::standard()) {
        // The name alone decides whether the dot is filled; the colour isn't compared here, unlike
        // in sharedTags().
        const bool held = std::any_of(m_shown.begin(), m_shown.end(),
                                      [&](const FileTag& shown) { return shown.name == tag.name; });
        auto* button = new QToolButton;
        button->setObjectName(QStringLiteral("tagDot"));
        button->setAutoRaise(true);
        button->setIcon(dot(tag.color, 14, held));
        button->setIconSize(QSize(14, 14));
        button->setToolTip(DisplayName::tip(DisplayName::visible(tag.name)));
        button->setCheckable(false);
        // The button isn't checkable, so this property is where the state can be read other than
        // from the icon.
        button->setProperty("filled", held);
        QPointer<TagEditor> self(this);
        connect(button, &QToolButton::clicked, this, [self, tag] {
            if (self) self->toggle(tag);
        });
        row->addWidget(button);
    }
    row->addStretch(1);
    m_layout->addWidget(standard);
}

} // namespace kestrove
