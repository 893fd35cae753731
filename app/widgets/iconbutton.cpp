/*
 * A Button whose style depends on a kind number: 0 is round and borderless, 1 is rounded, and any
 * other uses the base style. It repaints with smoothing and masks kind 0 to an ellipse.
 */
#include "iconbutton.h"

#include <QRegion>
#include <QResizeEvent>
#include <QStyleOptionButton>
#include <QStylePainter>

namespace {
// kind 0
const char circularStyle[] =
    "QPushButton{border: 0;padding: 8px;} QPushButton:hover{background-color: rgba(255, 255, 255, "
    "20);} QPushButton:pressed{background-color: rgba(255, 255, 255, 50);}";

// kind 1
const char roundedStyle[] =
    "QPushButton{border-radius: 4px;padding: 5px 15px;} QPushButton:hover{background-color: "
    "rgba(255, 255, 255, 20);} QPushButton:pressed{background-color: rgba(255, 255, 255, 50);} "
    "QPushButton:disabled{color: rgba(255, 255, 255, 77)}";
} // namespace

IconButton::IconButton(int iconKind, QWidget *parent) : Button(parent), kind(iconKind)
{
    setSizePolicy(QSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred));
    // Button's constructor already applied the base sheet, and this call replaces it with the
    // kind's.
    applyStyle();
}

IconButton::~IconButton() = default;

void IconButton::applyStyle()
{
    switch (kind) {
    case 0:
        setStyleSheet(QString::fromLatin1(circularStyle));
        break;
    case 1:
        setStyleSheet(QString::fromLatin1(roundedStyle));
        break;
    default:
        Button::applyStyle();
        break;
    }
}

void IconButton::paintEvent(QPaintEvent *)
{
    QStylePainter painter(this);
    // Smooth scaling and antialiasing for the icon pixmap the style draws.
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.setRenderHint(QPainter::Antialiasing);
    QStyleOptionButton option;
    initStyleOption(&option);
    painter.drawControl(QStyle::CE_PushButton, option);
}

void IconButton::resizeEvent(QResizeEvent *event)
{
    Button::resizeEvent(event);
    // The mask is recomputed on each resize, so the clickable and painted area stays an ellipse of
    // the current size.
    if (kind == 0)
        setMask(QRegion(0, 0, width(), height(), QRegion::Ellipse));
}
