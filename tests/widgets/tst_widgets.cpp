// The styled widgets: ScaledPixmap, Button and IconButton.
#include "button.h"
#include "iconbutton.h"
#include "scaledpixmap.h"

#include <QImage>
#include <QMetaMethod>
#include <QPainter>
#include <QResizeEvent>
#include <QSignalSpy>
#include <QWindow>
#include <QtTest>

namespace {

// The widgets' sheets must match these texts character for character, and the lengths checked
// beside them (352, 162, 229) must agree with them.
const QString buttonSheet = QStringLiteral(
    "QPushButton{border: 1px solid rgba(255, 255, 255, 128);border-radius: 4px;padding: 5px 15px;} "
    "QPushButton:hover{border: 1px solid rgb(255, 255, 255);background-color: rgba(255, 255, 255, "
    "20);} QPushButton:pressed{background-color: rgba(255, 255, 255, 50);} "
    "QPushButton:disabled{border: 1px solid rgba(255, 255, 255, 31); color: rgba(255, 255, 255, "
    "77)}");
const QString circularSheet = QStringLiteral(
    "QPushButton{border: 0;padding: 8px;} QPushButton:hover{background-color: rgba(255, 255, 255, "
    "20);} QPushButton:pressed{background-color: rgba(255, 255, 255, 50);}");
const QString roundedSheet = QStringLiteral(
    "QPushButton{border-radius: 4px;padding: 5px 15px;} QPushButton:hover{background-color: "
    "rgba(255, 255, 255, 20);} QPushButton:pressed{background-color: rgba(255, 255, 255, 50);} "
    "QPushButton:disabled{color: rgba(255, 255, 255, 77)}");

// A picture with detail down to single pixels, so any blur shows.
QPixmap checkerboard(int width, int height)
{
    // (x + y) % 2 makes (0,0) black and its neighbours (1,0) and (0,1) white, so every pixel
    // differs from the four around it.
    QImage image(width, height, QImage::Format_ARGB32);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            image.setPixel(x, y, (x + y) % 2 ? qRgb(255, 255, 255) : qRgb(0, 0, 0));
    return QPixmap::fromImage(image);
}

// Red by default, so drawn output is easy to tell from a black background.
QPixmap plain(int width, int height, const QColor &colour = Qt::red)
{
    QPixmap pixmap(width, height);
    pixmap.fill(colour);
    return pixmap;
}

// Shows a widget as its own window on the offscreen platform and lets its events run.
void showAt(QWidget &widget, const QSize &size)
{
    widget.resize(size);
    widget.show();
    QVERIFY(QTest::qWaitForWindowExposed(&widget));
    // The later checks work out their expected pixmap sizes from exactly this size, so it is
    // confirmed once the window is exposed.
    QCOMPARE(widget.size(), size);
}

} // namespace

// QTest runs each private slot as a test function; a slot ending in _data supplies the rows for
// the test of the same name.
class TestWidgets : public QObject
{
    Q_OBJECT

private slots:
    // ScaledPixmap
    void scaledPixmapKeepsProportions_data();
    void scaledPixmapKeepsProportions();
    void scaledPixmapShrinkThenGrowStaysSharp();
    void scaledPixmapWithoutPictureShowsNothing();
    void scaledPixmapNullPictureEmptiesTheLabel();
    void scaledPixmapZeroSizeShowsNothing_data();
    void scaledPixmapZeroSizeShowsNothing();
    void scaledPixmapSizePolicyIsIgnored();
    void scaledPixmapMetaObject();
    void scaledPixmapResizeSlotRunsTheHandler();

    // Button
    void buttonStyleAndPolicy();
    void buttonHasNoMetaObjectOfItsOwn();

    // IconButton
    void iconButtonStyleSheets_data();
    void iconButtonStyleSheets();
    void iconButtonMask_data();
    void iconButtonMask();
    void circularButtonIgnoresAPressInItsCorner();
    void circularButtonMaskFollowsResize();
    void iconButtonDrawsItsIcon();
};

// The shown size is the largest that fits the widget at the picture's proportions. For 896x142 in
// 266x28 the height limits (28/142 is below 266/896), and 896 * 28 / 142 = 176.7, cut to 176.
void TestWidgets::scaledPixmapKeepsProportions_data()
{
    QTest::addColumn<QSize>("picture");
    QTest::addColumn<QSize>("widget");
    QTest::addColumn<QSize>("shown");
    QTest::newRow("200x100 in 100x100 is shown at 100x50")
        << QSize(200, 100) << QSize(100, 100) << QSize(100, 50);
    QTest::newRow("200x100 in 400x100 is shown at 200x100")
        << QSize(200, 100) << QSize(400, 100) << QSize(200, 100);
    QTest::newRow("a square in a wide label fits its height")
        << QSize(50, 50) << QSize(300, 120) << QSize(120, 120);
    QTest::newRow("the logo in its cell") << QSize(319, 319) << QSize(266, 203) << QSize(203, 203);
    QTest::newRow("the sponsor picture in its cell")
        << QSize(896, 142) << QSize(266, 28) << QSize(176, 28);
}

void TestWidgets::scaledPixmapKeepsProportions()
{
    QFETCH(QSize, picture);
    QFETCH(QSize, widget);
    QFETCH(QSize, shown);
    ScaledPixmap label;
    label.setPixmap(plain(picture.width(), picture.height()));
    showAt(label, widget);
    // The label's pixmap is the scaled copy, so its size shows the scaling that was applied.
    QCOMPARE(label.pixmap().size(), shown);

    // The same when the picture arrives after the label has its size.
    ScaledPixmap late;
    showAt(late, widget);
    late.setPixmap(plain(picture.width(), picture.height()));
    QCOMPARE(late.pixmap().size(), shown);
}

void TestWidgets::scaledPixmapShrinkThenGrowStaysSharp()
{
    const QPixmap original = checkerboard(200, 200);
    ScaledPixmap label;
    label.setPixmap(original);
    showAt(label, QSize(200, 200));
    // At the picture's own size the shown image equals it pixel for pixel.
    QCOMPARE(label.pixmap().toImage(), original.toImage());

    label.resize(10, 10);
    // QTRY_COMPARE runs the event loop while it waits, because a top-level window's new size may
    // take effect only after window-system events are handled.
    QTRY_COMPARE(label.pixmap().size(), QSize(10, 10));
    label.resize(200, 200);
    QTRY_COMPARE(label.pixmap().size(), QSize(200, 200));
    // Scaled from the original again, not from the 10x10 copy: every pixel is as before.
    QCOMPARE(label.pixmap().toImage(), original.toImage());
}

// A label without a picture stays empty through every resize.
void TestWidgets::scaledPixmapWithoutPictureShowsNothing()
{
    ScaledPixmap label;
    showAt(label, QSize(100, 100));
    label.resize(50, 70);
    QTRY_COMPARE(label.size(), QSize(50, 70));
    QVERIFY(label.pixmap().isNull());
    // At 0x0 there is no size to poll for, so a single processEvents pass delivers the resize
    // before the check.
    label.resize(0, 0);
    QCoreApplication::processEvents();
    QVERIFY(label.pixmap().isNull());
}

void TestWidgets::scaledPixmapNullPictureEmptiesTheLabel()
{
    ScaledPixmap label;
    label.setPixmap(plain(40, 40));
    showAt(label, QSize(100, 100));
    QVERIFY(!label.pixmap().isNull());
    // The null picture is still scaled, as every picture is; Qt warns about that.
    QTest::ignoreMessage(QtWarningMsg, "QPixmap::scaled: Pixmap is a null pixmap");
    label.setPixmap(QPixmap());
    QVERIFY(label.pixmap().isNull());
    // The null picture has replaced the 40x40 one, so growing the label afterwards does not bring
    // the old picture back.
    label.resize(120, 120);
    QTRY_COMPARE(label.size(), QSize(120, 120));
    QVERIFY(label.pixmap().isNull());
}

void TestWidgets::scaledPixmapZeroSizeShowsNothing_data()
{
    QTest::addColumn<QSize>("empty");
    QTest::newRow("zero width") << QSize(0, 100);
    QTest::newRow("zero height") << QSize(100, 0);
}

// A label of zero width or height shows no pixmap even with a picture set. Once it is 100x100, the
// 200x100 picture appears at 100x50.
void TestWidgets::scaledPixmapZeroSizeShowsNothing()
{
    QFETCH(QSize, empty);
    // The label is a child of a shown window, so its zero-sized geometry is set directly through
    // setGeometry.
    QWidget window;
    window.resize(300, 300);
    ScaledPixmap *label = new ScaledPixmap(&window);
    label->setGeometry(QRect(QPoint(0, 0), empty));
    label->setPixmap(plain(200, 100));
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QVERIFY(label->pixmap().isNull());
    label->resize(100, 100);
    QTRY_COMPARE(label->pixmap().size(), QSize(100, 50));
}

void TestWidgets::scaledPixmapSizePolicyIsIgnored()
{
    ScaledPixmap label;
    // Ignored makes layouts disregard the label's size hint, so the pixmap cannot hold the label
    // at the pixmap's size and the label can shrink.
    QCOMPARE(label.sizePolicy().horizontalPolicy(), QSizePolicy::Ignored);
    QCOMPARE(label.sizePolicy().verticalPolicy(), QSizePolicy::Ignored);
    QCOMPARE(label.sizePolicy().horizontalStretch(), 0);
    QCOMPARE(label.sizePolicy().verticalStretch(), 0);
    QCOMPARE(label.sizePolicy().controlType(), QSizePolicy::DefaultType);
    QCOMPARE(label.parentWidget(), nullptr);
}

void TestWidgets::scaledPixmapMetaObject()
{
    const QMetaObject &meta = ScaledPixmap::staticMetaObject;
    QCOMPARE(meta.className(), "ScaledPixmap");
    QCOMPARE(meta.superClass(), &QLabel::staticMetaObject);
    // Counts start at methodOffset() and propertyOffset() so that members inherited from QLabel
    // are left out: exactly two public slots and nothing else are ScaledPixmap's own.
    QCOMPARE(meta.methodCount() - meta.methodOffset(), 2);
    const QMetaMethod first = meta.method(meta.methodOffset());
    const QMetaMethod second = meta.method(meta.methodOffset() + 1);
    QCOMPARE(first.methodSignature(), QByteArray("setPixmap(QPixmap)"));
    QCOMPARE(second.methodSignature(), QByteArray("resizeEvent(QResizeEvent*)"));
    for (const QMetaMethod &m : {first, second}) {
        QCOMPARE(m.methodType(), QMetaMethod::Slot);
        QCOMPARE(m.access(), QMetaMethod::Public);
    }
    QCOMPARE(meta.propertyCount() - meta.propertyOffset(), 0);
    QCOMPARE(meta.enumeratorCount() - meta.enumeratorOffset(), 0);
    // Its meta-type can make one.
    QObject *made = static_cast<QObject *>(meta.metaType().create());
    QVERIFY(made);
    QVERIFY(qobject_cast<ScaledPixmap *>(made));
    QCOMPARE(static_cast<ScaledPixmap *>(made)->parentWidget(), nullptr);
    // destroy() runs the destructor and frees the memory that create() allocated.
    meta.metaType().destroy(made);
}

void TestWidgets::scaledPixmapResizeSlotRunsTheHandler()
{
    ScaledPixmap label;
    label.setPixmap(plain(200, 100));
    showAt(label, QSize(100, 100));
    QCOMPARE(label.pixmap().size(), QSize(100, 50));
    // Invoking the slot runs the virtual handler, which rescales to the current size.
    label.setGeometry(0, 0, 40, 40);
    // The 200x100 picture fitted into 40x40 gives 40x20, with the width limiting.
    QResizeEvent event(QSize(40, 40), QSize(100, 100));
    // invokeMethod returns true only if a slot with this exact signature exists.
    QVERIFY(QMetaObject::invokeMethod(&label, "resizeEvent", Q_ARG(QResizeEvent *, &event)));
    QCOMPARE(label.pixmap().size(), QSize(40, 20));
}

void TestWidgets::buttonStyleAndPolicy()
{
    Button button;
    QCOMPARE(button.styleSheet(), buttonSheet);
    QCOMPARE(button.styleSheet().size(), 352);
    QCOMPARE(button.sizePolicy().horizontalPolicy(), QSizePolicy::Preferred);
    QCOMPARE(button.sizePolicy().verticalPolicy(), QSizePolicy::Preferred);
    QCOMPARE(button.sizePolicy().controlType(), QSizePolicy::DefaultType);
    // An empty mask region means there is no mask, so the whole rectangle takes input.
    QVERIFY(button.mask().isEmpty());
}

void TestWidgets::buttonHasNoMetaObjectOfItsOwn()
{
    Button button;
    IconButton icon(0);
    // Neither class has a meta-object of its own, so className() reports the QPushButton they
    // derive from.
    QCOMPARE(button.metaObject()->className(), "QPushButton");
    QCOMPARE(icon.metaObject()->className(), "QPushButton");
}

void TestWidgets::iconButtonStyleSheets_data()
{
    QTest::addColumn<int>("kind");
    QTest::addColumn<QString>("sheet");
    QTest::addColumn<int>("length");
    QTest::newRow("kind 0 is the circular borderless sheet") << 0 << circularSheet << 162;
    QTest::newRow("kind 1 is the rounded sheet") << 1 << roundedSheet << 229;
    QTest::newRow("kind 2 is the Button sheet") << 2 << buttonSheet << 352;
    // Every kind other than 0 and 1, negative or large, falls back to the Button sheet.
    QTest::newRow("a negative kind is the Button sheet") << -1 << buttonSheet << 352;
    QTest::newRow("kind 42 is the Button sheet") << 42 << buttonSheet << 352;
}

void TestWidgets::iconButtonStyleSheets()
{
    QFETCH(int, kind);
    QFETCH(QString, sheet);
    QFETCH(int, length);
    IconButton button(kind);
    QCOMPARE(button.styleSheet(), sheet);
    QCOMPARE(button.styleSheet().size(), length);
    QCOMPARE(button.sizePolicy().horizontalPolicy(), QSizePolicy::Preferred);
    QCOMPARE(button.sizePolicy().verticalPolicy(), QSizePolicy::Preferred);
}

void TestWidgets::iconButtonMask_data()
{
    QTest::addColumn<int>("kind");
    QTest::addColumn<bool>("masked");
    QTest::newRow("kind 0 is masked to its ellipse") << 0 << true;
    QTest::newRow("kind 1 has no mask") << 1 << false;
    QTest::newRow("kind 2 has no mask") << 2 << false;
}

void TestWidgets::iconButtonMask()
{
    QFETCH(int, kind);
    QFETCH(bool, masked);
    QWidget window;
    window.resize(100, 100);
    IconButton *button = new IconButton(kind, &window);
    button->setFixedSize(45, 45);
    button->move(10, 10);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QCOMPARE(button->size(), QSize(45, 45));
    if (!masked) {
        QVERIFY(button->mask().isEmpty());
        return;
    }
    // The mask is the ellipse inscribed in the button's rectangle, which is a circle at 45x45.
    const QRegion expected(0, 0, 45, 45, QRegion::Ellipse);
    QCOMPARE(button->mask(), expected);
    // The centre (22,22) and the top edge (22,1) lie within radius 22.5 of the centre. The corners
    // (2,2) and (43,43) are about 29 px away, so they fall outside.
    QVERIFY(button->mask().contains(QPoint(22, 22)));
    QVERIFY(button->mask().contains(QPoint(22, 1)));
    QVERIFY(!button->mask().contains(QPoint(2, 2)));
    QVERIFY(!button->mask().contains(QPoint(43, 43)));
}

void TestWidgets::circularButtonIgnoresAPressInItsCorner()
{
    QWidget window;
    window.resize(100, 100);
    IconButton *button = new IconButton(0, &window);
    button->setFixedSize(45, 45);
    button->move(10, 10);
    QSignalSpy clicked(button, &QAbstractButton::clicked);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QWindow *handle = window.windowHandle();
    QVERIFY(handle);

    // Presses go through the window, so Qt finds the widget under the pointer (masks count).
    QTest::mouseClick(handle, Qt::LeftButton, {}, QPoint(10 + 2, 10 + 2));
    QCOMPARE(clicked.count(), 0);
    QTest::mouseClick(handle, Qt::LeftButton, {}, QPoint(10 + 43, 10 + 43));
    QCOMPARE(clicked.count(), 0);
    // (32,32) is the centre of the button, so this press clicks.
    QTest::mouseClick(handle, Qt::LeftButton, {}, QPoint(10 + 22, 10 + 22));
    QCOMPARE(clicked.count(), 1);

    // A kind-2 button of the same size takes a press in its corner.
    IconButton *square = new IconButton(2, &window);
    square->setFixedSize(45, 45);
    square->move(55, 55);
    // A child added to a window that is already visible must be shown explicitly.
    square->show();
    QSignalSpy squareClicked(square, &QAbstractButton::clicked);
    // (57,57) is the square button's corner pixel (2,2). With no mask, the press reaches it.
    QTest::mouseClick(handle, Qt::LeftButton, {}, QPoint(55 + 2, 55 + 2));
    QCOMPARE(squareClicked.count(), 1);
}

void TestWidgets::circularButtonMaskFollowsResize()
{
    QWidget window;
    window.resize(200, 200);
    IconButton *button = new IconButton(0, &window);
    button->resize(45, 45);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QCOMPARE(button->mask(), QRegion(0, 0, 45, 45, QRegion::Ellipse));
    button->resize(120, 60);
    // The mask is rebuilt from the new rectangle on resize, so the 120x60 button gets a 120x60
    // ellipse, not its old circle.
    QTRY_COMPARE(button->mask(), QRegion(0, 0, 120, 60, QRegion::Ellipse));
}

void TestWidgets::iconButtonDrawsItsIcon()
{
    QWidget window;
    window.setStyleSheet(QStringLiteral("background: black"));
    window.resize(100, 100);
    IconButton *button = new IconButton(0, &window);
    button->setIconSize(QSize(25, 25));
    button->setIcon(QIcon(plain(25, 25, Qt::red)));
    button->setFixedSize(45, 45);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    // grab() renders the button into a pixmap of its own size, so the check sees the pixels it
    // paints.
    const QImage image = button->grab().toImage();
    QCOMPARE(image.size(), QSize(45, 45));
    // The icon sits in the middle of the button.
    QCOMPARE(QColor(image.pixel(22, 22)), QColor(Qt::red));
}

// QTEST_MAIN is used rather than the GUI-less variant, because these tests create widgets.
QTEST_MAIN(TestWidgets)
#include "tst_widgets.moc"
