// The yardstick of the start-up benchmark: the least a Qt Widgets program of the launcher's
// window size does before its window is mapped.
#include <QApplication>
#include <QWidget>

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    QWidget window;
    window.setFixedSize(800, 450);
    window.setWindowTitle(QStringLiteral("bare"));
    window.show();
    return app.exec();
}
