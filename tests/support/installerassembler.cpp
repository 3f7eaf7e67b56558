/*
 * Builds runnable installers and maintenance tools for tests by appending binary content to a copy
 * of a built program. A description is turned into a map of resource paths and bytes, compiled by
 * rcc into one bundle in a temporary folder, and written behind the program, or into a data file
 * beside it, together with operations and collections. Helpers report failure as text, where empty
 * means success; those that return a path do the reverse and explain themselves through an error
 * argument. Exceptions from the content writer are turned into the same texts, so callers have one
 * kind of failure to check.
 */
#include "support/installerassembler.h"

#include "app/buildinfo.h"
#include "foundation/binarycontent.h"
#include "foundation/errors.h"
#include "foundation/resource.h"
#include "foundation/resourcecollection.h"

#include <QtCore/QDir>
#include <QtCore/QDirIterator>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QProcess>
#include <QtCore/QTemporaryDir>
#include <QtXml/QDomDocument>

namespace VnxTest {

namespace {

// Returns an empty text on success. Missing parent folders are created, because resource paths
// such as "installer-config/config.xml" contain slashes, and an existing file is replaced.
QString writeFile(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
        return QStringLiteral("cannot write %1: %2").arg(path, file.errorString());
    return QString();
}

// The Updates.xml that names the product, from the configuration.
QByteArray productUpdatesXml(const QByteArray &configXml)
{
    QDomDocument config;
    // Content that does not parse, or is empty because there is no config.xml, leaves a null root
    // element. Looking up children of it yields empty texts, so the result still has both
    // elements, just without a name or version.
    config.setContent(configXml);
    const QDomElement root = config.documentElement();
    const QString name = root.firstChildElement(QStringLiteral("Name")).text();
    const QString version = root.firstChildElement(QStringLiteral("Version")).text();
    QDomDocument updates;
    QDomElement element = updates.createElement(QStringLiteral("Updates"));
    updates.appendChild(element);
    // Going through text nodes lets the DOM escape characters such as '&' in a product name.
    const auto add = [&](const QString &tag, const QString &text) {
        QDomElement child = updates.createElement(tag);
        child.appendChild(updates.createTextNode(text));
        element.appendChild(child);
    };
    add(QStringLiteral("ApplicationName"), name);
    add(QStringLiteral("ApplicationVersion"), version);
    return updates.toByteArray();
}

// rcc --binary over the files; the bundle's path, or empty with why.
QString buildBundle(const QString &dir, const QMap<QString, QByteArray> &files, QString *error)
{
    // The prefix "/" keeps each key as its path in the bundle; the program later mounts the bundle
    // under /metadata, so "Updates.xml" is then found as ":/metadata/Updates.xml".
    QString qrc = QStringLiteral("<RCC><qresource prefix=\"/\">");
    // The map iterates in key order, so the same files are listed in the same order each time.
    for (auto it = files.cbegin(); it != files.cend(); ++it) {
        *error = writeFile(dir + QLatin1String("/files/") + it.key(), it.value());
        if (!error->isEmpty())
            return QString();
        // Names are relative to the .qrc file, which is why it is written into the same folder as
        // the files. Escaping keeps a name with '&' or '<' from breaking the XML.
        qrc += QStringLiteral("<file>%1</file>").arg(it.key().toHtmlEscaped());
    }
    qrc += QLatin1String("</qresource></RCC>");
    *error = writeFile(dir + QLatin1String("/files/bundle.qrc"), qrc.toUtf8());
    if (!error->isEmpty())
        return QString();
    const QString bundle = dir + QLatin1String("/bundle.rcc");
    QProcess rcc;
    rcc.setWorkingDirectory(dir + QLatin1String("/files"));
    // rcc complains on standard error; merging the channels brings that text into the failure
    // message read below.
    rcc.setProcessChannelMode(QProcess::MergedChannels);
    // rcc is started by its bare name, so it has to be found through PATH.
    rcc.start(QStringLiteral("rcc"), { QStringLiteral("--binary"), QStringLiteral("bundle.qrc"),
        QStringLiteral("-o"), bundle });
    // The wait fails both when rcc cannot be started and when it takes longer than two minutes.
    // The exit code means something only after a normal exit, so the exit status is tested first.
    if (!rcc.waitForFinished(120000) || rcc.exitStatus() != QProcess::NormalExit || rcc.exitCode() != 0) {
        *error = QStringLiteral("rcc failed: ") + QString::fromLocal8Bit(rcc.readAll()) + rcc.errorString();
        return QString();
    }
    return bundle;
}

// A field as the program was built (all NULs) or as a stamp left it: a time,
// NUL-padded. Anything else is no field, and is not written over.
bool isCreationTimeField(const QByteArray &field)
{
    // The first NUL ends the text, and everything from there on must be NUL too. A stamped time is
    // 21 characters, such as "2024-01-02 - 03:04:05", so end is 21 and the remaining size - 21
    // bytes must be NUL. A field without any NUL is refused.
    const int end = field.indexOf('\0');
    if (end < 0 || field.mid(end).count('\0') != field.size() - end)
        return false;
    return end == 0
        || QDateTime::fromString(QString::fromLatin1(field.left(end)),
               QStringLiteral("yyyy-MM-dd - HH:mm:ss")).isValid();
}

// Fills the program's creation-time field, found by its signature. Debug
// information may repeat the block; it lies after the program's loaded data,
// so the first occurrence is the field the program reads.
QString stampCreationTime(QByteArray *image, const QDateTime &time)
{
    // An image without the signature passes unchanged when no time is asked for, but is an error
    // when one is.
    const QByteArray signature = BuildInfo::creationTimeSignature();
    const int at = image->indexOf(signature);
    // Test programs that are not the executable carry no field and get no time.
    if (at < 0 && !time.isValid())
        return QString();
    // With no signature found this offset is meaningless; the condition below tests for that
    // before using it. The size test keeps the field from reaching past the end of the image.
    const int fieldAt = at + signature.size();
    if (at < 0 || fieldAt + BuildInfo::CreationTimeFieldSize > image->size()
        || !isCreationTimeField(image->mid(fieldAt, BuildInfo::CreationTimeFieldSize))) {
        return QStringLiteral("the program has no creation-time field");
    }
    // Starting from NULs means an invalid time clears an earlier stamp, and a valid one leaves
    // nothing of the old text behind its own.
    QByteArray field(BuildInfo::CreationTimeFieldSize, '\0');
    if (time.isValid()) {
        const QByteArray text = time.toString(QStringLiteral("yyyy-MM-dd - HH:mm:ss")).toLatin1();
        field.replace(0, text.size(), text);
    }
    // The replacement has the length of the field, so nothing behind it in the program moves.
    image->replace(fieldAt, field.size(), field);
    return QString();
}

// What an offline installer takes of the components it carries: the
// repository is written below dir, its Updates.xml and the packages' meta
// files join the meta resources, its archives become the collections.
QString carriedContent(const QString &dir, const TestRepository &carried,
    QMap<QString, QByteArray> *metaFiles, QList<Varnix::ResourceCollection> *collections)
{
    // With nothing carried the map stays untouched, and metaBundle can fall back to the product's
    // own Updates.xml.
    if (carried.packages.isEmpty())
        return QString();
    // The installer holds no meta archives and no .sha1 files, so its
    // Updates.xml names no digests: a local repository made from it would
    // otherwise fail its own checks.
    TestRepository plain = carried;
    plain.sha1 = false;
    plain.checksum = QStringLiteral("false");
    const QString repository = dir + QLatin1String("/carried");
    const QString error = writeRepository(repository, plain);
    if (!error.isEmpty())
        return error;
    QFile updates(repository + QLatin1String("/Updates.xml"));
    if (!updates.open(QIODevice::ReadOnly))
        return QStringLiteral("cannot read %1").arg(updates.fileName());
    // This replaces an Updates.xml the description gave among its meta files.
    metaFiles->insert(QStringLiteral("Updates.xml"), updates.readAll());
    for (const TestPackage &package : carried.packages) {
        for (auto it = package.metaFiles.cbegin(); it != package.metaFiles.cend(); ++it)
            metaFiles->insert(package.name + QLatin1Char('/') + it.key(), it.value());
        Varnix::ResourceCollection collection(package.name.toUtf8());
        for (auto it = package.archives.cbegin(); it != package.archives.cend(); ++it) {
            // Version and archive name are joined without a separator: "1.0.0" and "content.7z"
            // give "1.0.0content.7z". The same text is the file name in the repository and the
            // resource's name.
            const QString name = package.version + it.key();
            // The resource is given a path rather than bytes, so the repository folder has to last
            // until the collections are written.
            collection.appendResource(QSharedPointer<Varnix::Resource>::create(
                repository + QLatin1Char('/') + package.name + QLatin1Char('/') + name, name.toUtf8()));
        }
        collections->append(collection);
    }
    // A config-internal.ini supplied by the description is kept.
    if (!metaFiles->contains(QStringLiteral("config/config-internal.ini")))
        metaFiles->insert(QStringLiteral("config/config-internal.ini"), "[General]\nofflineOnly=true\n");
    return QString();
}

// The meta resource bundle of a description and the collections it carries;
// empty with why.
QString metaBundle(const QString &dir, const InstallerDescription &description, QString *error,
    QList<Varnix::ResourceCollection> *collections = nullptr)
{
    QMap<QString, QByteArray> files = description.metaFiles;
    // Without a list to fill, as for a maintenance tool, the description's carried components are
    // left out.
    if (collections) {
        *error = carriedContent(dir, description.carried, &files, collections);
        if (!error->isEmpty())
            return QString();
    }
    // Inserted after the other meta files, so a configuration file wins over a meta file given
    // under the same installer-config/ path.
    for (auto it = description.configFiles.cbegin(); it != description.configFiles.cend(); ++it)
        files.insert(QStringLiteral("installer-config/") + it.key(), it.value());
    // By now the map holds the carried Updates.xml or else the description's; the one made from
    // the configuration is the last resort.
    if (!files.contains(QStringLiteral("Updates.xml"))) {
        files.insert(QStringLiteral("Updates.xml"),
            productUpdatesXml(description.configFiles.value(QStringLiteral("config.xml"))));
    }
    return buildBundle(dir, files, error);
}

// Appends a content to out: the bundle as its one meta resource, then the
// operations, the collections, the trailer and the magic.
QString writeContent(QIODevice *out, const QString &bundle,
    const QList<Varnix::StoredOperation> &operations, qint64 marker, quint64 magic,
    const QList<Varnix::ResourceCollection> &collections = {})
{
    QFile meta(bundle);
    if (!meta.open(QIODevice::ReadOnly))
        return QStringLiteral("cannot read %1").arg(bundle);
    // The bundle has to stay open while the writer works. Errors are caught here because callers
    // expect a text, not an exception.
    try {
        Varnix::BinaryContentWriter writer(out);
        writer.writeMetaResource(&meta, meta.size());
        writer.writeOperations(operations);
        writer.writeCollections(collections);
        writer.finish(marker, magic);
    } catch (const Varnix::Error &e) {
        return e.message();
    }
    return QString();
}

// Closes the file, so nothing can be written to it afterwards.
QString makeExecutable(QFile *file)
{
    // Closing flushes buffered bytes, and Linux refuses to run a program that is still open for
    // writing.
    file->close();
    if (!file->setPermissions(file->permissions() | QFileDevice::ExeOwner | QFileDevice::ExeGroup
            | QFileDevice::ExeOther | QFileDevice::ReadOther | QFileDevice::ReadGroup)) {
        return QStringLiteral("cannot make %1 executable").arg(file->fileName());
    }
    return QString();
}

// The whole program is held in memory, which lets stampCreationTime search and edit it before
// anything is written.
QString readProgram(const QString &program, QByteArray *image)
{
    QFile in(program);
    if (!in.open(QIODevice::ReadOnly))
        return QStringLiteral("cannot read %1: %2").arg(program, in.errorString());
    *image = in.readAll();
    return QString();
}

} // namespace

// Bundle, program and time stamp are prepared before the output is opened, so a failure in one of
// them leaves an existing output file as it was. A failure after that can leave a partly written
// file.
QString assembleInstaller(const QString &program, const QString &output,
    const InstallerDescription &description)
{
    QTemporaryDir work;
    if (!work.isValid())
        return QStringLiteral("cannot create a temporary folder");
    QString error;
    QList<Varnix::ResourceCollection> collections;
    // The temporary folder holds the bundle and the carried archives, so it must outlive
    // writeContent; it is removed when this function returns.
    const QString bundle = metaBundle(work.path(), description, &error, &collections);
    if (bundle.isEmpty())
        return error;
    QByteArray image;
    error = readProgram(program, &image);
    if (error.isEmpty())
        error = stampCreationTime(&image, description.creationTime);
    if (!error.isEmpty())
        return error;

    QFile out(output);
    if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate) || out.write(image) != image.size())
        return QStringLiteral("cannot write %1: %2").arg(output, out.errorString());
    // The file is still positioned behind the program's bytes, so the content is appended there.
    // The operations are empty because nothing has been installed yet.
    error = writeContent(&out, bundle, {}, Varnix::BinaryContent::InstallerMarker,
        Varnix::BinaryContent::ExecutableMagic, collections);
    return error.isEmpty() ? makeExecutable(&out) : error;
}

// Unlike assembleInstaller, this copies the program without stamping it, so the description's
// creation time has no effect, nor have its carried components.
QString assembleMaintenanceTool(const QString &program, const QString &tool,
    const InstallerDescription &description, const QList<QPair<QString, QString>> &operations)
{
    QTemporaryDir work;
    if (!work.isValid())
        return QStringLiteral("cannot create a temporary folder");
    QString error;
    const QString bundle = metaBundle(work.path(), description, &error);
    if (bundle.isEmpty())
        return error;
    QByteArray image;
    error = readProgram(program, &image);
    if (!error.isEmpty())
        return error;

    QFile out(tool);
    if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate) || out.write(image) != image.size())
        return QStringLiteral("cannot write %1: %2").arg(tool, out.errorString());
    // The tool itself gets just a marker; its resources and operations go into the data file.
    try {
        Varnix::BinaryContent::writeMinimalTrailer(&out, Varnix::BinaryContent::UninstallerMarker);
    } catch (const Varnix::Error &e) {
        return e.message();
    }
    error = makeExecutable(&out);
    if (!error.isEmpty())
        return error;

    QList<Varnix::StoredOperation> records;
    for (const auto &operation : operations)
        records.append({ operation.first, operation.second });
    // The name must be the tool's full file name plus ".dat", since runInstallerProgram looks for
    // exactly that beside itself and then reads it instead of its own bytes.
    QFile data(tool + QLatin1String(".dat"));
    if (!data.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return QStringLiteral("cannot write %1: %2").arg(data.fileName(), data.errorString());
    // The magic tells a data file from an executable, and the reader has to ask for the same one.
    return writeContent(&data, bundle, records, Varnix::BinaryContent::UninstallerMarker,
        Varnix::BinaryContent::DataFileMagic);
}

QString assembleInstallerFromFolder(const QString &program, const QString &configFolder,
    const QString &output)
{
    // The creation time keeps its default, the current time, so the program must have a
    // creation-time field.
    InstallerDescription description;
    const QDir root(configFolder);
    // Hidden files are asked for explicitly, as they would otherwise be skipped.
    QDirIterator it(configFolder, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly))
            return QStringLiteral("cannot read %1").arg(path);
        // Keys are relative to the folder: "<folder>/pages/a.qs" becomes "pages/a.qs" and ends up
        // as installer-config/pages/a.qs.
        description.configFiles.insert(root.relativeFilePath(path), file.readAll());
    }
    // Only a config.xml at the top of the folder counts; one in a subfolder has a longer key.
    if (!description.configFiles.contains(QStringLiteral("config.xml")))
        return QStringLiteral("%1 holds no config.xml").arg(configFolder);
    return assembleInstaller(program, output, description);
}

} // namespace VnxTest
