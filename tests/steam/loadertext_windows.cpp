#include "loadertext.h"

#include <QtGlobal>

#include <windows.h>

// LoadLibrary's error codes in the words Qt gives them, the system's (Wine's under Wine).
QString loaderText(LoadFailure failure)
{
    return qt_error_string(
        int(failure == LoadFailure::Missing ? ERROR_MOD_NOT_FOUND : ERROR_BAD_EXE_FORMAT));
}
