/*
 * A push button with a fixed style sheet: a half-transparent white border and tinted hover,
 * pressed and disabled states.
 */
#include "button.h"

namespace {
const char buttonStyle[] =
    "QPushButton{border: 1px solid rgba(255, 255, 255, 128);border-radius: 4px;padding: 5px 15px;} "
    "QPushButton:hover{border: 1px solid rgb(255, 255, 255);background-color: rgba(255, 255, 255, "
    "20);} QPushButton:pressed{background-color: rgba(255, 255, 255, 50);} "
    "QPushButton:disabled{border: 1px solid rgba(255, 255, 255, 31); color: rgba(255, 255, 255, "
    "77)}";
} // namespace

Button::Button(QWidget *parent) : QPushButton(parent)
{
    setSizePolicy(QSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred));
    applyStyle();
}

Button::~Button() = default;

// Not virtual: IconButton hides it with its own and calls this one for kinds it does not know.
void Button::applyStyle()
{
    setStyleSheet(QString::fromLatin1(buttonStyle));
}
