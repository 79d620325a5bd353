/*
 * Collects the steps, failures and item identities of one file operation and turns them into a
 * menu-style title, a list of result URLs, or JSON and back. The three collections share one lock,
 * and the readers work on copies taken under it, so steps can be added while another thread reads.
 * Two tables, indexed by enum value, drive both the writing and the reading of JSON, so the two
 * directions stay in step. Reading checks every required part before a record is made, then adds
 * the identities, which are optional.
 */
#include "FileOps/OperationRecord.h"

#include "FileOps/JsonWriter.h"
#include "platform/FileCalls.h"
#include "platform/FileName.h"
#include "platform/FileUrl.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QSet>
#include <fcntl.h>
#include <sys/stat.h>

namespace kestrove {

namespace {

// The raw text is what JSON stores, so changing one makes records already written with it
// unreadable. The verb is display text for titles and can change freely.
struct KindInfo {
    OperationRecord::Kind kind;
    const char* raw;
    const char* verb;
};

// Rows must stand in the order of the Kind enum, because toString and titleVerb use the enum value
// as the index. Raw texts must be unique for kindFromString; verbs need not be, as "Rename" serves
// both rename and batchRename.
constexpr KindInfo kKinds[] = {
    {OperationRecord::Kind::copy, "copy", "Copy"},
    {OperationRecord::Kind::move, "move", "Move"},
    {OperationRecord::Kind::trash, "trash", "Move to Trash"},
    {OperationRecord::Kind::rename, "rename", "Rename"},
    {OperationRecord::Kind::newFolder, "newFolder", "New Folder"},
    {OperationRecord::Kind::duplicate, "duplicate", "Duplicate"},
    {OperationRecord::Kind::makeAlias, "makeAlias", "Make Alias"},
    {OperationRecord::Kind::tag, "tag", "Tags"},
    {OperationRecord::Kind::batchRename, "batchRename", "Rename"},
    {OperationRecord::Kind::organize, "organize", "Organize"},
    {OperationRecord::Kind::other, "other", "Change"},
};

using Case = OperationRecord::Step::Case;

// Describes how one step case looks in JSON: an object with the case name as its key, holding an
// object with one or two URL keys.
struct CaseInfo {
    Case type;
    const char* name;
    const char* firstKey;
    const char* secondKey; // null for one-URL cases
};

// Rows must follow the order of Step::Case, since caseInfo indexes by it. A created step is
// written as {"created":{"_0":"…"}}, a moved one as {"moved":{"from":"…","to":"…"}}.
constexpr CaseInfo kCases[] = {
    {Case::created, "created", "_0", nullptr},         {Case::moved, "moved", "from", "to"},
    {Case::trashed, "trashed", "original", "inTrash"}, {Case::renamed, "renamed", "from", "to"},
    {Case::madeFolder, "madeFolder", "_0", nullptr},   {Case::removedFolder, "removedFolder", "_0", nullptr},
};

const CaseInfo& caseInfo(Case c) {
    return kCases[static_cast<int>(c)];
}

void appendUrl(QByteArray& out, const QUrl& url) {
    JsonWriter::appendString(out, OperationRecord::urlText(url));
}

// Accepts a null pointer, so the parsers can be called by someone who doesn't want the message.
bool setError(QString* error, const QString& text) {
    if (error) *error = text;
    return false;
}

std::optional<QUrl> readUrl(const QJsonObject& obj, const char* key, QString* error) {
    // A missing key gives an undefined value, which is not a string either, so one test covers
    // both a missing and a wrongly typed URL.
    const QJsonValue v = obj.value(QLatin1String(key));
    if (!v.isString()) {
        setError(error, QStringLiteral("Missing or invalid URL for key \"%1\".").arg(QLatin1String(key)));
        return std::nullopt;
    }
    auto url = OperationRecord::urlFromText(v.toString());
    if (!url) setError(error, QStringLiteral("Invalid URL string."));
    return url;
}

std::optional<OperationRecord::Step> readStep(const QJsonValue& value, QString* error) {
    if (!value.isObject()) {
        setError(error, QStringLiteral("Expected a step object."));
        return std::nullopt;
    }
    const QJsonObject obj = value.toObject();
    const CaseInfo* found = nullptr;
    int count = 0;
    // Goes through the whole table instead of stopping at the first hit, so that an object with
    // both "created" and "moved" counts 2 and is refused rather than read as one of them. Keys
    // that name no case are not counted.
    for (const CaseInfo& info : kCases) {
        if (obj.contains(QLatin1String(info.name))) {
            found = &info;
            ++count;
        }
    }
    if (count != 1) {
        setError(error, QStringLiteral("Invalid number of keys found, expected one."));
        return std::nullopt;
    }
    const QJsonValue payload = obj.value(QLatin1String(found->name));
    if (!payload.isObject()) {
        setError(error,
                 QStringLiteral("Expected a payload object for \"%1\".").arg(QLatin1String(found->name)));
        return std::nullopt;
    }
    const QJsonObject p = payload.toObject();
    const auto first = readUrl(p, found->firstKey, error);
    if (!first) return std::nullopt;
    // Stays an empty URL for one-URL cases; toJson goes by secondKey, not by this value, when it
    // decides whether to write a second URL.
    QUrl second;
    if (found->secondKey) {
        const auto s = readUrl(p, found->secondKey, error);
        if (!s) return std::nullopt;
        second = *s;
    }
    return OperationRecord::Step{found->type, *first, second};
}

// The JSON holds just the URL and the reason, so a failure that has been stored and read back no
// longer has the cause given to fail().
std::optional<OperationRecord::Failure> readFailure(const QJsonValue& value, QString* error) {
    if (!value.isObject()) {
        setError(error, QStringLiteral("Expected a failure object."));
        return std::nullopt;
    }
    const QJsonObject obj = value.toObject();
    const auto url = readUrl(obj, "url", error);
    if (!url) return std::nullopt;
    const QJsonValue reason = obj.value(QLatin1String("reason"));
    if (!reason.isString()) {
        setError(error, QStringLiteral("Missing or invalid \"reason\"."));
        return std::nullopt;
    }
    return OperationRecord::Failure(*url, reason.toString());
}

} // namespace

QString OperationRecord::toString(Kind kind) {
    return QString::fromLatin1(kKinds[static_cast<int>(kind)].raw);
}

// The match is exact, including case: "copy" is found, "Copy" is not.
std::optional<OperationRecord::Kind> OperationRecord::kindFromString(const QString& raw) {
    for (const KindInfo& info : kKinds) {
        if (raw == QLatin1String(info.raw)) return info.kind;
    }
    return std::nullopt;
}

QString OperationRecord::titleVerb(Kind kind) {
    return QString::fromLatin1(kKinds[static_cast<int>(kind)].verb);
}

// A new operation gets a random id here; the constructor with the Restored tag keeps the stored
// id, so a record read back is still the same record.
OperationRecord::OperationRecord(Kind kind, Date date)
    : m_id(QUuid::createUuid()), m_kind(kind), m_date(date) {}

OperationRecord::OperationRecord(Restored, QUuid id, Kind kind, Date date)
    : m_id(id), m_kind(kind), m_date(date) {}

void OperationRecord::add(const Step& step) {
    std::lock_guard guard(m_lock);
    m_steps.append(step);
}

// The count is for steps still to come, on top of those present: with 10 recorded, reserve(5)
// makes room for 15. Identities get the same allowance, and both can still grow past it.
void OperationRecord::reserve(qsizetype steps) {
    std::lock_guard guard(m_lock);
    m_steps.reserve(m_steps.size() + steps);
    m_identities.reserve(m_identities.size() + steps);
}

void OperationRecord::fail(const QUrl& url, const QString& reason, const FailureCause& cause) {
    std::lock_guard guard(m_lock);
    m_failures.append(Failure(url, reason, cause));
}

// The returned list is a snapshot: steps added later don't show up in it, and the caller can walk
// it without the lock.
QList<OperationRecord::Step> OperationRecord::steps() const {
    std::lock_guard guard(m_lock);
    return m_steps;
}

QList<OperationRecord::Failure> OperationRecord::failures() const {
    std::lock_guard guard(m_lock);
    return m_failures;
}

// Failures don't count, so an operation in which every item failed is empty.
bool OperationRecord::isEmpty() const {
    std::lock_guard guard(m_lock);
    return m_steps.isEmpty();
}

// Gives the place where each created, moved or renamed item ended up, in step order. Trashed items
// and folder steps contribute nothing. The lock is held just inside steps().
QList<QUrl> OperationRecord::results() const {
    const QList<Step> all = steps();
    QList<QUrl> out;
    for (const Step& s : all) {
        switch (s.type) {
        case Case::created:
            out.append(s.url());
            break;
        case Case::moved:
        case Case::renamed:
            out.append(s.to());
            break;
        case Case::trashed:
        case Case::madeFolder:
        case Case::removedFolder:
            break;
        }
    }
    return out;
}

// Turns the newest created step for the item into a move, in place, so the order of the steps is
// kept: created(/b/x) with original /a/x becomes moved(/a/x, /b/x). Searching from the end picks
// the latest step when the same URL was created twice. Without a match nothing changes.
void OperationRecord::retagAsMovedFrom(const QUrl& item, const QUrl& original) {
    std::lock_guard guard(m_lock);
    for (qsizetype i = m_steps.size() - 1; i >= 0; --i) {
        const Step& s = m_steps.at(i);
        if (s.type == Case::created && s.url() == item) {
            m_steps[i] = Step::moved(original, item);
            return;
        }
    }
}

// Identities are kept per URL, not per step, so a second note for the same URL replaces the first.
void OperationRecord::noteIdentity(const QUrl& url, ItemIdentity identity) {
    std::lock_guard guard(m_lock);
    m_identities.insert(url, identity);
}

std::optional<OperationRecord::ItemIdentity> OperationRecord::identityAt(int folder, const QByteArray& name) {
    struct ::stat st {};
    if (FileCalls::statAt(folder, name.constData(), &st) < 0) return std::nullopt;
    // Seconds and nanoseconds are joined into one count, so 2 s and 5 ns become 2000000005.
    // Widening to 64 bits before the multiplication keeps it from overflowing a narrower type.
    return ItemIdentity{uint64_t(st.st_dev), uint64_t(st.st_ino), int64_t(st.st_size),
                        int64_t(st.st_mtim.tv_sec) * 1000000000 + int64_t(st.st_mtim.tv_nsec)};
}

std::optional<OperationRecord::ItemIdentity> OperationRecord::identityAt(const QByteArray& path) {
    return identityAt(AT_FDCWD, path);
}

// Returns a copy, so the result stays valid after the lock is released and the table changes.
std::optional<OperationRecord::ItemIdentity> OperationRecord::identity(const QUrl& url) const {
    std::lock_guard guard(m_lock);
    const auto it = m_identities.constFind(url);
    if (it == m_identities.constEnd()) return std::nullopt;
    return *it;
}

QString OperationRecord::title() const {
    const QString verb = titleVerb(m_kind);
    const QList<Step> all = steps();
    // These pointers lead into the local copy above, which therefore has to outlive them and stay
    // unmodified.
    QList<const Step*> counted;
    for (const Step& s : all) {
        // Folder steps and, outside a trash operation, trashed items are side effects that would
        // inflate the count. A copy with the steps madeFolder, trashed and created is titled Copy
        // “name”, with two created steps "Copy 2 Items". If every step is skipped, the bare verb
        // remains.
        if (s.type == Case::madeFolder || s.type == Case::removedFolder) continue;
        if (s.type == Case::trashed && m_kind != Kind::trash) continue;
        counted.append(&s);
    }
    if (counted.isEmpty()) return verb;
    if (counted.size() == 1) {
        // `first` is the created URL, the `from` of a move or rename, or the
        // original place of a trashed item: the name the user knew.
        const QString name = FileName::displayText(FileUrl::lastComponent(counted.first()->first));
        return verb + QStringLiteral(" \u201C") + name + QStringLiteral("\u201D");
    }
    return verb + QLatin1Char(' ') + QString::number(counted.size()) + QStringLiteral(" Items");
}

// Full encoding leaves plain ASCII (a space becomes %20), so the Latin-1 conversion loses nothing
// and urlFromText can parse the text strictly.
QString OperationRecord::urlText(const QUrl& url) {
    return QString::fromLatin1(url.toEncoded(QUrl::FullyEncoded));
}

// Checks the syntax only; a scheme or a local file is not demanded.
std::optional<QUrl> OperationRecord::urlFromText(const QString& text) {
    if (text.isEmpty()) return std::nullopt;
    QUrl url(text, QUrl::StrictMode);
    if (!url.isValid()) return std::nullopt;
    return url;
}

// All three collections are copied under a single lock, so they belong to the same moment; the
// slower text building then runs without holding up threads that add steps.
QByteArray OperationRecord::toJson() const {
    QList<Step> stepsCopy;
    QList<Failure> failuresCopy;
    QHash<QUrl, ItemIdentity> identitiesCopy;
    {
        std::lock_guard guard(m_lock);
        stepsCopy = m_steps;
        failuresCopy = m_failures;
        identitiesCopy = m_identities;
    }
    QByteArray out;
    // A size guess to save reallocations: 10 steps reserve 1360 bytes. Longer output still fits,
    // as the array grows.
    out.reserve(160 + stepsCopy.size() * 120);
    out.append('{');
    JsonWriter::appendKey(out, "id");
    JsonWriter::appendString(out, JsonWriter::uuidText(m_id));
    out.append(',');
    JsonWriter::appendKey(out, "kind");
    JsonWriter::appendString(out, toString(m_kind));
    out.append(',');
    JsonWriter::appendKey(out, "date");
    JsonWriter::appendNumber(out, m_date.referenceSeconds());
    out.append(',');
    JsonWriter::appendKey(out, "steps");
    out.append('[');
    for (qsizetype i = 0; i < stepsCopy.size(); ++i) {
        const Step& s = stepsCopy.at(i);
        const CaseInfo& info = caseInfo(s.type);
        if (i) out.append(',');
        out.append("{");
        JsonWriter::appendKey(out, info.name);
        out.append('{');
        JsonWriter::appendKey(out, info.firstKey);
        appendUrl(out, s.first);
        if (info.secondKey) {
            out.append(',');
            JsonWriter::appendKey(out, info.secondKey);
            appendUrl(out, s.second);
        }
        out.append("}}");
    }
    out.append("],");
    JsonWriter::appendKey(out, "failures");
    out.append('[');
    for (qsizetype i = 0; i < failuresCopy.size(); ++i) {
        if (i) out.append(',');
        out.append('{');
        JsonWriter::appendKey(out, "url");
        appendUrl(out, failuresCopy.at(i).url);
        out.append(',');
        JsonWriter::appendKey(out, "reason");
        JsonWriter::appendString(out, failuresCopy.at(i).reason);
        out.append('}');
    }
    out.append("],");
    JsonWriter::appendKey(out, "wasCancelled");
    JsonWriter::appendBool(out, wasCancelled.load());
    if (!identitiesCopy.isEmpty()) {
        // In step order, so the text is the same for the same record.
        out.append(',');
        JsonWriter::appendKey(out, "identities");
        out.append('[');
        bool first = true;
        QSet<QUrl> written;
        // Numbers go out as text because a JSON number read as a double is exact only up to 2^53,
        // about 9.0e15, while a present-day time in nanoseconds is above 1e18. The leading comma
        // is right since "url" is written first.
        const auto number = [&out](const char* key, auto value) {
            out.append(',');
            JsonWriter::appendKey(out, key);
            JsonWriter::appendString(out, QString::number(value));
        };
        // Walking the steps leaves out identities whose URL appears in no step. With a renamed to
        // b and then b to c, b is met twice but written once.
        for (const Step& step : stepsCopy) {
            for (const QUrl* url : {&step.first, &step.second}) {
                const auto it = identitiesCopy.constFind(*url);
                if (it == identitiesCopy.constEnd() || written.contains(*url)) continue;
                written.insert(*url);
                if (!first) out.append(',');
                first = false;
                out.append('{');
                JsonWriter::appendKey(out, "url");
                appendUrl(out, *url);
                number("device", it->device);
                number("inode", it->inode);
                number("size", it->size);
                number("modified", it->modifiedNs);
                out.append('}');
            }
        }
        out.append(']');
    }
    out.append('}');
    return out;
}

// Returns null at the first thing that doesn't fit, with a message in error if given; keys it
// doesn't know are ignored. On success error is left untouched.
std::shared_ptr<OperationRecord> OperationRecord::fromJson(const QJsonValue& value, QString* error) {
    if (!value.isObject()) {
        setError(error, QStringLiteral("Expected a record object."));
        return nullptr;
    }
    const QJsonObject obj = value.toObject();
    for (const char* key : {"id", "kind", "date", "steps", "failures", "wasCancelled"}) {
        if (!obj.contains(QLatin1String(key))) {
            setError(error, QStringLiteral("No value associated with key \"%1\".").arg(QLatin1String(key)));
            return nullptr;
        }
    }
    const QJsonValue idValue = obj.value(QLatin1String("id"));
    const auto id = idValue.isString() ? JsonWriter::uuidFromText(idValue.toString()) : std::nullopt;
    if (!id) {
        setError(error, QStringLiteral("Invalid UUID string."));
        return nullptr;
    }
    const auto kind = kindFromString(obj.value(QLatin1String("kind")).toString());
    if (!kind || !obj.value(QLatin1String("kind")).isString()) {
        setError(error, QStringLiteral("Cannot initialize Kind from invalid value."));
        return nullptr;
    }
    const QJsonValue dateValue = obj.value(QLatin1String("date"));
    if (!dateValue.isDouble()) {
        setError(error, QStringLiteral("Expected a number for \"date\"."));
        return nullptr;
    }
    const QJsonValue stepsValue = obj.value(QLatin1String("steps"));
    const QJsonValue failuresValue = obj.value(QLatin1String("failures"));
    const QJsonValue cancelledValue = obj.value(QLatin1String("wasCancelled"));
    // The types are checked first because toArray() on anything but an array gives an empty one,
    // which would pass for a record without steps.
    if (!stepsValue.isArray() || !failuresValue.isArray() || !cancelledValue.isBool()) {
        setError(error, QStringLiteral("Expected arrays for \"steps\" and \"failures\" and a Boolean for "
                                       "\"wasCancelled\"."));
        return nullptr;
    }
    QList<Step> steps;
    for (const QJsonValue& v : stepsValue.toArray()) {
        auto step = readStep(v, error);
        if (!step) return nullptr;
        steps.append(*step);
    }
    QList<Failure> failures;
    for (const QJsonValue& v : failuresValue.toArray()) {
        auto failure = readFailure(v, error);
        if (!failure) return nullptr;
        failures.append(*failure);
    }
    auto record = std::shared_ptr<OperationRecord>(
        new OperationRecord(Restored{}, *id, *kind, Date::fromReference(dateValue.toDouble())));
    // Set without the lock, as no other thread can have the new record yet.
    record->m_steps = std::move(steps);
    record->m_failures = std::move(failures);
    // Identities are a safety check: one that can't be read is left out (the
    // undo then acts as it did before identities were kept).
    for (const QJsonValue& v : obj.value(QLatin1String("identities")).toArray()) {
        const QJsonObject o = v.toObject();
        const auto url = urlFromText(o.value(QLatin1String("url")).toString());
        // One flag per number, so a single unreadable field drops that identity and leaves the
        // others. The values must be text, as toJson writes them; a plain JSON number converts to
        // no digits here and fails.
        bool ok[4] = {false, false, false, false};
        ItemIdentity identity;
        identity.device = o.value(QLatin1String("device")).toString().toULongLong(&ok[0]);
        identity.inode = o.value(QLatin1String("inode")).toString().toULongLong(&ok[1]);
        identity.size = o.value(QLatin1String("size")).toString().toLongLong(&ok[2]);
        identity.modifiedNs = o.value(QLatin1String("modified")).toString().toLongLong(&ok[3]);
        if (url && ok[0] && ok[1] && ok[2] && ok[3]) record->m_identities.insert(*url, identity);
    }
    record->wasCancelled = cancelledValue.toBool();
    return record;
}

} // namespace kestrove
