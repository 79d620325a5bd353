// Another program on the X11 display that takes a drag of this program: a
// window of its own on a connection of its own, run on a thread of its own
// while the test's main thread runs the drag. It moves the pointer over
// its window itself (XTEST), accepts the drag, lets go and then plays the
// X Direct Save exchange of a receiving program: writes where it wants the
// file, asks for the "XdndDirectSave0" data and, when the answer is "F",
// asks for the file's bytes under application/octet-stream.
#pragma once

#include <QByteArray>
#include <QList>
#include <QPoint>
#include <atomic>
#include <optional>
#include <thread>

namespace kestrove::test {

class XdndReceiver {
public:
    struct Result {
        QList<QByteArray> offeredTypes;   // the drag's XdndTypeList
        std::optional<QByteArray> name;   // what the dragging program named
        std::optional<QByteArray> answer; // its answer to the direct save
        std::optional<QByteArray> bytes;  // the bytes it gave after "F"
        QByteArray failure;               // the step that went wrong, if any
    };

    // A window at `origin` (300 by 300) that asks for `target` to be written.
    XdndReceiver(QPoint origin, QByteArray target);
    ~XdndReceiver();
    XdndReceiver(const XdndReceiver&) = delete;
    XdndReceiver& operator=(const XdndReceiver&) = delete;

    // Whether its window is up (false: no display could be opened).
    bool ready() const { return m_ready; }
    // Starts waiting for the drag (the test then presses the button on the
    // source); `finished` turns true when the exchange has ended.
    void start();
    bool finished() const { return m_finished; }
    const Result& result() const { return m_result; }

private:
    void run();

    QPoint m_origin;
    QByteArray m_target;
    struct Display;
    Display* m_display = nullptr;
    std::atomic<bool> m_ready = false;
    std::atomic<bool> m_finished = false;
    Result m_result;
    std::thread m_thread;
};

// Presses the first button at `at` on the screen through XTEST.
void pressAt(QPoint at);

} // namespace kestrove::test
