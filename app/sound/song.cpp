/*
 * Holds the two sound effects and the translucent overlay around the Settings panel, and keeps the
 * saved volumes in step with the backend. At construction a stored identifier drives a GetSettings
 * call whose reply sets both volumes and the sliders. Apply sends SetSettings, and a reply that
 * finishes without failure updates the volumes and hides the overlay. Closing by a release puts
 * the sliders back and stops any sound.
 */
#include "song.h"

#include "app_client.grpc.qpb.h"
#include "replyends.h"
#include "settings.h"

#include <QtAudio>

#include <QColor>
#include <QDebug>
#include <QPalette>
#include <QSettings>
#include <QSoundEffect>
#include <QSysInfo>
#include <QUrl>
#include <QVBoxLayout>

namespace {

// Default QSettings use the organisation and application names that setUpApplication set.
const QString identifierKey = QStringLiteral("identifier");

// Volumes come back from the backend as 64-bit numbers; the sliders' scale fits the low 32 bits.
int low32(qint64 value)
{
    // Only the low 32 bits are kept: 4294967301 becomes 5, and -1 stays -1 because all its bits
    // are set.
    return int(quint32(quint64(value)));
}

} // namespace

Song::Song(const QSize &overlaySize, app::AppService::Client *backend, QWidget *parent)
    : QWidget(parent), client(backend)
{
    setFixedSize(overlaySize);
    setPalette(QPalette(QColor(0, 0, 0, 50)));
    setAutoFillBackground(true);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(50, 0, 50, 0);
    layout->addStretch(1);
    // It is made without a parent, and adding it to the layout makes it a child of the overlay.
    settingsPanel = new Settings();
    layout->addWidget(settingsPanel);
    layout->addStretch(1);

    connect(settingsPanel, &Settings::playSound, this, &Song::handleSoundEvent);
    connect(settingsPanel, &Settings::handleSave, this, &Song::handleSaveEvent);

    // The effects belong to the overlay's parent, not to the overlay.
    notificationEffect = new QSoundEffect(parent);
    notificationEffect->setSource(QUrl(QStringLiteral("qrc:/song/hallelujah.wav")));
    notificationEffect->setLoopCount(1);
    alertEffect = new QSoundEffect(parent);
    alertEffect->setSource(QUrl(QStringLiteral("qrc:/song/alert.wav")));
    alertEffect->setLoopCount(1);

    loadSettings();
}

Song::~Song() = default;

void Song::loadSettings()
{
    const QString identifier = QSettings().value(identifierKey).toString();
    // With no identifier yet, nothing is asked and the volumes keep their default of 60 until a
    // save.
    if (identifier.isEmpty())
        return;
    commons::ApplicationUid uid;
    uid.setUid(identifier);
    const std::shared_ptr<QGrpcCallReply> reply = client->GetSettings(uid);
    if (!reply)
        return; // the client has reported why on its own errorOccurred
    QGrpcCallReply *call = reply.get();
    // Single-shot: each handler is disconnected after it runs once.
    connectReplyEnds(
        call, [this](const QGrpcStatus &status) { onGetSettingsError(status); },
        [this, call](const bool &) { onGetSettingsFinished(*call); }, Qt::SingleShotConnection);
}

void Song::onGetSettingsFinished(const QGrpcCallReply &reply)
{
    // A reply that does not parse reports it on errorOccurred and gives what could be read.
    const auto settings = reply.read<commons::ApplicationSettings>();
    // The backend's error field holds the error volume and its alert field the notification
    // volume, the same pairing as in handleSaveEvent.
    errorVolume = low32(settings.error());
    notificationVolume = low32(settings.alert());
    showSavedVolumes();
}

void Song::onGetSettingsError(const QGrpcStatus &status)
{
    qDebug() << "commons::ApplicationSettings get" << status.code() << status.message();
}

void Song::play(commons::Song::Sound snd)
{
    qDebug() << "Song::play" << snd;
    switch (snd) {
    case commons::Song::ERROR:
        // The saved volume is used, not the slider's, because the panel may hold unsaved moves.
        handleSoundEvent(commons::Song::ERROR, errorVolume);
        break;
    case commons::Song::NOTIFICATION:
        handleSoundEvent(commons::Song::NOTIFICATION, notificationVolume);
        break;
    }
}

void Song::handleSoundEvent(commons::Song::Sound snd, int volume)
{
    // The 0 to 100 value is read on a logarithmic scale and converted to linear; 60 gives 0.6
    // before conversion.
    const double x = volume / 100.0;
    qDebug() << x;
    const float linear = QtAudio::convertVolume(float(x), QtAudio::LogarithmicVolumeScale,
                                                QtAudio::LinearVolumeScale);
    qDebug() << linear;
    // Stopping both first means a new play cuts off any sound still playing, and both effects can
    // take the volume because only one then plays.
    stopSounds();
    notificationEffect->setVolume(linear);
    alertEffect->setVolume(linear);
    switch (snd) {
    case commons::Song::NOTIFICATION:
        notificationEffect->play();
        break;
    case commons::Song::ERROR:
        alertEffect->play();
        break;
    }
}

void Song::handleSaveEvent(int notification, int error)
{
    const QString identifier = QSettings().value(identifierKey).toString();
    commons::ApplicationSettings settings;
    // Without a stored identifier the uid is left unset, and the backend's reply supplies one.
    if (!identifier.isEmpty())
        settings.setUid(identifier);
    settings.setProduct(QSysInfo::prettyProductName());
    settings.setKernel(QSysInfo::kernelVersion());
    settings.setUuid(QString::fromUtf8(QSysInfo::machineUniqueId()));
    settings.setAlert(notification);
    settings.setError(error);
    const std::shared_ptr<QGrpcCallReply> reply = client->SetSettings(settings);
    if (!reply)
        return; // the client has reported why on its own errorOccurred
    QGrpcCallReply *call = reply.get();
    // The lambda copies the two volumes, so the finish handler keeps the values that were sent.
    connectReplyEnds(
        call, [this](const QGrpcStatus &status) { onSetSettingsError(status); },
        [this, call, notification, error](const bool &failed) {
            onSetSettingsFinished(*call, failed, notification, error);
        });
}

void Song::onSetSettingsFinished(const QGrpcCallReply &reply, const bool &failed, int notification,
                                 int error)
{
    // Reading may report errorOccurred, whose handler sets the shared flag that failed refers to,
    // so the check below sees it.
    const QString identifier = reply.read<commons::ApplicationUid>().uid();
    // A reply that does not parse has reported its failure by now and carries no identifier:
    // the stored one stays.
    if (!failed)
        QSettings().setValue(identifierKey, identifier);
    // The volumes count as saved even when reading failed, since the call itself finished without
    // error.
    errorVolume = error;
    notificationVolume = notification;
    stopSounds();
    hide();
    showSavedVolumes();
}

void Song::onSetSettingsError(const QGrpcStatus &status)
{
    qDebug() << "commons::ApplicationSettings set" << status.code() << status.message();
}

void Song::mouseReleaseEvent(QMouseEvent *)
{
    hide();
    showSavedVolumes();
    stopSounds();
}

void Song::stopSounds()
{
    notificationEffect->stop();
    alertEffect->stop();
}

// Puts the sliders back at the saved volumes: moves that were not saved are dropped.
void Song::showSavedVolumes()
{
    settingsPanel->setNotificationVolume(notificationVolume);
    settingsPanel->setErrorVolume(errorVolume);
}
