/*
 * Draws Font Awesome glyphs as QIcons. A process-wide FontStore reads the three fonts from
 * resources once, under a mutex. icon() merges the caller's options over the object's defaults,
 * takes the glyph's outline from glyphOf and hands both to a GlyphIconEngine. That engine scales
 * and centres the outline into whatever rectangle or pixmap size is asked for and fills it in a
 * colour chosen by icon mode. If initFontAwesome was not called, the fonts load on the first icon.
 */
#include "QtAwesome.h"

#include <QColor>
#include <QFile>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QIconEngine>
#include <QMutex>
#include <QPainter>
#include <QPainterPath>
#include <QPalette>
#include <QPixmap>
#include <QRawFont>

namespace fa {
namespace {

const char *const fontFiles[] = {
    ":/qtawesome/fonts/fa-solid-900.ttf",
    ":/qtawesome/fonts/fa-regular-400.ttf",
    ":/qtawesome/fonts/fa-brands-400.ttf",
};
// Three styles. A style is usable only below this count, which icon() checks before any fonts[]
// access.
constexpr int styleCount = int(sizeof(fontFiles) / sizeof(fontFiles[0]));

// The three fonts, read once per process and shared by every kit object.
struct FontStore
{
    QMutex mutex;
    // attempted makes load() run once. After a failed read nothing is retried, and ok stays false.
    bool attempted = false;
    bool ok = false;
    QRawFont fonts[styleCount];

    bool load()
    {
        QMutexLocker lock(&mutex);
        if (attempted)
            return ok;
        attempted = true;
        ok = true;
        for (int style = 0; style < styleCount; ++style) {
            QFile file(QString::fromLatin1(fontFiles[style]));
            if (!file.open(QIODevice::ReadOnly)) {
                ok = false;
                // A file that cannot be read marks the store failed, but the other styles still
                // load. That style's QRawFont stays invalid, and its icons draw nothing.
                continue;
            }
            const QByteArray data = file.readAll();
            // Outlines are taken at one pixel per font unit and scaled to each requested size,
            // so every size is drawn from the vector outline, never from another bitmap.
            QRawFont probe(data, 16);
            if (!probe.isValid()) {
                ok = false;
                continue;
            }
            fonts[style] = QRawFont(data, probe.unitsPerEm(), QFont::PreferNoHinting);
            // Like the original kit, make the families known to the font database as well.
            QFontDatabase::addApplicationFontFromData(data);
        }
        return ok;
    }

    QRawFont font(int style)
    {
        // load() locks and unlocks the mutex itself, so it must finish before the lock here.
        // QMutex is not recursive.
        load();
        QMutexLocker lock(&mutex);
        return fonts[style];
    }
};

FontStore &fontStore()
{
    static FontStore store;
    return store;
}

// One glyph as a scalable outline, in font units with the origin on the baseline.
struct Glyph
{
    QPainterPath outline;
    qreal advance = 0;
    qreal ascent = 0;
    qreal descent = 0;
};

Glyph glyphOf(int style, int character)
{
    Glyph glyph;
    const QRawFont font = fontStore().font(style);
    if (!font.isValid())
        return glyph;
    const char32_t codePoint = char32_t(character);
    const QString text = QString::fromUcs4(&codePoint, 1);
    const QList<quint32> indexes = font.glyphIndexesForString(text);
    glyph.ascent = font.ascent();
    glyph.descent = font.descent();
    // Glyph index 0 is the font's missing glyph. In that case, or when the text maps to other than
    // one index, the outline stays empty and paint() draws nothing.
    if (indexes.size() != 1 || indexes.first() == 0)
        return glyph; // not in this font: draws nothing
    glyph.outline = font.pathForGlyph(indexes.first());
    const QList<QPointF> advances = font.advancesForGlyphIndexes(indexes);
    // With no advance reported, the box width falls back to one em.
    glyph.advance = advances.isEmpty() ? font.unitsPerEm() : advances.first().x();
    return glyph;
}

// Paints one glyph, centred, scaled to the rectangle it is asked to fill.
class GlyphIconEngine : public QIconEngine
{
public:
    GlyphIconEngine(const Glyph &drawn, const QVariantMap &drawOptions)
        : glyph(drawn), options(drawOptions)
    {
    }

    void paint(QPainter *painter, const QRect &rect, QIcon::Mode mode, QIcon::State) override
    {
        if (glyph.outline.isEmpty() || rect.isEmpty())
            return;
        const qreal lineHeight = glyph.ascent + glyph.descent;
        const qreal width = glyph.advance > 0 ? glyph.advance : lineHeight;
        if (lineHeight <= 0)
            return;
        // A missing, non-numeric, zero or negative scale-factor falls back to 0.9, the same value
        // the constructor puts in the defaults.
        bool ok = false;
        qreal factor = options.value(QStringLiteral("scale-factor")).toReal(&ok);
        if (!ok || factor <= 0)
            factor = 0.9;
        // The glyph's box (its advance by the font's line height) fits the rectangle.
        const qreal scale = factor * qMin(rect.width() / width, rect.height() / lineHeight);
        const QPointF centre = QRectF(rect).center();
        // Moves the box's top-left so the box is centred, then down by the ascent, because outline
        // y is measured from the baseline. Example: ascent 900, descent 200, advance 1000 in a
        // 32×32 rect at factor 0.9 gives scale = 0.9 × min(32/1000, 32/1100) ≈ 0.02618. The box is
        // then 26.2 × 28.8 px, with its left edge at 16 − 13.1 = 2.9 and the baseline at 16 − 14.4
        // + 23.6 = 25.2.
        QTransform transform;
        transform.translate(centre.x() - width * scale / 2,
                            centre.y() - lineHeight * scale / 2 + glyph.ascent * scale);
        transform.scale(scale, scale);

        painter->save();
        painter->setRenderHint(QPainter::Antialiasing);
        painter->setPen(Qt::NoPen);
        painter->setBrush(colour(mode));
        painter->drawPath(transform.map(glyph.outline));
        painter->restore();
    }

    QPixmap pixmap(const QSize &size, QIcon::Mode mode, QIcon::State state) override
    {
        QPixmap pixmap(size);
        // The transparent fill keeps everything outside the glyph see-through. An empty size
        // returns the blank pixmap without painting.
        pixmap.fill(Qt::transparent);
        if (!size.isEmpty()) {
            QPainter painter(&pixmap);
            paint(&painter, QRect(QPoint(0, 0), size), mode, state);
        }
        return pixmap;
    }

    QIconEngine *clone() const override { return new GlyphIconEngine(glyph, options); }

    QString key() const override { return QStringLiteral("QtAwesome"); }

private:
    // Uses the mode's own colour key first (Normal has none), then "color", then black if neither
    // holds a valid QColor.
    QColor colour(QIcon::Mode mode) const
    {
        QString name;
        switch (mode) {
        case QIcon::Disabled:
            name = QStringLiteral("color-disabled");
            break;
        case QIcon::Active:
            name = QStringLiteral("color-active");
            break;
        case QIcon::Selected:
            name = QStringLiteral("color-selected");
            break;
        case QIcon::Normal:
            break;
        }
        QVariant value;
        if (!name.isEmpty())
            value = options.value(name);
        if (!value.isValid())
            value = options.value(QStringLiteral("color"));
        QColor colour = value.value<QColor>();
        return colour.isValid() ? colour : QColor(Qt::black);
    }

    Glyph glyph;
    QVariantMap options; // the icon's own options merged over the kit's defaults
};

} // namespace

QtAwesome::QtAwesome(QObject *parent) : QObject(parent)
{
    // The default colour is the application palette's text colour at construction time. A later
    // palette change does not update it.
    defaults.insert(QStringLiteral("color"),
                    QGuiApplication::palette().color(QPalette::Normal, QPalette::Text));
    defaults.insert(QStringLiteral("scale-factor"), 0.9);
}

QtAwesome::~QtAwesome() = default;

bool QtAwesome::initFontAwesome()
{
    return fontStore().load();
}

void QtAwesome::setDefaultOption(const QString &name, const QVariant &value)
{
    defaults.insert(name, value);
}

QVariant QtAwesome::defaultOption(const QString &name) const
{
    return defaults.value(name);
}

QIcon QtAwesome::icon(int style, int character, const QVariantMap &options)
{
    // An out-of-range style gives a null QIcon instead of reading past fonts[].
    if (style < 0 || style >= styleCount)
        return QIcon();
    // The defaults are copied at this call, so later setDefaultOption calls do not change icons
    // already made. A key in the caller's options replaces the default of the same name.
    QVariantMap merged = defaults;
    for (auto it = options.constBegin(); it != options.constEnd(); ++it)
        merged.insert(it.key(), it.value());
    // The glyph is looked up now, which loads the fonts on first use. QIcon takes ownership of the
    // engine.
    return QIcon(new GlyphIconEngine(glyphOf(style, character), merged));
}

} // namespace fa
