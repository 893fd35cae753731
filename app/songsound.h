#pragma once

#include <QObject>

// Which of the launcher's two sounds to play: carried by the launcher's and the settings panel's
// sound requests, and logged by name.
namespace commons {
Q_NAMESPACE

namespace Song {
Q_NAMESPACE

enum Sound { ERROR = 0, NOTIFICATION = 1 };
Q_ENUM_NS(Sound)
} // namespace Song
} // namespace commons
