#pragma once

#include <QString>

// The window's pictures are our own PNGs. Read through QPixmap(path), the first of them makes Qt
// load every image-format plugin to ask whether it reads PNG, a good part of the start-up. So each
// is read as PNG directly where the program first needs it, and put into Qt's pixmap cache, where
// QPixmap(path) and the style sheet's border image look before they read a file.
namespace Pictures {

// Puts the picture of that PNG file into the pixmap cache, unless it is there already.
void install(const QString &path);

// The key under which QPixmap(path) finds a picture of that file in the cache.
QString cacheKey(const QString &path);

} // namespace Pictures
