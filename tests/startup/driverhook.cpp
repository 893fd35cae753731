// Linked with the program's own app/main.cpp into morvzarn_driver. Once the event loop runs and
// the window is up, it logs what the tests look at, closes the window as a player would, and
// says on standard output that it got there.
#include <QApplication>
#include <QDebug>
#include <QFile>
#include <QNetworkProxy>
#include <QNetworkProxyFactory>
#include <QSet>
#include <QTimer>
#include <QUrl>
#include <QWidget>

#include <cstdio>

namespace {

const char *proxyName(QNetworkProxy::ProxyType type)
{
    return type == QNetworkProxy::NoProxy ? "NoProxy" : "a proxy";
}

// Plugins of Qt's image formats mapped into this process.
int imageFormatPlugins()
{
    QFile maps(QStringLiteral("/proc/self/maps"));
    if (!maps.open(QIODevice::ReadOnly))
        return -1;
    QSet<QByteArray> files;
    for (const QByteArray &line : maps.readAll().split('\n')) {
        if (line.contains("/imageformats/"))
            files.insert(line.mid(line.indexOf('/')));
    }
    return int(files.size());
}

void closeSoon()
{
    QTimer::singleShot(300, qApp, [] {
        int visible = 0;
        for (QWidget *widget : QApplication::topLevelWidgets())
            visible += widget->isVisible() ? 1 : 0;
        const QList<QNetworkProxy> proxies = QNetworkProxyFactory::proxyForQuery(
            QNetworkProxyQuery(QUrl(QStringLiteral("https://backend.example:443"))));
        qDebug() << "driver: run" << QCoreApplication::arguments().value(1);
        qDebug() << "driver: application proxy"
                 << proxyName(QNetworkProxy::applicationProxy().type());
        qDebug() << "driver: proxy for the backend"
                 << proxyName(proxies.isEmpty() ? QNetworkProxy::NoProxy : proxies.first().type());
        qDebug() << "driver: visible windows" << visible;
        qDebug() << "driver: image-format plugins loaded" << imageFormatPlugins();
        QApplication::closeAllWindows();
        std::fputs("driver: window closed\n", stdout);
        std::fflush(stdout);
    });
}

// Runs inside the application's constructor; the timer starts once the event loop does.
void driverHook()
{
    QMetaObject::invokeMethod(qApp, &closeSoon, Qt::QueuedConnection);
}

} // namespace

Q_COREAPP_STARTUP_FUNCTION(driverHook)
