#pragma once

// Qt 6.7 renamed the namespace of the audio enumerations and of convertVolume from QAudio to
// QtAudio; before that version the new name is an alias of the old one.

#include <QtMultimedia/qaudio.h>

namespace QtAudio = QAudio;
