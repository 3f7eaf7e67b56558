// A program that tests start to see how it was started.
// probe <report> [args...]: writes a JSON object with the working directory
//   ("cwd") and the arguments after <report> ("args") into <report>.
// restart <report> [args...]: on its first run (no <report> yet) writes
//   {"first":true} and asks for a restart on exit; the restarted run writes
//   the report as above with "restarted": true.
#include "foundation/selfrestarter.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QJsonArray>
#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>
#include <QtCore/QSaveFile>

static bool writeReport(const QString &path, const QJsonObject &report)
{
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    file.write(QJsonDocument(report).toJson());
    return file.commit();
}

int main(int argc, char *argv[])
{
    SelfRestarter restarter(argc, argv);
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() < 3)
        return 2;
    const QString mode = args.at(1);
    const QString path = args.at(2);
    QJsonObject report;
    if (mode == QLatin1String("restart")) {
        if (!QFile::exists(path)) {
            SelfRestarter::setRestartOnExit(true);
            report.insert(QStringLiteral("first"), true);
            return writeReport(path, report) ? 0 : 1;
        }
        report.insert(QStringLiteral("restarted"), true);
    }
    report.insert(QStringLiteral("cwd"), QDir::currentPath());
    report.insert(QStringLiteral("args"), QJsonArray::fromStringList(args.mid(3)));
    return writeReport(path, report) ? 0 : 1;
}
