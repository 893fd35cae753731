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
