// The Windows build links Qt statically: the plugins it needs are imported here. The entry point
// (WinMain, which hands main the arguments when the C runtime gives none) is Qt's own entry-point
// library, linked by CMake for the GUI-subsystem executable. Other platforms load Qt's plugins
// dynamically and build without this file.
#include <QtPlugin>

Q_IMPORT_PLUGIN(QWindowsIntegrationPlugin)
#if QT_VERSION >= QT_VERSION_CHECK(6, 7, 0)
Q_IMPORT_PLUGIN(QModernWindowsStylePlugin)
#else
// Before Qt 6.7 the style of the newer Windows versions is the Vista style.
Q_IMPORT_PLUGIN(QWindowsVistaStylePlugin)
#endif
Q_IMPORT_PLUGIN(QGifPlugin)
Q_IMPORT_PLUGIN(QICNSPlugin)
Q_IMPORT_PLUGIN(QICOPlugin)
Q_IMPORT_PLUGIN(QJpegPlugin)
Q_IMPORT_PLUGIN(QTgaPlugin)
Q_IMPORT_PLUGIN(QTiffPlugin)
Q_IMPORT_PLUGIN(QWbmpPlugin)
Q_IMPORT_PLUGIN(QWebpPlugin)
Q_IMPORT_PLUGIN(QNetworkListManagerNetworkInformationBackendFactory)
Q_IMPORT_PLUGIN(QTlsBackendOpenSSL)
Q_IMPORT_PLUGIN(QWindowsMediaPlugin)
// The program loads no SVG picture: a Qt without its SVG module builds it without these two.
#ifdef MORVZARN_SVG_PLUGINS
Q_IMPORT_PLUGIN(QSvgPlugin)
Q_IMPORT_PLUGIN(QSvgIconPlugin)
#endif
