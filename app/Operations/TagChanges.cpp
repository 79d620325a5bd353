/*
 * Runs tag edits as undoable changes. perform() wraps the caller's `change` in a worker step,
 * turns its failures into report entries and builds undo and redo from snapshots of the tags,
 * which writeAll() replays in either direction. A file whose write throws a TagError is noted and
 * the loops go on, so one bad file doesn't hold up the rest.
 */
#include "Operations/TagChanges.h"

#include "Operations/OperationCenter.h"

#include <algorithm>

namespace kestrove::TagChanges {

OperationRecord::Failure failureOf(const Tags::Failure& failure) {
    return OperationRecord::Failure(failure.url, failure.error.description(),
                                    FailureCause::of(failure.error, failure.url));
}

QList<OperationRecord::Failure> writeAll(const TagMap& tags) {
    QList<OperationRecord::Failure> failures;
    for (auto it = tags.begin(); it != tags.end(); ++it) {
        try {
            Tags::write(it.value(), it.key());
        } catch (const TagError& error) {
            failures.append(failureOf({it.key(), error}));
        }
    }
    return failures;
}

Tags::Toggled adding(const FileTag& tag, const QList<QUrl>& urls) {
    Tags::Toggled toggled;
    for (const QUrl& url : urls) {
        // A URL listed twice is handled once: a second pass would replace its snapshot with tags
        // that already include the new one, and undo would keep it.
        if (toggled.before.contains(url)) continue;
        QList<FileTag> tags = Tags::read(url);
        toggled.before.insert(url, tags);
        const bool carries = std::any_of(tags.begin(), tags.end(), [&](const FileTag& t) {
            return t.name.compare(tag.name, Qt::CaseInsensitive) == 0;
        });
        // With "work" on the file, adding "Work" writes nothing; the file's snapshot stays in
        // `before` all the same.
        if (carries) continue;
        tags.append(tag);
        try {
            Tags::write(tags, url);
        } catch (const TagError& error) {
            toggled.failures.append({url, error});
        }
    }
    return toggled;
}

void perform(OperationCenter& center, const QString& title, const QList<QUrl>& urls,
             std::function<Tags::Toggled()> change, std::function<void()> done) {
    // Nothing is started here, so `done` isn't called either.
    if (urls.isEmpty() || !change) return;
    OperationCenter::Change step;
    step.title = title;
    step.items = urls;
    step.work = [change = std::move(change)](const auto&) {
        const Tags::Toggled toggled = change();
        OperationCenter::Outcome outcome;
        for (const Tags::Failure& failure : toggled.failures)
            outcome.failures.append(failureOf(failure));
        // Files that failed keep their tags: only the others are undone.
        TagMap before = toggled.before;
        for (const Tags::Failure& failure : toggled.failures)
            before.remove(failure.url);
        // With every file failed there is nothing to reverse, so the outcome carries failures but
        // no undo.
        if (before.isEmpty()) return outcome;
        TagMap after;
        // Read back after the change, so redo writes the tags the files really ended up with.
        for (auto it = before.begin(); it != before.end(); ++it)
            after.insert(it.key(), Tags::read(it.key()));
        outcome.undo = [before] { return writeAll(before); };
        outcome.redo = [after] { return writeAll(after); };
        return outcome;
    };
    center.perform(std::move(step), [done = std::move(done)](const OperationCenter::Outcome&) {
        if (done) done();
    });
}

} // namespace kestrove::TagChanges
