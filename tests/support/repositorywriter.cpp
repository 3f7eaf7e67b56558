/*
 * Builds package repositories on disk for tests to download or install from. For each package,
 * writeRepository makes the meta archive, then the component archives, then the PackageUpdate
 * element that describes them; Updates.xml is written last, once the files it names exist.
 * Archives are packed by the 7zz tool from a staging folder, except that a meta archive with an
 * unclean path goes through the archive library. The first error text ends the work, and files
 * written up to then stay in place.
 */
#include "support/repositorywriter.h"

#include "testfiles.h"
#include "vnxtest.h"

#include <QtCore/QCryptographicHash>
#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QTemporaryDir>
#include <QtXml/QDomDocument>

#include <archive.h>
#include <archive_entry.h>

namespace VnxTest {

namespace {

// Compares whole path parts, so "a..b/c" is clean while "a/../c" is not. The trailing slash of a
// folder key such as "sample.app/" only adds an empty part and does not matter.
bool isCleanPath(const QString &path)
{
    if (path.startsWith(QLatin1Char('/')))
        return false;
    const QStringList parts = path.split(QLatin1Char('/'));
    return !parts.contains(QLatin1String("..")) && !parts.contains(QLatin1String("."));
}

// Takes each key as the entry name without creating it as a file first, which is what lets a name
// like "sample.app/../x" reach the archive unchanged.
QString writeRaw7z(const QString &path, const QMap<QString, QByteArray> &files)
{
    struct archive *a = archive_write_new();
    archive_write_set_format_7zip(a);
    if (archive_write_open_filename(a, QFile::encodeName(path).constData()) != ARCHIVE_OK) {
        archive_write_free(a);
        return QStringLiteral("cannot create %1").arg(path);
    }
    for (auto it = files.cbegin(); it != files.cend(); ++it) {
        struct archive_entry *e = archive_entry_new();
        archive_entry_set_pathname(e, it.key().toUtf8().constData());
        archive_entry_set_filetype(e, AE_IFREG);
        archive_entry_set_perm(e, 0644);
        // The size has to be known before the header is written, because the library accepts no
        // more bytes for an entry than its header announced.
        archive_entry_set_size(e, it.value().size());
        archive_write_header(a, e);
        archive_write_data(a, it.value().constData(), size_t(it.value().size()));
        archive_entry_free(e);
    }
    // Closing still writes to the file and can fail, so its result is taken before the handle is
    // freed.
    const bool ok = archive_write_close(a) == ARCHIVE_OK;
    archive_write_free(a);
    return ok ? QString() : QStringLiteral("cannot write %1").arg(path);
}

QString writeArchive(const QString &path, const QMap<QString, QByteArray> &files)
{
    // A single unclean key moves the whole map to the library, since one archive is made by one
    // writer.
    for (auto it = files.cbegin(); it != files.cend(); ++it) {
        if (!isCleanPath(it.key()))
            return writeRaw7z(path, files);
    }
    return write7z(path, files);
}

// The text becomes a text node, so ampersands and less-than signs in it are escaped on output and
// cannot turn into elements.
void appendText(QDomDocument &doc, QDomElement &parent, const QString &tag, const QString &text)
{
    QDomElement element = doc.createElement(tag);
    element.appendChild(doc.createTextNode(text));
    parent.appendChild(element);
}

} // namespace

QByteArray sha1Hex(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QByteArray();
    QCryptographicHash hash(QCryptographicHash::Sha1);
    hash.addData(&file);
    return hash.result().toHex();
}

// Lays the files out in a temporary folder, which is removed on return, and lets 7zz pack it. Keys
// become real paths below that folder, so they have to be clean in the sense of isCleanPath.
QString write7z(const QString &archive, const QMap<QString, QByteArray> &files)
{
    QTemporaryDir staging;
    if (!staging.isValid())
        return QStringLiteral("no staging folder");
    QStringList top;
    for (auto it = files.cbegin(); it != files.cend(); ++it) {
        const QString path = staging.filePath(it.key());
        // A key ending in "/" stands for a folder: it is created even if nothing lies in it, and
        // its bytes are ignored.
        if (it.key().endsWith(QLatin1Char('/')) ? !QDir().mkpath(path)
                                                : !writeTestFile(path, it.value())) {
            return QStringLiteral("cannot stage %1").arg(it.key());
        }
        // 7zz gets only top-level names and descends by itself. The keys "bin/a", "bin/b" and
        // "share/c" give "bin" and "share", each once.
        const QString first = it.key().section(QLatin1Char('/'), 0, 0);
        if (!top.contains(first))
            top << first;
    }
    QFile::remove(archive); // 7zz adds to an archive that exists
    QByteArray output;
    // The archive path is made absolute because the names to pack are relative to the staging
    // folder, not to the caller's. After "--" a name starting with "-" is no longer read as a
    // switch.
    const int code = run(QStringLiteral("7zz"),
        QStringList{ QStringLiteral("a"), QStringLiteral("-t7z"), QStringLiteral("-bd"),
            QStringLiteral("-y"), QFileInfo(archive).absoluteFilePath(), QStringLiteral("--") } + top,
        &output, staging.path());
    // Both texts go into one arg() call, so a "%2" inside the archive path is not taken for a
    // placeholder.
    return code == 0 ? QString() : QStringLiteral("7zz failed for %1: %2")
        .arg(archive, QString::fromLocal8Bit(output));
}

QString writeRepository(const QString &directory, const TestRepository &repository)
{
    if (!QDir().mkpath(directory))
        return QStringLiteral("cannot create %1").arg(directory);
    const QDir root(directory);

    QDomDocument doc;
    QDomElement updates = doc.createElement(QStringLiteral("Updates"));
    doc.appendChild(updates);
    appendText(doc, updates, QStringLiteral("ApplicationName"), repository.applicationName);
    appendText(doc, updates, QStringLiteral("ApplicationVersion"), repository.applicationVersion);
    if (!repository.checksum.isEmpty())
        appendText(doc, updates, QStringLiteral("Checksum"), repository.checksum);

    for (const TestPackage &package : repository.packages) {
        if (!root.mkpath(package.name))
            return QStringLiteral("cannot create the folder of %1").arg(package.name);
        // The version runs straight into the archive name: sample.app at 1.0.0 gives
        // "sample.app/1.0.0meta.7z" and "sample.app/1.0.0content.7z".
        const QString prefix = root.filePath(package.name) + QLatin1Char('/') + package.version;

        // The meta archive always holds the package's folder, files or not.
        QMap<QString, QByteArray> meta{ { package.name + QLatin1Char('/'), QByteArray() } };
        // The folder prefix does not hide a ".." part: "../x" becomes "sample.app/../x", which
        // writeArchive still recognises.
        for (auto it = package.metaFiles.cbegin(); it != package.metaFiles.cend(); ++it)
            meta.insert(package.name + QLatin1Char('/') + it.key(), it.value());
        const QString metaArchive = prefix + QLatin1String("meta.7z");
        const QString error = writeArchive(metaArchive, meta);
        if (!error.isEmpty())
            return error;

        QStringList archiveNames;
        for (auto it = package.archives.cbegin(); it != package.archives.cend(); ++it) {
            const QString archive = prefix + it.key();
            const QString archiveError = write7z(archive, it.value());
            if (!archiveError.isEmpty())
                return archiveError;
            // Hashes the finished archive, so this has to follow write7z.
            if (repository.sha1
                    && !writeTestFile(archive + QLatin1String(".sha1"), sha1Hex(archive))) {
                return QStringLiteral("cannot write %1.sha1").arg(archive);
            }
            // Listed without the version prefix, as "content.7z", unlike the file on disk.
            archiveNames << it.key();
        }

        QDomElement entry = doc.createElement(QStringLiteral("PackageUpdate"));
        updates.appendChild(entry);
        // Collected in a map first, so that each tag appears once and a later insert replaces an
        // earlier one. The elements come out in the order of their tags.
        QMap<QString, QString> values{
            { QStringLiteral("Name"), package.name },
            { QStringLiteral("DisplayName"), package.name },
            { QStringLiteral("Version"), package.version },
            { QStringLiteral("ReleaseDate"), QStringLiteral("2024-01-01") },
        };
        if (!archiveNames.isEmpty())
            values.insert(QStringLiteral("DownloadableArchives"), archiveNames.join(QLatin1Char(',')));
        if (!package.script.isEmpty())
            values.insert(QStringLiteral("Script"), package.script);
        if (!package.userInterfaces.isEmpty())
            values.insert(QStringLiteral("UserInterfaces"), package.userInterfaces.join(QLatin1Char(',')));
        if (repository.sha1)
            values.insert(QStringLiteral("SHA1"), QString::fromLatin1(sha1Hex(metaArchive)));
        // Comes last so that the package's own values win, even over the computed SHA1 or
        // DownloadableArchives.
        for (auto it = package.values.cbegin(); it != package.values.cend(); ++it)
            values.insert(it.key(), it.value());
        for (auto it = values.cbegin(); it != values.cend(); ++it)
            appendText(doc, entry, it.key(), it.value());

        if (!package.licenses.isEmpty()) {
            QDomElement licenses = doc.createElement(QStringLiteral("Licenses"));
            for (auto it = package.licenses.cbegin(); it != package.licenses.cend(); ++it) {
                QDomElement license = doc.createElement(QStringLiteral("License"));
                license.setAttribute(QStringLiteral("name"), it.key());
                license.setAttribute(QStringLiteral("file"), it.value());
                licenses.appendChild(license);
            }
            entry.appendChild(licenses);
        }
    }

    QByteArray xml = doc.toByteArray(2);
    if (!repository.extraXml.isEmpty()) {
        // The extra XML is spliced into the finished text and never parsed here, so it may be
        // malformed. The closing tag is there even without packages, because the root has at least
        // its two application elements.
        const int end = xml.lastIndexOf("</Updates>");
        xml.insert(end, repository.extraXml.toUtf8() + '\n');
    }
    if (!writeTestFile(root.filePath(QStringLiteral("Updates.xml")), xml))
        return QStringLiteral("cannot write Updates.xml");
    return QString();
}

} // namespace VnxTest
