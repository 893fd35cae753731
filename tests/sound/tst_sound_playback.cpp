// Sounds that really play: a PulseAudio server of the test's own with a null sink, its monitor
// recorded with parec and measured with sox.
//
// The two sounds tell themselves apart in the recording: the error sound is stereo, its first
// tone leaning left and its second right, and lasts about 1.6 s; the notification is mono (both
// channels alike) and lasts about 5 s.

#include "app_client.grpc.qpb.h"
#include "audioserver.h"
#include "button.h"
#include "component.h"
#include "mainwindow.h"
#include "settings.h"
#include "song.h"

#include <QAbstractButton>
#include <QSlider>
#include <QSoundEffect>
#include <QTemporaryDir>
#include <QtTest>

#include <cmath>

using namespace Qt::StringLiterals;

namespace {

// The one threshold, as a fraction of full scale, used for the onset search in onsetAfter, for the
// quiet in waitForQuiet and for the silence after the veil click.
constexpr double loud = 0.002; // of full scale: above the silence of the null sink
// Seconds of each sound once its silence is trimmed; eachSoundPlaysItsOwnFile accepts a measured
// length between this minus 0.6 and this plus 0.2.
constexpr double alertLength = 1.57;
constexpr double notificationLength = 5.09;

// Arguments for sox's remix effect: left and right keep one channel, mid averages both and side
// takes half their difference, so side is near zero when both channels carry the same signal.
const QStringList left{u"remix"_s, u"1"_s};
const QStringList right{u"remix"_s, u"2"_s};
const QStringList mid{u"remix"_s, u"1v0.5,2v0.5"_s};
const QStringList side{u"remix"_s, u"1v0.5,2v-0.5"_s};
// Leading and trailing silence cut away: what remains is the sound's own length.
const QStringList trimmed{u"silence"_s, u"1"_s, u"0.005"_s, u"0.3%"_s, u"reverse"_s,
                          u"silence"_s, u"1"_s, u"0.005"_s, u"0.3%"_s, u"reverse"_s};

// Maps a slider value from 0 to 100 to a linear gain as -ln(1 - x) / ln(100): 30 gives about
// 0.077, 60 about 0.199, 80 about 0.349. At 0.99 the formula already gives 1, and the branch keeps
// 100 away from ln(0).
double linear(int volume)
{
    const double x = volume / 100.0;
    return x > 0.99 ? 1.0 : -std::log(1 - x) / std::log(100.0);
}

// Searches the whole child tree and returns the first effect whose source file name matches, or
// nullptr when none does.
QSoundEffect *effect(QWidget *parent, const QString &file)
{
    for (QSoundEffect *e : parent->findChildren<QSoundEffect *>())
        if (e->source().fileName() == file)
            return e;
    return nullptr;
}

} // namespace

// Each test gets a fresh Song in init. Positions are byte offsets into the running recording,
// converted from seconds with Recorder::bytesOf.
class TestSoundPlayback : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void eachSoundPlaysItsOwnFile_data();
    void eachSoundPlaysItsOwnFile();
    void notificationStopsAPlayingErrorSound();
    void previewLoudnessFollowsTheConvertedVolume_data();
    void previewLoudnessFollowsTheConvertedVolume();
    void clickOnTheVeilStopsThePreview();

private:
    // Where the sound started after `from`, or -1 after a bounded wait.
    qsizetype onsetAfter(qsizetype from);
    void waitForQuiet();

    // Becomes XDG_CONFIG_HOME, so the settings every Song reads and writes live in this temporary
    // folder.
    QTemporaryDir config;
    AudioServer audio;
    Recorder recorder;
    QWidget *parent = nullptr;
    Song *song = nullptr;
};

void TestSoundPlayback::initTestCase()
{
    QVERIFY(config.isValid());
    // Set before init builds any Song, so no Song sees another configuration folder.
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(config.path()));
    // A missing audio server skips the whole test case, but a recorder that will not start is a
    // failure.
    if (!audio.start())
        QSKIP(qPrintable(u"no audio server can run here: "_s + audio.error()));
    QVERIFY2(recorder.start(), "parec does not record the null sink's monitor");
}

void TestSoundPlayback::init()
{
    parent = new QWidget;
    // The client and the Song are both children of parent, so the delete in cleanup frees them
    // too.
    song = new Song(QSize(800, 450), new app::AppService::Client(parent), parent);
    for (const QString &file : {u"alert.wav"_s, u"hallelujah.wav"_s}) {
        QSoundEffect *e = effect(parent, file);
        QVERIFY(e);
        // Waits up to 5 s for each file to load, so that a play call is not lost to loading.
        QTRY_COMPARE_WITH_TIMEOUT(e->status(), QSoundEffect::Ready, 5000);
    }
    // Later sound is then searched from a quiet start, so leftover sound cannot pass for an onset.
    waitForQuiet();
}

void TestSoundPlayback::cleanup()
{
    delete parent;
    parent = nullptr;
    song = nullptr;
    // A sound still playing from the deleted Song must die away before the next test records.
    waitForQuiet();
}

qsizetype TestSoundPlayback::onsetAfter(qsizetype from)
{
    qsizetype at = -1;
    // Polls for up to 5 s. `at` counts only if the last poll found a sample louder than `loud`.
    const bool heard = QTest::qWaitFor(
        [&] {
            at = recorder.firstLouder(from, loud);
            return at >= 0;
        },
        5000);
    return heard ? at : -1;
}

void TestSoundPlayback::waitForQuiet()
{
    QVERIFY(QTest::qWaitFor([&] { return recorder.quietFor(0.3, loud); }, 10000));
}

void TestSoundPlayback::eachSoundPlaysItsOwnFile_data()
{
    QTest::addColumn<commons::Song::Sound>("snd");
    QTest::addColumn<double>("length");
    QTest::addColumn<double>("peak"); // of the file, at full volume
    QTest::newRow("the error sound plays alert.wav") << commons::Song::ERROR << alertLength << 0.7;
    QTest::newRow("the notification plays hallelujah.wav")
        << commons::Song::NOTIFICATION << notificationLength << 0.85;
}

void TestSoundPlayback::eachSoundPlaysItsOwnFile()
{
    QFETCH(commons::Song::Sound, snd);
    QFETCH(double, length);
    QFETCH(double, peak);
    // The search starts at the call, so sound recorded earlier is never taken as the onset.
    const qsizetype called = recorder.size();
    song->play(snd);
    const qsizetype onset = onsetAfter(called);
    QVERIFY2(onset >= 0, "nothing was heard");
    // Records the expected length plus 0.5 s past the onset, so the tail is captured before
    // measuring.
    const qsizetype end = onset + Recorder::bytesOf(length + 0.5);
    QVERIFY(recorder.waitUntil(end));

    // Starting 0.05 s early gives the trim a leading silence to cut, so the onset itself is kept.
    const auto whole = recorder.measure(onset - Recorder::bytesOf(0.05), end, trimmed);
    QVERIFY2(whole.value(u"Length (seconds)"_s) > length - 0.6 &&
                 whole.value(u"Length (seconds)"_s) < length + 0.2,
             qPrintable(QString::number(whole.value(u"Length (seconds)"_s))));
    // Played at the saved volume, 60 on the sliders.
    const double expectedPeak = peak * linear(60);
    QVERIFY2(std::abs(whole.value(u"Maximum amplitude"_s) - expectedPeak) < 0.1 * expectedPeak,
             qPrintable(QString::number(whole.value(u"Maximum amplitude"_s))));

    const double midRms = recorder.measure(onset, end, mid).value(u"RMS amplitude"_s);
    const double sideRms = recorder.measure(onset, end, side).value(u"RMS amplitude"_s);
    // Only the first 0.35 s is compared, where the error sound's first tone leans left.
    const qsizetype firstTone = onset + Recorder::bytesOf(0.35);
    const double leftRms = recorder.measure(onset, firstTone, left).value(u"RMS amplitude"_s);
    const double rightRms = recorder.measure(onset, firstTone, right).value(u"RMS amplitude"_s);
    QVERIFY(midRms > 0.005);
    // A side signal of at least 15% of mid means the two channels differ. The mono notification
    // must keep side under 1% and left and right within 1% of each other.
    if (snd == commons::Song::ERROR) {
        QVERIFY2(sideRms > 0.15 * midRms, qPrintable(QString::number(sideRms / midRms)));
        QVERIFY2(leftRms > 1.4 * rightRms, qPrintable(QString::number(leftRms / rightRms)));
    } else {
        QVERIFY2(sideRms < 0.01 * midRms, qPrintable(QString::number(sideRms / midRms)));
        QVERIFY(std::abs(leftRms - rightRms) < 0.01 * leftRms);
    }
}

void TestSoundPlayback::notificationStopsAPlayingErrorSound()
{
    const qsizetype errorCalled = recorder.size();
    song->play(commons::Song::ERROR);
    const qsizetype errorOnset = onsetAfter(errorCalled);
    QVERIFY2(errorOnset >= 0, "the error sound was not heard");
    // Bytes between the call and the audible onset, reused to place the notification's onset.
    const qsizetype latency = errorOnset - errorCalled;
    QVERIFY(recorder.waitFor(0.3));
    const qsizetype notificationCalled = recorder.size();
    song->play(commons::Song::NOTIFICATION);

    // Left alone the error sound would go on to errorOnset + 1.5 s; from the moment the
    // notification is heard on, only the mono notification remains.
    const qsizetype from = notificationCalled + latency + Recorder::bytesOf(0.15);
    const qsizetype to = errorOnset + Recorder::bytesOf(1.35);
    // The window after the notification must span at least 0.3 s before the error sound would have
    // ended. If it does not, the message reports the latency in seconds.
    QVERIFY2(from + Recorder::bytesOf(0.3) < to,
             qPrintable(u"latency %1 s"_s.arg(latency / double(Recorder::bytesOf(1)))));
    QVERIFY(recorder.waitUntil(to));
    // Side over mid while only the error sound plays proves it was stereo before the notification.
    const double before =
        recorder.measure(errorOnset, notificationCalled, side).value(u"RMS amplitude"_s) /
        recorder.measure(errorOnset, notificationCalled, mid).value(u"RMS amplitude"_s);
    QVERIFY2(before > 0.15, qPrintable(QString::number(before)));
    const double midRms = recorder.measure(from, to, mid).value(u"RMS amplitude"_s);
    const double sideRms = recorder.measure(from, to, side).value(u"RMS amplitude"_s);
    QVERIFY2(midRms > 0.005, "the notification was not heard");
    QVERIFY2(sideRms < 0.01 * midRms, qPrintable(QString::number(sideRms / midRms)));
    // Stops the 5 s notification, so cleanup's wait for quiet does not have to outlast it.
    effect(parent, u"hallelujah.wav"_s)->stop();
}

void TestSoundPlayback::previewLoudnessFollowsTheConvertedVolume_data()
{
    QTest::addColumn<commons::Song::Sound>("snd");
    QTest::addColumn<double>("length");
    QTest::newRow("error sound") << commons::Song::ERROR << alertLength;
    QTest::newRow("notification sound") << commons::Song::NOTIFICATION << notificationLength;
}

void TestSoundPlayback::previewLoudnessFollowsTheConvertedVolume()
{
    QFETCH(commons::Song::Sound, snd);
    QFETCH(double, length);
    auto *panel = song->findChild<Settings *>();
    QMap<int, double> rms;
    // Each volume plays in turn from quiet. The RMS ratio must come within 5% of linear(80) /
    // linear(30).
    for (const int volume : {30, 80}) {
        waitForQuiet();
        const qsizetype called = recorder.size();
        emit panel->playSound(snd, volume);
        const qsizetype onset = onsetAfter(called);
        QVERIFY2(onset >= 0, "nothing was heard");
        const qsizetype end = onset + Recorder::bytesOf(length + 0.3);
        QVERIFY(recorder.waitUntil(end));
        // From a little before the onset, which the louder take crosses sooner.
        rms[volume] =
            recorder.measure(onset - Recorder::bytesOf(0.05), end).value(u"RMS amplitude"_s);
    }
    const double ratio = rms[80] / rms[30];
    const double expected = linear(80) / linear(30); // about 4.51
    QVERIFY2(std::abs(ratio - expected) < 0.05 * expected,
             qPrintable(u"%1 against %2"_s.arg(ratio).arg(expected)));
}

void TestSoundPlayback::clickOnTheVeilStopsThePreview()
{
    MainWindow window;
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    // Without Steam here the launcher shows its error a second after start, with the error sound:
    // let that pass, so that only the preview is heard.
    auto *component = window.findChild<Component *>();
    QTRY_VERIFY_WITH_TIMEOUT(component->findChild<Button *>()->isVisible(), 5000);
    waitForQuiet();
    auto *overlay = window.findChild<Song *>();
    auto *panel = overlay->findChild<Settings *>();
    // Opens the settings by the slot's name; the call fails when no invokable method has that
    // name.
    QVERIFY(QMetaObject::invokeMethod(&window, "onSettingsClicked"));
    QTRY_COMPARE_WITH_TIMEOUT(effect(window.centralWidget(), u"hallelujah.wav"_s)->status(),
                              QSoundEffect::Ready, 5000);
    // With the first slider at 100, linear gives 1, so the preview plays at full gain.
    panel->findChildren<QSlider *>().first()->setValue(100);
    // The notification's play button, through the window.
    QWidget *play = nullptr;
    // Takes the first child button with no text, in the order findChildren returns them.
    for (QAbstractButton *button : panel->findChildren<QAbstractButton *>())
        if (!play && button->text().isEmpty())
            play = button;
    QVERIFY(play);
    QWindow *handle = window.windowHandle();
    const qsizetype called = recorder.size();
    // The click is sent to the window handle at mapped coordinates, so the window routes it like a
    // real click.
    QTest::mouseClick(handle, Qt::LeftButton, {}, play->mapTo(&window, play->rect().center()));
    const qsizetype onset = onsetAfter(called);
    QVERIFY2(onset >= 0, "the preview was not heard");
    const qsizetype latency = onset - called;
    QVERIFY(recorder.waitFor(0.3));

    const qsizetype clicked = recorder.size();
    // This point lies on the veil outside the panel, and the click must hide the overlay.
    QTest::mouseClick(handle, Qt::LeftButton, {}, QPoint(20, 440));
    QVERIFY(!overlay->isVisible());
    // The notification would play for 5 s; after the click it falls silent.
    const qsizetype from = clicked + latency + Recorder::bytesOf(0.15);
    const qsizetype to = from + Recorder::bytesOf(1.5);
    QVERIFY(recorder.waitUntil(to));
    // The preview was loud before the click, so the silence that follows is not just a failure to
    // play.
    QVERIFY(recorder.measure(onset, clicked).value(u"Maximum amplitude"_s) > 0.1);
    const double after = recorder.measure(from, to).value(u"Maximum amplitude"_s);
    QVERIFY2(after < loud, qPrintable(QString::number(after)));
}

QTEST_MAIN(TestSoundPlayback)
#include "tst_sound_playback.moc"
