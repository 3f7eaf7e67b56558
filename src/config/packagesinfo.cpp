/*
 * Keeps the list of installed packages in memory and mirrors it to an XML file with a "Packages"
 * root. Setting a new file name triggers refresh(), which empties the state, reads the file and
 * turns each filled Package element into a record. Installing, updating, removing and clearing
 * change the list in memory, raise the revision and mark it as modified. writeToDisk() then builds
 * a whole new document from the records, and the destructor calls it once more for changes still
 * pending.
 */
#include "config/packagesinfo.h"

#include "config/xmlrecordfile_p.h"
#include "platform/savefile.h"
#include "foundation/loggingutils.h"

#include <QtCore/QDir>
#include <QtCore/QFileInfo>
#include <QtCore/QRegularExpression>
#include <QtCore/QScopeGuard>
#include <QtXml/QDomDocument>

namespace RzUpdater {

class PackagesInfoPrivate
{
public:
    QString fileName;
    PackagesInfo::Error error = PackagesInfo::NotYetReadError;
    QString errorMessage;
    QString applicationName;
    QString applicationVersion;
    // Set by changes to the package list, cleared by a successful write or a refresh;
    // writeToDisk() does nothing while it is false.
    bool modified = false;
    QList<PackageInfo> packageInfos; // file order after a read
    quint64 revision = 0;            // counts the changes of packageInfos

    // Code and message are set together so that error() and errorString() describe the same read.
    void setError(PackagesInfo::Error code, const QString &message)
    {
        error = code;
        errorMessage = message;
    }
    void readPackage(const QDomElement &element);
    QDomDocument document() const;
};

// Accepts both "a, b" and "a,b".
static QStringList splitDependencies(const QString &text)
{
    // Skipping empty parts makes the empty Dependencies element of a package without any come back
    // as an empty list, not as one empty name; "a,,b" gives "a" and "b".
    return text.split(Varnix::commaSeparatorRegExp(), Qt::SkipEmptyParts);
}

void PackagesInfoPrivate::readPackage(const QDomElement &element)
{
    // An element without child nodes adds no record.
    if (!element.hasChildNodes())
        return;

    PackageInfo info;
    // Tags may come in any order, and a repeated tag overwrites the earlier value. Unknown tags
    // are ignored, so they are gone from the file after the next write. Text that does not parse
    // gives size 0 or an invalid date without failing the read.
    for (QDomElement child = element.firstChildElement(); !child.isNull(); child = child.nextSiblingElement()) {
        const QString tag = child.tagName();
        const QString text = child.text();
        if (tag == QLatin1String("Name"))
            info.name = text;
        else if (tag == QLatin1String("Pixmap"))
            info.pixmap = text;
        else if (tag == QLatin1String("Title"))
            info.title = text;
        else if (tag == QLatin1String("Description"))
            info.description = text;
        else if (tag == QLatin1String("Version")) {
            info.version = text;
            info.inheritVersionFrom = child.attribute(QStringLiteral("inheritVersionFrom"));
        } else if (tag == QLatin1String("Virtual"))
            info.virtualComp = text.toLower() == QLatin1String("true");
        else if (tag == QLatin1String("ForcedInstallation"))
            info.forcedInstallation = text.toLower() == QLatin1String("true");
        else if (tag == QLatin1String("Size"))
            info.installedSize = text.toULongLong();
        else if (tag == QLatin1String("Dependencies"))
            info.dependencies = splitDependencies(text);
        else if (tag == QLatin1String("LastUpdateDate"))
            info.lastUpdateDate = QDate::fromString(text, Qt::ISODate);
        else if (tag == QLatin1String("InstallDate"))
            info.installDate = QDate::fromString(text, Qt::ISODate);
    }
    packageInfos.append(info);
}

static void addTextElement(QDomDocument &doc, QDomElement &parent, const QString &tag, const QString &text)
{
    QDomElement element = doc.createElement(tag);
    // Going through a text node lets the document escape characters such as "&" and "<" when it is
    // saved.
    element.appendChild(doc.createTextNode(text));
    parent.appendChild(element);
}

QDomDocument PackagesInfoPrivate::document() const
{
    QDomDocument doc;
    QDomElement root = doc.createElement(QStringLiteral("Packages"));
    doc.appendChild(root);
    addTextElement(doc, root, QStringLiteral("ApplicationName"), applicationName);
    addTextElement(doc, root, QStringLiteral("ApplicationVersion"), applicationVersion);

    for (const PackageInfo &info : packageInfos) {
        QDomElement package = doc.createElement(QStringLiteral("Package"));
        addTextElement(doc, package, QStringLiteral("Name"), info.name);
        addTextElement(doc, package, QStringLiteral("Pixmap"), info.pixmap);
        addTextElement(doc, package, QStringLiteral("Title"), info.title);
        addTextElement(doc, package, QStringLiteral("Description"), info.description);
        addTextElement(doc, package, QStringLiteral("Version"), info.version);
        // lastChildElement() is the Version element appended just above, so nothing may be added
        // between that call and this one.
        if (!info.inheritVersionFrom.isEmpty()) {
            package.lastChildElement().setAttribute(QStringLiteral("inheritVersionFrom"),
                info.inheritVersionFrom);
        }
        // An invalid date becomes an empty string, which reads back as an invalid date.
        addTextElement(doc, package, QStringLiteral("LastUpdateDate"), info.lastUpdateDate.toString(Qt::ISODate));
        addTextElement(doc, package, QStringLiteral("InstallDate"), info.installDate.toString(Qt::ISODate));
        addTextElement(doc, package, QStringLiteral("Size"), QString::number(info.installedSize));
        addTextElement(doc, package, QStringLiteral("Dependencies"), info.dependencies.join(QLatin1Char(',')));
        // Both flags are written only when true; readPackage() leaves them false when the tag is
        // absent.
        if (info.forcedInstallation)
            addTextElement(doc, package, QStringLiteral("ForcedInstallation"), QStringLiteral("true"));
        if (info.virtualComp)
            addTextElement(doc, package, QStringLiteral("Virtual"), QStringLiteral("true"));
        root.appendChild(package);
    }
    return doc;
}


PackagesInfo::PackagesInfo(QObject *parent)
    : QObject(parent)
    , d(new PackagesInfoPrivate)
{
}

// A failure here can only show up as the warning writeToDisk() logs, since nobody receives the
// result.
PackagesInfo::~PackagesInfo()
{
    writeToDisk();
}

QString PackagesInfo::fileName() const
{
    return d->fileName;
}

// Switching files drops changes not yet written, because refresh() clears them. Call writeToDisk()
// before this to keep them. Passing the current name does not read the file again; refresh() does.
void PackagesInfo::setFileName(const QString &fileName)
{
    if (d->fileName == fileName)
        return;
    d->fileName = fileName;
    refresh();
}

PackagesInfo::Error PackagesInfo::error() const
{
    return d->error;
}

QString PackagesInfo::errorString() const
{
    return d->errorMessage;
}

bool PackagesInfo::isValid() const
{
    // A missing file is an empty registry, as long as there is a file name.
    if (d->fileName.isEmpty())
        return d->error == NoError;
    // NotYetReadError counts as valid here because refresh() reports a missing file with it.
    // Without a file name the same code means that nothing has been read, hence the stricter test
    // above.
    return d->error == NoError || d->error == NotYetReadError;
}

QString PackagesInfo::applicationName() const
{
    return d->applicationName;
}

void PackagesInfo::setApplicationName(const QString &name)
{
    d->applicationName = name;
}

QString PackagesInfo::applicationVersion() const
{
    return d->applicationVersion;
}

void PackagesInfo::setApplicationVersion(const QString &version)
{
    d->applicationVersion = version;
}

int PackagesInfo::packageInfoCount() const
{
    return d->packageInfos.count();
}

quint64 PackagesInfo::revision() const
{
    return d->revision;
}

QList<PackageInfo> PackagesInfo::packageInfos() const
{
    return d->packageInfos;
}

// Linear search by exact, case-sensitive name. Returns the first match or -1; the index holds only
// until the list next changes.
int PackagesInfo::findPackageInfo(const QString &name) const
{
    for (int i = 0; i < d->packageInfos.count(); ++i) {
        if (d->packageInfos.at(i).name == name)
            return i;
    }
    return -1;
}

bool PackagesInfo::installPackage(const QString &name, const QString &version, const QString &title,
    const QString &description, const QStringList &dependencies, bool forcedInstallation, bool virtualComp,
    quint64 uncompressedSize, const QString &inheritVersionFrom)
{
    // For a name already in the list only the version and the update date change; the title,
    // dependencies, flags and size passed in are not used.
    if (findPackageInfo(name) != -1)
        return updatePackage(name, version, QDate::currentDate());

    PackageInfo info;
    info.name = name;
    info.version = version;
    info.inheritVersionFrom = inheritVersionFrom;
    info.title = title;
    info.description = description;
    info.dependencies = dependencies;
    // lastUpdateDate stays invalid until the first updatePackage() call.
    info.installDate = QDate::currentDate();
    info.forcedInstallation = forcedInstallation;
    info.virtualComp = virtualComp;
    info.installedSize = uncompressedSize;
    d->packageInfos.append(info);
    ++d->revision;
    d->modified = true;
    return true;
}

// Leaves installDate alone. A known name counts as a change even when version and date are the
// same as before; an unknown one returns false and changes nothing.
bool PackagesInfo::updatePackage(const QString &name, const QString &version, const QDate &date)
{
    const int index = findPackageInfo(name);
    if (index == -1)
        return false;
    d->packageInfos[index].version = version;
    d->packageInfos[index].lastUpdateDate = date;
    ++d->revision;
    d->modified = true;
    return true;
}

bool PackagesInfo::removePackage(const QString &name)
{
    const int index = findPackageInfo(name);
    if (index == -1)
        return false;
    d->packageInfos.removeAt(index);
    ++d->revision;
    d->modified = true;
    return true;
}

void PackagesInfo::clearPackageInfoList()
{
    d->packageInfos.clear();
    ++d->revision;
    d->modified = true;
    // Emitted last, so that receivers already see the empty list and the new revision. Single
    // installs, updates and removals do not emit it.
    emit reset();
}

bool PackagesInfo::writeToDisk()
{
    if (!d->modified)
        return true;
    // An empty registry creates no file, but empties one that exists.
    if (d->packageInfos.isEmpty() && !QFileInfo::exists(d->fileName))
        return true;

    QString reason;
    // The file is written from scratch with an indent of 4. On failure the modified flag stays
    // set, so a later call or the destructor tries again.
    if (!Varnix::writeFileAtomically(d->fileName, d->document().toByteArray(4), &reason)) {
        qWarning("Could not write installed packages to %s: %s",
            qPrintable(QDir::toNativeSeparators(d->fileName)), qPrintable(reason));
        return false;
    }
    d->modified = false;
    return true;
}

// Reads the file anew and discards what is in memory, pending changes included. The state is
// emptied first, so each early return below leaves an empty list with the matching error.
void PackagesInfo::refresh()
{
    d->applicationName.clear();
    d->applicationVersion.clear();
    d->packageInfos.clear();
    // Raised once for clearing and reading together, and also when the read fails, since the old
    // records are gone either way.
    ++d->revision;
    // Without this, changes pending from before would let the destructor write the emptied list
    // over a file that could not be read.
    d->modified = false;
    // Runs on each way out of the function, after the error and the records are set, so receivers
    // can query the final state.
    const auto emitReset = qScopeGuard([this] { emit reset(); });

    const XmlRecordRead read = readXmlRecord(d->fileName, QStringLiteral("Packages"));
    switch (read.result) {
    case XmlRecordRead::Missing:
        d->setError(NotYetReadError, tr("The file %1 does not exist.").arg(d->fileName));
        return;
    case XmlRecordRead::NotOpened:
        d->setError(CouldNotReadPackageFileError, tr("Could not open %1.").arg(d->fileName));
        return;
    case XmlRecordRead::InvalidXml:
        // Passing all values in one arg() call fills the placeholders in a single pass, so a "%1"
        // inside a file name is not replaced by a later value.
        d->setError(InvalidXmlError, tr("Parse error in %1 at %2, %3: %4").arg(d->fileName,
            QString::number(read.line), QString::number(read.column), read.parseMessage));
        return;
    case XmlRecordRead::WrongRoot:
        d->setError(InvalidContentError, tr("%1 contains invalid content: %2").arg(d->fileName,
            tr("Root element %1 unexpected, should be 'Packages'.").arg(read.rootTag)));
        return;
    case XmlRecordRead::Read:
        break;
    }

    const QDomElement root = read.document.documentElement();
    for (QDomElement child = root.firstChildElement(); !child.isNull(); child = child.nextSiblingElement()) {
        const QString tag = child.tagName();
        if (tag == QLatin1String("ApplicationName"))
            d->applicationName = child.text();
        else if (tag == QLatin1String("ApplicationVersion"))
            d->applicationVersion = child.text();
        else if (tag == QLatin1String("Package"))
            d->readPackage(child);
    }
    // Replaces the error left by an earlier read, or the initial NotYetReadError.
    d->setError(NoError, QString());
}

} // namespace RzUpdater
