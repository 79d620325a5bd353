#include "Remote/RemoteTrust.h"

#include "Design/Modal.h"

#include <QFontDatabase>
#include <QPlainTextEdit>
#include <QTextDocument>
#include <QTextLayout>

#include <algorithm>
#include <cmath>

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
    const int margin = int(view->document()->documentMargin());
    const QMargins around = view->contentsMargins();
    const int frame = 2 * margin + around.left() + around.right();
    const QFontMetricsF metrics(view->font());
    // Room for every word on one row, so that lines wrap only between
    // words and a key's fingerprint stays whole. A certificate's (32 hex
    // pairs) is the exception: 16 pairs a row, each row ending at a colon.
    const qreal advance = metrics.horizontalAdvance(QLatin1Char('0'));
    const auto hexPairs = [](const QString& word) {
        if (word.size() < 5 || word.size() % 3 != 2) return false;
        for (qsizetype i = 0; i < word.size(); ++i)
            if ((i % 3 == 2) != (word[i] == u':') ||
                (i % 3 != 2 && !QStringLiteral("0123456789abcdefABCDEF").contains(word[i])))
                return false;
        return true;
    };
    qsizetype wordChars = 0;
    bool pairRows = false;
    for (const QString& line : lines)
        for (const QString& word : line.split(u' ', Qt::SkipEmptyParts)) {
            if (hexPairs(word) && (word.size() + 0.5) * advance > width - frame) {
                pairRows = true;
                wordChars = std::max<qsizetype>(wordChars, 16 * 3);
            } else {
                wordChars = std::max(wordChars, word.size());
            }
        }
    const int wordsWidth = int(std::ceil((wordChars + 0.5) * advance)) + frame;
    if (pairRows)
        width = wordsWidth;
    else
        width = std::max(width, wordsWidth);
    // As tall as the wrapped lines at this width: nothing scrolls out of sight.
    view->setFixedWidth(width);
    const qreal textWidth = width - frame;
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
    view->setFixedHeight(int(std::ceil(rows * metrics.lineSpacing())) + 2 * margin + around.top() +
                         around.bottom() + 4);
    // Sized on purpose, so that an alert takes this size and not the hint's.
    view->resize(view->minimumSize());
    return view;
}

QString fingerprintText(const PaneAlert& alert) {
    const auto* view = qobject_cast<const QPlainTextEdit*>(alert.accessoryView.data());
    return view ? view->toPlainText() : QString();
}

} // namespace kestrove::RemoteTrust
