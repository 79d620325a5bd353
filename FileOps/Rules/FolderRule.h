#pragma once

#include "FileCore/FileItem.h"
#include "FileCore/Search/SearchQuery.h"
#include "FileOps/OperationRecord.h"
#include "platform/Date.h"

#include <QByteArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QUuid>
#include <cstdint>
#include <functional>
#include <optional>

namespace kestrove {

class TrashCan;
struct MoveLine;

// A folder rule: what to do with items that arrive in one watched folder.
// Its conditions are tested against the facts of an item (all of them, or
// any one) and its actions are carried out on the item in list order. A
// plain value: equal when all seven fields are; safe on any thread.
//
// Where the parts of a rule live: the model, its JSON form and its texts
// here (FolderRule.cpp); testing a rule in RuleMatching.cpp; carrying out its
// actions in RuleActions.cpp and name templates in NameTemplate.cpp; move
// lines (`move`) in MoveCommands.cpp.
struct Rule {
    // One test of an item. The payload used depends on the case; the others
    // stay at their defaults, so equality compares the case and its payload.
    struct Condition {
        enum class Case : uint8_t {
            nameContains = 0,   // text: in the name, ignoring case, diacritics and width
            nameMatches = 1,    // text: a regular expression, case-insensitive
            extensionIs = 2,    // extensions: without the dot, ignoring case
            kindIs = 3,         // kind: a search kind
            sizeOver = 4,       // number: bytes; never a folder
            sizeUnder = 5,      // number: bytes; never a folder
            olderThanDays = 6,  // number: days since the last change
            downloadedFrom = 7, // text: in one of the where-from entries
            hasTag = 8,         // text: a tag name, ignoring case
            words = 9,          // text: in the search language, parsed when tested
        };

        Case type = Case::nameContains;
        QString text;
        QStringList extensions;
        int64_t number = 0;
        SearchQuery::Kind kind = SearchQuery::Kind::image;

        static Condition nameContains(const QString& text) { return withText(Case::nameContains, text); }
        static Condition nameMatches(const QString& expression) {
            return withText(Case::nameMatches, expression);
        }
        static Condition extensionIs(const QStringList& extensions);
        static Condition kindIs(SearchQuery::Kind kind);
        static Condition sizeOver(int64_t bytes) { return withNumber(Case::sizeOver, bytes); }
        static Condition sizeUnder(int64_t bytes) { return withNumber(Case::sizeUnder, bytes); }
        static Condition olderThanDays(int64_t days) { return withNumber(Case::olderThanDays, days); }
        static Condition downloadedFrom(const QString& text) { return withText(Case::downloadedFrom, text); }
        static Condition hasTag(const QString& name) { return withText(Case::hasTag, name); }
        static Condition words(const QString& text) { return withText(Case::words, text); }

        // "name contains “inv”", "size over 5 MB", "any file" …
        QString summary() const;

        // {"<case>":{"_0":<payload>}}.
        QJsonObject toJson() const;
        // Strict: exactly one member naming a case (others ignored), "_0" of
        // the payload's JSON type. None with `error` set otherwise.
        static std::optional<Condition> fromJson(const QJsonValue& value, QString* error = nullptr);

        bool operator==(const Condition&) const = default;

    private:
        static Condition withText(Case type, const QString& text);
        static Condition withNumber(Case type, int64_t number);
    };

    // One thing done to a matched item.
    struct Action {
        enum class Case : uint8_t {
            moveTo = 0,       // text: a folder path, may begin with "~"
            copyTo = 1,       // text: a folder path, may begin with "~"
            rename = 2,       // text: a name template (see `expand`)
            addTag = 3,       // text: a tag name
            trash = 4,        // ends the run
            convertImage = 5, // text: "jpeg", "png", "heic" or "tiff"; other text is kept and fails
            compress = 6,     // a zip archive beside the item
            notify = 7,       // nothing here; the runner tells the user
            deleteAfter = 8,  // number: days until the item goes to the Trash
        };

        Case type = Case::notify;
        QString text;
        int64_t number = 0;

        static Action moveTo(const QString& path) { return withText(Case::moveTo, path); }
        static Action copyTo(const QString& path) { return withText(Case::copyTo, path); }
        static Action rename(const QString& nameTemplate) { return withText(Case::rename, nameTemplate); }
        static Action addTag(const QString& name) { return withText(Case::addTag, name); }
        static Action trash() { return bare(Case::trash); }
        static Action convertImage(const QString& format) { return withText(Case::convertImage, format); }
        static Action compress() { return bare(Case::compress); }
        static Action notify() { return bare(Case::notify); }
        static Action deleteAfter(int64_t days);

        // "move to ~/Archive", "convert to JPEG" …
        QString summary() const;
        // False for an action whose performer this build lacks (a picture
        // conversion while `Rule::imageConverter` is unset): the rules window
        // shows it as unavailable, and carrying it out records a failure.
        bool isAvailable() const;

        QJsonObject toJson() const;
        static std::optional<Action> fromJson(const QJsonValue& value, QString* error = nullptr);

        bool operator==(const Action&) const = default;

    private:
        static Action withText(Case type, const QString& text);
        static Action bare(Case type);
    };

    // What a rule is tested against, built by the caller for one item.
    struct Facts {
        FileItem item;
        QStringList downloadedFrom; // where-from entries (download and referring addresses)
        QStringList tags;           // tag names

        Facts() = default;
        Facts(FileItem item, QStringList downloadedFrom = {}, QStringList tags = {})
            : item(std::move(item)), downloadedFrom(std::move(downloadedFrom)), tags(std::move(tags)) {}
    };

    QUuid id;
    QString name;
    QString folder; // the watched folder's path (lossless-decoded)
    bool enabled = true;
    bool matchAll = true;
    QList<Condition> conditions;
    QList<Action> actions;

    Rule() = default;
    // A new rule: a fresh id, enabled.
    Rule(QString name, QString folder, bool matchAll, QList<Condition> conditions, QList<Action> actions);

    // "When <conditions joined by and/or>: <actions joined by , then >".
    QString summary() const;

    // The record of the rules file: {"id","name","folder","enabled",
    // "matchAll","conditions","actions"}, all required when reading; members
    // with other names are ignored. Any bad condition or action fails the rule.
    QJsonObject toJson() const;
    static std::optional<Rule> fromJson(const QJsonValue& value, QString* error = nullptr);

    // --- Matching ---

    // Whether one condition holds for the item; never fails (a condition
    // that can't be evaluated, such as a bad expression, is false). Words are
    // parsed at each test with `now` in `calendar`.
    static bool test(const Condition& condition, const Facts& facts, Date now,
                     const SearchCalendar& calendar);
    // Every condition tested once; all must hold (`matchAll`) or one. A rule
    // without conditions never matches.
    bool matches(const Facts& facts, Date now) const;
    bool matches(const Facts& facts, Date now, const SearchCalendar& calendar) const;

    // --- Actions ---

    // Carries out the actions on the matched item, in order, through `trash`
    // for the Trash; returns one record of kind `other` with the steps made
    // and the failure that ended the run, if any. Never throws.
    OperationRecordPtr apply(const FileItem& item, Date now, const TrashCan& trash) const;

    // Fills a name template for the item at `url`: {date} and {created}
    // (optionally with a date pattern, {date:yyyy-MM}), {name}, {ext} and
    // {counter} (the first number giving a free name in the folder). The
    // extension is kept unless the template names it; "/" becomes "-". A
    // result that is empty, "." or ".." is returned without the extension,
    // and `apply` refuses it as an invalid name.
    static QString expand(const QString& nameTemplate, const QUrl& url, Date created, Date now);
    static QString expand(const QString& nameTemplate, const QUrl& url, Date created, Date now,
                          const QTimeZone& zone);

    // The picture converter behind `convertImage`: writes a converted copy of
    // the picture beside it (format "jpeg", "png", "heic" or "tiff", lossy
    // quality 0…1) and returns its URL, or throws a kestrove::Error. Unset
    // until a converter exists; the action then fails as unavailable.
    using ImageConverter = std::function<QUrl(const QUrl& picture, const QString& format, double quality)>;
    static inline ImageConverter imageConverter;

    // --- Move lines ---

    // One typed move line ("pdfs → Invoices") as a rule over `base`, or none
    // when it doesn't read as a move with a destination.
    static std::optional<MoveLine> move(const QString& line, const QUrl& base, Date now);

    bool operator==(const Rule&) const = default;
};

} // namespace kestrove
