#include "substitutesetting.h"

#include <QString>
#include <QStringDecoder>

#include <cstdlib>

void setSubstituteSetting(const QByteArray &name, const QByteArray &value)
{
    const QString wideName = QString::fromUtf8(name);
    // As the bridge reads it: a leading U+FEFF is part of the value.
    QStringDecoder decode(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless |
                                                    QStringDecoder::Flag::ConvertInitialBom);
    const QString wideValue = decode(value);
    _wputenv_s(reinterpret_cast<const wchar_t *>(wideName.utf16()),
               reinterpret_cast<const wchar_t *>(wideValue.utf16()));
}
