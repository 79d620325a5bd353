/*
 * Shows the feed's recent folders and files in a small desktop window and keeps it in step with
 * the feed file. A change seen by the watcher leads to reload(), which reads the feed, renews the
 * watches and builds the content anew instead of updating it. The rows and labels hang under one
 * content widget, so deleting that clears the old view. Object names and properties set while
 * building are what shownTexts() later reads back, so the two sides must change together. A click
 * on a row goes through openPlace(), where a caller's own handler comes first.
 */
#include "RecentWidget.h"

#include <QApplication>
#include <QDesktopServices>
#include <QFileInfo>
#include <QLabel>
#include <QPushButton>
#include <QStandardPaths>
#include <QTextDocument>
#include <QVBoxLayout>

namespace {

QFont widgetFont(double points, QFont::Weight weight = QFont::Normal) {
    QFont f = QApplication::font();
    f.setPointSizeF(points);
    f.setWeight(weight);
    return f;
}

// Makes a label owned by `parent`. `name` becomes the object name, which shownTexts() prints
// before the text. An alpha below 1 fades the theme's own text colour, so the label suits light
// and dark themes alike.
QLabel* label(const QString& text, const QFont& f, const char* name, QWidget* parent, double alpha = 1.0) {
    auto* l = new QLabel(text, parent);
    l->setObjectName(QString::fromLatin1(name));
    l->setFont(f);
    if (alpha < 1.0) {
        QPalette p = l->palette();
        QColor c = p.color(QPalette::WindowText);
        c.setAlphaF(float(alpha));
        p.setColor(QPalette::WindowText, c);
        l->setPalette(p);
    }
    return l;
}

} // namespace

RecentWidget::RecentWidget(QString feedPath, QWidget* parent)
    : QWidget(parent, Qt::FramelessWindowHint | Qt::WindowStaysOnBottomHint | Qt::Tool),
      m_feedPath(std::move(feedPath)) {
    setObjectName(QStringLiteral("RecentWidget"));
    setWindowTitle(tr("Recent in Kestrove"));
    setAttribute(Qt::WA_ShowWithoutActivating);
    setMinimumWidth(260);
    // Has to exist before the reload() below, which adds the content to it.
    m_column = new QVBoxLayout(this);
    m_column->setContentsMargins(16, 14, 16, 14);
    // A rename over the file (the application writes atomically) ends the
    // file's watch: the folder's watch sees it, and the watch is renewed.
    connect(&m_watcher, &QFileSystemWatcher::fileChanged, this, [this] { reload(); });
    connect(&m_watcher, &QFileSystemWatcher::directoryChanged, this, [this] { reload(); });
    reload();
}

// Drops the old watches and sets them from what exists now, since both the file and the nearest
// folder may have changed since the last call.
void RecentWidget::watch() {
    const QStringList old = m_watcher.files() + m_watcher.directories();
    if (!old.isEmpty()) m_watcher.removePaths(old);
    if (QFileInfo::exists(m_feedPath)) m_watcher.addPath(m_feedPath);
    // The nearest existing folder on the way to the file.
    QString folder = QFileInfo(m_feedPath).absolutePath();
    // If .local/share/Kestrove doesn't exist yet, .local/share is watched instead. Creating the
    // folder there triggers reload(), and the watch moves one step closer to the file. The test
    // for "/" makes sure the climb ends.
    while (!QFileInfo(folder).isDir() && folder != u"/")
        folder = QFileInfo(folder).absolutePath();
    m_watcher.addPath(folder);
}

QStringList RecentWidget::watched() const {
    return m_watcher.files() + m_watcher.directories();
}

// The constructor's call emits reloaded() before anyone can be connected to it; a caller reads
// that first state from feed() or shownTexts().
void RecentWidget::reload() {
    m_feed = WidgetFeedReader::load(m_feedPath);
    watch();
    // Takes the old labels, rows and their click connections along, and its place in m_column too.
    // On the first call the pointer is null and nothing happens.
    delete m_content;
    m_content = new QWidget(this);
    auto* box = new QVBoxLayout(m_content);
    box->setContentsMargins(0, 0, 0, 0);
    box->setSpacing(12);
    m_column->addWidget(m_content);
    // No valid feed and a feed with two empty lists look the same to the user: both show the hint.
    if (!m_feed || m_feed->isEmpty()) {
        box->addWidget(label(tr("Kestrove"), widgetFont(13, QFont::DemiBold), "hint", m_content));
        auto* text = label(tr("Open Kestrove and visit a few folders; they'll show here."), widgetFont(11),
                           "hint", m_content, 0.6);
        text->setWordWrap(true);
        box->addWidget(text);
        box->addStretch(1);
    } else {
        addColumn(tr("Recent Folders"), m_feed->folders, QStringLiteral("folder"));
        addColumn(tr("Recent Files"), m_feed->files, QStringLiteral("text-x-generic"));
        box->addStretch(1);
    }
    adjustSize();
    Q_EMIT reloaded();
}

// Adds a titled list to m_content, which must already have its layout. At most `shown` places get
// a row. A name is shortened before its "&" is doubled, so the doubling neither counts towards the
// width nor gets cut in half: "R&D" becomes "R&&D" and is drawn as "R&D".
void RecentWidget::addColumn(const QString& title, const QList<WidgetFeedReader::Place>& places,
                             const QString& icon) {
    auto* column = new QWidget(m_content);
    auto* box = new QVBoxLayout(column);
    box->setContentsMargins(0, 0, 0, 0);
    box->setSpacing(6);
    QFont titleFont = widgetFont(9.5, QFont::DemiBold);
    titleFont.setLetterSpacing(QFont::AbsoluteSpacing, 0.6);
    box->addWidget(label(title.toUpper(), titleFont, "title", column, 0.6));
    if (places.isEmpty()) box->addWidget(label(tr("Nothing yet"), widgetFont(11), "empty", column, 0.4));
    for (qsizetype i = 0; i < places.size() && i < shown; ++i) {
        const WidgetFeedReader::Place place = places[i];
        auto* row = new QPushButton(column);
        row->setObjectName(QStringLiteral("row"));
        row->setFlat(true);
        row->setCursor(Qt::PointingHandCursor);
        row->setIcon(QIcon::fromTheme(icon));
        // Set before the text, because the shortening to 220 pixels measures with the row's font.
        row->setFont(widgetFont(12, QFont::Medium));
        row->setStyleSheet(QStringLiteral("text-align: left; padding: 2px 0px;"));
        // Drawn as written: "&" marks no shortcut, and a tip is never markup.
        row->setText(row->fontMetrics()
                         .elidedText(WidgetFeedReader::visible(place.name), Qt::ElideMiddle, 220)
                         .replace(u'&', QStringLiteral("&&")));
        // The button's text is shortened and escaped, so the full name and path are kept here for
        // shownTexts().
        row->setProperty("path", place.path);
        row->setProperty("name", place.name);
        row->setToolTip(
            Qt::convertFromPlainText(WidgetFeedReader::visible(place.path), Qt::WhiteSpaceNoWrap));
        connect(row, &QPushButton::clicked, this, [this, path = place.path] { openPlace(path); });
        box->addWidget(row);
    }
    m_content->layout()->addWidget(column);
}

QStringList RecentWidget::shownTexts() const {
    QStringList lines;
    if (!m_content) return lines;
    // In layout order: every label and row of the content, depth first.
    std::function<void(const QWidget*)> walk = [&](const QWidget* widget) {
        const QLayout* layout = widget->layout();
        if (!layout) return;
        for (int i = 0; i < layout->count(); ++i) {
            const QWidget* child = layout->itemAt(i)->widget();
            // The stretch at the end is a layout item without a widget.
            if (!child) continue;
            if (auto* l = qobject_cast<const QLabel*>(child))
                lines.append(l->objectName() + u':' + l->text());
            else if (child->objectName() == u"row")
                lines.append(QStringLiteral("row:") + child->property("name").toString() + u'\t' +
                             child->property("path").toString());
            else
                walk(child);
        }
    };
    walk(m_content);
    return lines;
}

bool RecentWidget::kestroveInstalled() {
    return !QStandardPaths::locate(QStandardPaths::ApplicationsLocation,
                                   QStringLiteral("app.kestrove.Kestrove.desktop"))
                .isEmpty();
}

void RecentWidget::openPlace(const QString& path) {
    // A handler set by the caller replaces the desktop call entirely, so nothing is launched then.
    if (open) return open(path);
    QDesktopServices::openUrl(kestroveInstalled() ? WidgetFeedReader::link(path)
                                                  : WidgetFeedReader::fileUrl(path));
}
