/*
 * Answers questions about this process, its children and a socket's peer straight from system
 * calls and /proc. The functions share no state and need no order of calls. A failed query mostly
 * ends in a plain fallback, such as 0, no value, an empty list or "/".
 */
#include "platform/Processes.h"

#include "platform/FolderEntries.h"

#include <cerrno>
#include <csignal>
#include <ctime>
#include <fcntl.h>
#include <malloc.h>
#include <sys/socket.h>
#include <unistd.h>

namespace kestrove::Processes {

pid_t currentId() {
    return ::getpid();
}

bool exists(pid_t pid) {
    // Signal 0 delivers nothing and only tests the target; EPERM means it is there but another
    // user's. Ids of 0 and below would address process groups.
    return pid > 0 && (::kill(pid, 0) == 0 || errno == EPERM);
}

double threadCpuMilliseconds() {
    timespec now{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) * 1000 + double(now.tv_nsec) / 1e6;
}

uint64_t physicalMemory() {
    const long pages = ::sysconf(_SC_PHYS_PAGES);
    const long size = ::sysconf(_SC_PAGE_SIZE);
    // sysconf gives -1 for an unknown value, which must not reach the unsigned product.
    return pages > 0 && size > 0 ? uint64_t(pages) * uint64_t(size) : 0;
}

void giveBackFreedMemory() {
    ::malloc_trim(0);
}

std::optional<uid_t> peerUser(int socket) {
    struct ucred credentials {};
    socklen_t length = sizeof credentials;
    if (::getsockopt(socket, SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0) return std::nullopt;
    return credentials.uid;
}

QList<pid_t> runningChildren() {
    QList<pid_t> children;
    const std::optional<QList<QByteArray>> entries = FolderEntries::names("/proc");
    if (!entries) return children;
    const QByteArray self = QByteArray::number(::getpid());
    for (const QByteArray& name : *entries) {
        bool number = false;
        const pid_t pid = pid_t(name.toInt(&number));
        if (!number) continue;
        QByteArray stat(4096, '\0');
        const int fd = ::open(("/proc/" + name + "/stat").constData(), O_RDONLY | O_CLOEXEC);
        const ssize_t got = fd >= 0 ? ::read(fd, stat.data(), size_t(stat.size())) : -1;
        if (fd >= 0) ::close(fd);
        stat.truncate(got > 0 ? qsizetype(got) : 0);
        // "pid (command) state ppid …": the command may hold blanks and brackets.
        const QList<QByteArray> fields = stat.mid(stat.lastIndexOf(')') + 2).split(' ');
        // From "42 (a) b) S 7 1" the cut after the last bracket leaves "S", "7", "1": state, then
        // parent. A process gone since the listing leaves one empty field and is skipped.
        if (fields.size() > 1 && fields.at(1) == self && fields.at(0) != "Z") children.append(pid);
    }
    return children;
}

QByteArray workingFolder() {
    QByteArray buffer(4096, '\0');
    while (!::getcwd(buffer.data(), size_t(buffer.size()))) {
        // Only a path too long for the buffer is tried again, doubling from 4096 bytes up to a
        // last try with 2 MiB.
        if (errno != ERANGE || buffer.size() > (1 << 20)) return "/";
        buffer.resize(buffer.size() * 2);
    }
    return QByteArray(buffer.constData());
}

int runAgain(char** argv) {
    ::execv("/proc/self/exe", argv);
    return errno;
}

bool writesToTerminal(FILE* stream) {
    return stream && ::isatty(::fileno(stream)) == 1;
}

} // namespace kestrove::Processes
