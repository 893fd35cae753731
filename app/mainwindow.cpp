/*
 * Builds the fixed-size main window around its central grid, with a backend client that Component
 * and the hidden sound overlay share. The gear button shows the overlay, and Component's playSound
 * signal reaches Song::play, which picks the saved volume.
 */
#include "mainwindow.h"

#include "app_client.grpc.qpb.h"
#include "builtin.h"
#include "component.h"
#include "iconbutton.h"
#include "mainwindowform.h"
#include "pictures.h"
#include "scaledpixmap.h"
#include "song.h"
#include "version.h"

#include <QtAwesome.h>

#include <QBoxLayout>
#include <QColor>
#include <QDebug>
#include <QGridLayout>
#include <QGrpcChannelOptions>
#include <QGrpcHttp2Channel>
#include <QIcon>
#include <QLabel>
#include <QPixmap>
#include <QSslConfiguration>
#include <QSysInfo>
#include <QUrl>

MainWindow::MainWindow(QWidget *parent) : QMainWindow(parent), ui(new Ui::MainWindow)
{
    ui->setupUi(this);
    setFixedSize(800, 450);
    setWindowTitle(QStringLiteral("MorvZarn"));
    setStyleSheet(QStringLiteral("color: white"));
    // Found in the pixmap cache by the border image once the window is polished.
    Pictures::install(QStringLiteral(":/layout/background.png"));
    // The selector matches the object name that the form gives the central widget, and the picture
    // was cached just above, so polishing reads no file.
    ui->centralwidget->setStyleSheet(QStringLiteral(
        "#centralwidget {border-image: url(:/layout/background.png) 0 0 0 0 stretch stretch;}"));

    auto *awesome = new fa::QtAwesome(this);
    awesome->initFontAwesome();
    awesome->setDefaultOption(QStringLiteral("color"), QColor(Qt::white));

    // The backend's address is not checked here: a bad one shows in the replies of the calls.
    client = new app::AppService::Client();
    QGrpcChannelOptions channelOptions(QUrl(Builtin::backendAddress(), QUrl::StrictMode));
    QSslConfiguration sslConfiguration = QSslConfiguration::defaultConfiguration();
    // TLS 1.2, and ALPN offers only h2, the HTTP/2 that the gRPC channel speaks.
    sslConfiguration.setProtocol(QSsl::TlsV1_2);
    sslConfiguration.setAllowedNextProtocols({QByteArrayLiteral("h2")});
    channelOptions.withSslConfiguration(sslConfiguration);
    client->attachChannel(std::make_shared<QGrpcHttp2Channel>(channelOptions));

    auto *logo = new ScaledPixmap();
    setPictureBeforeLayout(logo, QPixmap(QStringLiteral(":/icons/logo.png")));
    logo->setAlignment(Qt::AlignCenter);
    ui->gridLayout->addWidget(logo, 0, 1);

    auto *gearContainer = new QWidget();
    // RightToLeft with the button added first and a stretch after keeps the gear at the right
    // edge, and AlignTop keeps it at the top of its cell.
    auto *gearLayout = new QBoxLayout(QBoxLayout::RightToLeft, gearContainer);
    gearLayout->setAlignment(Qt::AlignTop);
    gearLayout->setContentsMargins(0, 0, 0, 0);
    // Kind 0 gives the round, borderless style and an elliptical mask, which is a circle at this
    // 45 by 45 size.
    auto *gear = new IconButton(0);
    const QIcon gearIcon(awesome->icon(fa::fa_solid, 0xf013).pixmap(25, 25));
    gear->setIconSize(QSize(25, 25));
    gear->setIcon(gearIcon);
    gear->setFixedSize(45, 45);
    connect(gear, &QAbstractButton::clicked, this, &MainWindow::onSettingsClicked);
    gearLayout->addWidget(gear);
    gearLayout->addStretch(0);
    ui->gridLayout->addWidget(gearContainer, 0, 2);

    component = new Component(client, this);
    connect(component, &Component::playSound, this, &MainWindow::onComponentPlaySound);
    // It takes rows 1 and 2 across all three columns, so the version text and sponsor picture in
    // row 2 share cells with it.
    ui->gridLayout->addWidget(component, 1, 0, 2, 3);

    auto *version = new QLabel();
    version->setText(displayVersion());
    ui->gridLayout->addWidget(version, 2, 0);

    const QString sponsorPicture = QStringLiteral(":/images/ovh.png");
    Pictures::install(sponsorPicture);
    auto *sponsor = new ScaledPixmap();
    setPictureBeforeLayout(sponsor, QPixmap(sponsorPicture));
    sponsor->setAlignment(Qt::AlignRight);
    ui->gridLayout->addWidget(sponsor, 2, 2);

    // Rows weigh 15, 15 and 2, about 47%, 47% and 6% of the height, and the columns share the
    // width equally.
    ui->gridLayout->setRowStretch(0, 15);
    ui->gridLayout->setRowStretch(1, 15);
    ui->gridLayout->setRowStretch(2, 2);
    ui->gridLayout->setColumnStretch(0, 1);
    ui->gridLayout->setColumnStretch(1, 1);
    ui->gridLayout->setColumnStretch(2, 1);

    // These go through the installed message handler into the log.
    qDebug() << QSysInfo::prettyProductName();
    qDebug() << QSysInfo::productType();
    qDebug() << QSysInfo::productVersion();
    qDebug() << QSysInfo::machineUniqueId();
    qDebug() << QSysInfo::kernelVersion();
    qDebug() << QSysInfo::kernelType();

    // Made last and outside the layout, the overlay lies over everything else when shown.
    song = new Song(size(), client, ui->centralwidget);
    // It stays hidden until the gear is clicked, and its size, taken from the fixed 800 by 450,
    // covers the whole window.
    song->hide();
}

// The form goes with the window, the client with the Component.
MainWindow::~MainWindow() = default;

void MainWindow::onSettingsClicked()
{
    song->show();
}

void MainWindow::onComponentPlaySound(commons::Song::Sound snd)
{
    // Song::play picks the volume last saved, not the sliders' current values.
    song->play(snd);
}
