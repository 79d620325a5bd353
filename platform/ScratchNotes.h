#pragma once

#include <QByteArray>
#include <cstdint>

namespace kestrove {

// The hidden names that code below the file operations (a download from a
// server) makes beside a user's files, noted in the program's crash journal
// so that the next launch removes what a crash left. The program installs
// its journal here once at start; without one a name is made all the same,
// only not noted.
namespace ScratchNotes {

class Journal {
public:
    virtual ~Journal() = default;
    // Notes a new name in `folder` (`prefix`, an id of its own, then
    // `suffix`) before it is made and returns its path; `token` is what
    // `forget` takes.
    virtual QByteArray note(const QByteArray& folder, const char* prefix, const QByteArray& suffix,
                            uint64_t& token) = 0;
    // The name is gone (removed, or renamed into place): the note goes.
    virtual void forget(uint64_t token) = 0;
};

// The journal in use from now on (none: nullptr). Not owned: it must outlive
// every name noted in it.
void install(Journal* journal);

// One hidden name for a scope, noted when made and forgotten when the scope
// ends: the name must be removed or renamed into place by then. `prefix` is
// one of TemporaryNames' prefixes.
class Name {
public:
    Name(const QByteArray& folder, const char* prefix, const QByteArray& suffix = {});
    ~Name();
    Name(const Name&) = delete;
    Name& operator=(const Name&) = delete;

    const QByteArray& path() const { return m_path; }

private:
    QByteArray m_path;
    Journal* m_journal = nullptr;
    uint64_t m_token = 0;
};

} // namespace ScratchNotes
} // namespace kestrove
