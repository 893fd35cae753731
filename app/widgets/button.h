#pragma once

#include <QPushButton>

// A push button in the launcher's translucent white style.
class Button : public QPushButton
{
public:
    explicit Button(QWidget *parent = nullptr);
    ~Button() override;

protected:
    void applyStyle();
};
