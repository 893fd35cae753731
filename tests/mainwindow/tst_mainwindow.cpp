// The main window's frame: form, size, title, style sheets, grid, gear button and log lines.
#include "component.h"
#include "iconbutton.h"
#include "mainwindow.h"
#include "scaledpixmap.h"
#include "soundsloaded.h"

#include <QtAwesome.h>

#include <QBoxLayout>
#include <QGridLayout>
#include <QLabel>
#include <QSysInfo>
#include <QWindow>
#include <QtTest>

namespace {

// Debug messages sent while init builds the window; cleared at the start of each init.
QStringList captured;

// Keeps only QtDebugMsg, so a warning during construction does not upset the comparison with the
// six expected lines.
void capture(QtMsgType type, const QMessageLogContext &, const QString &message)
{
    if (type == QtDebugMsg)
        captured << message;
}

// Formats value as QDebug would, for example a QString in quotes, with no separating space because
// nospace is set; the expected log lines are built with it.
template <typename T> QString debugForm(const T &value)
{
    QString text;
    QDebug(&text).nospace() << value;
    return text;
}

// The defaults, row and column -1 with spans 0, are what cellOf returns for a widget that is not
// in the grid.
struct Cell
{
    int row = -1, column = -1, rowSpan = 0, columnSpan = 0;
};

Cell cellOf(QGridLayout *grid, QWidget *widget)
{
    Cell cell;
    // indexOf gives -1 for a widget that is not in the layout; the default Cell is then returned
    // unchanged.
    const int index = grid->indexOf(widget);
    if (index >= 0)
        grid->getItemPosition(index, &cell.row, &cell.column, &cell.rowSpan, &cell.columnSpan);
    return cell;
}

// The widget whose cell starts at (row, column): the launcher's central widget spans rows 1 and
// 2, so the bottom corners are covered twice.
QWidget *placedAt(QGridLayout *grid, int row, int column)
{
    // Items are checked in layout order, and only an item's top-left cell counts. A cell that is
    // merely covered, or empty like (0, 0), yields nullptr.
    for (int i = 0; i < grid->count(); ++i) {
        int r, c, rowSpan, columnSpan;
        grid->getItemPosition(i, &r, &c, &rowSpan, &columnSpan);
        if (r == row && c == column)
            return grid->itemAt(i)->widget();
    }
    return nullptr;
}

} // namespace

class TestMainWindow : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void formHasItsObjectNames();
    void sizeStaysFixed();
    void titleAndStyleSheets();
    void gridPlacesAndStretchFactors();
    void logoAndSponsorPictures();
    void gearButton();
    void versionLabel();
    void machineDescriptionIsLoggedInSixLines();
    void drawsTheBackgroundPicture();

private:
    MainWindow *window = nullptr;
    QGridLayout *grid = nullptr;
};

void TestMainWindow::init()
{
    captured.clear();
    // The capture handler is active only around the constructor, and the previous handler is put
    // back, so QtTest's own messages are not swallowed.
    const QtMessageHandler previous = qInstallMessageHandler(capture);
    window = new MainWindow();
    qInstallMessageHandler(previous);
    // Found by object name; every test reaches the widgets through this grid.
    grid = window->findChild<QGridLayout *>(QStringLiteral("gridLayout"));
    QVERIFY(grid);
}

void TestMainWindow::cleanup()
{
    // Waits before deleting and checks after, so a failed wait still frees the window before
    // QVERIFY returns.
    const bool loaded = waitForSoundsLoaded(*window);
    delete window;
    window = nullptr;
    QVERIFY(loaded);
}

void TestMainWindow::formHasItsObjectNames()
{
    QCOMPARE(window->objectName(), QStringLiteral("MainWindow"));
    QVERIFY(window->isEnabled());
    QVERIFY(window->centralWidget());
    QCOMPARE(window->centralWidget()->objectName(), QStringLiteral("centralwidget"));
    QCOMPARE(window->centralWidget()->layout(), grid);
    QVERIFY(window->centralWidget()->isEnabled());
    // Checks the exact class name, so a subclass of MainWindow would not pass.
    QCOMPARE(window->metaObject()->className(), "MainWindow");
    QCOMPARE(window->parentWidget(), nullptr);
    // The kit is a child of the window.
    QCOMPARE(window->findChildren<fa::QtAwesome *>(QString(), Qt::FindDirectChildrenOnly).size(),
             1);
}

void TestMainWindow::sizeStaysFixed()
{
    // The fixed size is checked before showing and after it, and against both a larger and a
    // smaller resize and setGeometry.
    QCOMPARE(window->size(), QSize(800, 450));
    QCOMPARE(window->minimumSize(), QSize(800, 450));
    QCOMPARE(window->maximumSize(), QSize(800, 450));
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window));
    QCOMPARE(window->size(), QSize(800, 450));
    window->resize(1024, 768);
    QCOMPARE(window->size(), QSize(800, 450));
    window->resize(300, 200);
    QCOMPARE(window->size(), QSize(800, 450));
    window->setGeometry(10, 10, 1200, 900);
    QCOMPARE(window->size(), QSize(800, 450));
    // The window system gets the same bounds, so it neither resizes nor maximises the window to
    // another size (the offscreen platform of the tests does not apply them itself).
    QWindow *handle = window->windowHandle();
    QVERIFY(handle);
    QCOMPARE(handle->minimumSize(), QSize(800, 450));
    QCOMPARE(handle->maximumSize(), QSize(800, 450));
}

void TestMainWindow::titleAndStyleSheets()
{
    QCOMPARE(window->windowTitle(), QStringLiteral("MorvZarn"));
    QCOMPARE(window->styleSheet(), QStringLiteral("color: white"));
    QCOMPARE(window->centralWidget()->styleSheet(),
             QStringLiteral("#centralwidget {border-image: url(:/layout/background.png) 0 0 0 0 "
                            "stretch stretch;}"));
}

void TestMainWindow::gridPlacesAndStretchFactors()
{
    QCOMPARE(grid->rowCount(), 3);
    QCOMPARE(grid->columnCount(), 3);
    // The top-left cell is left empty; placedAt would return nullptr for it.
    QCOMPARE(grid->itemAtPosition(0, 0), nullptr);

    auto *logo = qobject_cast<ScaledPixmap *>(placedAt(grid, 0, 1));
    QVERIFY(logo);
    const Cell logoCell = cellOf(grid, logo);
    QCOMPARE(logoCell.rowSpan, 1);
    QCOMPARE(logoCell.columnSpan, 1);

    QWidget *gearContainer = placedAt(grid, 0, 2);
    QVERIFY(gearContainer);
    // Comparing metaObject pointers requires a plain QWidget and rejects any subclass, which
    // qobject_cast alone would accept.
    QCOMPARE(gearContainer->metaObject(), &QWidget::staticMetaObject);

    auto *version = qobject_cast<QLabel *>(placedAt(grid, 2, 0));
    QVERIFY(version);
    QCOMPARE(version->metaObject(), &QLabel::staticMetaObject);

    auto *sponsor = qobject_cast<ScaledPixmap *>(placedAt(grid, 2, 2));
    QVERIFY(sponsor);
    // The logo and the sponsor are two separate ScaledPixmap widgets, not one widget found twice.
    QVERIFY(sponsor != logo);

    // The launcher's central widget fills rows 1 and 2 across all columns, under the two
    // widgets of row 2 that are added after it.
    auto *component = qobject_cast<Component *>(placedAt(grid, 1, 0));
    QVERIFY(component);
    const Cell componentCell = cellOf(grid, component);
    QCOMPARE(componentCell.rowSpan, 2);
    QCOMPARE(componentCell.columnSpan, 3);
    QCOMPARE(component->parentWidget(), window->centralWidget());
    // A lower index means the widget was added earlier, so the component was added before both
    // widgets of row 2.
    QVERIFY(grid->indexOf(component) < grid->indexOf(version));
    QVERIFY(grid->indexOf(component) < grid->indexOf(sponsor));

    for (QWidget *widget : {static_cast<QWidget *>(logo), gearContainer,
                            static_cast<QWidget *>(version), static_cast<QWidget *>(sponsor)}) {
        const Cell cell = cellOf(grid, widget);
        QCOMPARE(cell.rowSpan, 1);
        QCOMPARE(cell.columnSpan, 1);
        // An empty alignment makes each item fill its whole cell rather than sit at its preferred
        // size.
        QCOMPARE(grid->itemAt(grid->indexOf(widget))->alignment(), Qt::Alignment());
        QCOMPARE(widget->parentWidget(), window->centralWidget());
    }

    // Rows 15, 15 and 2, columns 1 each; the checks after show() depend on these ratios.
    QCOMPARE(grid->rowStretch(0), 15);
    QCOMPARE(grid->rowStretch(1), 15);
    QCOMPARE(grid->rowStretch(2), 2);
    QCOMPARE(grid->columnStretch(0), 1);
    QCOMPARE(grid->columnStretch(1), 1);
    QCOMPARE(grid->columnStretch(2), 1);

    // Laid out in the fixed window: three equal columns, rows in proportion 15 : 15 : 2.
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window));
    // One pixel of tolerance covers rounding when the width does not divide evenly into three
    // columns.
    QVERIFY(qAbs(grid->cellRect(0, 0).width() - grid->cellRect(0, 1).width()) <= 1);
    QVERIFY(qAbs(grid->cellRect(0, 1).width() - grid->cellRect(0, 2).width()) <= 1);
    QVERIFY(qAbs(grid->cellRect(0, 0).height() - grid->cellRect(1, 0).height()) <= 1);
    // Ignoring margins and spacing, 450 pixels split 15 : 15 : 2 gives about 211, 211 and 28, so
    // row 2 stays well under a quarter of row 0.
    QVERIFY(grid->cellRect(2, 0).height() < grid->cellRect(0, 0).height() / 4);
}

void TestMainWindow::logoAndSponsorPictures()
{
    auto *logo = qobject_cast<ScaledPixmap *>(placedAt(grid, 0, 1));
    auto *sponsor = qobject_cast<ScaledPixmap *>(placedAt(grid, 2, 2));
    QVERIFY(logo && sponsor);
    QCOMPARE(logo->alignment(), Qt::AlignCenter);
    QCOMPARE(sponsor->alignment(), Qt::AlignRight);
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window));
    // Each picture fills its label's height or width with its own proportions.
    const QSize logoShown = logo->pixmap().size();
    QVERIFY(!logoShown.isEmpty());
    QCOMPARE(logoShown.width(), logoShown.height()); // the logo is square
    // Scaled to fit: at least one side equals the label's side and the other side follows the
    // picture's proportions.
    QVERIFY(logoShown.width() == logo->width() || logoShown.height() == logo->height());
    const QSize sponsorShown = sponsor->pixmap().size();
    QVERIFY(!sponsorShown.isEmpty());
    // Height must equal width × 142 / 896 to within one pixel; a width of 448, for example, needs
    // a height of 71.
    QVERIFY(qAbs(sponsorShown.width() * 142.0 / 896.0 - sponsorShown.height()) <= 1.0);
    // The scaled picture fits inside its label in both directions.
    QVERIFY(sponsorShown.width() <= sponsor->width() && sponsorShown.height() <= sponsor->height());
}

void TestMainWindow::gearButton()
{
    QWidget *gearContainer = placedAt(grid, 0, 2);
    auto *box = qobject_cast<QBoxLayout *>(gearContainer->layout());
    QVERIFY(box);
    // With the button as item 0 and RightToLeft order, the button sits at the right edge and the
    // spacer fills the space to its left.
    QCOMPARE(box->direction(), QBoxLayout::RightToLeft);
    QCOMPARE(box->alignment(), Qt::AlignTop);
    QCOMPARE(box->contentsMargins(), QMargins(0, 0, 0, 0));
    QCOMPARE(box->count(), 2);
    auto *gear = dynamic_cast<IconButton *>(box->itemAt(0)->widget());
    QVERIFY(gear);
    QCOMPARE(box->stretch(0), 0);
    QCOMPARE(box->itemAt(0)->alignment(), Qt::Alignment());
    QVERIFY(box->itemAt(1)->spacerItem());
    QCOMPARE(box->stretch(1), 0);

    QCOMPARE(gear->styleSheet(),
             QStringLiteral("QPushButton{border: 0;padding: 8px;} "
                            "QPushButton:hover{background-color: rgba(255, 255, 255, 20);} "
                            "QPushButton:pressed{background-color: rgba(255, 255, 255, 50);}"));
    QCOMPARE(gear->iconSize(), QSize(25, 25));
    // Equal minimum and maximum fix the button at 45 by 45 whatever the layout offers.
    QCOMPARE(gear->minimumSize(), QSize(45, 45));
    QCOMPARE(gear->maximumSize(), QSize(45, 45));

    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window));
    QCOMPARE(gear->size(), QSize(45, 45));
    // The mask is the circle inscribed in the 45 by 45 square, so only that circle is painted and
    // takes clicks.
    QCOMPARE(gear->mask(), QRegion(0, 0, 45, 45, QRegion::Ellipse));
    // At the right edge of its cell, at the top.
    const QRect cell = grid->cellRect(0, 2);
    const QPoint topRight = gear->mapTo(window->centralWidget(), QPoint(45, 0));
    // (45, 0) is one pixel past the button's right edge, and QRect::right() is the last pixel
    // inside the cell, hence the + 1.
    QCOMPARE(topRight.x(), cell.right() + 1);
    QCOMPARE(topRight.y(), cell.top());

    // The icon is the white gear glyph at 25 by 25.
    const QImage icon =
        gear->icon().pixmap(25, 25).toImage().convertToFormat(QImage::Format_ARGB32);
    QCOMPARE(icon.size(), QSize(25, 25));
    // Counts fully opaque pixels; each of them must be white.
    int opaque = 0;
    for (int y = 0; y < 25; ++y)
        for (int x = 0; x < 25; ++x) {
            const QRgb p = icon.pixel(x, y);
            if (qAlpha(p) == 255) {
                ++opaque;
                QCOMPARE(QColor(p), QColor(Qt::white));
            }
        }
    // Over 150 of the 625 pixels are opaque, so the icon is not empty, and the transparent corner
    // shows it is not a filled square.
    QVERIFY(opaque > 150);
    QCOMPARE(qAlpha(icon.pixel(0, 0)), 0);

    // A click goes through; the overlay that it opens is tested with the overlay.
    QSignalSpy clicked(gear, &QAbstractButton::clicked);
    // Clicked at the centre, (22, 22), inside the circular mask.
    QTest::mouseClick(gear, Qt::LeftButton, {}, QPoint(22, 22));
    QCOMPARE(clicked.count(), 1);
    QVERIFY(window->isVisible());
}

void TestMainWindow::versionLabel()
{
    auto *version = qobject_cast<QLabel *>(placedAt(grid, 2, 0));
    QVERIFY(version);
    QCOMPARE(version->text(), QStringLiteral("v3.4.0-beta.57 (1b6e08a)"));
}

void TestMainWindow::machineDescriptionIsLoggedInSixLines()
{
    // The six QSysInfo values in the order the window logs them, each formatted as QDebug would.
    const QStringList expected{
        debugForm(QSysInfo::prettyProductName()), debugForm(QSysInfo::productType()),
        debugForm(QSysInfo::productVersion()),    debugForm(QSysInfo::machineUniqueId()),
        debugForm(QSysInfo::kernelVersion()),     debugForm(QSysInfo::kernelType()),
    };
    QCOMPARE(captured, expected);
    // The first line starts with a quote, so the value was logged as a quoted QString and not as
    // plain text.
    QVERIFY(captured.at(0).startsWith(QLatin1Char('"')));
}

void TestMainWindow::drawsTheBackgroundPicture()
{
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window));
    // Grabbed and converted to RGB32, so its pixels compare with the background's in the same
    // format.
    const QImage shot = window->grab().toImage().convertToFormat(QImage::Format_RGB32);
    QCOMPARE(shot.size(), QSize(800, 450));
    // Stretched to 800 by 450 ignoring proportions, as the style sheet's border-image with stretch
    // does.
    const QImage background = QImage(QStringLiteral(":/layout/background.png"))
                                  .scaled(800, 450, Qt::IgnoreAspectRatio, Qt::SmoothTransformation)
                                  .convertToFormat(QImage::Format_RGB32);
    // Where nothing else is drawn, the window shows the background stretched over it.
    for (const QPoint &at : {QPoint(100, 100), QPoint(400, 300), QPoint(700, 250)}) {
        const QColor got(shot.pixel(at));
        const QColor want(background.pixel(at));
        // Up to 23 per channel is allowed for the difference between this smooth scaling and the
        // one used when painting.
        QVERIFY2(qAbs(got.red() - want.red()) < 24 && qAbs(got.green() - want.green()) < 24 &&
                     qAbs(got.blue() - want.blue()) < 24,
                 qPrintable(QStringLiteral("%1,%2: %3 vs %4")
                                .arg(at.x())
                                .arg(at.y())
                                .arg(got.name(), want.name())));
    }
}

QTEST_MAIN(TestMainWindow)
#include "tst_mainwindow.moc"
