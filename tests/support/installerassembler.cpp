#include "support/installerassembler.h"

#include "app/buildinfo.h"
#include "foundation/binarycontent.h"
#include "foundation/errors.h"

#include <QtCore/QDir>
#include <QtCore/QDirIterator>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QProcess>
#include <QtCore/QTemporaryDir>
#include <QtXml/QDomDocument>

namespace VnxTest {

namespace {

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
    config.setContent(configXml);
    const QDomElement root = config.documentElement();
    const QString name = root.firstChildElement(QStringLiteral("Name")).text();
    const QString version = root.firstChildElement(QStringLiteral("Version")).text();
    QDomDocument updates;
    QDomElement element = updates.createElement(QStringLiteral("Updates"));
    updates.appendChild(element);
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
    QString qrc = QStringLiteral("<RCC><qresource prefix=\"/\">");
    for (auto it = files.cbegin(); it != files.cend(); ++it) {
        *error = writeFile(dir + QLatin1String("/files/") + it.key(), it.value());
        if (!error->isEmpty())
            return QString();
        qrc += QStringLiteral("<file>%1</file>").arg(it.key().toHtmlEscaped());
    }
    qrc += QLatin1String("</qresource></RCC>");
    *error = writeFile(dir + QLatin1String("/files/bundle.qrc"), qrc.toUtf8());
    if (!error->isEmpty())
        return QString();
    const QString bundle = dir + QLatin1String("/bundle.rcc");
    QProcess rcc;
    rcc.setWorkingDirectory(dir + QLatin1String("/files"));
    rcc.setProcessChannelMode(QProcess::MergedChannels);
    rcc.start(QStringLiteral("rcc"), { QStringLiteral("--binary"), QStringLiteral("bundle.qrc"),
        QStringLiteral("-o"), bundle });
    if (!rcc.waitForFinished(120000) || rcc.exitStatus() != QProcess::NormalExit || rcc.exitCode() != 0) {
        *error = QStringLiteral("rcc failed: ") + QString::fromLocal8Bit(rcc.readAll()) + rcc.errorString();
        return QString();
    }
    return bundle;
}

// Fills the program's creation-time field, found by its signature. Debug
// information may repeat the block; it lies after the program's loaded data,
// so the first occurrence is the field the program reads.
QString stampCreationTime(QByteArray *image, const QDateTime &time)
{
    const QByteArray signature(BuildInfo::CreationTimeSignature, sizeof(BuildInfo::CreationTimeSignature));
    const int at = image->indexOf(signature);
    if (at < 0 || at + signature.size() + BuildInfo::CreationTimeFieldSize > image->size())
        return QStringLiteral("the program has no creation-time field");
    QByteArray field(BuildInfo::CreationTimeFieldSize, '\0');
    if (time.isValid()) {
        const QByteArray text = time.toString(QStringLiteral("yyyy-MM-dd - HH:mm:ss")).toLatin1();
        field.replace(0, text.size(), text);
    }
    image->replace(at + signature.size(), field.size(), field);
    return QString();
}

} // namespace

QString assembleInstaller(const QString &program, const QString &output,
    const InstallerDescription &description)
{
    QTemporaryDir work;
    if (!work.isValid())
        return QStringLiteral("cannot create a temporary folder");

    QMap<QString, QByteArray> files = description.metaFiles;
    for (auto it = description.configFiles.cbegin(); it != description.configFiles.cend(); ++it)
        files.insert(QStringLiteral("installer-config/") + it.key(), it.value());
    if (!files.contains(QStringLiteral("Updates.xml"))) {
        files.insert(QStringLiteral("Updates.xml"),
            productUpdatesXml(description.configFiles.value(QStringLiteral("config.xml"))));
    }
    QString error;
    const QString bundle = buildBundle(work.path(), files, &error);
    if (bundle.isEmpty())
        return error;

    QFile in(program);
    if (!in.open(QIODevice::ReadOnly))
        return QStringLiteral("cannot read %1: %2").arg(program, in.errorString());
    QByteArray image = in.readAll();
    error = stampCreationTime(&image, description.creationTime);
    if (!error.isEmpty())
        return error;

    QFile out(output);
    if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate) || out.write(image) != image.size())
        return QStringLiteral("cannot write %1: %2").arg(output, out.errorString());
    QFile meta(bundle);
    if (!meta.open(QIODevice::ReadOnly))
        return QStringLiteral("cannot read %1").arg(bundle);
    try {
        Varnix::BinaryContentWriter writer(&out);
        writer.writeMetaResource(&meta, meta.size());
        writer.finish(Varnix::BinaryContent::InstallerMarker, Varnix::BinaryContent::ExecutableMagic);
    } catch (const Varnix::Error &e) {
        return e.message();
    }
    out.close();
    if (!out.setPermissions(out.permissions() | QFileDevice::ExeOwner | QFileDevice::ExeGroup
            | QFileDevice::ExeOther | QFileDevice::ReadOther | QFileDevice::ReadGroup)) {
        return QStringLiteral("cannot make %1 executable").arg(output);
    }
    return QString();
}

QString assembleInstallerFromFolder(const QString &program, const QString &configFolder,
    const QString &output)
{
    InstallerDescription description;
    const QDir root(configFolder);
    QDirIterator it(configFolder, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly))
            return QStringLiteral("cannot read %1").arg(path);
        description.configFiles.insert(root.relativeFilePath(path), file.readAll());
    }
    if (!description.configFiles.contains(QStringLiteral("config.xml")))
        return QStringLiteral("%1 holds no config.xml").arg(configFolder);
    return assembleInstaller(program, output, description);
}

} // namespace VnxTest
