/*
 * Writes the fields of a parsed query out in two forms: one string in the index's query language,
 * and a list of short chips for people to read. Both walk the fields in a fixed order and change
 * nothing; an unset or empty field adds nothing. The index form collects terms that must all hold,
 * while the chips take their wording from optional callbacks with plain fallbacks.
 */
#include "FileCore/Search/SearchQuery.h"

#include "FileCore/ByteCount.h"

#include <QDateTime>
#include <QLocale>

namespace kestrove {

namespace {

// Backslashes doubled, then double-quote characters escaped; asterisks stay
// wildcards.
QString escaped(const QString& text) {
    QString out = text;
    // Must come first: the next step adds backslashes of its own. For a"b the result is a\"b; in
    // the other order it would be a\\"b, whose bare quote ends the string early.
    out.replace(u'\\', QStringLiteral("\\\\"));
    out.replace(u'"', QStringLiteral("\\\""));
    return out;
}

QString isoTime(Date date) {
    return QStringLiteral("$time.iso(") + date.toDateTime().toUTC().toString(Qt::ISODate) + u')';
}

// Plain fallbacks for when the application installed no format of its own.
QString plainDate(Date date) {
    // Converted to local time before the day is taken, since one moment can fall on different days
    // in UTC and here.
    return QLocale().toString(date.toDateTime().toLocalTime().date(), QStringLiteral("d MMM yyyy"));
}

} // namespace

QString SearchQuery::spotlightQuery() const {
    QStringList terms;
    for (const QString& word : words) {
        const QString w = escaped(word);
        // One term per word, so words may stand in any order and, with `contents`, one may be in
        // the name and another in the text. The text pattern has no leading asterisk, unlike the
        // name pattern.
        if (contents)
            terms.append(
                QStringLiteral("(kMDItemFSName == \"*%1*\"cd || kMDItemTextContent == \"%1*\"cd)").arg(w));
        else
            terms.append(QStringLiteral("kMDItemFSName == \"*%1*\"cd").arg(w));
    }
    if (!kinds.isEmpty()) {
        QStringList parts;
        for (Kind kind : kinds) {
            if (kind == Kind::screenshot)
                parts.append(QStringLiteral("kMDItemIsScreenCapture == 1"));
            else
                parts.append(QStringLiteral("kMDItemContentTypeTree == \"%1\"").arg(uti(kind)));
        }
        // The parentheses keep the alternatives together once joined, because && binds tighter
        // than ||.
        terms.append(u'(' + parts.join(QStringLiteral(" || ")) + u')');
    }
    if (!extensions.isEmpty()) {
        QStringList parts;
        for (const QString& e : extensions)
            parts.append(QStringLiteral("kMDItemFSName == \"*.%1\"c").arg(escaped(e)));
        terms.append(u'(' + parts.join(QStringLiteral(" || ")) + u')');
    }
    if (from) terms.append(QStringLiteral("kMDItemFSContentChangeDate >= ") + isoTime(*from));
    if (until) terms.append(QStringLiteral("kMDItemFSContentChangeDate < ") + isoTime(*until));
    // Tests whether a bound is set, not its value: a `minSize` of 0 still gives "> 0", which
    // leaves out empty files.
    if (minSize) terms.append(QStringLiteral("kMDItemFSSize > %1").arg(*minSize));
    if (maxSize) terms.append(QStringLiteral("kMDItemFSSize < %1").arg(*maxSize));
    if (downloads) terms.append(QStringLiteral("kMDItemWhereFroms == \"*\""));
    if (source && !source->id.startsWith(QLatin1StringView("app:"))) {
        QStringList hosts =
            DownloadSourceServices::hosts ? DownloadSourceServices::hosts(source->id) : QStringList();
        // Keeps the group from being an empty "()" when no host suffixes are known.
        if (hosts.isEmpty()) hosts.append(source->name);
        QStringList parts;
        for (const QString& h : std::as_const(hosts))
            parts.append(QStringLiteral("kMDItemWhereFroms == \"*%1*\"c").arg(escaped(h)));
        terms.append(u'(' + parts.join(QStringLiteral(" || ")) + u')');
    }
    if (openedBefore) {
        const QString d = isoTime(*openedBefore);
        // A file without a last-used date passes the second half through the != "*" test, so its
        // change date alone decides.
        terms.append(QStringLiteral("kMDItemFSContentChangeDate < %1 && (kMDItemLastUsedDate < %1 || "
                                    "kMDItemLastUsedDate != \"*\")")
                         .arg(d));
    }
    // With no terms, a pattern that fits every name keeps the string a valid query.
    if (terms.isEmpty()) return QStringLiteral("kMDItemFSName == \"*\"");
    return terms.join(QStringLiteral(" && "));
}

QStringList SearchQuery::summary() const {
    return summary(summaryFormat);
}

QStringList SearchQuery::summary(const SearchSummaryFormat& format) const {
    const auto text = [&](const char* english) {
        return format.text ? format.text(english) : QString::fromUtf8(english);
    };
    const auto bytes = [&](int64_t n) { return format.byteCount ? format.byteCount(n) : ByteCount::plain(n); };
    const auto day = [&](Date d) { return format.date ? format.date(d) : plainDate(d); };

    QStringList chips;
    // Indexed by the value of `Kind`, so the order must follow the enum: `pdf` is 3 and gives
    // "PDF". A new kind needs its entry at the same place.
    static const char* const kindNames[] = {"Image",        "Video",       "Audio",     "PDF",  "Document",
                                            "Presentation", "Spreadsheet", "Text",      "Code", "Archive",
                                            "App",          "Folder",      "Screenshot"};
    for (Kind kind : kinds)
        chips.append(text(kindNames[size_t(kind)]));
    for (const QString& e : extensions)
        chips.append(u'.' + e);
    if (from && until)
        chips.append(text("%1 \u2013 %2").arg(day(*from), day(*until)));
    else if (from)
        chips.append(text("Since %1").arg(day(*from)));
    else if (until)
        chips.append(text("Before %1").arg(day(*until)));
    if (minSize) chips.append(text("Over %1").arg(bytes(*minSize)));
    if (maxSize) chips.append(text("Under %1").arg(bytes(*maxSize)));
    if (downloads) chips.append(text("Downloads"));
    if (source) chips.append(text("From %1").arg(source->name));
    if (openedBefore) chips.append(text("Not opened since %1").arg(day(*openedBefore)));
    if (!words.isEmpty()) chips.append(u'\u201C' + words.join(u' ') + u'\u201D');
    return chips;
}

} // namespace kestrove
