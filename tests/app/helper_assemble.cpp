// Demo and test tooling: makes a repository from a folder of packages, and
// an installer from the built program and a configuration folder.
//
//   helper_assemble repository <packages folder> <repository folder>
//   helper_assemble installer <program> <configuration folder> <installer>
//
// A package folder holds package.ini (its [Package] keys become the
// package record's elements; Version, Script and Licenses, "name=file;...",
// are read as such), meta/ (the meta archive's files) and data/ (the files
// of its content.7z).

#include "support/installerassembler.h"
#include "support/repositorywriter.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QDir>
#include <QtCore/QDirIterator>
#include <QtCore/QFile>
#include <QtCore/QSettings>

#include <cstdio>

namespace {

QMap<QString, QByteArray> filesBelow(const QString &folder)
{
    QMap<QString, QByteArray> files;
    const QDir root(folder);
    QDirIterator it(folder, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        QFile file(it.next());
        if (file.open(QIODevice::ReadOnly))
            files.insert(root.relativeFilePath(file.fileName()), file.readAll());
    }
    return files;
}

QString writeRepositoryFromFolder(const QString &packagesFolder, const QString &output)
{
    VnxTest::TestRepository repository;
    // Serves whichever application its installer names.
    repository.applicationName = QStringLiteral("{AnyApplication}");
    const QDir packages(packagesFolder);
    for (const QString &name : packages.entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name)) {
        const QString folder = packages.filePath(name);
        VnxTest::TestPackage package;
        package.name = name;
        QSettings ini(folder + QLatin1String("/package.ini"), QSettings::IniFormat);
        ini.beginGroup(QStringLiteral("Package"));
        for (const QString &key : ini.childKeys()) {
            const QString value = ini.value(key).toStringList().join(QLatin1String(", "));
            if (key == QLatin1String("Version")) {
                package.version = value;
            } else if (key == QLatin1String("Script")) {
                package.script = value;
            } else if (key == QLatin1String("Licenses")) {
                for (const QString &entry : value.split(QLatin1Char(';'), Qt::SkipEmptyParts)) {
                    const int equals = entry.indexOf(QLatin1Char('='));
                    package.licenses.insert(entry.left(equals).trimmed(), entry.mid(equals + 1).trimmed());
                }
            } else {
                package.values.insert(key, value);
            }
        }
        package.metaFiles = filesBelow(folder + QLatin1String("/meta"));
        const QMap<QString, QByteArray> data = filesBelow(folder + QLatin1String("/data"));
        if (!data.isEmpty())
            package.archives.insert(QStringLiteral("content.7z"), data);
        repository.packages.append(package);
    }
    if (repository.packages.isEmpty())
        return QStringLiteral("%1 holds no package folder").arg(packagesFolder);
    return VnxTest::writeRepository(output, repository);
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    QString error = QStringLiteral("usage: helper_assemble repository <packages> <output> | "
                                   "installer <program> <configuration> <output>");
    if (args.size() == 4 && args.at(1) == QLatin1String("repository"))
        error = writeRepositoryFromFolder(args.at(2), args.at(3));
    else if (args.size() == 5 && args.at(1) == QLatin1String("installer"))
        error = VnxTest::assembleInstallerFromFolder(args.at(2), args.at(3), args.at(4));
    if (!error.isEmpty()) {
        std::fprintf(stderr, "%s\n", qPrintable(error));
        return 1;
    }
    return 0;
}
