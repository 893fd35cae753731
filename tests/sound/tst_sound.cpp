// The sound and settings overlay without a backend: the panel's layout, look and requests, the
// veil, the two effects and their volumes, and the main window that shows the overlay.

#include "app_client.grpc.qpb.h"
#include "audioserver.h"
#include "button.h"
#include "component.h"
#include "iconbutton.h"
#include "mainwindow.h"
#include "settings.h"
#include "song.h"
#include "soundsloaded.h"

#include <QtAwesome.h>

#include <QBoxLayout>
#include <QGridLayout>
#include <QLabel>
#include <QMetaMethod>
#include <QSlider>
#include <QSoundEffect>
#include <QTemporaryDir>
#include <QtTest>

#include <cmath>

using namespace Qt::StringLiterals;

namespace {

// Shared by the handler and every LogCapture. A new capture clears it, so an outer capture's lines
// must be read before an inner one starts, as playUsesTheSavedVolume does.
QStringList captured;

// Keeps debug messages only and passes nothing on. Messages of every type are therefore silenced
// while a capture is installed.
void capture(QtMsgType type, const QMessageLogContext &, const QString &message)
{
    if (type == QtDebugMsg)
        captured << message;
}

// Collects the debug lines written while it lives.
class LogCapture
{
public:
    // Clears the list before it installs the handler, so lines() holds only messages written
    // during this capture's lifetime.
    LogCapture()
    {
        captured.clear();
        previous = qInstallMessageHandler(capture);
    }
    // Restores the handler that was in place before, so nested captures unwind in reverse order.
    ~LogCapture() { qInstallMessageHandler(previous); }
    QStringList lines() const { return captured; }

private:
    QtMessageHandler previous;
};

// Produces the text that qDebug would print for the value, without the trailing space QDebug adds,
// so that a logged double such as 0.6 can be matched exactly.
template <typename T> QString debugForm(const T &value)
{
    QString text;
    QDebug(&text) << value;
    return text.trimmed();
}

// The expected description of one meta-method, as moc records it for the class.
struct Method
{
    QMetaMethod::MethodType type;
    QMetaMethod::Access access;
    QByteArray signature;
    QList<QByteArray> parameterNames;
};

// The class's own methods, in index order.
void compareMethods(const QMetaObject *meta, const QList<Method> &expected)
{
    // methodOffset skips the inherited methods, and the exact count makes any added or removed
    // signal or slot fail the test. moc indexes signals before slots.
    QCOMPARE(meta->methodCount() - meta->methodOffset(), expected.size());
    for (int i = 0; i < expected.size(); ++i) {
        const QMetaMethod method = meta->method(meta->methodOffset() + i);
        QCOMPARE(method.methodSignature(), expected[i].signature);
        QCOMPARE(method.methodType(), expected[i].type);
        QCOMPARE(method.access(), expected[i].access);
        QCOMPARE(method.parameterNames(), expected[i].parameterNames);
    }
}

// One column of the panel, found through its layouts.
struct Column
{
    // The fields are filled by column(). Because both casts yield null on a type mismatch, a null
    // field means the item at that place has another type.
    QGridLayout *grid = nullptr;
    QLabel *title = nullptr;
    IconButton *play = nullptr;
    QLabel *low = nullptr;
    QSlider *slider = nullptr;
    QLabel *high = nullptr;
};

QBoxLayout *mainLayout(Settings *panel)
{
    return qobject_cast<QBoxLayout *>(panel->layout());
}

// Follows a fixed path: item 1 of the main layout is the row of column grids. In each grid, cell
// (0,0) is the header box (title, spacer, play button), and row 1 holds the low label, the slider
// and the high label.
Column column(Settings *panel, int index)
{
    Column c;
    auto *columns = qobject_cast<QBoxLayout *>(mainLayout(panel)->itemAt(1)->layout());
    c.grid = qobject_cast<QGridLayout *>(columns->itemAt(index)->layout());
    auto *header = qobject_cast<QBoxLayout *>(c.grid->itemAtPosition(0, 0)->layout());
    c.title = qobject_cast<QLabel *>(header->itemAt(0)->widget());
    c.play = dynamic_cast<IconButton *>(header->itemAt(2)->widget());
    c.low = qobject_cast<QLabel *>(c.grid->itemAtPosition(1, 0)->widget());
    c.slider = qobject_cast<QSlider *>(c.grid->itemAtPosition(1, 1)->widget());
    c.high = qobject_cast<QLabel *>(c.grid->itemAtPosition(1, 2)->widget());
    return c;
}

// Index 0 is the notification column and index 1 is the error column, as panelColumns checks.
Column notificationColumn(Settings *panel)
{
    return column(panel, 0);
}

Column errorColumn(Settings *panel)
{
    return column(panel, 1);
}

// The footer is item 2 of the main layout. Its item 0 is the apply button, and item 1 is the
// spacer.
Button *applyButton(Settings *panel)
{
    auto *footer = qobject_cast<QBoxLayout *>(mainLayout(panel)->itemAt(2)->layout());
    return dynamic_cast<Button *>(footer->itemAt(0)->widget());
}

// The title row is item 0 of the main layout, and the label is its only item.
QLabel *titleLabel(Settings *panel)
{
    auto *row = qobject_cast<QBoxLayout *>(mainLayout(panel)->itemAt(0)->layout());
    return qobject_cast<QLabel *>(row->itemAt(0)->widget());
}

// The glyph as the kit draws it in white at 20 by 20.
QImage glyph(int codePoint)
{
    // A separate kit draws the reference glyphs. Because QImage equality compares every pixel, the
    // panel must use the same code point, style, colour and size to match.
    fa::QtAwesome kit;
    kit.initFontAwesome();
    kit.setDefaultOption(u"color"_s, QColor(Qt::white));
    return kit.icon(fa::fa_solid, codePoint)
        .pixmap(20, 20)
        .toImage()
        .convertToFormat(QImage::Format_ARGB32);
}

QImage imageOf(const QPixmap &pixmap)
{
    // This is the same format glyph() returns, so the two images compare in a single format.
    return pixmap.toImage().convertToFormat(QImage::Format_ARGB32);
}

// Searches every descendant of parent, not only its direct children, and matches on the source URL
// alone. It returns null when no effect uses that file.
QSoundEffect *effectPlaying(QWidget *parent, const char *file)
{
    const QUrl source(u"qrc:/song/"_s + QLatin1StringView(file));
    for (QSoundEffect *effect : parent->findChildren<QSoundEffect *>())
        if (effect->source() == source)
            return effect;
    return nullptr;
}

QSoundEffect *alertEffect(QWidget *parent)
{
    return effectPlaying(parent, "alert.wav");
}

QSoundEffect *notificationEffect(QWidget *parent)
{
    return effectPlaying(parent, "hallelujah.wav");
}

// A click through the window system at a point of `widget`, so that the window delivers it to
// whichever widget lies there.
void clickThroughWindow(QWidget *widget, const QPoint &at)
{
    // The position is mapped to top-level coordinates and sent to the QWindow. The widget that
    // lies topmost at that point, such as the veil, then receives the click rather than `widget`
    // itself.
    QWidget *top = widget->window();
    QTest::mouseClick(top->windowHandle(), Qt::LeftButton, {}, widget->mapTo(top, at));
}

void clickThroughWindow(QWidget *widget)
{
    clickThroughWindow(widget, widget->rect().center());
}

// Compares the RGB channels only, allowing `tolerance` on each one; the alpha channel is ignored.
bool near(const QColor &got, const QColor &want, int tolerance)
{
    return qAbs(got.red() - want.red()) <= tolerance &&
           qAbs(got.green() - want.green()) <= tolerance &&
           qAbs(got.blue() - want.blue()) <= tolerance;
}

// The main window shown, with the overlay opened as the gear opens it.
struct WindowWithOverlay
{
    // Returns false if the window is never exposed, if the button does not appear within 5000 ms,
    // if the slot cannot be invoked, or if the overlay stays hidden.
    bool open()
    {
        window.show();
        if (!QTest::qWaitForWindowExposed(&window))
            return false;
        // Without Steam here the launcher shows its error a second after start, with the error
        // sound and its log lines: let that come first and silence it, so that only the overlay's
        // own sounds and lines follow.
        auto *component = window.findChild<Component *>();
        // The first Button found under the component is the one this check waits on.
        if (!QTest::qWaitFor([&] { return component->findChild<Button *>()->isVisible(); }, 5000))
            return false;
        // Stops every effect under the central widget, because the overlay's effects are children
        // of that widget and not of the overlay.
        for (QSoundEffect *effect : window.centralWidget()->findChildren<QSoundEffect *>())
            effect->stop();
        // invokeMethod reaches the private slot by name through the meta-object, exactly as the
        // gear's signal would.
        return QMetaObject::invokeMethod(&window, "onSettingsClicked") && song->isVisible();
    }

    // Members are initialised in declaration order: the window is built first, then song is looked
    // up in it, then panel is looked up in song. Reordering these members would search before the
    // window exists.
    MainWindow window;
    Song *song = window.findChild<Song *>();
    Settings *panel = song->findChild<Settings *>();
};

} // namespace

// The first group of slots tests a lone Settings panel, the second tests Song with its own parent,
// and the last tests them inside MainWindow.
class TestSound : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();

    void panelMetaObject();
    void panelLayoutTree();
    void panelColumns_data();
    void panelColumns();
    void panelGlyphsAreTheKitsInWhite();
    void slidersStartAt60AndMovingThemEmitsNothing();
    void playButtonsAskForAPreview_data();
    void playButtonsAskForAPreview();
    void applyAsksForASaveNotificationFirst();
    void settersKeepTheSlidersInRange_data();
    void settersKeepTheSlidersInRange();

    void overlayMetaObject();
    void overlayLookAndLayout();
    void effectsBelongToTheOverlaysParent();
    void previewVolumeFollowsTheLogarithmicScale_data();
    void previewVolumeFollowsTheLogarithmicScale();
    void playUsesTheSavedVolume_data();
    void playUsesTheSavedVolume();

    void windowSlots();
    void windowHidesTheOverlayUntilTheGearIsClicked();
    void gearShowsTheOverlayEveryTime();
    void overlayIsDrawnOverTheWindow();
    void clicksInsideThePanelKeepItOpen_data();
    void clicksInsideThePanelKeepItOpen();
    void clickOnTheVeilClosesAndPutsTheSlidersBack();
    void playButtonsThroughTheWindow();
    void draggingASliderThroughTheWindowEmitsNothing();
    void componentSoundsReachTheOverlayShownOrHidden();

private:
    // The temporary directory is removed when the test object is destroyed, along with any
    // settings written under it.
    QTemporaryDir config;
    AudioServer audio;
    // False when the audio server failed to start. The two volume tests then skip.
    bool audible = false;
};

void TestSound::initTestCase()
{
    // No identifier is stored here, so the overlay never calls the backend.
    QVERIFY(config.isValid());
    // This is set in initTestCase, before any slot builds a widget, so every settings file is read
    // from and written to the temporary directory.
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(config.path()));
    // The effects report the volumes they were given only with an audio device; the server's
    // null sink also keeps the tests quiet.
    audible = audio.start();
    // The run goes on without audio and only prints a warning; the volume tests check the flag.
    if (!audible)
        qWarning("no audio server: %s", qPrintable(audio.error()));
}

void TestSound::panelMetaObject()
{
    const QMetaObject *meta = &Settings::staticMetaObject;
    QCOMPARE(meta->className(), "Settings");
    QCOMPARE(meta->superClass(), &QWidget::staticMetaObject);
    // These two checks mean the class declares no property and no enumerator of its own.
    QCOMPARE(meta->propertyCount(), meta->propertyOffset());
    QCOMPARE(meta->enumeratorCount(), meta->enumeratorOffset());
    // The expected order is two public signals, then three private slots. The parameter names are
    // part of the check.
    compareMethods(
        meta, {
                  {QMetaMethod::Signal,
                   QMetaMethod::Public,
                   "playSound(commons::Song::Sound,int)",
                   {"snd", "volume"}},
                  {QMetaMethod::Signal,
                   QMetaMethod::Public,
                   "handleSave(int,int)",
                   {"notification", "error"}},
                  {QMetaMethod::Slot, QMetaMethod::Private, "onClickPlaySoundError()", {}},
                  {QMetaMethod::Slot, QMetaMethod::Private, "onClickPlaySoundNotification()", {}},
                  {QMetaMethod::Slot, QMetaMethod::Private, "onClickSave()", {}},
              });
    // The sound is a meta-enumeration of its own namespace, inside a namespace with a meta-object.
    const QMetaEnum sound = QMetaEnum::fromType<commons::Song::Sound>();
    // The enum belongs to the nested namespace commons::Song, while commons itself declares no
    // enumerator.
    QCOMPARE(sound.enclosingMetaObject(), &commons::Song::staticMetaObject);
    QCOMPARE(commons::Song::staticMetaObject.className(), "commons::Song");
    QCOMPARE(commons::staticMetaObject.className(), "commons");
    QCOMPARE(commons::staticMetaObject.enumeratorCount(), 0);
    QCOMPARE(sound.keyCount(), 2);
    // ERROR must be value 0 and NOTIFICATION must be value 1, which are the keys that Song::play
    // logs.
    QCOMPARE(sound.valueToKey(0), "ERROR");
    QCOMPARE(sound.valueToKey(1), "NOTIFICATION");
}

void TestSound::panelLayoutTree()
{
    Settings panel;
    QCOMPARE(panel.parentWidget(), nullptr);
    QVERIFY(panel.autoFillBackground());
    // This is a grey at alpha 240. overlayIsDrawnOverTheWindow uses these numbers to work out the
    // blended colour.
    QCOMPARE(panel.palette().color(QPalette::Window), QColor(66, 66, 66, 240));
    // Only the direct child kit is counted, and it must be exactly one.
    QCOMPARE(panel.findChildren<fa::QtAwesome *>(QString(), Qt::FindDirectChildrenOnly).size(), 1);

    QBoxLayout *main = mainLayout(&panel);
    QVERIFY(main);
    QCOMPARE(main->direction(), QBoxLayout::TopToBottom);
    QCOMPARE(main->count(), 3);
    // Each of the three items is a nested layout, and none of them takes stretch.
    for (int i = 0; i < 3; ++i) {
        QVERIFY(main->itemAt(i)->layout());
        QCOMPARE(main->stretch(i), 0);
    }

    auto *titleRow = qobject_cast<QBoxLayout *>(main->itemAt(0)->layout());
    QCOMPARE(titleRow->direction(), QBoxLayout::LeftToRight);
    QCOMPARE(titleRow->count(), 1);
    QLabel *title = titleLabel(&panel);
    QVERIFY(title);
    QCOMPARE(title->text(), u"Paramètre"_s);
    QCOMPARE(title->margin(), 10);

    auto *columns = qobject_cast<QBoxLayout *>(main->itemAt(1)->layout());
    QCOMPARE(columns->direction(), QBoxLayout::LeftToRight);
    QCOMPARE(columns->spacing(), 50);
    QCOMPARE(columns->count(), 2);
    QCOMPARE(columns->stretch(0), 0);
    QCOMPARE(columns->stretch(1), 0);

    auto *footer = qobject_cast<QBoxLayout *>(main->itemAt(2)->layout());
    // With a right-to-left direction, item 0 (the button) is placed at the right and the expanding
    // spacer fills the space to its left.
    QCOMPARE(footer->direction(), QBoxLayout::RightToLeft);
    QCOMPARE(footer->contentsMargins(), QMargins(0, 20, 0, 10));
    QCOMPARE(footer->count(), 2);
    Button *apply = applyButton(&panel);
    QVERIFY(apply);
    QVERIFY(!dynamic_cast<IconButton *>(apply));
    QCOMPARE(apply->text(), u"APPLIQUER"_s);
    QSpacerItem *spacer = footer->itemAt(1)->spacerItem();
    QVERIFY(spacer);
    QCOMPARE(spacer->sizeHint(), QSize(0, 0));
    QCOMPARE(spacer->sizePolicy().horizontalPolicy(), QSizePolicy::Expanding);
    QCOMPARE(spacer->sizePolicy().verticalPolicy(), QSizePolicy::Minimum);

    // Laid out from right to left, the button sits at the right end of the panel.
    panel.resize(700, 250);
    panel.show();
    QVERIFY(QTest::qWaitForWindowExposed(&panel));
    // geometry().right() is inclusive, hence the + 1. For example, with a right margin of 9 in a
    // 700-wide panel, the button must end at x = 690.
    QCOMPARE(apply->geometry().right() + 1 + main->contentsMargins().right(), panel.width());
}

void TestSound::panelColumns_data()
{
    // The outer sides of the two columns get a margin of 10, and the sides that face each other
    // get 0.
    QTest::addColumn<int>("index");
    QTest::addColumn<QString>("title");
    QTest::addColumn<QMargins>("margins");
    QTest::newRow("the notification column comes first")
        << 0 << u"Volume notification"_s << QMargins(10, 20, 0, 20);
    QTest::newRow("the error column comes second")
        << 1 << u"Volume d'erreur"_s << QMargins(0, 20, 10, 20);
}

void TestSound::panelColumns()
{
    QFETCH(int, index);
    QFETCH(QString, title);
    QFETCH(QMargins, margins);
    Settings panel;
    const Column c = column(&panel, index);
    QVERIFY(c.grid);
    QCOMPARE(c.grid->spacing(), 5);
    QCOMPARE(c.grid->contentsMargins(), margins);
    QCOMPARE(c.grid->rowCount(), 2);
    QCOMPARE(c.grid->columnCount(), 3);
    int row, col, rowSpan, colSpan;
    c.grid->getItemPosition(0, &row, &col, &rowSpan, &colSpan);
    // Layout item 0 is the header, which spans the whole first row across all three grid columns.
    QCOMPARE(QList<int>({row, col, rowSpan, colSpan}), QList<int>({0, 0, 1, 3}));

    auto *header = qobject_cast<QBoxLayout *>(c.grid->itemAtPosition(0, 0)->layout());
    QCOMPARE(header->direction(), QBoxLayout::LeftToRight);
    QCOMPARE(header->count(), 3);
    QVERIFY(c.title);
    QCOMPARE(c.title->text(), title);
    QSpacerItem *spacer = header->itemAt(1)->spacerItem();
    QVERIFY(spacer);
    QCOMPARE(spacer->sizeHint(), QSize(0, 0));
    QCOMPARE(spacer->sizePolicy().horizontalPolicy(), QSizePolicy::Expanding);
    QCOMPARE(spacer->sizePolicy().verticalPolicy(), QSizePolicy::Minimum);

    // The play button is a kind-1 icon button (rounded corners) with the play glyph at 15 by 15.
    QVERIFY(c.play);
    QCOMPARE(c.play->iconSize(), QSize(15, 15));
    // Only the start of the style sheet is checked, so more rules may follow it.
    QVERIFY(c.play->styleSheet().startsWith(u"QPushButton{border-radius: 4px;padding: 5px 15px;}"));
    // An empty region means no mask is set, so the whole button rectangle takes clicks.
    QCOMPARE(c.play->mask(), QRegion());

    for (QLabel *label : {c.low, c.high}) {
        QVERIFY(label);
        QCOMPARE(label->minimumSize(), QSize(20, 20));
        QCOMPARE(label->maximumSize(), QSize(20, 20));
        QCOMPARE(label->pixmap().size(), QSize(20, 20));
    }
    QVERIFY(c.slider);
    // The layouts reparent their widgets to the panel itself, so each widget's parent is the panel
    // rather than a nested layout.
    for (QWidget *widget :
         std::initializer_list<QWidget *>{c.title, c.play, c.low, c.slider, c.high})
        QCOMPARE(widget->parentWidget(), &panel);
}

void TestSound::panelGlyphsAreTheKitsInWhite()
{
    Settings panel;
    const QImage play = glyph(0xf04b), low = glyph(0xf027), high = glyph(0xf028);
    // The three code points must draw three different images.
    QVERIFY(play != low && low != high);
    // Every opaque pixel of a glyph is white.
    for (const QImage &image : {play, low, high}) {
        int opaque = 0;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x)
                if (qAlpha(image.pixel(x, y)) == 255) {
                    ++opaque;
                    QCOMPARE(QColor(image.pixel(x, y)), QColor(Qt::white));
                }
        // At least 21 of the 400 pixels must be fully opaque, so an empty glyph fails.
        QVERIFY(opaque > 20);
    }
    for (const Column &c : {notificationColumn(&panel), errorColumn(&panel)}) {
        // The play icon is asked for at 20 by 20, the same size as the reference, even though the
        // button shows it at 15 by 15.
        QCOMPARE(imageOf(c.play->icon().pixmap(20, 20)), play);
        QCOMPARE(imageOf(c.low->pixmap()), low);
        QCOMPARE(imageOf(c.high->pixmap()), high);
    }
}

void TestSound::slidersStartAt60AndMovingThemEmitsNothing()
{
    Settings panel;
    panel.show();
    QVERIFY(QTest::qWaitForWindowExposed(&panel));
    QSignalSpy previews(&panel, &Settings::playSound);
    QSignalSpy saves(&panel, &Settings::handleSave);
    for (const Column &c : {notificationColumn(&panel), errorColumn(&panel)}) {
        QSlider *slider = c.slider;
        QCOMPARE(slider->orientation(), Qt::Horizontal);
        QCOMPARE(slider->minimumHeight(), 20);
        QCOMPARE(slider->maximumHeight(), 20);
        QCOMPARE(slider->minimum(), 1);
        QCOMPARE(slider->maximum(), 100);
        QCOMPARE(slider->value(), 60);
        // Both step sizes must stay at the defaults of a freshly made QSlider.
        QCOMPARE(slider->singleStep(), QSlider().singleStep());
        QCOMPARE(slider->pageStep(), QSlider().pageStep());
        QCOMPARE(slider->hasTracking(), true);
        QCOMPARE(slider->tickPosition(), QSlider::NoTicks);

        // A direct setValue and two key presses change the value, but neither spy may record a
        // signal, so the sliders are not connected to the panel's signals.
        slider->setValue(25);
        QTest::keyClick(slider, Qt::Key_Right);
        QTest::keyClick(slider, Qt::Key_End);
        QCOMPARE(slider->value(), 100);
    }
    QCOMPARE(previews.count(), 0);
    QCOMPARE(saves.count(), 0);
}

void TestSound::playButtonsAskForAPreview_data()
{
    QTest::addColumn<bool>("error");
    QTest::addColumn<int>("volume");
    QTest::addColumn<QString>("logLine");
    // The rows use the range ends 1 and 100 as well as a value in between, for both buttons.
    QTest::newRow("error button with its slider at 1") << true << 1 << u"play sound error 1"_s;
    QTest::newRow("error button with its slider at 100")
        << true << 100 << u"play sound error 100"_s;
    QTest::newRow("notification button with its slider at 80")
        << false << 80 << u"play sound notification 80"_s;
    QTest::newRow("notification button with its slider at 1")
        << false << 1 << u"play sound notification 1"_s;
}

void TestSound::playButtonsAskForAPreview()
{
    QFETCH(bool, error);
    QFETCH(int, volume);
    QFETCH(QString, logLine);
    Settings panel;
    panel.show();
    QVERIFY(QTest::qWaitForWindowExposed(&panel));
    const Column chosen = error ? errorColumn(&panel) : notificationColumn(&panel);
    const Column other = error ? notificationColumn(&panel) : errorColumn(&panel);
    chosen.slider->setValue(volume);
    // The other slider is set to a different value, 50 or 51 when the row itself uses 50, so a
    // signal that carried the wrong column's value would be caught.
    other.slider->setValue(volume == 50 ? 51 : 50);
    QSignalSpy previews(&panel, &Settings::playSound);
    QSignalSpy saves(&panel, &Settings::handleSave);
    // The capture starts after the sliders were set, so only the click's lines are recorded.
    LogCapture log;
    QTest::mouseClick(chosen.play, Qt::LeftButton);
    // Exactly one debug line is written, in the form "play sound <kind> <volume>".
    QCOMPARE(log.lines(), QStringList{logLine});
    QCOMPARE(previews.count(), 1);
    // Argument 0 is the Sound and argument 1 is the slider value.
    QCOMPARE(previews.at(0).at(0).value<commons::Song::Sound>(),
             error ? commons::Song::ERROR : commons::Song::NOTIFICATION);
    QCOMPARE(previews.at(0).at(1).toInt(), volume);
    QCOMPARE(saves.count(), 0);
}

void TestSound::applyAsksForASaveNotificationFirst()
{
    Settings panel;
    panel.show();
    QVERIFY(QTest::qWaitForWindowExposed(&panel));
    notificationColumn(&panel).slider->setValue(80);
    errorColumn(&panel).slider->setValue(30);
    QSignalSpy previews(&panel, &Settings::playSound);
    QSignalSpy saves(&panel, &Settings::handleSave);
    LogCapture log;
    QTest::mouseClick(applyButton(&panel), Qt::LeftButton);
    QCOMPARE(saves.count(), 1);
    // The notification volume comes first and the error volume second, whatever order the sliders
    // were set in.
    QCOMPARE(saves.at(0), QVariantList({80, 30}));
    QCOMPARE(previews.count(), 0);
    // Applying writes no debug line.
    QCOMPARE(log.lines(), QStringList());
}

void TestSound::settersKeepTheSlidersInRange_data()
{
    QTest::addColumn<bool>("error");
    QTest::addColumn<int>("volume");
    QTest::addColumn<int>("shown");
    // Values outside 1 to 100 are clamped by the slider's range, while values inside it are shown
    // unchanged.
    QTest::newRow("notification volume 0 shows 1") << false << 0 << 1;
    QTest::newRow("notification volume 150 shows 100") << false << 150 << 100;
    QTest::newRow("notification volume 42 shows 42") << false << 42 << 42;
    QTest::newRow("error volume -5 shows 1") << true << -5 << 1;
    QTest::newRow("error volume 101 shows 100") << true << 101 << 100;
    QTest::newRow("error volume 1 shows 1") << true << 1 << 1;
}

void TestSound::settersKeepTheSlidersInRange()
{
    QFETCH(bool, error);
    QFETCH(int, volume);
    QFETCH(int, shown);
    Settings panel;
    if (error)
        panel.setErrorVolume(volume);
    else
        panel.setNotificationVolume(volume);
    QCOMPARE((error ? errorColumn(&panel) : notificationColumn(&panel)).slider->value(), shown);
    // The setter for one column leaves the other column at 60.
    QCOMPARE((error ? notificationColumn(&panel) : errorColumn(&panel)).slider->value(), 60);
}

void TestSound::overlayMetaObject()
{
    const QMetaObject *meta = &Song::staticMetaObject;
    QCOMPARE(meta->className(), "Song");
    QCOMPARE(meta->superClass(), &QWidget::staticMetaObject);
    QCOMPARE(meta->propertyCount(), meta->propertyOffset());
    // The overlay has just these two private slots and no signal of its own.
    compareMethods(meta, {
                             {QMetaMethod::Slot,
                              QMetaMethod::Private,
                              "handleSoundEvent(commons::Song::Sound,int)",
                              {"snd", "volume"}},
                             {QMetaMethod::Slot,
                              QMetaMethod::Private,
                              "handleSaveEvent(int,int)",
                              {"notification", "error"}},
                         });
}

void TestSound::overlayLookAndLayout()
{
    QWidget parent;
    const SoundsLoadedAtEnd loaded(parent);
    app::AppService::Client client;
    Song song(QSize(640, 360), &client, &parent);
    QCOMPARE(song.parentWidget(), &parent);
    QCOMPARE(song.windowType(), Qt::Widget);
    QCOMPARE(song.size(), QSize(640, 360));
    // The minimum and maximum sizes both equal the size given, so the size is fixed.
    QCOMPARE(song.minimumSize(), QSize(640, 360));
    QCOMPARE(song.maximumSize(), QSize(640, 360));
    QVERIFY(song.autoFillBackground());
    // Black at alpha 50 is the veil. overlayIsDrawnOverTheWindow checks this value on screen.
    QCOMPARE(song.palette().color(QPalette::Window), QColor(0, 0, 0, 50));
    // The overlay does not hide itself.
    QVERIFY(!song.isHidden());

    auto *layout = qobject_cast<QVBoxLayout *>(song.layout());
    QVERIFY(layout);
    QCOMPARE(layout->contentsMargins(), QMargins(50, 0, 50, 0));
    QCOMPARE(layout->count(), 3);
    QVERIFY(layout->itemAt(0)->spacerItem());
    // The spacers take stretch 1 above and below, while the panel takes 0, so the panel sits in
    // the vertical middle.
    QCOMPARE(layout->stretch(0), 1);
    auto *panel = qobject_cast<Settings *>(layout->itemAt(1)->widget());
    QVERIFY(panel);
    QCOMPARE(panel->parentWidget(), &song);
    QCOMPARE(layout->stretch(1), 0);
    QCOMPARE(layout->itemAt(1)->alignment(), Qt::Alignment());
    QVERIFY(layout->itemAt(2)->spacerItem());
    QCOMPARE(layout->stretch(2), 1);
    QCOMPARE(song.findChildren<Settings *>().size(), 1);

    // The panel sits in the vertical middle, as wide as the overlay less 50 on each side.
    parent.resize(640, 360);
    parent.show();
    QVERIFY(QTest::qWaitForWindowExposed(&parent));
    QCOMPARE(panel->x(), 50);
    QCOMPARE(panel->width(), 640 - 100);
    // The gap above the panel and the gap below it may differ by at most 1 pixel. bottom() is
    // inclusive, hence the − 1.
    QVERIFY(qAbs(panel->y() - (360 - panel->geometry().bottom() - 1)) <= 1);
}

void TestSound::effectsBelongToTheOverlaysParent()
{
    QWidget parent;
    const SoundsLoadedAtEnd loaded(parent);
    app::AppService::Client client;
    auto *song = new Song(QSize(800, 450), &client, &parent);
    // No effect is a child of the overlay; both effects go to the parent passed in.
    QCOMPARE(song->findChildren<QSoundEffect *>().size(), 0);
    const QList<QSoundEffect *> effects =
        parent.findChildren<QSoundEffect *>(QString(), Qt::FindDirectChildrenOnly);
    QCOMPARE(effects.size(), 2);
    // The notification effect is made first.
    QCOMPARE(effects.at(0)->source(), QUrl(u"qrc:/song/hallelujah.wav"_s));
    QCOMPARE(effects.at(1)->source(), QUrl(u"qrc:/song/alert.wav"_s));
    // Each effect is set to play once per start.
    for (QSoundEffect *effect : effects)
        QCOMPARE(effect->loopCount(), 1);
    // They live as long as the parent, not the overlay.
    delete song;
    // After the overlay is deleted, both effects are still found under the parent.
    QCOMPARE(parent.findChildren<QSoundEffect *>().size(), 2);
}

// The expected values fit linear = −ln(1 − volume/100) / ln 100. For example, 60 gives −ln 0.4 /
// ln 100 ≈ 0.1990, and from 99 upward the value is 1.
void TestSound::previewVolumeFollowsTheLogarithmicScale_data()
{
    QTest::addColumn<int>("volume");
    QTest::addColumn<double>("linear");
    QTest::newRow("volume 1 plays at 0.0022") << 1 << 0.0022;
    QTest::newRow("volume 10 plays at 0.0229") << 10 << 0.0229;
    QTest::newRow("volume 50 plays at 0.1505") << 50 << 0.1505;
    QTest::newRow("volume 60 plays at 0.1990") << 60 << 0.1990;
    QTest::newRow("volume 99 plays at full volume") << 99 << 1.0;
    QTest::newRow("volume 100 plays at full volume") << 100 << 1.0;
}

void TestSound::previewVolumeFollowsTheLogarithmicScale()
{
    QFETCH(int, volume);
    QFETCH(double, linear);
    if (!audible)
        QSKIP(qPrintable(u"no audio server can run here: "_s + audio.error()));
    QWidget parent;
    const SoundsLoadedAtEnd loaded(parent);
    app::AppService::Client client;
    Song song(QSize(800, 450), &client, &parent);
    auto *panel = song.findChild<Settings *>();
    // The signal is emitted once for each sound, and after each emission both effects must hold
    // the converted volume.
    for (const auto snd : {commons::Song::ERROR, commons::Song::NOTIFICATION}) {
        LogCapture log;
        // The panel's public signal is emitted directly, with no click, so only the overlay's
        // handler runs.
        emit panel->playSound(snd, volume);
        // Both effects get the volume, whichever of them plays.
        QVERIFY2(std::abs(alertEffect(&parent)->volume() - linear) < 1e-4,
                 qPrintable(QString::number(alertEffect(&parent)->volume())));
        QVERIFY(std::abs(notificationEffect(&parent)->volume() - linear) < 1e-4);
        // Logged: the volume on the scale 0 to 1, then the converted one.
        const QStringList lines = log.lines();
        QCOMPARE(lines.size(), 2);
        // The first line is the volume divided by 100 in QDebug form, for example "0.6" for 60.
        QCOMPARE(lines.at(0), debugForm(volume / 100.0));
        bool number = false;
        // The second line must parse as a double that is equal to the expected linear value.
        QVERIFY(std::abs(lines.at(1).toDouble(&number) - linear) < 1e-4);
        QVERIFY(number);
    }
}

void TestSound::playUsesTheSavedVolume_data()
{
    QTest::addColumn<commons::Song::Sound>("snd");
    QTest::addColumn<QString>("logLine");
    // Song::play logs the enumerator through QDebug, which is why the line carries the fully
    // qualified name.
    QTest::newRow("error sound") << commons::Song::ERROR << u"Song::play commons::Song::ERROR"_s;
    QTest::newRow("notification sound")
        << commons::Song::NOTIFICATION << u"Song::play commons::Song::NOTIFICATION"_s;
}

void TestSound::playUsesTheSavedVolume()
{
    QFETCH(commons::Song::Sound, snd);
    QFETCH(QString, logLine);
    if (!audible)
        QSKIP(qPrintable(u"no audio server can run here: "_s + audio.error()));
    QWidget parent;
    const SoundsLoadedAtEnd loaded(parent);
    app::AppService::Client client;
    Song song(QSize(800, 450), &client, &parent);
    // A slider move that was not saved does not change the volume of a played sound.
    song.findChild<Settings *>()->setErrorVolume(10);
    song.findChild<Settings *>()->setNotificationVolume(10);
    LogCapture log;
    song.play(snd);
    const QStringList lines = log.lines();
    // There are three lines: the play line, the saved volume of 0.6 (the default of 60 divided by
    // 100), and its converted value.
    QCOMPARE(lines.size(), 3);
    QCOMPARE(lines.at(0), logLine);
    QCOMPARE(lines.at(1), u"0.6"_s);
    // 0.1990 is the converted value of 0.6, the same as the row for volume 60 above. The setter
    // calls are not saved, so they do not change it.
    QVERIFY(std::abs(alertEffect(&parent)->volume() - 0.1990) < 1e-4);
    QVERIFY(std::abs(notificationEffect(&parent)->volume() - 0.1990) < 1e-4);

    // Any other value plays nothing; it is logged as Qt writes an unknown enumerator.
    LogCapture other;
    song.play(commons::Song::Sound(7));
    // Sound(7) is no declared value, so only the play line appears, and no volume line follows.
    QCOMPARE(other.lines(), QStringList{u"Song::play commons::Song::Sound(7)"_s});
}

void TestSound::windowSlots()
{
    const QMetaObject *meta = &MainWindow::staticMetaObject;
    const int settings = meta->indexOfSlot("onSettingsClicked()");
    const int sound = meta->indexOfSlot("onComponentPlaySound(commons::Song::Sound)");
    QVERIFY(settings >= meta->methodOffset());
    // Adjacent indices mean that the two slots are declared one after the other in this order.
    QCOMPARE(sound, settings + 1);
    QCOMPARE(meta->method(sound).parameterNames(), QList<QByteArray>{"snd"});
    // Both slots are private; the tests reach them through invokeMethod.
    QCOMPARE(meta->method(settings).access(), QMetaMethod::Private);
    QCOMPARE(meta->method(sound).access(), QMetaMethod::Private);
}

void TestSound::windowHidesTheOverlayUntilTheGearIsClicked()
{
    MainWindow window;
    const SoundsLoadedAtEnd loaded(window);
    auto *song = window.findChild<Song *>();
    QVERIFY(song);
    QCOMPARE(window.findChildren<Song *>().size(), 1);
    QCOMPARE(song->parentWidget(), window.centralWidget());
    // The overlay covers the 800 by 450 area from the top-left corner of the central widget.
    QCOMPARE(song->size(), QSize(800, 450));
    QCOMPARE(song->pos(), QPoint(0, 0));
    QVERIFY(song->isHidden());
    // Outside the grid, and made after every other widget of the central widget.
    QCOMPARE(window.centralWidget()->layout()->indexOf(song), -1);
    // Widgets created later are stacked above their earlier siblings, so the overlay covers every
    // other widget whenever it is shown.
    QCOMPARE(window.centralWidget()
                 ->findChildren<QWidget *>(QString(), Qt::FindDirectChildrenOnly)
                 .last(),
             song);
    // Its effects belong to the central widget.
    QCOMPARE(window.centralWidget()
                 ->findChildren<QSoundEffect *>(QString(), Qt::FindDirectChildrenOnly)
                 .size(),
             2);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    // Showing the window does not show a child that was hidden explicitly.
    QVERIFY(!song->isVisible());
}

void TestSound::gearShowsTheOverlayEveryTime()
{
    MainWindow window;
    const SoundsLoadedAtEnd loaded(window);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    auto *song = window.findChild<Song *>();
    // The gear is found by position: 25 pixels in from the right edge and 25 down from the top of
    // the central widget.
    auto *gear = dynamic_cast<IconButton *>(
        window.centralWidget()->childAt(window.centralWidget()->width() - 25, 25));
    QVERIFY(gear);
    clickThroughWindow(gear);
    QVERIFY(song->isVisible());
    // While the overlay is shown it covers the gear too; the slot shows it again and again.
    QCOMPARE(window.centralWidget()->childAt(window.centralWidget()->width() - 25, 25), song);
    // Repeated calls to the slot while the overlay is open must leave it shown.
    for (int i = 0; i < 3; ++i) {
        QVERIFY(QMetaObject::invokeMethod(&window, "onSettingsClicked"));
        QVERIFY(song->isVisible());
    }
    // Closed by a click on the veil, it opens again from the gear.
    clickThroughWindow(song, QPoint(10, 10));
    QVERIFY(!song->isVisible());
    clickThroughWindow(gear);
    QVERIFY(song->isVisible());
}

void TestSound::overlayIsDrawnOverTheWindow()
{
    MainWindow window;
    const SoundsLoadedAtEnd loaded(window);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    // Both screenshots are converted to RGB32, so each pixel is the final composited colour.
    const QImage before = window.grab().toImage().convertToFormat(QImage::Format_RGB32);
    QVERIFY(QMetaObject::invokeMethod(&window, "onSettingsClicked"));
    auto *song = window.findChild<Song *>();
    auto *panel = song->findChild<Settings *>();
    const QImage after = window.grab().toImage().convertToFormat(QImage::Format_RGB32);

    // The veil darkens what lies under it by 50 of 255.
    for (const QPoint &at : {QPoint(20, 20), QPoint(400, 5), QPoint(25, 300)}) {
        // Each sample point must lie on the veil itself and not on any of the overlay's child
        // widgets.
        QVERIFY(!song->childAt(at));
        const QColor under(before.pixel(at));
        // Black at alpha 50 over a colour c gives c × 205/255. For example, 200 becomes 160.78,
        // which rounds to 161.
        const auto veiled = [](int c) { return qRound(c * (255 - 50) / 255.0); };
        const QColor want(veiled(under.red()), veiled(under.green()), veiled(under.blue()));
        QVERIFY2(near(QColor(after.pixel(at)), want, 3),
                 qPrintable(QColor(after.pixel(at)).name() + u" vs "_s + want.name()));
    }
    // The panel is nearly opaque grey over the veil.
    const QPoint inPanel = panel->mapTo(&window, QPoint(5, panel->height() - 5));
    // This point is in the panel's bottom-left corner area, on the grey background and not on any
    // child.
    QVERIFY(!panel->childAt(QPoint(5, panel->height() - 5)));
    const QColor under(before.pixel(inPanel));
    const auto blended = [](int c) {
        const double veiled = c * (255 - 50) / 255.0;
        // The grey 66 at alpha 240 over the veiled colour. For an under value of 200: 66 × 240/255
        // + 160.78 × 15/255 ≈ 62.12 + 9.46 = 71.58, which rounds to 72.
        return qRound(66 * 240 / 255.0 + veiled * 15 / 255.0);
    };
    const QColor want(blended(under.red()), blended(under.green()), blended(under.blue()));
    QVERIFY2(near(QColor(after.pixel(inPanel)), want, 3),
             qPrintable(QColor(after.pixel(inPanel)).name() + u" vs "_s + want.name()));
}

void TestSound::clicksInsideThePanelKeepItOpen_data()
{
    QTest::addColumn<QString>("where");
    QTest::newRow("a click on the title") << u"title"_s;
    QTest::newRow("a click on the grey background") << u"background"_s;
    QTest::newRow("a click on a column's title") << u"column title"_s;
    QTest::newRow("a click on a volume glyph") << u"glyph"_s;
}

void TestSound::clicksInsideThePanelKeepItOpen()
{
    QFETCH(QString, where);
    WindowWithOverlay shown;
    QVERIFY(shown.open());
    Song *song = shown.song;
    Settings *panel = shown.panel;
    // This is an unsaved change. Because it survives the click, the panel was not reset, unlike
    // after a click on the veil.
    notificationColumn(panel).slider->setValue(20);
    if (where == u"title"_s) {
        clickThroughWindow(titleLabel(panel));
    } else if (where == u"background"_s) {
        const QPoint at(5, panel->height() - 5);
        QVERIFY(!panel->childAt(at));
        clickThroughWindow(panel, at);
    } else if (where == u"column title"_s) {
        clickThroughWindow(errorColumn(panel).title);
    } else {
        // The error column's high label is the volume glyph that is clicked.
        clickThroughWindow(errorColumn(panel).high);
    }
    QVERIFY(song->isVisible());
    QCOMPARE(notificationColumn(panel).slider->value(), 20);
}

void TestSound::clickOnTheVeilClosesAndPutsTheSlidersBack()
{
    WindowWithOverlay shown;
    QVERIFY(shown.open());
    MainWindow &window = shown.window;
    Song *song = shown.song;
    Settings *panel = shown.panel;
    notificationColumn(panel).slider->setValue(20);
    errorColumn(panel).slider->setValue(90);
    // A preview starts first, so the check below covers the effects after closing.
    clickThroughWindow(notificationColumn(panel).play);
    // The spy starts after the preview click, so it sees only what the click on the veil causes.
    QSignalSpy saves(panel, &Settings::handleSave);
    // Below the panel, over the version label: the veil lies on top.
    const QPoint veil(20, song->height() - 10);
    QCOMPARE(song->childAt(veil), nullptr);
    // At this point the central widget's topmost child is the overlay and not the label beneath
    // it.
    QCOMPARE(window.centralWidget()->childAt(veil), song);
    clickThroughWindow(song, veil);
    QVERIFY(!song->isVisible());
    // Closing discards both unsaved values and puts the sliders back at 60, without emitting
    // handleSave.
    QCOMPARE(notificationColumn(panel).slider->value(), 60);
    QCOMPARE(errorColumn(panel).slider->value(), 60);
    QCOMPARE(saves.count(), 0);
    // After the overlay is closed, no effect under the central widget is left playing.
    QCOMPARE(notificationEffect(window.centralWidget())->isPlaying(), false);
    QCOMPARE(alertEffect(window.centralWidget())->isPlaying(), false);
}

void TestSound::playButtonsThroughTheWindow()
{
    WindowWithOverlay shown;
    QVERIFY(shown.open());
    Song *song = shown.song;
    Settings *panel = shown.panel;
    notificationColumn(panel).slider->setValue(20);
    errorColumn(panel).slider->setValue(90);
    QSignalSpy previews(panel, &Settings::playSound);
    LogCapture log;
    clickThroughWindow(errorColumn(panel).play);
    clickThroughWindow(notificationColumn(panel).play);
    QCOMPARE(previews.count(), 2);
    QCOMPARE(previews.at(0).at(0).value<commons::Song::Sound>(), commons::Song::ERROR);
    QCOMPARE(previews.at(0).at(1).toInt(), 90);
    QCOMPARE(previews.at(1).at(0).value<commons::Song::Sound>(), commons::Song::NOTIFICATION);
    QCOMPARE(previews.at(1).at(1).toInt(), 20);
    const QStringList lines = log.lines();
    QCOMPARE(lines.size(), 6);
    QCOMPARE(lines.at(0), u"play sound error 90"_s);
    QCOMPARE(lines.at(1), u"0.9"_s);
    QCOMPARE(lines.at(3), u"play sound notification 20"_s);
    QCOMPARE(lines.at(4), u"0.2"_s);
    // A preview neither closes the overlay nor saves anything.
    QVERIFY(song->isVisible());
    QCOMPARE(errorColumn(panel).slider->value(), 90);
}

void TestSound::draggingASliderThroughTheWindowEmitsNothing()
{
    WindowWithOverlay shown;
    QVERIFY(shown.open());
    MainWindow &window = shown.window;
    Song *song = shown.song;
    Settings *panel = shown.panel;
    QSlider *slider = errorColumn(panel).slider;
    QSignalSpy previews(panel, &Settings::playSound);
    QSignalSpy saves(panel, &Settings::handleSave);
    QWindow *handle = window.windowHandle();
    // The points are mapped into window coordinates because the events go to the QWindow. The
    // press is at 60% of the slider's width and the release near its left end.
    const QPoint from = slider->mapTo(&window, QPoint(slider->width() * 6 / 10, 10));
    const QPoint to = slider->mapTo(&window, QPoint(2, 10));
    QTest::mousePress(handle, Qt::LeftButton, {}, from);
    QTest::mouseMove(handle, to);
    QTest::mouseRelease(handle, Qt::LeftButton, {}, to);
    // With tracking on, the drag lowers the value, yet no spy records a signal.
    QVERIFY(slider->value() < 60);
    QCOMPARE(previews.count(), 0);
    QCOMPARE(saves.count(), 0);
    QVERIFY(song->isVisible());
}

void TestSound::componentSoundsReachTheOverlayShownOrHidden()
{
    MainWindow window;
    const SoundsLoadedAtEnd loaded(window);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    auto *song = window.findChild<Song *>();
    // The same pair of calls runs once with the overlay hidden and once with it shown, to check
    // that visibility makes no difference.
    for (const bool shown : {false, true}) {
        song->setVisible(shown);
        LogCapture log;
        QVERIFY(
            QMetaObject::invokeMethod(&window, "onComponentPlaySound",
                                      Q_ARG(commons::Song::Sound, commons::Song::NOTIFICATION)));
        QVERIFY(QMetaObject::invokeMethod(&window, "onComponentPlaySound",
                                          Q_ARG(commons::Song::Sound, commons::Song::ERROR)));
        const QStringList lines = log.lines();
        // Each call logs three lines, so the ERROR play line is at index 3. The calls do not
        // change whether the overlay is shown.
        QCOMPARE(lines.size(), 6);
        QCOMPARE(lines.at(0), u"Song::play commons::Song::NOTIFICATION"_s);
        QCOMPARE(lines.at(3), u"Song::play commons::Song::ERROR"_s);
        QCOMPARE(song->isVisible(), shown);
    }
}

// Creates the application and runs the slots. The moc include is needed because TestSound is
// declared in this .cpp file.
QTEST_MAIN(TestSound)
#include "tst_sound.moc"
