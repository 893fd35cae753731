// Opens the log as the program does and logs from several threads at once, then ends normally
// (the log is closed during static destruction).
#include "startup.h"

#include <QDebug>
#include <QString>

#include <thread>
#include <vector>

int main(int argc, char *argv[])
{
    const int threads = argc > 1 ? QString::fromLocal8Bit(argv[1]).toInt() : 8;
    const int messages = argc > 2 ? QString::fromLocal8Bit(argv[2]).toInt() : 2000;
    openLog();
    // Long lines with multi-byte characters, so a torn write would show.
    const QString payload = QString(QStringLiteral("éàü€ ")).repeated(60);
    std::vector<std::thread> workers;
    workers.reserve(size_t(qMax(threads, 0)));
    for (int t = 0; t < threads; ++t) {
        workers.emplace_back([t, messages, &payload] {
            for (int i = 0; i < messages; ++i) {
                const QString text =
                    QStringLiteral("thread %1 message %2 %3").arg(t).arg(i).arg(payload);
                switch (i % 3) {
                case 0:
                    qDebug().noquote() << text;
                    break;
                case 1:
                    qWarning().noquote() << text;
                    break;
                default:
                    qInfo().noquote() << text;
                    break;
                }
            }
        });
    }
    for (std::thread &worker : workers)
        worker.join();
    return 0;
}
