#pragma once

#include <QByteArray>
#include <functional>
#include <optional>

namespace kestrove {

// Decides when the home-screen widget's feed file (Widget.json in the
// support folder) is rewritten: at most once every 30 seconds, a request
// inside the window folded into one later write. The feed's content comes
// from the places history; until it registers a builder, nothing is written.
namespace WidgetUpdates {

// The builder runs on the main thread and returns the work that makes the
// feed's bytes on a worker (it may ask the file system); none writes nothing.
using FeedJob = std::function<std::optional<QByteArray>()>;
using FeedBuilder = std::function<FeedJob()>;
void setFeedBuilder(FeedBuilder builder);

// Clock and scheduler seams for tests; the defaults are the real ones.
using Clock = std::function<double()>;                                        // seconds
using Scheduler = std::function<void(double seconds, std::function<void()>)>; // on the main thread
using Writer = std::function<void(QByteArray)>;                               // off the main thread
void setSeamsForTesting(Clock clock, Scheduler scheduler, Writer writer);
void resetForTesting();

inline constexpr double interval = 30.0;

// The feed file's path.
QByteArray feedPath();
void refresh(bool force);

} // namespace WidgetUpdates
} // namespace kestrove
