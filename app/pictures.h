#pragma once

#include <QString>

// The window's three pictures are our own PNGs. Read through QPixmap(path), the first of them makes
// Qt load every image-format plugin to ask whether it reads PNG, and the background alone is a good
// part of the start-up. So they are read as PNG directly, the background and the sponsor picture on
// a worker thread while the start-up goes on, and put into Qt's pixmap cache, where QPixmap(path)
// and the style sheet's border image look before they read a file.
namespace Pictures {

// Reads the logo at once (the window icon needs it) and starts the worker on the others.
void startReading();

// Waits for the worker, if one was started, and puts its pictures into the cache. GUI thread only,
// before the first use of those pictures.
void install();

// The key under which QPixmap(path) finds a picture of that file in the cache.
QString cacheKey(const QString &path);

} // namespace Pictures
