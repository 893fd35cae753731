#pragma once

class QGridLayout;
class QMainWindow;
class QWidget;

namespace Ui {

// The main window's form, written by hand: a central widget with one grid layout. The object
// names matter: the window's style sheet selects the central widget by its name.
class MainWindow
{
public:
    void setupUi(QMainWindow *window);

    QWidget *centralwidget = nullptr;  // "centralwidget"
    QGridLayout *gridLayout = nullptr; // "gridLayout"
};

} // namespace Ui
