#include "pictures.h"

#include <QDateTime>
#include <QFileInfo>
#include <QImage>
#include <QImageReader>
#include <QPixmap>
#include <QPixmapCache>

#include <utility>

namespace {

// Each byte of the value, low nibble first, as QPixmap::load writes the numbers of its key.
template <typename T> QString hexBytes(T value)
{
    static const char digits[] = "0123456789abcdef";
    QString text;
    for (unsigned i = 0; i < sizeof(T); ++i, value >>= 8) {
        text += QLatin1Char(digits[value & 0xf]);
        text += QLatin1Char(digits[(value >> 4) & 0xf]);
    }
    return text;
}

} // namespace

namespace Pictures {

void install(const QString &path)
{
    const QString key = cacheKey(path);
    QPixmap cached;
    if (QPixmapCache::find(key, &cached))
        return;
    QImageReader reader(path, "png");
    reader.setAutoDetectImageFormat(false); // the built-in PNG reader, no plugin asked
    QImage image = reader.read();
    if (!image.isNull())
        QPixmapCache::insert(key, QPixmap::fromImage(std::move(image)));
}

QString cacheKey(const QString &path)
{
    // What QPixmap::load looks up: the file, its time and size, and the pixmap type (0, a pixmap).
    const QFileInfo info(path);
    return QStringLiteral("qt_pixmap") + info.absoluteFilePath() +
           hexBytes(quint32(info.lastModified().toSecsSinceEpoch())) +
           hexBytes(quint64(info.size())) + hexBytes(quint32(0));
}

} // namespace Pictures
