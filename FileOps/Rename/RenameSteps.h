#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <array>
#include <cstdint>
#include <optional>
#include <variant>

namespace kestrove {

// One small rewrite of an item's base name (its name without the extension)
// in a batch rename. A step list runs in order over every item of a
// `RenamePlan`; what each step does to a name is `RenamePlan::apply`.
//
// The JSON form of a step is an object with exactly one member, named after
// the step's case, whose value holds the payload:
//   {"format":{"name":"Trip","start":1,"digits":2,"separator":" ","counterFirst":false}}
// A step list is a JSON array of such objects, in order.
struct RenameStep {
    enum class CaseStyle : uint8_t { lower = 0, upper = 1, title = 2, sentence = 3 };
    // Which date of an item a step writes: its creation or content
    // modification date, the moment the plan is made, the date a photo was
    // taken, a PDF's own creation date, or the photo date else the PDF date.
    enum class DateSource : uint8_t {
        created = 0,
        modified = 1,
        today = 2,
        taken = 3,
        pdfCreated = 4,
        best = 5
    };
    enum class NumberPlace : uint8_t { before = 0, after = 1, instead = 2 };

    static constexpr std::array<CaseStyle, 4> allCaseStyles{CaseStyle::lower, CaseStyle::upper,
                                                            CaseStyle::title, CaseStyle::sentence};
    static constexpr std::array<DateSource, 6> allDateSources{DateSource::created,    DateSource::modified,
                                                              DateSource::today,      DateSource::taken,
                                                              DateSource::pdfCreated, DateSource::best};
    static constexpr std::array<NumberPlace, 3> allNumberPlaces{NumberPlace::before, NumberPlace::after,
                                                                NumberPlace::instead};

    // Raw values are the case names; any other text (other letter case
    // included) gives none.
    static QString toString(CaseStyle style);
    static QString toString(DateSource source);
    static QString toString(NumberPlace place);

    // A counter: `start` for the first item, `step` more for each further
    // one, written with at least `digits` digits (below 1: no leading zeros).
    struct Numbering {
        int64_t start = 1;
        int64_t step = 1;
        int64_t digits = 0;

        // The counter text of the item at `index` (0 for the first): the
        // value's digits padded with "0" to `width` (else `digits`), with "-"
        // in front of a negative value; the width counts digits, not the
        // sign. Values beyond 64 bits are held at the nearest limit, and the
        // padding stops at 255 digits (no file name is longer).
        QString text(int64_t index, std::optional<int64_t> width = std::nullopt) const;

        bool operator==(const Numbering&) const = default;
    };

    // Replaces every occurrence of `find` by `with`, literally or as a
    // regular expression whose replacement template reads "$n" as capture
    // group n and "\x" as a literal x.
    struct Replace {
        QString find;
        QString with;
        bool regex = false;
        bool caseSensitive = false;
        bool operator==(const Replace&) const = default;
    };
    // Puts `text` in front of the name, or behind it.
    struct Add {
        QString text;
        bool atEnd = false;
        bool operator==(const Add&) const = default;
    };
    // Replaces the whole name by `name` joined to a counter that starts at
    // `start` and advances by one per item.
    struct Format {
        QString name;
        int64_t start = 1;
        int64_t digits = 0;
        QString separator;
        bool counterFirst = false;
        bool operator==(const Format&) const = default;
    };
    struct ChangeCase {
        CaseStyle style = CaseStyle::lower;
        bool operator==(const ChangeCase&) const = default;
    };
    // Puts a date of the item, one space and the name (or the other way round).
    struct AddDate {
        DateSource source = DateSource::modified;
        QString format; // a date pattern; empty: "yyyy-MM-dd"
        bool atEnd = false;
        bool operator==(const AddDate&) const = default;
    };
    // Strips white space at both ends and shortens runs of spaces to one.
    struct Trim {
        bool operator==(const Trim&) const = default;
    };
    // Replaces the name by a filled-in template ({name}, {ext}, {folder},
    // {n}, {n:width}, {date}, {date:pattern}).
    struct Pattern {
        QString pattern;
        Numbering numbering;
        DateSource date = DateSource::modified;
        QString dateFormat;
        bool operator==(const Pattern&) const = default;
    };
    // Puts a counter before or after the name, or in its place.
    struct Number {
        Numbering numbering;
        NumberPlace place = NumberPlace::before;
        QString separator;
        bool operator==(const Number&) const = default;
    };

    // The cases in declared order (also the order of `Value`'s alternatives).
    enum class Case : uint8_t {
        replace = 0,
        add = 1,
        format = 2,
        changeCase = 3,
        addDate = 4,
        trim = 5,
        pattern = 6,
        number = 7
    };
    using Value = std::variant<Replace, Add, Format, ChangeCase, AddDate, Trim, Pattern, Number>;

    Value value;

    Case kind() const { return Case(value.index()); }
    // The JSON key of a case ("replace", "changeCase" …).
    static QString toString(Case c);

    static RenameStep replace(const QString& find, const QString& with, bool regex, bool caseSensitive) {
        return {Replace{find, with, regex, caseSensitive}};
    }
    static RenameStep add(const QString& text, bool atEnd) { return {Add{text, atEnd}}; }
    static RenameStep format(const QString& name, int64_t start, int64_t digits, const QString& separator,
                             bool counterFirst) {
        return {Format{name, start, digits, separator, counterFirst}};
    }
    static RenameStep changeCase(CaseStyle style) { return {ChangeCase{style}}; }
    static RenameStep addDate(DateSource source, const QString& format, bool atEnd) {
        return {AddDate{source, format, atEnd}};
    }
    static RenameStep trim() { return {Trim{}}; }
    static RenameStep pattern(const QString& pattern, Numbering numbering, DateSource date,
                              const QString& dateFormat) {
        return {Pattern{pattern, numbering, date, dateFormat}};
    }
    static RenameStep number(Numbering numbering, NumberPlace place, const QString& separator) {
        return {Number{numbering, place, separator}};
    }

    // Whether the step needs a date of the item (an addDate step, or a
    // pattern whose template holds a date token).
    bool needsDate() const;

    bool operator==(const RenameStep&) const = default;
};

} // namespace kestrove
