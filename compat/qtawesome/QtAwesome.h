#pragma once

// Stand-in for the QtAwesome kit (namespace fa): the subset that the launcher uses, under the
// kit's own names. Glyphs of Font Awesome 6.5.1 Free (Solid, Regular, Brands) are drawn as icons
// in the colour of the option "color" at whatever pixmap size the icon is asked for.

#include <QIcon>
#include <QObject>
#include <QString>
#include <QVariant>
#include <QVariantMap>

namespace fa {

// Font styles, as the kit numbers them.
enum fa_styles {
    fa_solid = 0,   // Font Awesome 6 Free Solid
    fa_regular = 1, // Font Awesome 6 Free Regular
    fa_brands = 2,  // Font Awesome 6 Brands
};

class QtAwesome : public QObject
{
    Q_OBJECT

public:
    explicit QtAwesome(QObject *parent = nullptr);
    ~QtAwesome() override;

    // Loads the three fonts from the kit's resources (once per process). False when one of them
    // cannot be read.
    bool initFontAwesome();

    // Sets an option used when an icon's own option map does not hold it ("color",
    // "color-disabled", "color-active", "color-selected", "scale-factor").
    void setDefaultOption(const QString &name, const QVariant &value);
    QVariant defaultOption(const QString &name) const;

    // The icon of code point `character` in font style `style`.
    QIcon icon(int style, int character, const QVariantMap &options = QVariantMap());

private:
    QVariantMap defaults;
};

} // namespace fa
