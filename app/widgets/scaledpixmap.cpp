/*
 * Shows a picture scaled to the label's current geometry, proportions kept, by storing the
 * full-size copy in setPixmap and rescaling from it on each set, and on each resize once a picture
 * exists.
 */
#include "scaledpixmap.h"

#include <QResizeEvent>

ScaledPixmap::ScaledPixmap(QWidget *parent) : QLabel(parent)
{
    // With its size hint ignored, the label can be shrunk by a layout below its picture's size.
    setSizePolicy(QSizePolicy(QSizePolicy::Ignored, QSizePolicy::Ignored));
}

void ScaledPixmap::setPixmap(const QPixmap &pixmap)
{
    unscaled = pixmap;
    rescale();
}

void ScaledPixmap::resizeEvent(QResizeEvent *)
{
    if (!unscaled.isNull())
        rescale();
}

void ScaledPixmap::rescale()
{
    // Always from the original, so growing again after a shrink stays sharp.
    QLabel::setPixmap(unscaled.scaled(geometry().width(), geometry().height(), Qt::KeepAspectRatio,
                                      Qt::SmoothTransformation));
}

void setPictureBeforeLayout(ScaledPixmap *label, const QPixmap &picture)
{
    label->resize(picture.size());
    label->setPixmap(picture);
}
