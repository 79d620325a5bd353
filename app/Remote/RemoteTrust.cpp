#include "Remote/RemoteTrust.h"

#include "Design/Modal.h"

#include <QFontDatabase>
#include <QPlainTextEdit>
#include <QTextDocument>
#include <QTextLayout>

#include <algorithm>

namespace kestrove::RemoteTrust {

QPlainTextEdit* fingerprintView(const QStringList& lines, int width) {
    auto* view = new QPlainTextEdit;
    view->setObjectName(QStringLiteral("TrustFingerprints"));
    view->setReadOnly(true);
    view->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    view->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    view->setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    view->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    view->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    view->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    view->setFrameShape(QFrame::NoFrame);
    view->viewport()->setAutoFillBackground(false);
    view->setPlainText(lines.join(u'\n'));
    // As tall as the wrapped lines at this width: nothing scrolls out of sight.
    view->setFixedWidth(width);
    const int margin = int(view->document()->documentMargin());
    const QMargins around = view->contentsMargins();
    const qreal textWidth = width - 2 * margin - around.left() - around.right() - 4;
    const QFontMetrics metrics(view->font());
    int rows = 0;
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    for (const QString& line : lines) {
        QTextLayout layout(line, view->font());
        layout.setTextOption(option);
        layout.beginLayout();
        int count = 0;
        for (QTextLine row = layout.createLine(); row.isValid(); row = layout.createLine()) {
            row.setLineWidth(textWidth);
            ++count;
        }
        layout.endLayout();
        rows += std::max(1, count);
    }
    view->setFixedHeight(rows * metrics.lineSpacing() + 2 * margin + around.top() + around.bottom() + 4);
    // Sized on purpose, so that an alert takes this size and not the hint's.
    view->resize(view->minimumSize());
    return view;
}

QString fingerprintText(const PaneAlert& alert) {
    const auto* view = qobject_cast<const QPlainTextEdit*>(alert.accessoryView.data());
    return view ? view->toPlainText() : QString();
}

} // namespace kestrove::RemoteTrust
