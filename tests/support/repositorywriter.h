#ifndef VNXTEST_REPOSITORYWRITER_H
#define VNXTEST_REPOSITORYWRITER_H

#include <QtCore/QByteArray>
#include <QtCore/QList>
#include <QtCore/QMap>
#include <QtCore/QString>
#include <QtCore/QStringList>

namespace VnxTest {

// One package of a test repository.
struct TestPackage
{
    QString name;
    QString version = QStringLiteral("1.0.0");
    // Further PackageUpdate children by tag, written as they stand
    // ("DisplayName", "Default", "Dependencies", ...). DisplayName defaults
    // to the name, ReleaseDate to 2024-01-01.
    QMap<QString, QString> values;
    // The meta archive's files, relative to the package's folder in it. A
    // path with ".." or a leading "/" is stored as it stands (7zz refuses
    // such names, so that archive is written with the archive library).
    QMap<QString, QByteArray> metaFiles;
    QString script;             // a metaFiles name: becomes <Script>
    QStringList userInterfaces; // metaFiles names: <UserInterfaces>
    QMap<QString, QString> licenses; // licence name -> metaFiles name
    // Component archives: archive name ("content.7z") -> its files.
    // Listed in <DownloadableArchives> unless values sets that.
    QMap<QString, QMap<QString, QByteArray>> archives;
};

struct TestRepository
{
    QString applicationName = QStringLiteral("Test Application");
    QString applicationVersion = QStringLiteral("1.0.0");
    // Text of the root <Checksum> element; none when empty.
    QString checksum = QStringLiteral("true");
    // SHA1 elements for the meta archives and a .sha1 beside every
    // component archive.
    bool sha1 = true;
    QList<TestPackage> packages;
    // XML placed as it stands inside <Updates> after the packages:
    // a RepositoryUpdate, hostile PackageUpdate entries.
    QString extraXml;
};

// Writes a repository into directory (created when missing):
//   Updates.xml
//   <name>/<version>meta.7z   holding <name>/<meta file>...
//   <name>/<version><archive> made with 7zz, and <archive>.sha1
// A .sha1 holds the 40 lower-case hex digits of the archive's SHA-1 and
// nothing else. Returns an empty text on success, else what failed.
QString writeRepository(const QString &directory, const TestRepository &repository);

// The .sha1 form of a file's digest; empty when the file cannot be read.
QByteArray sha1Hex(const QString &path);

// Makes a 7z archive of the files (relative path -> bytes) with 7zz.
QString write7z(const QString &archive, const QMap<QString, QByteArray> &files);

} // namespace VnxTest

#endif // VNXTEST_REPOSITORYWRITER_H
