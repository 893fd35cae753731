// The icon kit stand-in: fonts load, glyphs are drawn in the asked colour at the asked size.
#include <QtAwesome.h>

#include <QColor>
#include <QFontDatabase>
#include <QImage>
#include <QPixmap>
#include <QtTest>

namespace {

// Each constant is a code point passed straight to QtAwesome::icon; the test data below pairs each
// one with the style whose font must contain it.
constexpr int gear = 0xF013;      // solid "gear"
constexpr int user = 0xF007;      // regular "user"
constexpr int github = 0xF09B;    // brands "github"
// The style tests expect a fully transparent pixmap for this value, whichever style is asked for.
constexpr int notAGlyph = 0xE9FF; // in none of the three fonts

// Tallies for one pixmap, filled only by coverage(): the three counters are in whole pixels, while
// ink weighs each pixel by its alpha.
struct Coverage
{
    int opaque = 0;      // alpha 255
    int partial = 0;     // 0 < alpha < 255
    int wrongColour = 0; // visible pixels whose colour is not the expected one
    // Counts every pixel, transparent ones included, so that inkFraction is a share of the whole
    // pixmap area and stays comparable between sizes.
    int total = 0;
    double ink = 0; // sum of the alphas, in whole pixels
    // For a 10 by 10 pixmap with 40 opaque pixels and 20 pixels at alpha 128, ink is 40 + 20 ×
    // 128/255 ≈ 50.04, which gives a fraction of about 0.50.
    double inkFraction() const { return ink / total; }
};

// Converts to non-premultiplied ARGB32 first, so that qRed, qGreen and qBlue give the drawn colour
// itself rather than that colour scaled down by the pixel's alpha.
Coverage coverage(const QPixmap &pixmap, const QColor &expected)
{
    const QImage image = pixmap.toImage().convertToFormat(QImage::Format_ARGB32);
    Coverage c;
    c.total = image.width() * image.height();
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const QRgb p = image.pixel(x, y);
            const int a = qAlpha(p);
            // Fully transparent pixels add nothing but still count in total, so empty margins
            // lower inkFraction.
            if (a == 0)
                continue;
            c.ink += a / 255.0;
            // The conditional expression is used as a statement, and it raises exactly one of the
            // two counters for each visible pixel.
            a == 255 ? ++c.opaque : ++c.partial;
            // Un-premultiplied colour of a pixel with enough coverage must be the asked one.
            if (a >= 128 &&
                (qAbs(qRed(p) - expected.red()) > 2 || qAbs(qGreen(p) - expected.green()) > 2 ||
                 qAbs(qBlue(p) - expected.blue()) > 2))
                ++c.wrongColour;
        }
    }
    return c;
}

} // namespace

// QtTest runs the private slots one by one in declaration order, after initTestCase. Every slot
// except the font-database check builds its own kit.
class TestQtAwesome : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void fontsAreRegisteredWithTheFontDatabase();
    void glyphIsDrawnInTheDefaultColour();
    void colourOptionOverridesTheDefault();
    void defaultOptionChangesLaterIcons();
    void everyRequestedSizeIsPaintedAtThatSize_data();
    void everyRequestedSizeIsPaintedAtThatSize();
    void largeSizesAreSharp();
    void stylesSelectTheirFont_data();
    void stylesSelectTheirFont();
    void unknownStyleGivesANullIcon();
    void modeColours();
    void kitsKeepTheirOwnDefaults();
};

void TestQtAwesome::initTestCase()
{
    // Loads the fonts into the process-wide font database once, before any test runs.
    // fontsAreRegisteredWithTheFontDatabase builds no kit of its own and depends on this step.
    fa::QtAwesome kit;
    QVERIFY(kit.initFontAwesome());
    QVERIFY(kit.initFontAwesome()); // a second initialisation is harmless
}

void TestQtAwesome::fontsAreRegisteredWithTheFontDatabase()
{
    // The family list belongs to the whole process. If the check fails, its message prints every
    // family that was found, joined with commas.
    const QStringList families = QFontDatabase::families();
    QVERIFY2(families.contains(QStringLiteral("Font Awesome 6 Free")),
             qPrintable(families.join(',')));
    QVERIFY(families.contains(QStringLiteral("Font Awesome 6 Brands")));
}

void TestQtAwesome::glyphIsDrawnInTheDefaultColour()
{
    fa::QtAwesome kit;
    kit.initFontAwesome();
    // The default is set before the icon is made, because kitsKeepTheirOwnDefaults shows that an
    // icon keeps the options it was created with.
    kit.setDefaultOption(QStringLiteral("color"), QColor(Qt::white));
    const QPixmap pixmap = kit.icon(fa::fa_solid, gear).pixmap(25, 25);
    QCOMPARE(pixmap.size(), QSize(25, 25));
    const Coverage c = coverage(pixmap, Qt::white);
    // More than 100 of the 625 pixels must be fully opaque. The message prints the count that was
    // actually found.
    QVERIFY2(c.opaque > 100, qPrintable(QString::number(c.opaque)));
    QCOMPARE(c.wrongColour, 0);
    // The gear is round: its corners stay empty.
    const QImage image = pixmap.toImage();
    QCOMPARE(qAlpha(image.pixel(0, 0)), 0);
    QCOMPARE(qAlpha(image.pixel(24, 24)), 0);
    QCOMPARE(qAlpha(image.pixel(12, 12)), 0); // the gear's hole
}

void TestQtAwesome::colourOptionOverridesTheDefault()
{
    fa::QtAwesome kit;
    kit.initFontAwesome();
    kit.setDefaultOption(QStringLiteral("color"), QColor(Qt::white));
    const QColor green(20, 200, 60);
    // A per-icon option map is given here. The pixmap must come out green even though the kit's
    // default is white.
    const QPixmap pixmap =
        kit.icon(fa::fa_solid, gear, {{QStringLiteral("color"), green}}).pixmap(50, 50);
    QCOMPARE(pixmap.size(), QSize(50, 50));
    const Coverage c = coverage(pixmap, green);
    // More than 400 opaque pixels out of 2500.
    QVERIFY(c.opaque > 400);
    QCOMPARE(c.wrongColour, 0);
    // A colour given by name works as well.
    const Coverage named = coverage(
        kit.icon(fa::fa_solid, gear, {{QStringLiteral("color"), QStringLiteral("#ff0000")}})
            .pixmap(50, 50),
        Qt::red);
    // A string value for "color" is accepted as well as a QColor; "#ff0000" must draw exactly
    // Qt::red, within 2 per channel.
    QVERIFY(named.opaque > 400);
    QCOMPARE(named.wrongColour, 0);
}

void TestQtAwesome::defaultOptionChangesLaterIcons()
{
    fa::QtAwesome kit;
    kit.initFontAwesome();
    kit.setDefaultOption(QStringLiteral("color"), QColor(Qt::blue));
    // The option comes back as a QVariant, and it must still hold a QColor.
    QCOMPARE(kit.defaultOption(QStringLiteral("color")).value<QColor>(), QColor(Qt::blue));
    const Coverage c = coverage(kit.icon(fa::fa_solid, gear).pixmap(40, 40), Qt::blue);
    QVERIFY(c.opaque > 200);
    QCOMPARE(c.wrongColour, 0);
}

// QtTest runs everyEqualSizeIsPaintedAtThatSize once for each row added here, and the row name
// appears in any failure message.
void TestQtAwesome::everyRequestedSizeIsPaintedAtThatSize_data()
{
    QTest::addColumn<int>("side");
    QTest::newRow("16 pixels") << 16;
    QTest::newRow("25 pixels (the gear button)") << 25;
    QTest::newRow("50 pixels (the status icons)") << 50;
    QTest::newRow("300 pixels") << 300;
    QTest::newRow("1024 pixels") << 1024;
}

void TestQtAwesome::everyRequestedSizeIsPaintedAtThatSize()
{
    QFETCH(int, side);
    fa::QtAwesome kit;
    kit.initFontAwesome();
    kit.setDefaultOption(QStringLiteral("color"), QColor(Qt::white));
    // A single QIcon is asked for pixmaps at several sizes, so each size must be drawn for that
    // size from the same icon.
    const QIcon icon = kit.icon(fa::fa_solid, gear);
    const QPixmap pixmap = icon.pixmap(side, side);
    QCOMPARE(pixmap.size(), QSize(side, side));
    const Coverage c = coverage(pixmap, Qt::white);
    QCOMPARE(c.wrongColour, 0);
    // The glyph fills the same share of the pixmap at every size (about half of it).
    const Coverage reference = coverage(icon.pixmap(200, 200), Qt::white);
    // The tolerance is 0.08 of the area. For example, a reference fraction of 0.50 lets every
    // row's fraction fall anywhere from 0.42 to 0.58.
    QVERIFY2(
        qAbs(c.inkFraction() - reference.inkFraction()) < 0.08,
        qPrintable(QStringLiteral("%1 vs %2").arg(c.inkFraction()).arg(reference.inkFraction())));
    QVERIFY(reference.inkFraction() > 0.3 && reference.inkFraction() < 0.8);
    // A non-square request centres the glyph.
    const QImage wide = icon.pixmap(QSize(side * 2, side)).toImage();
    QCOMPARE(wide.size(), QSize(side * 2, side));
    // Checks the leftmost and rightmost columns on the middle row. With side 16, these are x = 1
    // and x = 30 of a 32 by 16 image at y = 8. Both must be empty, so the glyph is not stretched
    // to the full width.
    QCOMPARE(qAlpha(wide.pixel(1, side / 2)), 0);
    QCOMPARE(qAlpha(wide.pixel(side * 2 - 2, side / 2)), 0);
}

void TestQtAwesome::largeSizesAreSharp()
{
    fa::QtAwesome kit;
    kit.initFontAwesome();
    // The colour is given as an option of the icon, not as a kit default, so this test depends on
    // no setDefaultOption call.
    const QIcon icon = kit.icon(fa::fa_solid, gear, {{QStringLiteral("color"), QColor(Qt::white)}});
    const Coverage big = coverage(icon.pixmap(512, 512), Qt::white);
    // The blown-up version enlarges a 16-pixel pixmap to 512 by 512 with smooth filtering, which
    // blurs every edge into partial pixels.
    const Coverage blown = coverage(
        icon.pixmap(16, 16).scaled(512, 512, Qt::IgnoreAspectRatio, Qt::SmoothTransformation),
        Qt::white);
    // Drawn at the size: only the outline's edge pixels are partly covered.
    const double bigEdge = double(big.partial) / (big.opaque + big.partial);
    // This is the share of the visible pixels that are only partly covered. If bigEdge is 0.02,
    // blownEdge must exceed 0.08.
    const double blownEdge = double(blown.partial) / (blown.opaque + blown.partial);
    QVERIFY2(bigEdge < 0.05, qPrintable(QString::number(bigEdge)));
    QVERIFY2(blownEdge > 4 * bigEdge, qPrintable(QString::number(blownEdge)));
}

// The drawn column says whether the style's font has a glyph at that code point. The false rows
// pair a style with a code point that its font lacks.
void TestQtAwesome::stylesSelectTheirFont_data()
{
    QTest::addColumn<int>("style");
    QTest::addColumn<int>("character");
    QTest::addColumn<bool>("drawn");
    QTest::newRow("solid gear") << int(fa::fa_solid) << gear << true;
    QTest::newRow("regular user") << int(fa::fa_regular) << user << true;
    QTest::newRow("brands github") << int(fa::fa_brands) << github << true;
    QTest::newRow("the gear is not a brand") << int(fa::fa_brands) << gear << false;
    QTest::newRow("github is not solid") << int(fa::fa_solid) << github << false;
    QTest::newRow("code point in no font") << int(fa::fa_solid) << notAGlyph << false;
}

void TestQtAwesome::stylesSelectTheirFont()
{
    QFETCH(int, style);
    QFETCH(int, character);
    QFETCH(bool, drawn);
    fa::QtAwesome kit;
    kit.initFontAwesome();
    // icon() also takes the style as a plain int, which is how this test and
    // unknownStyleGivesANullIcon pass values taken from the table.
    const QIcon icon = kit.icon(style, character, {{QStringLiteral("color"), QColor(Qt::red)}});
    // Even when the glyph is missing, the icon is not null; only an unknown style yields a null
    // icon.
    QVERIFY(!icon.isNull());
    const QPixmap pixmap = icon.pixmap(64, 64);
    QCOMPARE(pixmap.size(), QSize(64, 64));
    const Coverage c = coverage(pixmap, Qt::red);
    // The threshold is 200 opaque pixels out of 4096. A missing glyph must also leave no partly
    // covered pixel at all.
    QCOMPARE(c.opaque > 200, drawn);
    if (!drawn)
        QCOMPARE(c.opaque + c.partial, 0);
}

void TestQtAwesome::unknownStyleGivesANullIcon()
{
    fa::QtAwesome kit;
    kit.initFontAwesome();
    // Both 3 and -1 lie outside the three styles used above.
    QVERIFY(kit.icon(3, gear).isNull());
    QVERIFY(kit.icon(-1, gear).isNull());
}

void TestQtAwesome::modeColours()
{
    fa::QtAwesome kit;
    kit.initFontAwesome();
    kit.setDefaultOption(QStringLiteral("color"), QColor(Qt::white));
    const QIcon plain = kit.icon(fa::fa_solid, gear);
    // Without a colour of its own, every mode draws in "color".
    QCOMPARE(coverage(plain.pixmap(QSize(40, 40), QIcon::Disabled), Qt::white).wrongColour, 0);
    // The per-mode keys "color-disabled" and "color-active" take effect only in their own mode.
    // Normal mode still falls back to the kit's white default.
    const QIcon modes = kit.icon(fa::fa_solid, gear,
                                 {{QStringLiteral("color-disabled"), QColor(Qt::gray)},
                                  {QStringLiteral("color-active"), QColor(Qt::yellow)}});
    QCOMPARE(coverage(modes.pixmap(QSize(40, 40), QIcon::Disabled), Qt::gray).wrongColour, 0);
    QCOMPARE(coverage(modes.pixmap(QSize(40, 40), QIcon::Active), Qt::yellow).wrongColour, 0);
    QCOMPARE(coverage(modes.pixmap(QSize(40, 40), QIcon::Normal), Qt::white).wrongColour, 0);
}

void TestQtAwesome::kitsKeepTheirOwnDefaults()
{
    // There are two independent kits in one process. Setting a default on one of them must not
    // reach the icons of the other.
    fa::QtAwesome white;
    fa::QtAwesome red;
    white.initFontAwesome();
    red.initFontAwesome();
    white.setDefaultOption(QStringLiteral("color"), QColor(Qt::white));
    red.setDefaultOption(QStringLiteral("color"), QColor(Qt::red));
    QCOMPARE(coverage(white.icon(fa::fa_solid, gear).pixmap(30, 30), Qt::white).wrongColour, 0);
    QCOMPARE(coverage(red.icon(fa::fa_solid, gear).pixmap(30, 30), Qt::red).wrongColour, 0);
    // An icon keeps the colour it was made with.
    const QIcon before = white.icon(fa::fa_solid, gear);
    // Changes the default only after the icon exists, so any later change would show in the pixmap
    // drawn from `before`.
    white.setDefaultOption(QStringLiteral("color"), QColor(Qt::green));
    QCOMPARE(coverage(before.pixmap(30, 30), Qt::white).wrongColour, 0);
}

// Creates the application and runs every private slot. The moc include is needed because the
// Q_OBJECT class is declared in this .cpp file.
QTEST_MAIN(TestQtAwesome)
#include "tst_qtawesome.moc"
