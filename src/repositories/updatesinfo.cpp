#include "repositories/updatesinfo.h"

#include "foundation/utils.h"
#include "foundation/fileutils.h"
#include "foundation/xmlguard.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QFile>
#include <QtCore/QLocale>
#include <QtCore/QUrl>
#include <QtXml/QDomDocument>

namespace RzUpdater {

class UpdatesInfoData : public QSharedData
{
    Q_DECLARE_TR_FUNCTIONS(RzUpdater::UpdatesInfoData)

public:
    int error = UpdatesInfo::NotYetReadError;
    QString errorMessage;
    QString fileName;
    QString applicationName;
    QString applicationVersion;
    QList<PackageUpdateEntry> updates; // in document order
    // The description languages to look for, best first: asked of the
    // locale once per file rather than once per package.
    QStringList descriptionLanguages;
    bool descriptionLanguagesRead = false;

    void parseFile(const QString &updateXmlFile);
    bool parsePackageUpdateElement(const QDomElement &updateE);
    void setInvalidContentError(const QString &detail);
};

void UpdatesInfoData::setInvalidContentError(const QString &detail)
{
    error = UpdatesInfo::InvalidContentError;
    errorMessage = tr("Updates.xml contains invalid content: %1").arg(detail);
}

void UpdatesInfoData::parseFile(const QString &updateXmlFile)
{
    QFile file(updateXmlFile);
    if (!file.open(QIODevice::ReadOnly)) {
        error = UpdatesInfo::CouldNotReadUpdateInfoFileError;
        errorMessage = tr("Could not read \"%1\"").arg(updateXmlFile);
        return;
    }
    if (file.size() > UpdatesInfo::MaxFileSize) {
        error = UpdatesInfo::CouldNotReadUpdateInfoFileError;
        errorMessage = tr("Refusing \"%1\": it is larger than %2.")
            .arg(updateXmlFile, Varnix::formatByteSize(quint64(UpdatesInfo::MaxFileSize)));
        return;
    }

    QDomDocument doc;
    QString parseErrorMessage;
    int parseErrorLine = 0;
    int parseErrorColumn = 0;
    if (!Varnix::XmlGuard::setContent(&doc, &file, &parseErrorMessage, &parseErrorLine, &parseErrorColumn)) {
        error = UpdatesInfo::InvalidXmlError;
        errorMessage = tr("Parse error in %1 at %2, %3: %4").arg(updateXmlFile,
            QString::number(parseErrorLine), QString::number(parseErrorColumn), parseErrorMessage);
        return;
    }

    const QDomElement root = doc.documentElement();
    if (root.tagName() != QLatin1String("Updates")) {
        setInvalidContentError(tr("Root element %1 unexpected, should be \"Updates\".").arg(root.tagName()));
        return;
    }

    for (QDomNode node = root.firstChild(); !node.isNull(); node = node.nextSibling()) {
        const QDomElement element = node.toElement();
        if (element.isNull())
            continue;
        const QString tag = element.tagName();
        if (tag == QLatin1String("ApplicationName")) {
            applicationName = element.text();
        } else if (tag == QLatin1String("ApplicationVersion")) {
            applicationVersion = element.text();
        } else if (tag == QLatin1String("PackageUpdate")) {
            if (!parsePackageUpdateElement(element))
                return; // the entries read so far stay, the reader is invalid
        }
    }

    if (applicationName.isEmpty()) {
        setInvalidContentError(tr("ApplicationName element is missing."));
        return;
    }
    if (applicationVersion.isEmpty()) {
        setInvalidContentError(tr("ApplicationVersion element is missing."));
        return;
    }
    errorMessage.clear();
    error = UpdatesInfo::NoError;
}

bool UpdatesInfoData::parsePackageUpdateElement(const QDomElement &updateE)
{
    PackageUpdateEntry entry;
    QHash<QString, QString> descriptions; // lower-cased language -> text

    for (QDomNode node = updateE.firstChild(); !node.isNull(); node = node.nextSibling()) {
        const QDomElement childE = node.toElement();
        if (childE.isNull())
            continue;
        const QString tag = childE.tagName();
        if (tag == QLatin1String("ReleaseNotes")) {
            entry.insert(tag, QUrl(childE.text()));
        } else if (tag == QLatin1String("Licenses")) {
            QHash<QString, QVariant> licenses;
            for (QDomNode license = childE.firstChild(); !license.isNull(); license = license.nextSibling()) {
                if (license.nodeName() != QLatin1String("License"))
                    continue;
                const QDomElement licenseE = license.toElement();
                licenses.insert(licenseE.attribute(QStringLiteral("name")),
                    licenseE.attribute(QStringLiteral("file")));
            }
            if (!licenses.isEmpty())
                entry.insert(tag, licenses);
        } else if (tag == QLatin1String("Version")) {
            entry.insert(QStringLiteral("inheritVersionFrom"),
                childE.attribute(QStringLiteral("inheritVersionFrom")));
            entry.insert(tag, childE.text());
        } else if (tag == QLatin1String("Description")) {
            const QString lang = QStringLiteral("xml:lang");
            if (!childE.hasAttribute(lang))
                entry.insert(tag, childE.text());
            descriptions.insert(childE.attribute(lang, QStringLiteral("en")).toLower(), childE.text());
        } else if (tag == QLatin1String("UpdateFile")) {
            entry.insert(QStringLiteral("CompressedSize"), childE.attribute(QStringLiteral("CompressedSize")));
            entry.insert(QStringLiteral("UncompressedSize"), childE.attribute(QStringLiteral("UncompressedSize")));
        } else {
            entry.insert(tag, childE.text());
        }
    }

    // The first user-interface language (or a shorter form of it) that has
    // a description wins over the untagged one.
    if (!descriptions.isEmpty() && !descriptionLanguagesRead) {
        const QStringList uiLanguages = QLocale().uiLanguages();
        for (const QString &language : uiLanguages)
            descriptionLanguages += Varnix::localeNameCandidates(language.toLower());
        descriptionLanguagesRead = true;
    }
    for (const QString &candidate : qAsConst(descriptionLanguages)) {
        const auto it = descriptions.constFind(candidate);
        if (it != descriptions.constEnd()) {
            entry.insert(QStringLiteral("Description"), it.value());
            break;
        }
    }

    if (!entry.contains(QStringLiteral("Name"))) {
        setInvalidContentError(tr("PackageUpdate element without Name"));
        return false;
    }
    if (!entry.contains(QStringLiteral("Version"))) {
        setInvalidContentError(tr("PackageUpdate element without Version"));
        return false;
    }
    if (!entry.contains(QStringLiteral("ReleaseDate"))) {
        setInvalidContentError(tr("PackageUpdate element without ReleaseDate"));
        return false;
    }
    updates.append(entry);
    return true;
}

UpdatesInfo::UpdatesInfo()
    : d(new UpdatesInfoData)
{
}

UpdatesInfo::UpdatesInfo(const UpdatesInfo &other) = default;
UpdatesInfo &UpdatesInfo::operator=(const UpdatesInfo &other) = default;
UpdatesInfo::~UpdatesInfo() = default;

void UpdatesInfo::setFileName(const QString &fileName)
{
    if (d->fileName == fileName)
        return;
    d->applicationName.clear();
    d->applicationVersion.clear();
    d->updates.clear();
    d->fileName = fileName;
    d->parseFile(fileName);
}

QString UpdatesInfo::fileName() const
{
    return d->fileName;
}

bool UpdatesInfo::isValid() const
{
    return d->error == NoError;
}

int UpdatesInfo::error() const
{
    return d->error;
}

QString UpdatesInfo::errorString() const
{
    return d->errorMessage;
}

QString UpdatesInfo::applicationName() const
{
    return d->applicationName;
}

QString UpdatesInfo::applicationVersion() const
{
    return d->applicationVersion;
}

int UpdatesInfo::packageUpdateCount() const
{
    return d->updates.count();
}

QList<PackageUpdateEntry> UpdatesInfo::packageUpdates() const
{
    return d->updates;
}

} // namespace RzUpdater
