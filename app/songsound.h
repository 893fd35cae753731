#pragma once

#include <QObject>

// Both namespaces carry a meta-object of their own, so the sound travels in signals as a
// meta-enumeration and is logged by name.
namespace commons {
Q_NAMESPACE

namespace Song {
Q_NAMESPACE

// Which of the launcher's two sounds to play.
enum Sound {
    ERROR = 0,        // the error sound
    NOTIFICATION = 1, // the notification sound
};
Q_ENUM_NS(Sound)

} // namespace Song
} // namespace commons
