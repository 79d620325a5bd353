// The launch as a user feels it, measured on the whole process: the program
// (build/bin/kestrove, or KESTROVE_BIN) is started with KESTROVE_LAUNCH_PROBE
// set, which makes it print a line once its first window is drawn (and once
// its folder is listed and drawn) and quit.
//   BM_ExecToFirstPaint/0   no session bus at all;
//   BM_ExecToFirstPaint/1   a private session bus on which the desktop portal
//                           is started on demand but never comes up (the bus
//                           holds calls to it until its start times out, as
//                           on a busy desktop): the first window must not wait;
//   BM_Listing100k          started on a folder of 100,000 entries: exec to the
//                           listing drawn ("drawn_ms") and the longest stretch
//                           the main thread did not answer its event loop from
//                           the first paint until then ("longest_stall_ms"),
//                           and the most processor time the main thread used
//                           in such a stretch ("longest_slice_cpu_ms": the
//                           stall without the time a busy machine gave other
//                           programs or the disk made it wait).
//   BM_Listing100k/1        the same on a busy machine: the program runs on one
//                           processor that a spinning thread keeps busy too.
// Each run has its own HOME, XDG folders and runtime folder (no instance of a
// run is joined by the next), whose settings say the welcome tour was shown:
// the launch of a returning user, not the first one, which opens the tour's
// window beside. QT_QPA_PLATFORM is passed on (offscreen when unset).
//   LaunchBench [benchmark flags]
// Fixtures go to KESTROVE_BENCH_DIR (default /var/tmp/kestrove-bench/launch).
#include "BenchNames.h"

#include <benchmark/benchmark.h>

#include <QByteArray>
#include <QByteArrayList>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <optional>
#include <poll.h>
#include <pthread.h>
#include <sched.h>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

using namespace kestrove;

namespace {

using Clock = std::chrono::steady_clock;

QByteArray programPath() {
    const QByteArray given = qgetenv("KESTROVE_BIN");
    if (!given.isEmpty()) return given;
    char self[4096];
    const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0) return "kestrove";
    QByteArray dir(self, n);
    dir.truncate(dir.lastIndexOf('/'));
    return dir + "/../bin/kestrove";
}

// A started process whose standard output is read line by line.
class Child {
public:
    Child(const QByteArrayList& arguments, const QByteArrayList& environment) {
        int pipeEnds[2];
        if (::pipe2(pipeEnds, O_CLOEXEC) != 0) return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, pipeEnds[1], STDOUT_FILENO);
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
        posix_spawnattr_t attributes;
        posix_spawnattr_init(&attributes);
        posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
        std::vector<char*> argv, envp;
        for (const QByteArray& a : arguments)
            argv.push_back(const_cast<char*>(a.constData()));
        argv.push_back(nullptr);
        for (const QByteArray& e : environment)
            envp.push_back(const_cast<char*>(e.constData()));
        envp.push_back(nullptr);
        if (::posix_spawn(&m_pid, argv[0], &actions, &attributes, argv.data(), envp.data()) != 0) m_pid = -1;
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attributes);
        ::close(pipeEnds[1]);
        m_out = pipeEnds[0];
    }
    ~Child() {
        if (m_pid > 0) {
            // Given a moment to quit by itself, then ended with what it started.
            const auto deadline = Clock::now() + std::chrono::seconds(10);
            int status = 0;
            while (::waitpid(m_pid, &status, WNOHANG) == 0) {
                if (Clock::now() > deadline) {
                    ::kill(-m_pid, SIGKILL);
                    ::waitpid(m_pid, &status, 0);
                    break;
                }
                ::usleep(2000);
            }
            ::kill(-m_pid, SIGKILL); // what it left running in its group
        }
        if (m_out >= 0) ::close(m_out);
    }
    bool started() const { return m_pid > 0; }
    // The next line starting with `prefix`, none after `timeoutMs` or at the end of output.
    std::optional<QByteArray> lineStarting(const QByteArray& prefix, int timeoutMs) {
        const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
        for (;;) {
            const qsizetype end = m_buffer.indexOf('\n');
            if (end >= 0) {
                const QByteArray line = m_buffer.left(end);
                m_buffer.remove(0, end + 1);
                if (line.startsWith(prefix)) return line;
                continue;
            }
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
            if (left <= 0) return std::nullopt;
            pollfd p{m_out, POLLIN, 0};
            if (::poll(&p, 1, int(left)) <= 0) continue;
            char chunk[4096];
            const ssize_t n = ::read(m_out, chunk, sizeof chunk);
            if (n <= 0) return std::nullopt;
            m_buffer.append(chunk, n);
        }
    }

private:
    pid_t m_pid = -1;
    int m_out = -1;
    QByteArray m_buffer;
};

// The environment of one run: a private home and runtime folder, no session
// bus unless one is given, the probe in `mode`.
QByteArrayList runEnvironment(const QByteArray& home, const QByteArray& mode, const QByteArray& bus) {
    QByteArrayList environment;
    for (char** e = environ; *e; ++e) {
        const QByteArray entry(*e);
        static const QByteArrayList replaced = {
            "HOME=", "XDG_", "DBUS_SESSION_BUS_ADDRESS=", "KESTROVE_LAUNCH_PROBE=", "QT_QPA_PLATFORM="};
        if (std::none_of(replaced.begin(), replaced.end(),
                         [&](const QByteArray& p) { return entry.startsWith(p); }))
            environment.append(entry);
    }
    for (const char* sub : {"/config", "/data", "/cache", "/state", "/runtime"})
        QDir().mkpath(QString::fromUtf8(home + sub));
    QFile::setPermissions(QString::fromUtf8(home + "/runtime"),
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    QDir().mkpath(QString::fromUtf8(home + "/config/Kestrove"));
    QFile settings(QString::fromUtf8(home + "/config/Kestrove/app.kestrove.Kestrove.json"));
    if (settings.open(QIODevice::WriteOnly)) settings.write("{\"WelcomeShown\":true}");
    environment << "HOME=" + home << "XDG_CONFIG_HOME=" + home + "/config"
                << "XDG_DATA_HOME=" + home + "/data"
                << "XDG_CACHE_HOME=" + home + "/cache"
                << "XDG_STATE_HOME=" + home + "/state"
                << "XDG_RUNTIME_DIR=" + home + "/runtime"
                << "KESTROVE_LAUNCH_PROBE=" + mode;
    const QByteArray platform = qgetenv("QT_QPA_PLATFORM");
    environment << "QT_QPA_PLATFORM=" + (platform.isEmpty() ? QByteArray("offscreen") : platform);
    // No bus: an address where none listens.
    environment << "DBUS_SESSION_BUS_ADDRESS=" + (bus.isEmpty() ? "unix:path=" + home + "/no-bus" : bus);
    return environment;
}

// A private session bus whose desktop portal is started on demand by a
// program that never takes the portal's name: calls to it wait until the
// bus gives the start up.
class SlowPortalBus {
public:
    explicit SlowPortalBus(const QByteArray& folder) {
        QDir().mkpath(QString::fromUtf8(folder + "/services"));
        QFile service(QString::fromUtf8(folder + "/services/org.freedesktop.portal.Desktop.service"));
        service.open(QIODevice::WriteOnly);
        service.write("[D-BUS Service]\nName=org.freedesktop.portal.Desktop\nExec=/bin/sleep 60\n");
        service.close();
        QFile config(QString::fromUtf8(folder + "/session.conf"));
        config.open(QIODevice::WriteOnly);
        config.write("<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
                     " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n<busconfig>\n"
                     "<type>session</type>\n<listen>unix:path=" +
                     folder + "/bus</listen>\n<servicedir>" + folder +
                     "/services</servicedir>\n<policy context=\"default\"><allow send_destination=\"*\" "
                     "eavesdrop=\"true\"/><allow eavesdrop=\"true\"/><allow own=\"*\"/></policy>\n"
                     "</busconfig>\n");
        config.close();
        QByteArrayList environment;
        for (char** e = environ; *e; ++e)
            environment.append(*e);
        m_daemon.emplace(QByteArrayList{"/usr/bin/dbus-daemon", "--nofork", "--print-address",
                                        "--config-file=" + folder + "/session.conf"},
                         environment);
        if (const auto line = m_daemon->lineStarting("unix:", 5000)) m_address = line->trimmed();
    }
    ~SlowPortalBus() {
        if (!m_daemon) return;
        // The daemon runs until told: ended before the child is reaped.
        m_daemon.reset();
    }
    QByteArray address() const { return m_address; }

private:
    std::optional<Child> m_daemon;
    QByteArray m_address;
};

void BM_ExecToFirstPaint(benchmark::State& state) {
    const bool withBus = state.range(0) == 1;
    QTemporaryDir scratch;
    std::optional<SlowPortalBus> bus;
    if (withBus) {
        bus.emplace(scratch.path().toUtf8() + "/bus");
        if (bus->address().isEmpty()) {
            state.SkipWithError("no private session bus (dbus-daemon)");
            return;
        }
    }
    int run = 0;
    for (auto _ : state) {
        const QByteArray home = scratch.path().toUtf8() + "/home-" + QByteArray::number(run++);
        const QByteArrayList environment = runEnvironment(home, "paint", bus ? bus->address() : QByteArray());
        const auto start = Clock::now();
        Child child({programPath(), home}, environment);
        const auto line = child.started() ? child.lineStarting("first-paint", 30000) : std::nullopt;
        const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        if (!line) {
            state.SkipWithError("the program drew no window");
            return;
        }
        state.SetIterationTime(seconds);
    }
}
BENCHMARK(BM_ExecToFirstPaint)->Arg(0)->Arg(1)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);

// The last processor this process may run on, or none.
std::optional<int> lastProcessor() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (::sched_getaffinity(0, sizeof set, &set) != 0) return std::nullopt;
    for (int cpu = CPU_SETSIZE - 1; cpu >= 0; --cpu)
        if (CPU_ISSET(cpu, &set)) return cpu;
    return std::nullopt;
}

// A busy machine in small: while it lives, a thread spins on one processor,
// and the processes started by this thread run on that processor only.
class BusyProcessor {
public:
    explicit BusyProcessor(int cpu) {
        ::sched_getaffinity(0, sizeof m_before, &m_before);
        cpu_set_t one;
        CPU_ZERO(&one);
        CPU_SET(cpu, &one);
        ::sched_setaffinity(0, sizeof one, &one); // children inherit it
        m_spinner = std::thread([this] {
            while (!m_stop.load(std::memory_order_relaxed)) {
            }
        });
    }
    ~BusyProcessor() {
        m_stop = true;
        m_spinner.join();
        ::sched_setaffinity(0, sizeof m_before, &m_before);
    }

private:
    cpu_set_t m_before;
    std::atomic<bool> m_stop{false};
    std::thread m_spinner;
};

void BM_Listing100k(benchmark::State& state) {
    const QByteArray folder = bench::fixtureBase("launch") + "/folder-100k";
    bench::largeFolderFixture(folder, 100000);
    QTemporaryDir scratch;
    int run = 0;
    double longestStall = 0, longestSlice = 0, drawn = 0, rows = 0;
    const std::optional<int> processor = state.range(0) == 1 ? lastProcessor() : std::nullopt;
    if (state.range(0) == 1 && !processor) {
        state.SkipWithError("no processor to keep busy");
        return;
    }
    for (auto _ : state) {
        const QByteArray home = scratch.path().toUtf8() + "/home-" + QByteArray::number(run++);
        std::optional<BusyProcessor> busy;
        if (processor) busy.emplace(*processor);
        const auto start = Clock::now();
        Child child({programPath(), folder}, runEnvironment(home, "listing", {}));
        const auto line = child.started() ? child.lineStarting("listed", 60000) : std::nullopt;
        const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        if (!line) {
            state.SkipWithError("the program did not draw the listed folder");
            return;
        }
        // "listed <rows> longest-stall-ms <ms> drawn-ms <ms> longest-slice-cpu-ms <ms>"
        const QByteArrayList words = line->trimmed().split(' ');
        rows = words.value(1).toDouble();
        longestStall = std::max(longestStall, words.value(3).toDouble());
        longestSlice = std::max(longestSlice, words.value(7).toDouble());
        drawn = std::max(drawn, seconds * 1000);
        state.SetIterationTime(seconds);
    }
    state.counters["rows"] = rows;
    state.counters["longest_stall_ms"] = longestStall;
    state.counters["longest_slice_cpu_ms"] = longestSlice;
    state.counters["drawn_ms_worst"] = drawn;
}
BENCHMARK(BM_Listing100k)->Arg(0)->Arg(1)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
