/*
 * Builds the sound settings panel. Each sound gets a titled column with a play button and a slider
 * from 1 to 100 that starts at 60, and an apply button sits below. The play buttons emit playSound
 * with that slider's current, unsaved value, and apply emits handleSave with both values. The
 * owner puts the sliders back through the two setters.
 */
#include "settings.h"

#include "button.h"
#include "iconbutton.h"

#include <QtAwesome.h>

#include <QBoxLayout>
#include <QColor>
#include <QDebug>
#include <QGridLayout>
#include <QIcon>
#include <QLabel>
#include <QPalette>
#include <QPixmap>
#include <QSlider>
#include <QSpacerItem>

namespace {

constexpr int playGlyph = 0xf04b;
constexpr int volumeLowGlyph = 0xf027;
constexpr int volumeHighGlyph = 0xf028;

QSpacerItem *expandingSpacer()
{
    return new QSpacerItem(0, 0, QSizePolicy::Expanding, QSizePolicy::Minimum);
}

QLabel *volumeIcon(const QPixmap &pixmap)
{
    auto *label = new QLabel();
    label->setPixmap(pixmap);
    label->setFixedSize(20, 20);
    return label;
}

QSlider *volumeSlider()
{
    auto *slider = new QSlider(Qt::Horizontal);
    slider->setFixedHeight(20);
    slider->setMinimum(1);
    slider->setMaximum(100);
    slider->setValue(60);
    return slider;
}

} // namespace

Settings::Settings(QWidget *parent) : QWidget(parent)
{
    // Dark grey at alpha 240 of 255, filled by auto-fill, so the veil behind barely shows through.
    setPalette(QPalette(QColor(66, 66, 66, 240)));
    setAutoFillBackground(true);

    auto *awesome = new fa::QtAwesome(this);
    awesome->initFontAwesome();
    awesome->setDefaultOption(QStringLiteral("color"), QColor(Qt::white));
    // Each glyph is drawn once at 20 by 20 in the white default set just above, and both columns
    // share it.
    const QIcon playIcon(awesome->icon(fa::fa_solid, playGlyph).pixmap(20, 20));
    const QPixmap volumeLow = awesome->icon(fa::fa_solid, volumeLowGlyph).pixmap(20, 20);
    const QPixmap volumeHigh = awesome->icon(fa::fa_solid, volumeHighGlyph).pixmap(20, 20);

    // One sound's column: its title and play button above its slider between the two glyphs.
    const auto volumeColumn = [&](const QString &title, void (Settings::*play)(), QSlider *&slider,
                                  const QMargins &margins) {
        // Row 0 holds the header across three cells, and row 1 holds the low glyph, the slider and
        // the high glyph.
        auto *column = new QGridLayout();
        column->setSpacing(5);
        column->setContentsMargins(margins);
        auto *header = new QBoxLayout(QBoxLayout::LeftToRight);
        header->addWidget(new QLabel(title));
        header->addItem(expandingSpacer());
        auto *button = new IconButton(1);
        button->setIconSize(QSize(15, 15));
        button->setIcon(playIcon);
        connect(button, &QAbstractButton::clicked, this, play);
        header->addWidget(button);
        column->addLayout(header, 0, 0, 1, 3);
        column->addWidget(volumeIcon(volumeLow), 1, 0);
        // slider refers to a member pointer, so each call fills errorSlider or notificationSlider
        // before any slot can read it.
        slider = volumeSlider();
        column->addWidget(slider, 1, 1);
        column->addWidget(volumeIcon(volumeHigh), 1, 2);
        return column;
    };

    auto *main = new QBoxLayout(QBoxLayout::TopToBottom, this);

    auto *titleRow = new QBoxLayout(QBoxLayout::LeftToRight);
    auto *title = new QLabel(QStringLiteral("Paramètre"));
    title->setMargin(10);
    titleRow->addWidget(title);
    main->addLayout(titleRow);

    auto *columns = new QBoxLayout(QBoxLayout::LeftToRight);
    columns->setSpacing(50);
    // The notification column goes on the left with its outer margin of 10 on the left, and the
    // error column on the right, mirrored.
    columns->addLayout(volumeColumn(QStringLiteral("Volume notification"),
                                    &Settings::onClickPlaySoundNotification, notificationSlider,
                                    QMargins(10, 20, 0, 20)));
    columns->addLayout(volumeColumn(QStringLiteral("Volume d'erreur"),
                                    &Settings::onClickPlaySoundError, errorSlider,
                                    QMargins(0, 20, 10, 20)));
    main->addLayout(columns);

    // RightToLeft with the button added first, so the spacer pushes APPLIQUER to the right edge.
    auto *footer = new QBoxLayout(QBoxLayout::RightToLeft);
    footer->setContentsMargins(0, 20, 0, 10);
    auto *apply = new Button();
    apply->setText(QStringLiteral("APPLIQUER"));
    connect(apply, &QAbstractButton::clicked, this, &Settings::onClickSave);
    footer->addWidget(apply);
    footer->addItem(expandingSpacer());
    main->addLayout(footer);
}

Settings::~Settings() = default;

void Settings::setErrorVolume(int volume)
{
    // For example, 150 shows as 100 and 0 shows as 1.
    errorSlider->setValue(volume);
}

void Settings::setNotificationVolume(int volume)
{
    notificationSlider->setValue(volume);
}

void Settings::onClickPlaySoundError()
{
    qDebug() << "play sound error" << errorSlider->value();
    // It sends the slider's position, which may not be saved yet, so the player hears a volume
    // before applying it.
    emit playSound(commons::Song::ERROR, errorSlider->value());
}

void Settings::onClickPlaySoundNotification()
{
    qDebug() << "play sound notification" << notificationSlider->value();
    emit playSound(commons::Song::NOTIFICATION, notificationSlider->value());
}

void Settings::onClickSave()
{
    // The order matches handleSave: notification first, then error.
    emit handleSave(notificationSlider->value(), errorSlider->value());
}

// Left empty, the event stays accepted and does not travel to the overlay behind.
void Settings::mouseReleaseEvent(QMouseEvent *) {}
