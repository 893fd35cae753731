#pragma once

#include <QLabel>
#include <QPixmap>

class QResizeEvent;

// A label that shows its picture scaled to the label's own size, proportions kept.
class ScaledPixmap : public QLabel
{
    Q_OBJECT

public:
    explicit ScaledPixmap(QWidget *parent = nullptr);

public slots:
    // Keeps the picture and shows it scaled; hides QLabel::setPixmap.
    void setPixmap(const QPixmap &);
    void resizeEvent(QResizeEvent *) override;

private:
    void rescale();

    QPixmap unscaled; // the picture as last given, never scaled
};

// Gives a label that is not laid out yet its first picture. Such a label has Qt's placeholder size
// (640 by 480 for a widget without parent), and the picture would be scaled smoothly to it only to
// be scaled again once the layout sizes the label; at the picture's own size it is not scaled.
void setPictureBeforeLayout(ScaledPixmap *label, const QPixmap &picture);
