/*
 * Builds the window's form by hand: one named central widget holding one named grid layout.
 */
#include "mainwindowform.h"

#include <QGridLayout>
#include <QMainWindow>
#include <QMetaObject>
#include <QWidget>

namespace Ui {

void MainWindow::setupUi(QMainWindow *window)
{
    // A name set before the call is kept.
    if (window->objectName().isEmpty())
        window->setObjectName(QStringLiteral("MainWindow"));
    window->setEnabled(true);
    window->resize(800, 450);
    centralwidget = new QWidget(window);
    // The window's style sheet selects this widget by this name.
    centralwidget->setObjectName(QStringLiteral("centralwidget"));
    centralwidget->setEnabled(true);
    gridLayout = new QGridLayout(centralwidget);
    gridLayout->setObjectName(QStringLiteral("gridLayout"));
    window->setCentralWidget(centralwidget);
    QMetaObject::connectSlotsByName(window);
}

} // namespace Ui
