/*
 * Shows the details of the current selection as a column of rows, which is built anew when the
 * selection changes. show() stores the items, raises a token and calls rebuild(), which picks a
 * page: a server, a folder, one item or several. Thumbnails, folder sizes and file facts come
 * later and carry the token they were asked under, so those for an earlier selection are dropped.
 * Workers see the same token through m_generation and can stop early. For one item, m_single keeps
 * the parts of the page that applyFacts() later merges with what was read from the file.
 */
#include "Inspector/InspectorView.h"

#include "Design/MapTiles.h"
#include "Design/MapView.h"
#include "Design/OpenWith.h"
#include "FileCore/CloudStatus.h"
#include "FileCore/Remote/RemoteLocation.h"
#include "FileOps/Housekeeping/DeleteAfter.h"
#include "FileOps/Transfer/BasicOperations.h"
#include "Inspector/PermissionsEditor.h"
#include "Inspector/TagEditor.h"
#include "Operations/LockChange.h"
#include "Operations/OperationCenter.h"
#include "Support/CloudStates.h"
#include "Support/Desk.h"
#include "Support/DiskSpace.h"
#include "Support/DisplayName.h"
#include "Support/FolderSizes.h"
#include "Support/Format.h"
#include "Support/Preferences.h"
#include "platform/FileName.h"
#include "platform/FileUrl.h"
#include "platform/SupportPaths.h"
#include "platform/WorkPools.h"

#include <QCheckBox>
#include <QLabel>
#include <QLocale>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QThreadPool>
#include <QVBoxLayout>
#include <algorithm>

namespace kestrove {

namespace {

// Plain text, so a file name that contains markup is shown as it is written and not interpreted.
QLabel* wrappingLabel(const QString& text, int width, double points, QFont::Weight weight = QFont::Normal) {
    auto* label = new QLabel(text);
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    label->setFont(InspectorParts::systemFont(points, weight));
    // Laid out at the column's width: a left-aligned wrapping label given
    // less is measured for fewer lines than it needs, and its last is cut.
    label->setFixedWidth(width);
    return label;
}

// Changes a copy of the widget's own palette, so its other colours stay as they were.
void colour(QWidget* widget, const QColor& color) {
    QPalette palette = widget->palette();
    palette.setColor(QPalette::WindowText, color);
    widget->setPalette(palette);
}

QLabel* iconView(const QIcon& icon, int width, int height) {
    auto* view = new QLabel;
    view->setObjectName(QStringLiteral("inspectorIcon"));
    view->setFixedSize(width, height);
    view->setAlignment(Qt::AlignCenter);
    // The icon is square and takes the shorter side: a view of 288 by 180 holds an icon of 180,
    // centred.
    const int side = std::min(width, height);
    view->setPixmap(icon.pixmap(side, side));
    return view;
}

QString shortDate(const std::optional<Date>& date) {
    // A date within a second of the epoch, or before it, counts as not known: 0 gives a dash, not
    // a day in 1970.
    if (!date || date->unixSeconds() <= 1.0) return QStringLiteral("—");
    return Format::date(date);
}

// A bar filled to a fraction in a tint.
class Meter : public QWidget {
public:
    // The share that is filled, from 0 to 1. Whoever sets it or the tint must call update(), as
    // plain fields don't repaint.
    double fraction = 0;
    QColor tint;
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        const QRectF r = rect();
        p.setBrush(InspectorParts::chipColor());
        p.drawRoundedRect(r, r.height() / 2, r.height() / 2);
        QRectF filled = r;
        // Clamped, so a fraction outside the range can't draw past the track: -0.2 draws as empty
        // and 1.3 as full.
        filled.setWidth(r.width() * std::clamp(fraction, 0.0, 1.0));
        p.setBrush(tint);
        p.drawRoundedRect(filled, r.height() / 2, r.height() / 2);
    }
};

// Brings a folder's path to the form that FolderSizes' signals are compared with. Trailing slashes
// go, so "/home/a/" becomes "/home/a", but the root keeps its only one.
QString standardizedPathText(const QUrl& url) {
    QByteArray path = FileUrl::standardizedPath(FileUrl::path(url));
    while (path.size() > 1 && path.endsWith('/'))
        path.chop(1);
    return FileName::decode(path);
}

} // namespace

InspectorView::InspectorView(QWidget* parent)
    : QWidget(parent), m_generation(std::make_shared<std::atomic<quint64>>(0)) {
    setObjectName(QStringLiteral("inspector"));
    setAutoFillBackground(true);
    QPalette palette = this->palette();
    palette.setColor(QPalette::Window, InspectorParts::panelColor());
    setPalette(palette);

    m_scroll = new QScrollArea(this);
    m_scroll->setFrameShape(QFrame::NoFrame);
    m_scroll->setWidgetResizable(true);
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    m_scroll->viewport()->setAutoFillBackground(false);
    m_content = new QWidget;
    m_content->setObjectName(QStringLiteral("inspectorContent"));
    m_content->setAutoFillBackground(false);
    m_stack = new QVBoxLayout(m_content);
    m_stack->setContentsMargins(16, 16, 16, 20);
    m_stack->setSpacing(14);
    m_stack->setAlignment(Qt::AlignTop | Qt::AlignLeft);
    // The layout is already on the content at this point, as QScrollArea requires of a widget it
    // is given. From here on the scroll area owns it.
    m_scroll->setWidget(m_content);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_scroll);

    // Free space can become known, or change, after the page was built. Only the folder page sets
    // m_showFreeSpace; on the others it is null and the signal does nothing.
    connect(&DiskSpace::shared(), &DiskSpace::changed, this, [this] {
        if (m_showFreeSpace) m_showFreeSpace();
    });
    // A single item's cloud state that arrives or changes shows at once; a
    // page whose line would read the same is left as it is.
    connect(&CloudStates::shared(), &CloudStates::updated, this, [this](const QByteArray& path) {
        if (m_items.size() != 1 || !m_single) return;
        const FileItem& item = m_items.first();
        // An empty path names no particular item, so the one shown is checked as well.
        if (!path.isEmpty() && item.path() != path) return;
        // Compared with the state the page was built from, which single() stores in m_cloudShown.
        if (CloudStates::shared().status(item) == m_cloudShown) return;
        show(m_items, m_folder);
    });
}

InspectorView::~InspectorView() {
    // No token counted up from zero gets to this value, so each worker still reading finds itself
    // cancelled. The counter is shared and outlives the view.
    m_generation->store(~quint64(0));
}

void InspectorView::setServices(Services services) {
    // Builds nothing by itself: the page on show stays, and the next one uses the new services.
    // Each of them is tested before it is called, since it may be empty.
    m_services = std::move(services);
}

int InspectorView::contentWidth(int inspectorWidth) {
    // 32 is the left and right margin of the column, 16 each. A pane of 320 gives 288; one of 220
    // would give 188 and gets 200 instead.
    return std::max(inspectorWidth - 32, 200);
}

QList<QWidget*> InspectorView::rows() const {
    QList<QWidget*> list;
    // Hidden rows are listed too, such as the place and the map before a location is known.
    for (int i = 0; i < m_stack->count(); ++i)
        if (QWidget* w = m_stack->itemAt(i)->widget()) list.append(w);
    return list;
}

void InspectorView::show(const QList<FileItem>& items, const std::optional<QUrl>& folder) {
    // A hidden pane does no work and doesn't remember the selection either, so it must be given
    // the items again once it is shown.
    if (isHidden()) return;
    // A preview being edited must survive a refresh of the same file in the same folder, as a
    // rebuild would delete it with what was typed. Only the items are replaced; the token stays,
    // so facts still on their way are accepted.
    if (items.size() == 1 && folder == m_folder && m_single && m_single->preview &&
        m_single->previewUrl == items.first().url() && m_services.previewIsEditing &&
        m_services.previewIsEditing(m_single->preview)) {
        m_items = items;
        return;
    }
    m_items = items;
    m_folder = folder;
    // Raised and published before the rebuild, because the requests made while building carry the
    // new value. A worker holding the old one stops at its next check.
    ++m_showToken;
    m_generation->store(m_showToken);
    rebuild();
}

void InspectorView::addRow(QWidget* row) {
    // Aligned left, so a row keeps its own width instead of being stretched over the column.
    m_stack->addWidget(row, 0, Qt::AlignLeft);
}

void InspectorView::rebuild() {
    // Cleared first, since both refer to widgets about to go.
    m_showFreeSpace = nullptr;
    m_single.reset();
    // Taking an item out of the layout leaves its widget a child of the content. It is hidden at
    // once so that it doesn't show through the new page, and deleted later because a rebuild can
    // start from a signal. The layout item itself has to be deleted here.
    while (QLayoutItem* item = m_stack->takeAt(0)) {
        if (QWidget* w = item->widget()) {
            w->hide();
            w->deleteLater();
        }
        delete item;
    }
    const int width = contentWidth(this->width());
    // Asked first, so a server folder gets the server page with any number of items. With neither
    // a folder nor items, the last branch runs.
    if (m_folder && !m_folder->isLocalFile() && m_folder->scheme() != QLatin1String("file")) {
        remoteSummary(*m_folder, width);
    } else if (m_items.isEmpty() && m_folder) {
        folderSummary(*m_folder, width);
    } else if (m_items.size() == 1) {
        single(m_items.first(), width);
    } else {
        multiple(width);
    }
}

void InspectorView::folderSummary(const QUrl& folder, int width) {
    // The icon comes from the folder's path alone: nothing is read here.
    FileItem item;
    item.parent = FileUrl::parent(folder);
    item.name = FileUrl::lastComponent(folder);
    item.kind = FileItem::Kind::folder;
    addRow(iconView(Format::icon(item), 64, 64));
    auto* title = new QLabel(DisplayName::shown(Format::folderTitle(folder)));
    title->setObjectName(QStringLiteral("inspectorTitle"));
    title->setTextFormat(Qt::PlainText);
    title->setFont(InspectorParts::systemFont(15, QFont::DemiBold));
    addRow(title);
    auto* hint = wrappingLabel(QStringLiteral("Select something to see its details, tags and permissions."),
                               width, 12);
    colour(hint, InspectorParts::secondaryText());
    addRow(hint);

    // The disk section needs both services and a capacity above zero, which is divided by below.
    if (!m_services.volume || !m_services.freeSpace) return;
    const std::optional<Services::Volume> volume = m_services.volume(folder);
    if (!volume || volume->capacity <= 0) return;
    addRow(InspectorParts::sectionLabel(volume->name.isEmpty() ? QStringLiteral("Disk") : volume->name));
    auto* meter = new Meter;
    meter->setObjectName(QStringLiteral("inspectorMeter"));
    meter->setFixedSize(width, 6);
    addRow(meter);
    auto* label = new QLabel;
    label->setObjectName(QStringLiteral("inspectorFreeSpace"));
    label->setFont(InspectorParts::systemFont(12));
    colour(label, InspectorParts::secondaryText());
    addRow(label);
    const int64_t capacity = volume->capacity;
    // Guarded pointers, because the function kept in m_showFreeSpace doesn't own these widgets.
    QPointer<Meter> meterGuard(meter);
    QPointer<QLabel> labelGuard(label);
    const auto freeSpace = m_services.freeSpace;
    m_showFreeSpace = [meterGuard, labelGuard, capacity, freeSpace, folder] {
        const std::optional<int64_t> free = freeSpace(folder);
        // An unknown free space leaves the bar and the label as they are; DiskSpace's next change
        // calls this again.
        if (!free || !meterGuard || !labelGuard) return;
        // With 40 GB free of 500 the share is 0.08: the bar is filled to 0.92 and red. With 100 GB
        // free it is 0.2, so the bar is filled to 0.8 in the accent colour.
        const double share = double(*free) / double(capacity);
        meterGuard->fraction = 1.0 - share;
        meterGuard->tint = share < 0.1 ? QColor(Qt::red) : Theme::accent();
        // Meter declares no Qt property, so the tint is also kept as a dynamic one that can be
        // read from a plain QWidget.
        meterGuard->setProperty("tint", meterGuard->tint);
        meterGuard->update();
        labelGuard->setText(
            L("%1 free of %2", InspectorParts::byteText(*free), InspectorParts::byteText(capacity)));
    };
    // Called once now, as the signal may not come for a long time.
    m_showFreeSpace();
}

void InspectorView::remoteSummary(const QUrl& folder, int width) {
    const bool one = m_items.size() == 1;
    addRow(
        iconView(one ? Format::icon(m_items.first()) : QIcon::fromTheme(QStringLiteral("folder")), 64, 64));
    // The plain word stays when there is no service or it knows no name for the folder.
    QString server = QStringLiteral("Server");
    if (m_services.serverName)
        if (const auto name = m_services.serverName(folder)) server = *name;
    QString titleText;
    if (one) {
        titleText = DisplayName::shown(m_items.first().name);
    } else if (!m_items.isEmpty()) {
        titleText = LN("%n item", "%n items", m_items.size());
    } else {
        // With nothing selected the title is the folder's crumb, or else the server's name.
        titleText = server;
        if (m_services.crumbTitle)
            if (const auto crumb = m_services.crumbTitle(folder)) titleText = *crumb;
    }
    auto* title = wrappingLabel(titleText, width, 15, QFont::DemiBold);
    title->setObjectName(QStringLiteral("inspectorTitle"));
    addRow(title);
    // Gives nullopt for an address that isn't a remote location. An item then shows an empty path
    // and the folder itself shows "/".
    const auto remotePath = [](const QUrl& url) -> std::optional<QString> {
        const std::optional<RemoteLocation> location = RemoteLocation::fromUrl(url);
        if (!location) return std::nullopt;
        return location->path();
    };
    QList<Fact> facts = {{QStringLiteral("Server"), server}};
    if (one) {
        const FileItem& item = m_items.first();
        facts.append({QStringLiteral("Kind"), Format::kindText(item)});
        if (item.kind != FileItem::Kind::folder)
            facts.append({QStringLiteral("Size"), InspectorParts::byteText(item.size)});
        facts.append({QStringLiteral("Modified"), shortDate(item.modified)});
        facts.append({QStringLiteral("Path"), remotePath(item.url()).value_or(QString())});
    } else if (!m_items.isEmpty()) {
        int64_t total = 0;
        // Folder sizes aren't known here, so folders are left out of the sum and only mentioned:
        // two files of 1 MB and a folder give the size of the files followed by " plus folders".
        bool folders = false;
        for (const FileItem& item : m_items) {
            if (item.kind == FileItem::Kind::folder)
                folders = true;
            else
                total += item.size;
        }
        facts.append({QStringLiteral("Size"), InspectorParts::byteText(total) +
                                                  (folders ? QStringLiteral(" plus folders") : QString())});
    } else {
        facts.append({QStringLiteral("Path"), remotePath(folder).value_or(QStringLiteral("/"))});
    }
    // The page ends with these facts and a note. It has no editors and starts no reading of facts,
    // so m_single stays empty.
    addRow(factsGrid(facts, width));
    auto* note =
        wrappingLabel(QStringLiteral("On a server. Previews, tags and Get Info need a copy on this computer: "
                                     "copy it to the other pane, or open it."),
                      width, 11.5);
    colour(note, InspectorParts::secondaryText());
    addRow(note);
}

void InspectorView::multiple(int width) {
    auto* title = new QLabel(LN("%n item", "%n items", m_items.size()));
    title->setObjectName(QStringLiteral("inspectorTitle"));
    title->setFont(InspectorParts::systemFont(15, QFont::DemiBold));
    addRow(title);
    auto* pills = new QWidget;
    pills->setObjectName(QStringLiteral("inspectorPills"));
    auto* pillRow = new QHBoxLayout(pills);
    pillRow->setContentsMargins(0, 0, 0, 0);
    pillRow->setSpacing(6);
    // One pill for each kind among the items, coloured by its category.
    for (const auto& [category, count] : InspectorParts::kindCounts(m_items))
        pillRow->addWidget(new KindPill(InspectorParts::pillText(category, count), Theme::color(category)));
    pillRow->addStretch(1);
    addRow(pills);
    int64_t total = 0;
    std::optional<Date> latest;
    for (const FileItem& item : m_items) {
        if (item.kind == FileItem::Kind::folder) {
            // Only sizes already measured are added. Nothing is requested here, so a folder
            // without one adds nothing to the total.
            if (m_services.folderSize)
                if (const auto measured = m_services.folderSize(item.url())) total += measured->bytes;
        } else {
            total += item.size;
        }
        // The first item sets the date and later ones replace it only when newer.
        if (!latest || item.modified > *latest) latest = item.modified;
    }
    addRow(factsGrid({{QStringLiteral("Total"), InspectorParts::byteText(total)},
                      {QStringLiteral("Latest change"), shortDate(latest)}},
                     width));
    // One folder among the items is enough to leave out "Open with".
    const bool anyFolder = std::any_of(m_items.begin(), m_items.end(),
                                       [](const FileItem& i) { return i.kind == FileItem::Kind::folder; });
    editorSections(m_items, !m_items.isEmpty() && !anyFolder);
}

void InspectorView::editorSections(const QList<FileItem>& items, bool openWith) {
    // The editors work on addresses, taken here once from the records.
    QList<QUrl> urls;
    for (const FileItem& item : items)
        urls.append(item.url());
    addRow(InspectorParts::sectionLabel(QStringLiteral("Tags")));
    addRow(new TagEditor(urls, m_services.operations));
    if (openWith && !urls.isEmpty()) {
        addRow(InspectorParts::sectionLabel(QStringLiteral("Open with")));
        addRow(openWithPopup(urls));
    }
    // An empty selection can get this far through multiple(), and then there is nothing whose
    // permissions could be edited.
    if (!urls.isEmpty()) {
        addRow(InspectorParts::sectionLabel(QStringLiteral("Permissions")));
        addRow(new PermissionsEditor(urls, m_services.operations));
    }
    addRow(InspectorParts::sectionLabel(QStringLiteral("Options")));
    addRow(flagToggles(items));
}

QWidget* InspectorView::openWithPopup(const QList<QUrl>& urls) {
    auto* popup = new OpenWithPopup(urls);
    // Without the service the popup keeps its own way of opening.
    if (m_services.openWith) popup->setOpener(m_services.openWith);
    return popup;
}

QWidget* InspectorView::flagToggles(const QList<FileItem>& items) {
    auto* box = new QWidget;
    box->setObjectName(QStringLiteral("inspectorOptions"));
    auto* layout = new QVBoxLayout(box);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setAlignment(Qt::AlignLeft);
    auto* locked = new QCheckBox(QStringLiteral("Locked"));
    locked->setObjectName(QStringLiteral("inspectorLocked"));
    // Checked only when all items are locked. With two of three locked the box is empty, so the
    // first click locks all three.
    locked->setChecked(
        std::all_of(items.begin(), items.end(), [](const FileItem& i) { return i.isLocked(); }));
    QList<QUrl> urls;
    for (const FileItem& item : items)
        urls.append(item.url());
    OperationCenter* given = m_services.operations;
    // `clicked` comes from the user alone, so setting the state above changes no file. The centre
    // is looked up at the click, the shared one standing in when the services gave none.
    connect(locked, &QCheckBox::clicked, box, [urls, given](bool on) {
        OperationCenter* centre = given ? given : &OperationCenter::shared();
        centre->perform(lockChange(urls, on));
    });
    layout->addWidget(locked);
    return box;
}

void InspectorView::single(const FileItem& item, int width) {
    // Filled in as the rows are built and stored in m_single near the end.
    SinglePage page;
    page.item = item;
    page.width = width;
    const QUrl url = item.url();
    const quint64 token = m_showToken;

    // 1. Header picture: a text preview, else the icon, later the thumbnail.
    QWidget* preview = nullptr;
    // Only plain files are offered for a text preview. A null answer falls back to the icon below.
    if (item.kind == FileItem::Kind::file && m_services.textPreview)
        preview = m_services.textPreview(url, width);
    if (preview) {
        page.preview = preview;
        page.previewUrl = url;
        addRow(preview);
    } else {
        QLabel* picture = iconView(Format::icon(item), width, 180);
        addRow(picture);
        // A picture chosen as the item's icon shows for a folder too.
        if ((item.kind == FileItem::Kind::file || !item.customIcon.isEmpty()) &&
            !CloudStatus::isDataless(item.flags) && m_services.thumbnail) {
            // The picture can arrive after the view or this page has gone, or for an earlier
            // selection; the guards and the token cover each case, and the icon stays if the image
            // is empty.
            QPointer<InspectorView> self(this);
            QPointer<QLabel> view(picture);
            m_services.thumbnail(item, 360, [self, view, token, width](const QImage& image) {
                if (!self || !view || self->m_showToken != token || image.isNull()) return;
                view->setPixmap(QPixmap::fromImage(
                    image.scaled(width * view->devicePixelRatio(), 180 * view->devicePixelRatio(),
                                 Qt::KeepAspectRatio, Qt::SmoothTransformation)));
            });
        }
    }
    // 2. Media strip.
    if (m_services.mediaStrip && item.kind == FileItem::Kind::file && !CloudStatus::isDataless(item.flags))
        if (QWidget* strip = m_services.mediaStrip(url, width)) addRow(strip);
    // 3. Where a picture was taken: filled in when the facts arrive.
    auto* place = wrappingLabel(QString(), width, 12);
    place->setObjectName(QStringLiteral("inspectorLocation"));
    place->setTextInteractionFlags(Qt::TextSelectableByMouse);
    // Laid out at the column's width: the place is filled in later, when a
    // narrower label would cut it after the first line.
    place->setMinimumWidth(width);
    place->hide();
    page.location = place;
    // This row, the map and the link go in now although they are hidden, so that their place above
    // the name is settled. applyFacts() only fills and shows them.
    m_stack->addWidget(place, 0, Qt::AlignLeft);
    // A small map of the place, and the place in the desktop's map application.
    auto* map = new MapView(MapTiles::shared());
    map->setObjectName(QStringLiteral("inspectorMap"));
    map->setFixedSize(width, 150);
    map->setWheelZooms(false); // the wheel scrolls the inspector
    map->hide();
    page.map = map;
    m_stack->addWidget(map, 0, Qt::AlignLeft);
    auto* mapLink = new QPushButton(L("Show on Map"));
    mapLink->setObjectName(QStringLiteral("inspectorMapLink"));
    mapLink->setFlat(true);
    mapLink->setCursor(Qt::PointingHandCursor);
    QPalette linkPalette = mapLink->palette();
    linkPalette.setColor(QPalette::ButtonText, Theme::accent());
    mapLink->setPalette(linkPalette);
    mapLink->hide();
    page.mapLink = mapLink;
    m_stack->addWidget(mapLink, 0, Qt::AlignLeft);
    // 4. Name, 5. kind.
    auto* name = wrappingLabel(DisplayName::shown(item.name), width, 15, QFont::DemiBold);
    name->setObjectName(QStringLiteral("inspectorName"));
    name->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    addRow(name);
    const Theme::Category category = InspectorParts::categoryOf(item);
    addRow(new KindPill(Format::kindText(item), Theme::color(category)));

    // 6. Facts.
    if (item.kind != FileItem::Kind::symlink) {
        if (item.kind == FileItem::Kind::folder) {
            std::optional<Services::FolderSize> measured;
            if (m_services.folderSize) measured = m_services.folderSize(url);
            if (measured) {
                page.head.append(
                    {QStringLiteral("Size"), LN("%1 · %n file", "%1 · %n files", measured->files)
                                                 .arg(InspectorParts::byteText(measured->bytes))});
                // A size that is known is followed for changes, one that isn't is waited for. Both
                // end in a rebuild of this page while the token still holds.
                followFolderSize(url, token);
            } else {
                // Stands in until the measurement arrives. Without the service to request one,
                // nothing is subscribed.
                page.head.append({QStringLiteral("Size"), QStringLiteral("Measuring…")});
                if (m_services.requestFolderSize) {
                    m_services.requestFolderSize(url);
                    waitForFolderSize(url, token);
                }
            }
        } else {
            QString size = InspectorParts::byteText(item.size);
            // The space on disk is added only for files over 1,000,000 bytes that take up less
            // than half their size. At 8,000,000 bytes, 3,000,000 on disk is mentioned and
            // 5,000,000 is not.
            if (item.size > 1000000 && item.allocatedSize < item.size / 2)
                size = L("%1 (%2 on disk)", size, InspectorParts::byteText(item.allocatedSize));
            page.head.append({QStringLiteral("Size"), size});
        }
    }
    // Kept apart from the head and the tail, because the facts read from the file go between the
    // head and the dates.
    page.dates.append({QStringLiteral("Created"), shortDate(item.created)});
    page.dates.append({QStringLiteral("Modified"), shortDate(item.modified)});
    // No "Added" row: the file system keeps no date an item was put in its
    // folder, and the status-change time moves with every rename or change
    // of permissions or tags.
    QString where = FileName::decode(FileUrl::path(item.parent));
    page.tail.append({QStringLiteral("Where"),
                      InspectorParts::abbreviatedPath(where, FileName::decode(SupportPaths::home()))});
    // Remembered so that the CloudStates signal can tell whether the line would change. No state
    // means no "Cloud" row.
    m_cloudShown = CloudStates::shared().status(item);
    if (const std::optional<CloudStatus>& cloud = m_cloudShown) {
        const CloudStatus& status = *cloud;
        QString text;
        switch (status.kind) {
        case CloudStatus::Kind::downloading:
            text = QStringLiteral("Downloading…");
            break;
        case CloudStatus::Kind::uploading:
            text = QStringLiteral("Uploading…");
            break;
        case CloudStatus::Kind::error:
            // The state's own message is the text here, in place of a fixed phrase.
            text = status.message;
            break;
        case CloudStatus::Kind::local:
            text = QStringLiteral("Downloaded");
            break;
        case CloudStatus::Kind::cloudOnly:
            text = QStringLiteral("In the cloud only");
            break;
        case CloudStatus::Kind::conflict:
            text = QStringLiteral("Has conflicting versions");
            break;
        }
        page.tail.append({QStringLiteral("Cloud"), text});
    }
    // A first grid from the record alone, so the page is complete before anything is read.
    // applyFacts() replaces it.
    QWidget* grid = factsGrid(page.head + page.dates + page.tail, width);
    page.grid = grid;
    addRow(grid);

    // 7. Editors.
    const bool openWith = item.kind == FileItem::Kind::file || item.kind == FileItem::Kind::package;
    // Must be stored before startFacts(), since applyFacts() drops any result while m_single is
    // empty.
    m_single = page;
    editorSections({item}, openWith);
    startFacts(item);
}

void InspectorView::followFolderSize(const QUrl& folder, quint64 token) {
    // The size shown goes stale when the folder changes: the page is built
    // again, measuring it afresh.
    const QString path = standardizedPathText(folder);
    // One connection is kept for the whole view: following a new folder ends the following of the
    // last one.
    QObject::disconnect(m_sizeForgotten);
    m_sizeForgotten = connect(&FolderSizes::shared(), &FolderSizes::invalidated, this,
                              [this, path, token](const QSet<QString>& keys) {
                                  if (!keys.contains(path)) return;
                                  // Disconnected before the rebuild, which follows or waits for
                                  // the folder again and would otherwise leave a second
                                  // subscription.
                                  QObject::disconnect(m_sizeForgotten);
                                  if (m_showToken == token) rebuild();
                              });
}

void InspectorView::waitForFolderSize(const QUrl& folder, quint64 token) {
    const QString path = standardizedPathText(folder);
    // The connection is held in shared memory because the function has to end its own
    // subscription, and the handle exists only after connect() returns.
    auto subscription = std::make_shared<QMetaObject::Connection>();
    *subscription = connect(&FolderSizes::shared(), &FolderSizes::measured, this,
                            [this, path, token, subscription](const QString& key) {
                                // Other folders' measurements pass by without ending the wait.
                                if (key != path) return;
                                disconnect(*subscription);
                                // The wait ends even if another selection is shown by now; only
                                // the rebuild is left out then. The rebuild finds the size and
                                // shows it in place of "Measuring…".
                                if (m_showToken == token) rebuild();
                            });
}

void InspectorView::startFacts(const FileItem& item) {
    const quint64 token = m_showToken;
    // A copy of the shared pointer, so the worker can read the token after the view is gone. The
    // worker doesn't touch `this` itself; only the calls posted back do.
    const auto generation = m_generation;
    const QUrl url = item.url();
    // Facts come in parts as they are read; each reaches the view while it lives.
    const ContextPost post(this);
    const auto deliver = [post, this, token](const FileFacts::Result& result) {
        post([this, token, result] {
            if (m_showToken == token) applyFacts(result);
        });
    };
    // Read on the item's volume's pool, so a mount that hangs holds up only
    // the facts of its own items.
    WorkPools::forUrl(url)->start([url, token, generation, deliver, post, this] {
        // A job started with token 7 is cancelled as soon as show() has stored 8. It is asked
        // before the first read, because the job may have waited in the pool for some time.
        const auto cancelled = [generation, token] { return generation->load() != token; };
        if (cancelled()) return;
        // The delete-after date reaches the page before its facts, which
        // then show it.
        if (const std::optional<Date> date = Expiry::date(url)) {
            const QString when = Expiry::describe(*date, Date::now());
            post([this, token, when] {
                // Only stored, with no redraw: the row appears when applyFacts() next builds the
                // grid.
                if (m_showToken == token && m_single) m_single->deleteAfter = when;
            });
        }
        // Parts go out through `deliver` during the reading, and what is returned is delivered
        // once more at the end unless the selection has moved on.
        const FileFacts::Result result = FileFacts::read(url, deliver, cancelled);
        if (!cancelled()) deliver(result);
    });
}

void InspectorView::applyFacts(const FileFacts::Result& result) {
    // The grid is held weakly and can be gone together with its page.
    if (!m_single || !m_single->grid) return;
    SinglePage& page = *m_single;
    // Facts of another file than the record shown (replaced or changed since
    // it was listed) are dropped; the pane shows the new record soon.
    if (!result.identity || !FileFacts::matches(*result.identity, page.item)) {
        // Partial results are dropped without a word. Only a complete one reports that its facts
        // were not used.
        if (result.complete) Q_EMIT factsArrived(false);
        return;
    }
    // Built from the stored parts each time, not from the grid on show, so a second result
    // replaces the rows of the first instead of repeating them.
    QList<Fact> facts = page.head + FileFacts::facts(result.raw) + page.dates;
    if (result.accessed) facts.append({QStringLiteral("Opened"), shortDate(result.accessed)});
    // A target is shown only if the record is a link too.
    if (result.linkTarget && page.item.kind == FileItem::Kind::symlink)
        facts.append({QStringLiteral("Points to"), FileName::decode(*result.linkTarget)});
    QList<Fact> tail = page.tail;
    // Goes in after the first row of the tail: "Where", "Cloud" becomes "Where", "Delete after",
    // "Cloud". The tail is copied first, so the row isn't added again with the next result.
    if (page.deleteAfter)
        tail.insert(std::min<qsizetype>(1, tail.size()),
                    {QStringLiteral("Delete after"), L("Moves to the Trash %1", *page.deleteAfter)});
    facts += tail;
    // The new grid takes the old one's index, which keeps it above the editors. The old one is
    // hidden at once, as it stays alive until the event loop deletes it.
    const int index = m_stack->indexOf(page.grid);
    if (index < 0) return;
    QWidget* grid = factsGrid(facts, page.width);
    m_stack->insertWidget(index, grid, 0, Qt::AlignLeft);
    page.grid->hide();
    page.grid->deleteLater();
    // Stored for the next result, which looks for this grid in the column.
    page.grid = grid;
    if (result.raw.location && page.location) {
        page.location->setText(FileFacts::locationText(*result.raw.location));
        page.location->show();
        // An argument list, no shell; the text is two formatted numbers, or
        // the tile server's own copyright page.
        const auto openLink = [open = m_services.openMapLink](const QUrl& link) {
            if (open)
                open(link);
            else
                Desk::shared().openLink(link);
        };
        // Being hidden marks the map as not set up yet. Later results carrying the location skip
        // this, so the pin is set and the signal connected once.
        if (page.map && page.map->isHidden()) {
            page.map->setPins({{result.raw.location->latitude, result.raw.location->longitude,
                                FileUrl::lastComponent(m_items.value(0).url())}});
            connect(page.map, &MapView::linkActivated, page.map, openLink);
            page.map->show();
        }
        // The same test keeps a click from opening the place several times after several results.
        if (auto* link = qobject_cast<QPushButton*>(page.mapLink.data()); link && link->isHidden()) {
            const QUrl geo = FileFacts::mapLink(*result.raw.location);
            link->setToolTip(geo.toString());
            connect(link, &QPushButton::clicked, link, [geo, openLink] { openLink(geo); });
            link->show();
        }
    }
    // Sent last, when the grid, the place and the map are in their final state.
    if (result.complete) Q_EMIT factsArrived(true);
}

} // namespace kestrove
