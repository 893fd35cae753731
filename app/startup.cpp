#include "startup.h"

#include "builtin.h"
#include "log.h"
#include "pictures.h"

#include <QApplication>
#include <QDebug>
#include <QFont>
#include <QFontDatabase>
#include <QHostInfo>
#include <QIcon>
#include <QNetworkProxy>
#include <QPixmap>
#include <QSslSocket>

void openLog()
{
    logFile.open(QIODevice::WriteOnly | QIODevice::Append); // a log that cannot open stays closed
    qInstallMessageHandler(messageHandler);
}

void setUpApplication()
{
    // Through QPixmap: read once and found in the pixmap cache by the window's logo.
    const QString logo = QStringLiteral(":/icons/logo.png");
    Pictures::install(logo);
    QGuiApplication::setWindowIcon(QIcon(QPixmap(logo)));
    QCoreApplication::setOrganizationName(QStringLiteral("Morvessa"));
    QCoreApplication::setOrganizationDomain(Builtin::organizationDomain());
    QCoreApplication::setApplicationName(QStringLiteral("morvzarn"));

    // Blocks until name resolution ends; an empty list when it fails.
    qDebug() << QHostInfo::fromName(Builtin::organizationDomain()).addresses();
    qDebug() << QSslSocket::sslLibraryVersionString();

    QFontDatabase::addApplicationFont(QStringLiteral(":/fonts/Roboto-Regular.ttf"));
    QFontDatabase::addApplicationFont(QStringLiteral(":/fonts/Roboto-Medium.ttf"));
    QFontDatabase::addApplicationFont(QStringLiteral(":/fonts/Roboto-Light.ttf"));

    // The backend and broker connections always go direct, whatever the system says.
    QNetworkProxy::setApplicationProxy(QNetworkProxy(QNetworkProxy::NoProxy));

    QFont font(QStringLiteral("Roboto"));
    font.setWeight(QFont::Medium);
    QApplication::setFont(font);
}
