#pragma once

#include "button.h"

class QPaintEvent;
class QResizeEvent;

// A Button drawn with smooth pixmap scaling and antialiasing, in one of two icon styles:
// kind 0 is circular and borderless, kind 1 has rounded corners and dims its text when disabled,
// any other kind keeps the Button style.
class IconButton : public Button
{
public:
    explicit IconButton(int iconKind, QWidget *parent = nullptr);
    ~IconButton() override;

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    // Replaces the Button sheet for kinds 0 and 1. Not virtual, and hiding Button::applyStyle on
    // purpose: each constructor applies its own class's sheet, and nothing else calls either.
    void applyStyle();

    const int kind;
};
