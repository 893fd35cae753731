#include "loadertext.h"

#include <windows.h>

// LoadLibrary's error codes, in the system's words (those of Wine under Wine).
QString loaderText(LoadFailure failure)
{
    const DWORD code = failure == LoadFailure::Missing ? ERROR_MOD_NOT_FOUND : ERROR_BAD_EXE_FORMAT;
    wchar_t *text = nullptr;
    const DWORD size = FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, code, 0, reinterpret_cast<wchar_t *>(&text), 0, nullptr);
    const QString message = QString::fromWCharArray(text, int(size)).trimmed();
    LocalFree(text);
    return message;
}
