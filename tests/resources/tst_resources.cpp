// The application's resource tree: names, formats, sizes, storage and registration before main.
#include <QDirIterator>
#include <QFile>
#include <QFontDatabase>
#include <QImage>
#include <QRawFont>
#include <QResource>
#include <QtEndian>
#include <QtTest>

namespace {

// Set at the very start of main, before the application object exists and before anything could
// register the tree by hand: only the static initialiser can have registered it by then.
bool logoRegisteredBeforeMain = false;

// Returns an empty array when the file cannot be opened, and the size and header comparisons made
// later then fail.
QByteArray contents(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Reads two bytes at offset `at` as a little-endian value, the byte order of WAV headers. The
// caller must keep at + 2 within the data.
quint16 u16(const QByteArray &data, int at)
{
    return qFromLittleEndian<quint16>(data.constData() + at);
}

// This is the four-byte counterpart of u16, and it has the same precondition: at + 4 must lie
// within the data.
quint32 u32(const QByteArray &data, int at)
{
    return qFromLittleEndian<quint32>(data.constData() + at);
}

} // namespace

// A custom main takes the place of QTEST_MAIN, so that the registration check can run before the
// application object is created.
class TestResources : public QObject
{
    Q_OBJECT

private slots:
    void treeIsRegisteredBeforeMain();
    void treeHoldsExactlyTheElevenFiles();
    void entriesAreStoredUncompressedWithoutLanguage();
    void sounds_data();
    void sounds();
    void pictures_data();
    void pictures();
    void fonts_data();
    void fonts();
};

void TestResources::treeIsRegisteredBeforeMain()
{
    // This flag was set in main, before QGuiApplication existed.
    QVERIFY(logoRegisteredBeforeMain);
}

void TestResources::treeHoldsExactlyTheElevenFiles()
{
    QStringList found;
    // Walks each of the five top-level resource directories recursively, listing only files, so
    // any extra file under them makes the comparison fail.
    for (const char *dir : {"icons", "images", "layout", "song", "fonts"}) {
        QDirIterator it(QStringLiteral(":/") + QLatin1String(dir), QDir::Files,
                        QDirIterator::Subdirectories);
        while (it.hasNext())
            found << it.next();
    }
    // Both lists are sorted before they are compared, so the iterator's order does not matter.
    found.sort();
    QStringList expected{
        ":/fonts/Roboto-Light.ttf",
        ":/fonts/Roboto-Medium.ttf",
        ":/fonts/Roboto-Regular.ttf",
        ":/fonts/RobotoMono-Light.ttf",
        ":/fonts/RobotoMono-Medium.ttf",
        ":/fonts/RobotoMono-Regular.ttf",
        ":/icons/logo.png",
        ":/images/ovh.png",
        ":/layout/background.png",
        ":/song/alert.wav",
        ":/song/hallelujah.wav",
    };
    expected.sort();
    QCOMPARE(found, expected);
}

// These are seven of the eleven files. The four Roboto and Roboto Mono fonts that are missing from
// the list are not checked here.
void TestResources::entriesAreStoredUncompressedWithoutLanguage()
{
    for (const char *name :
         {":/icons/logo.png", ":/images/ovh.png", ":/layout/background.png", ":/song/alert.wav",
          ":/song/hallelujah.wav", ":/fonts/Roboto-Medium.ttf", ":/fonts/RobotoMono-Light.ttf"}) {
        QResource resource(QString::fromLatin1(name));
        QVERIFY2(resource.isValid(), name);
        // The data must be stored raw, with no compression algorithm applied.
        QCOMPARE(resource.compressionAlgorithm(), QResource::NoCompression);
        // QResource::locale() is the locale it was looked up for, the process's: the entry has no
        // language when a look-up for any other finds the very same data.
        const QResource other(QString::fromLatin1(name),
                              QLocale(QLocale::Japanese, QLocale::Japan));
        // A look-up under an unrelated locale must find the very same bytes, which proves that the
        // entry is not tied to a language.
        QVERIFY2(other.isValid(), name);
        QCOMPARE(other.data(), resource.data());
        // The uncompressed size must equal the stored size, which is consistent with
        // NoCompression.
        QCOMPARE(resource.uncompressedSize(), resource.size());
    }
}

// bytes is the size of the whole file, and seconds is the expected play time, within 0.05 s.
void TestResources::sounds_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<qint64>("bytes");
    QTest::addColumn<int>("channels");
    QTest::addColumn<double>("seconds");
    QTest::newRow("the notification sound is mono, about 5.1 s")
        << ":/song/hallelujah.wav" << qint64(449280) << 1 << 5.1;
    QTest::newRow("the error sound is stereo, about 1.6 s")
        << ":/song/alert.wav" << qint64(276576) << 2 << 1.6;
}

void TestResources::sounds()
{
    QFETCH(QString, path);
    QFETCH(qint64, bytes);
    QFETCH(int, channels);
    QFETCH(double, seconds);
    const QByteArray wav = contents(path);
    QCOMPARE(qint64(wav.size()), bytes);
    // Walks the canonical 44-byte PCM header: RIFF at offset 0, WAVE and "fmt " at offset 8, the
    // format fields from offset 20, and "data" at offset 36.
    QCOMPARE(wav.left(4), QByteArray("RIFF"));
    // The RIFF size excludes the tag and the size field themselves, which is 8 bytes.
    QCOMPARE(qint64(u32(wav, 4)), bytes - 8);
    QCOMPARE(wav.mid(8, 8), QByteArray("WAVEfmt "));
    // A fmt chunk of 16 bytes is the plain PCM form, which carries no extension fields.
    QCOMPARE(u32(wav, 16), quint32(16));
    QCOMPARE(u16(wav, 20), quint16(1)); // PCM
    QCOMPARE(int(u16(wav, 22)), channels);
    QCOMPARE(u32(wav, 24), quint32(44100));
    // This is the byte rate at 16 bits per sample, for example 44100 × 2 × 2 = 176400 for the
    // stereo alert.
    QCOMPARE(u32(wav, 28), quint32(44100 * 2 * channels));
    // This is the block align: the bytes in one frame across all channels.
    QCOMPARE(int(u16(wav, 32)), 2 * channels);
    QCOMPARE(u16(wav, 34), quint16(16));
    QCOMPARE(wav.mid(36, 4), QByteArray("data"));
    const quint32 data = u32(wav, 40);
    // The data chunk must fill the rest of the file, so nothing follows the samples.
    QCOMPARE(qint64(data), bytes - 44);
    // For the notification sound, (449280 − 44) / 88200 ≈ 5.093 s, and for the alert, (276576 −
    // 44) / 176400 ≈ 1.568 s. Both are within 0.05 of the table.
    const double duration = double(data) / (44100.0 * 2 * channels);
    QVERIFY2(qAbs(duration - seconds) < 0.05, qPrintable(QString::number(duration)));

    // Not silence, not clipped, and silent at its very end (no click).
    qint16 peak = 0;
    const auto *samples = reinterpret_cast<const qint16 *>(wav.constData() + 44);
    // This counts single-channel samples, so a stereo frame contributes two of them.
    const int count = int(data / 2);
    for (int i = 0; i < count; ++i)
        peak = qMax<qint16>(peak, qAbs(qFromLittleEndian(samples[i])));
    // The peak must lie above 16000, roughly half of the 16-bit range, and below the 32767
    // ceiling.
    QVERIFY(peak > 16000);
    QVERIFY(peak < 32767);
    // The last value is the last channel of the final frame, and it must be within 200 of zero.
    QVERIFY(qAbs(qFromLittleEndian(samples[count - 1])) < 200);
}

void TestResources::pictures_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QSize>("size");
    QTest::newRow("logo") << ":/icons/logo.png" << QSize(319, 319);
    QTest::newRow("sponsor picture") << ":/images/ovh.png" << QSize(896, 142);
    QTest::newRow("background") << ":/layout/background.png" << QSize(1200, 675);
}

void TestResources::pictures()
{
    QFETCH(QString, path);
    QFETCH(QSize, size);
    // The first 8 bytes must be the PNG signature. The explicit length of 8 keeps the embedded
    // bytes from being cut short.
    QCOMPARE(contents(path).left(8), QByteArray("\x89PNG\r\n\x1a\n", 8));
    // QImage loads straight from the resource path. A null image means that the decoding failed.
    const QImage image(path);
    QVERIFY(!image.isNull());
    QCOMPARE(image.size(), size);
    QVERIFY(image.hasAlphaChannel());
}

void TestResources::fonts_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("family");
    QTest::addColumn<int>("weightClass");
    QTest::newRow("Roboto Light") << ":/fonts/Roboto-Light.ttf"
                                  << "Roboto" << 300;
    QTest::newRow("Roboto Regular") << ":/fonts/Roboto-Regular.ttf"
                                    << "Roboto" << 400;
    QTest::newRow("Roboto Medium") << ":/fonts/Roboto-Medium.ttf"
                                   << "Roboto" << 500;
    QTest::newRow("Roboto Mono Light") << ":/fonts/RobotoMono-Light.ttf"
                                       << "Roboto Mono" << 300;
    QTest::newRow("Roboto Mono Regular") << ":/fonts/RobotoMono-Regular.ttf"
                                         << "Roboto Mono" << 400;
    QTest::newRow("Roboto Mono Medium") << ":/fonts/RobotoMono-Medium.ttf"
                                        << "Roboto Mono" << 500;
}

void TestResources::fonts()
{
    QFETCH(QString, path);
    QFETCH(QString, family);
    QFETCH(int, weightClass);
    // The font is read as raw bytes so that its tables can be inspected without registering it
    // first.
    const QByteArray data = contents(path);
    // TrueType outlines (sfnt version 1.0), not CFF.
    QCOMPARE(data.left(4), QByteArray("\x00\x01\x00\x00", 4));
    // The pixel size of 12 does not matter here, because only the name and the tables are read.
    const QRawFont font(data, 12);
    QVERIFY(font.isValid());
    QCOMPARE(font.familyName(), family);
    const QByteArray os2 = font.fontTable("OS/2");
    // The OS/2 table must be long enough to hold usWeightClass, which is the big-endian 16-bit
    // field at byte offset 4.
    QVERIFY(os2.size() > 6);
    QCOMPARE(int(qFromBigEndian<quint16>(os2.constData() + 4)), weightClass);
    // Registers the font in the process-wide database, one more for each row. An id of −1 would
    // mean the registration failed.
    const int id = QFontDatabase::addApplicationFont(path);
    QVERIFY(id >= 0);
    QVERIFY(QFontDatabase::applicationFontFamilies(id).contains(family));
}

int main(int argc, char **argv)
{
    // This is the first statement of main, and no QGuiApplication exists yet, so only the static
    // initialiser can have made the resource valid.
    logoRegisteredBeforeMain = QResource(QStringLiteral(":/icons/logo.png")).isValid();
    // QImage, QRawFont and QFontDatabase need a GUI application object, which is why it is created
    // after the check.
    QGuiApplication app(argc, argv);
    TestResources test;
    return QTest::qExec(&test, argc, argv);
}
#include "tst_resources.moc"
