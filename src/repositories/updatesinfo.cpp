/*
 * Turns one Updates.xml into an application name, a version and a list of package entries, in a
 * single forward pass. Setting a file name parses at once; the parse hands each PackageUpdate
 * element to a helper that either appends an entry or returns the reason it cannot. The outcome is
 * an error code and a text kept beside the data, so validity has to be checked before the list is
 * used: after a content error the entries read before it are still there. Everything lives in one
 * shared data object, which detaches when a copy is given another file.
 */
#include "repositories/updatesinfo.h"

#include "foundation/utils.h"
#include "foundation/fileutils.h"
#include "foundation/xmlguard.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QFile>
#include <QtCore/QLocale>
#include <QtCore/QUrl>

namespace RzUpdater {

class UpdatesInfoData : public QSharedData
{
    Q_DECLARE_TR_FUNCTIONS(RzUpdater::UpdatesInfoData)

public:
    // Stays invalid until a file has been read: only the last line of parseFile() sets NoError.
    int error = UpdatesInfo::NotYetReadError;
    QString errorMessage;
    QString fileName;
    QString applicationName;
    QString applicationVersion;
    QList<PackageUpdateEntry> updates; // in document order
    // The description languages to look for, best first: asked of the
    // locale once per file rather than once per package.
    QStringList descriptionLanguages;
    // Separate from the list, so that an empty result also counts as read and is not asked for
    // again.
    bool descriptionLanguagesRead = false;

    void parseFile(const QString &updateXmlFile);
    // Reads one PackageUpdate element to its end; why it is not a package.
    QString readPackageUpdate(Varnix::XmlGuard::Reader &reader);
    void setInvalidContentError(const QString &detail);
};

// Leaves the names and entries parsed so far alone, unlike the XML error path, which clears them.
void UpdatesInfoData::setInvalidContentError(const QString &detail)
{
    error = UpdatesInfo::InvalidContentError;
    errorMessage = tr("Updates.xml contains invalid content: %1").arg(detail);
}

// Expects empty names and an empty list, as setFileName() leaves them: entries are appended, and a
// name left from another file would hide a missing element.
void UpdatesInfoData::parseFile(const QString &updateXmlFile)
{
    QFile file(updateXmlFile);
    if (!file.open(QIODevice::ReadOnly)) {
        error = UpdatesInfo::CouldNotReadUpdateInfoFileError;
        errorMessage = tr("Could not read \"%1\"").arg(updateXmlFile);
        return;
    }
    // Checked before any parsing. A file of exactly 67108864 bytes still passes.
    if (file.size() > UpdatesInfo::MaxFileSize) {
        error = UpdatesInfo::CouldNotReadUpdateInfoFileError;
        errorMessage = tr("Refusing \"%1\": it is larger than %2.")
            .arg(updateXmlFile, Varnix::formatByteSize(quint64(UpdatesInfo::MaxFileSize)));
        return;
    }

    // Read in one pass, without a document: with thousands of packages the
    // document cost more than the entries made of it. Content errors are
    // kept until the end, as XML that is not well-formed anywhere says so
    // first.
    Varnix::XmlGuard::Reader reader(&file);
    QString contentError;
    if (reader.readNextStartElement()) {
        if (reader.name() != QLatin1String("Updates")) {
            contentError = tr("Root element %1 unexpected, should be \"Updates\".")
                .arg(reader.name());
            reader.skipCurrentElement();
        }
        // A wrong root has already set contentError, so its children are never searched for
        // packages.
        while (contentError.isEmpty() && reader.readNextStartElement()) {
            const QStringRef tag = reader.name();
            if (tag == QLatin1String("ApplicationName")) {
                applicationName = reader.readElementText();
            } else if (tag == QLatin1String("ApplicationVersion")) {
                applicationVersion = reader.readElementText();
            } else if (tag == QLatin1String("PackageUpdate")) {
                // The entries read so far stay, the reader is invalid.
                contentError = readPackageUpdate(reader);
            } else {
                reader.skipCurrentElement();
            }
        }
    }
    // Runs on after a content error too: a file with a nameless package and, further down, a
    // broken tag reports InvalidXmlError, not InvalidContentError.
    while (!reader.atEnd())
        reader.readNext();
    if (reader.hasError()) {
        applicationName.clear();
        applicationVersion.clear();
        updates.clear();
        error = UpdatesInfo::InvalidXmlError;
        errorMessage = tr("Parse error in %1 at %2, %3: %4").arg(updateXmlFile,
            QString::number(reader.errorLine()), QString::number(reader.errorColumn()),
            reader.errorString());
        return;
    }
    if (!contentError.isEmpty()) {
        setInvalidContentError(contentError);
        return;
    }

    // Only the text is looked at, so an element that is present but empty is reported as missing
    // too.
    if (applicationName.isEmpty()) {
        setInvalidContentError(tr("ApplicationName element is missing."));
        return;
    }
    if (applicationVersion.isEmpty()) {
        setInvalidContentError(tr("ApplicationVersion element is missing."));
        return;
    }
    // Removes the text of an earlier failed file read through the same object.
    errorMessage.clear();
    error = UpdatesInfo::NoError;
}

// Starts on the PackageUpdate start tag. An empty result means either that the entry was appended
// or that the XML broke; hasError() tells the two apart. A child element given twice keeps its
// last value.
QString UpdatesInfoData::readPackageUpdate(Varnix::XmlGuard::Reader &reader)
{
    PackageUpdateEntry entry;
    QHash<QString, QString> descriptions; // lower-cased language -> text

    while (reader.readNextStartElement()) {
        const QString tag = reader.name().toString();
        if (tag == QLatin1String("ReleaseNotes")) {
            entry.insert(tag, QUrl(reader.readElementText()));
        } else if (tag == QLatin1String("Licenses")) {
            QHash<QString, QVariant> licenses;
            while (reader.readNextStartElement()) {
                if (reader.name() == QLatin1String("License")) {
                    licenses.insert(reader.attribute(QStringLiteral("name")),
                        reader.attribute(QStringLiteral("file")));
                }
                // Moves to the end tag of this child. Without it the next readNextStartElement()
                // would stop at that end tag and return false, and only the first of several
                // licences would be kept.
                reader.skipCurrentElement();
            }
            if (!licenses.isEmpty())
                entry.insert(tag, licenses);
        } else if (tag == QLatin1String("Version")) {
            // Attributes are read before readElementText(), which moves the reader off the start
            // tag. The key is inserted even when the attribute is absent.
            entry.insert(QStringLiteral("inheritVersionFrom"),
                reader.attribute(QStringLiteral("inheritVersionFrom")));
            entry.insert(tag, reader.readElementText());
        } else if (tag == QLatin1String("Description")) {
            const QString lang = QStringLiteral("xml:lang");
            const bool tagged = reader.hasAttribute(lang);
            // Lower-cased because the hash lookup is case-sensitive and the candidates are made
            // from lower-cased names. An untagged text is also filed as "en"; if a text tagged
            // "en" exists as well, the later one in the document is used for that language.
            const QString language = tagged ? reader.attribute(lang).toLower() : QStringLiteral("en");
            const QString text = reader.readElementText();
            // A package with tagged texts only has no Description yet; it stays without one if no
            // candidate below matches.
            if (!tagged)
                entry.insert(tag, text);
            descriptions.insert(language, text);
        } else if (tag == QLatin1String("UpdateFile")) {
            entry.insert(QStringLiteral("CompressedSize"), reader.attribute(QStringLiteral("CompressedSize")));
            entry.insert(QStringLiteral("UncompressedSize"), reader.attribute(QStringLiteral("UncompressedSize")));
            reader.skipCurrentElement();
        } else {
            entry.insert(tag, reader.readElementText());
        }
    }
    if (reader.hasError())
        return QString(); // the caller reports the XML error

    // The first user-interface language (or a shorter form of it) that has
    // a description wins over the untagged one.
    if (!descriptions.isEmpty() && !descriptionLanguagesRead) {
        const QStringList uiLanguages = QLocale().uiLanguages();
        for (const QString &language : uiLanguages)
            descriptionLanguages += Varnix::localeNameCandidates(language.toLower());
        descriptionLanguagesRead = true;
    }
    // The list runs from best to worst, so the first hit ends the search.
    for (const QString &candidate : qAsConst(descriptionLanguages)) {
        const auto it = descriptions.constFind(candidate);
        if (it != descriptions.constEnd()) {
            entry.insert(QStringLiteral("Description"), it.value());
            break;
        }
    }

    // Presence is enough: an empty Version element still inserts its key and passes.
    if (!entry.contains(QStringLiteral("Name")))
        return tr("PackageUpdate element without Name");
    if (!entry.contains(QStringLiteral("Version")))
        return tr("PackageUpdate element without Version");
    if (!entry.contains(QStringLiteral("ReleaseDate")))
        return tr("PackageUpdate element without ReleaseDate");
    updates.append(entry);
    return QString();
}

UpdatesInfo::UpdatesInfo()
    : d(new UpdatesInfoData)
{
}

// Defined here, where UpdatesInfoData is complete: QSharedDataPointer needs the full type to copy
// or delete the data.
UpdatesInfo::UpdatesInfo(const UpdatesInfo &other) = default;
UpdatesInfo &UpdatesInfo::operator=(const UpdatesInfo &other) = default;
UpdatesInfo::~UpdatesInfo() = default;

void UpdatesInfo::setFileName(const QString &fileName)
{
    // Compares names only: a file that failed to parse or has changed on disk since is not read
    // again under the same name.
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
