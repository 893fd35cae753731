#include "pictures.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QFileInfo>
#include <QImage>
#include <QImageReader>
#include <QList>
#include <QPixmap>
#include <QPixmapCache>

#include <future>
#include <utility>

namespace {

const QString logo = QStringLiteral(":/icons/logo.png");
const QString others[] = {QStringLiteral(":/layout/background.png"),
                          QStringLiteral(":/images/ovh.png")};

struct Picture
{
    QString path;
    QImage image;
};

std::future<QList<Picture>> worker;

QImage read(const QString &path)
{
    QImageReader reader(path, "png");
    reader.setAutoDetectImageFormat(false); // the built-in PNG reader, no plugin asked
    return reader.read();
}

void waitForWorker()
{
    if (worker.valid())
        worker.wait();
}

void put(const QString &path, QImage image)
{
    if (!image.isNull())
        QPixmapCache::insert(Pictures::cacheKey(path), QPixmap::fromImage(std::move(image)));
}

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

void startReading()
{
    put(logo, read(logo));
    waitForWorker();
    // Qt's image code relies on objects that go with the application: the worker ends before.
    qRemovePostRoutine(waitForWorker);
    qAddPostRoutine(waitForWorker);
    worker = std::async(std::launch::async, [] {
        QList<Picture> pictures;
        for (const QString &path : others)
            pictures.append({path, read(path)});
        return pictures;
    });
}

void install()
{
    if (!worker.valid())
        return;
    for (Picture &picture : worker.get())
        put(picture.path, std::move(picture.image));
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
