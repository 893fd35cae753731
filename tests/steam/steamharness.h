#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <utility>

class Steam;

// One report of `Steam::status`: the code as its number, and the cause.
using Report = std::pair<int, QString>;

// A working folder of the test's own that is the current folder while the harness lives. It
// records the reports of the bridges it watches and every debug line logged meanwhile, and
// clears the substitute's answers when it goes.
class SteamHarness
{
public:
    SteamHarness();
    ~SteamHarness();

    bool isReady() const;
    bool putLibrary(const QString &source) const;
    bool putFile(const QByteArray &contents) const;
    bool removeLibrary() const;
    void setAnswer(const QByteArray &variable, const QByteArray &value);
    void watch(Steam &steam);
    QList<Report> takeReports();
    QStringList takeLog();

private:
    QString libraryPath() const;

    QTemporaryDir folder;
    QString previousFolder;
    bool entered = false;
    QList<QByteArray> answers;
    QList<Report> reports;
};
