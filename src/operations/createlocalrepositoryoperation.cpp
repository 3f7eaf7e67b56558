/*
 * Builds a package repository on disk from the contents of an offline installer and can remove it
 * again. perform runs its steps in a fixed order: move an existing folder aside, make the new one,
 * copy the embedded metadata, read the package versions from it, then write each package's
 * archives. Names from Updates.xml and the installer are checked before the packages are written.
 * Written files go to the front of one list held by FilesGuard, which stores it among the
 * operation's values when perform or undo ends; undo works from that list and from the stored
 * folder paths.
 */
#include "operations/createlocalrepositoryoperation.h"

#include "foundation/binarycontent.h"
#include "foundation/errors.h"
#include "operations/fileoperationutils.h"
#include "foundation/fileutils.h"
#include "archive/lib7z.h"
#include "operations/mkdiroperation.h"
#include "core/packagemanagercore.h"
#include "foundation/plainfilename.h"
#include "foundation/resource.h"
#include "foundation/resourcecollection.h"
#include "platform/pathcontainment.h"
#include "platform/savefile.h"
#include "foundation/xmlguard.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QDebug>
#include <QtCore/QDir>
#include <QtCore/QDirIterator>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QMap>
#include <QtCore/QSaveFile>
#include <QtCore/QScopeGuard>
#include <QtCore/QTemporaryDir>
#include <QtXml/QDomDocument>

#include <algorithm>
#include <cerrno>
#include <unistd.h>

namespace Varnix {

namespace {

const QString FilesKey = QStringLiteral("files");
// Also the key under which MkdirOperation keeps its result, so the name cannot change here alone.
const QString CreatedDirKey = QStringLiteral("createddir");
// Set as the last step of perform, so it is missing after a first run that failed.
const QString LocalRepoKey = QStringLiteral("local-repo");
// Full path of the displaced folder inside its temporary holder folder; absent when nothing was in
// the way.
const QString MovedAsideKey = QStringLiteral("movedaside");

// For the free functions, which have no tr of their own; the context is the class name, so their
// texts are looked up together with those of the members.
QString tr(const char *text)
{
    return QCoreApplication::translate("Varnix::CreateLocalRepositoryOperation", text);
}

QString native(const QString &path)
{
    return QDir::toNativeSeparators(path);
}

// Files copied out of the read-only resource tree carry permissions that
// nobody can work with.
void makeFilesWritable(const QString &folder)
{
    // Links are left out, since setting permissions on one would change its target.
    QDirIterator it(folder, QDir::Files | QDir::NoSymLinks, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        if (!QFile::setPermissions(path, QFileDevice::Permissions(0x6644)))
            throw Varnix::Error(tr("Could not set file permissions %1!").arg(native(path)));
    }
}

// Removes folder and its parents while they are empty, never above limit.
void removeEmptyFolders(QString folder, const QString &limit)
{
    // rmdir refuses a folder that still has entries, so the first one in use ends the walk. The
    // containment test comes before it, so nothing outside limit is touched.
    while (!folder.isEmpty() && isPathWithin(folder, limit) && QDir().rmdir(folder)) {
        if (QDir::cleanPath(folder) == QDir::cleanPath(limit))
            break;
        folder = QFileInfo(folder).absolutePath();
    }
}

} // namespace

// Keeps the list of files written so far and stores it as "files" on every
// way out of perform and undo, together with the final progress.
class CreateLocalRepositoryOperation::FilesGuard
{
public:
    explicit FilesGuard(CreateLocalRepositoryOperation *op) : m_op(op) {}
    // Runs after the catch blocks of performOperation too, so a failed perform leaves a list of
    // what it had written and undo can clean up.
    ~FilesGuard()
    {
        emit m_op->progressChanged(1.0);
        m_op->setValue(FilesKey, files);
    }

    // For folders deleted as a whole, whose files undo no longer has to remove.
    void removeInside(const QString &folder)
    {
        files.erase(std::remove_if(files.begin(), files.end(), [&folder](const QString &path) {
            return isPathWithin(path, folder);
        }), files.end());
    }

    QStringList files; // newest first

private:
    CreateLocalRepositoryOperation *m_op; // not owned
};

CreateLocalRepositoryOperation::CreateLocalRepositoryOperation()
{
    setName(QStringLiteral("CreateLocalRepository"));
}

CreateLocalRepositoryOperation::~CreateLocalRepositoryOperation() = default;

// Nothing is saved beforehand: perform itself moves an existing folder aside right before it makes
// the new one.
void CreateLocalRepositoryOperation::backup()
{
}

bool CreateLocalRepositoryOperation::performOperation()
{
    emit progressChanged(0.0);
    FilesGuard files(this);
    if (!checkArgumentCount(2))
        return false;

    // The steps throw from any depth; here each kind of exception becomes the operation's error
    // and a false result. Mkdir's failure arrives as a plain false with the error already set.
    try {
        return perform(files);
    } catch (const Varnix::Error &error) {
        setError(UserDefinedError, error.message());
    } catch (const Lib7z::SevenZipException &error) {
        setError(UserDefinedError, error.message());
    } catch (...) {
        setError(UserDefinedError, tr("Unknown exception caught: %1.")
            .arg(QLatin1String(Q_FUNC_INFO)));
    }
    return false;
}

// Deletes the files directly in folder and drops them from files; subfolders and their contents
// stay, on disk and in the list.
static void removeFolderFiles(const QString &folder, QStringList &files)
{
    // QDir::System is needed to see dangling links, but it also lists sockets and devices, which
    // the test in the loop passes over.
    const QFileInfoList entries = QDir(folder).entryInfoList(QDir::Files | QDir::Hidden
        | QDir::System | QDir::NoDotAndDotDot);
    for (const QFileInfo &entry : entries) {
        if (!entry.isFile() && !entry.isSymLink())
            continue;
        QFile file(entry.absoluteFilePath());
        if (!file.remove()) {
            throw Varnix::Error(tr("Could not remove file %1: %2").arg(native(file.fileName()),
                file.errorString()));
        }
        // Matches by exact text, so the path has to be spelled as copyMetadata stored it:
        // repository path, slash, relative name.
        files.removeAll(entry.absoluteFilePath());
    }
}

// Packs the package's folder into "<version>meta.7z" inside it. The archive
// is built beside the folder, since it cannot be written into the folder it
// packs, and the packed files go before it moves in.
static QString createMetaArchive(const QString &repository, const QString &packageFolder,
    const QString &version, QStringList &files)
{
    // For version 1.2 and package p in /repo/, the archive is built as /repo/1.2meta.7z and ends
    // up as /repo/p/1.2meta.7z. cleanPath folds the double slash that the joined parts give.
    const QString archiveName = QStringLiteral("/%1meta.7z").arg(version);
    const QString building = QDir::cleanPath(repository + archiveName);
    QString reason;
    const bool written = writeFileAtomically(building, [&packageFolder](QSaveFile &archive) {
        openForWriting(&archive);
        Lib7z::createArchive(&archive, QStringList(packageFolder));
        return true;
    }, &reason);
    if (!written)
        throw Varnix::Error(tr("Could not write file %1: %2").arg(native(building), reason));
    removeFolderFiles(packageFolder, files);

    const QString target = packageFolder + archiveName;
    QFile file(building);
    if (!file.rename(target)) {
        // Read before remove(), which works on the same object and can replace its error text.
        const QString moveError = file.errorString();
        file.remove();
        throw Varnix::Error(tr("Could not move file %1 to %2. Error: %3").arg(native(building),
            native(target), moveError));
    }
    return target;
}

// Copies the embedded metadata tree into the repository folder itself (not
// into a folder of the tree's name), listing each file newest first.
void CreateLocalRepositoryOperation::copyMetadata(const QString &repositoryPath,
    QStringList &files)
{
    const QString source = QStringLiteral(":/metadata");
    QDirIterator it(source, QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot,
        QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString entry = it.next();
        // Skips the root and its slash: :/metadata/Updates.xml becomes Updates.xml under
        // repositoryPath, which has to end in a slash.
        const QString destination = repositoryPath + entry.mid(source.size() + 1);
        // Folders are not listed; undo removes them once their files are gone.
        if (it.fileInfo().isDir()) {
            if (!QDir().mkpath(destination))
                throw Varnix::Error(tr("Could not create %0").arg(native(destination)));
            continue;
        }
        QFile file(entry);
        if (!file.copy(destination)) {
            throw Varnix::Error(tr("Could not copy %0 to %1, error was: %3").arg(entry,
                native(destination), file.errorString()));
        }
        files.prepend(destination);
        emit outputTextChanged(destination);
    }
}

using PackageVersions = QMap<QString, QString>; // package name -> version

// The name-to-version map of Updates.xml; a later element or package of the
// same name wins. Names and versions become folder and file names, so each
// must be one plain name inside the repository.
static PackageVersions readPackageVersions(const QString &updatesPath)
{
    QFile updatesFile(updatesPath);
    if (!updatesFile.open(QIODevice::ReadOnly))
        throw Varnix::Error(tr("Could not open file: %1").arg(native(updatesPath)));
    QDomDocument updates;
    QString parseError;
    if (!Varnix::XmlGuard::setContent(&updates, &updatesFile, &parseError))
        throw Varnix::Error(tr("Could not read: %1. Error: %2").arg(native(updatesPath), parseError));

    PackageVersions versions;
    const QDomNodeList packages = updates.documentElement().childNodes();
    for (int i = 0; i < packages.count(); ++i) {
        const QDomElement package = packages.at(i).toElement();
        if (package.isNull() || package.tagName() != QLatin1String("PackageUpdate"))
            continue;
        QString name;
        QString version;
        for (QDomElement e = package.firstChildElement(); !e.isNull(); e = e.nextSiblingElement()) {
            if (e.tagName() == QLatin1String("Name"))
                name = e.text();
            else if (e.tagName() == QLatin1String("Version"))
                version = e.text();
        }
        // insert replaces: two PackageUpdate elements named p with versions 1.0 and 2.0 leave p at
        // 2.0, so each package is written once.
        versions.insert(name, version);
    }

    for (auto it = versions.cbegin(); it != versions.cend(); ++it) {
        if (!isPlainFileName(it.key())) {
            throw Varnix::Error(tr("Invalid package name \"%1\" in %2.").arg(printableFileName(it.key()),
                native(updatesPath)));
        }
        // The suffix is included because the check is for the finished file name.
        if (!isPlainFileName(it.value() + QLatin1String("meta.7z"))) {
            throw Varnix::Error(tr("Invalid version \"%1\" of package %2 in %3.")
                .arg(printableFileName(it.value()), it.key(), native(updatesPath)));
        }
    }
    return versions;
}

// The resource collections appended to the installer; every archive name
// of a listed package must be a plain name, since it becomes a file name.
static void readResources(QFile &installer, ResourceCollectionRegistry &registry,
    const PackageVersions &versions)
{
    // Stays open on return, since writePackage reads the archives from it later.
    if (!installer.open(QIODevice::ReadOnly)) {
        throw Varnix::Error(tr("Could not open file: %1. Error: %2").arg(native(installer.fileName()),
            installer.errorString()));
    }
    BinaryContent::readContent(&installer, nullptr, &registry, nullptr,
        BinaryContent::ExecutableMagic);

    for (auto it = versions.cbegin(); it != versions.cend(); ++it) {
        // The names of all listed packages are checked before the first package is written, so a
        // bad one cannot stop the work halfway through them.
        const QList<QSharedPointer<Resource>> resources =
            registry.collectionByName(it.key().toUtf8()).resources();
        for (const QSharedPointer<Resource> &resource : resources) {
            const QString name = QString::fromUtf8(resource->name());
            if (!isPlainFileName(name)) {
                throw Varnix::Error(tr("Invalid archive name \"%1\" of package %2.")
                    .arg(printableFileName(name), it.key()));
            }
        }
    }
}

void CreateLocalRepositoryOperation::checkOfflineInstaller(const QString &installerPath) const
{
    auto *core = value(QStringLiteral("installer")).value<PackageManagerCore *>();
    if (core && !core->isOfflineOnly())
        throw Varnix::Error(tr("Installer needs to be an offline version: %1.").arg(native(installerPath)));
}

// What is in the way is moved aside, not deleted: undo puts it back.
void CreateLocalRepositoryOperation::moveExistingAside(const QString &repositoryFolder)
{
    const QFileInfo existing(repositoryFolder);
    if (!existing.exists() && !existing.isSymLink())
        return;
    // Made next to the folder, so the rename normally stays on one file system; the random part
    // keeps it from clashing with earlier leftovers.
    QTemporaryDir holder(repositoryFolder + QLatin1String(".old-XXXXXX"));
    if (!holder.isValid()) {
        throw Varnix::Error(tr("Could not move the existing folder %1 aside: %2")
            .arg(native(repositoryFolder), holder.errorString()));
    }
    const QString aside = holder.path() + QLatin1Char('/') + existing.fileName();
    if (!QDir().rename(repositoryFolder, aside)) {
        const QString reason = RzUpdater::errnoText(errno);
        throw Varnix::Error(tr("Could not move the existing folder %1 aside: %2")
            .arg(native(repositoryFolder), reason));
    }
    // Until here a throw deletes the empty holder; from now on it has to outlive this object,
    // since it contains the moved folder.
    holder.setAutoRemove(false);
    setValue(MovedAsideKey, aside);
}

// False with Mkdir's own error when the folder cannot be made.
bool CreateLocalRepositoryOperation::createRepositoryFolder(const QString &repositoryPath)
{
    // Used for its directory logic and its record of what it created; the object is dropped
    // without undo, and this operation takes over the record.
    RzUpdater::MkdirOperation mkdir;
    mkdir.setArguments(QStringList(repositoryPath));
    mkdir.backup();
    if (!mkdir.performOperation()) {
        setError(mkdir.error(), mkdir.errorString());
        return false;
    }
    setValue(CreatedDirKey, mkdir.value(CreatedDirKey));
    return true;
}

// The package's folder with its meta archive, then its data archives copied
// out of the resource collection of the package's name.
void CreateLocalRepositoryOperation::writePackage(const QString &repositoryPath,
    const QString &name, const QString &version, const ResourceCollectionRegistry &registry,
    QStringList &files)
{
    const QString packageFolder = repositoryPath + name;
    if (!QDir().mkpath(packageFolder))
        throw Varnix::Error(tr("Could not create target dir: %1.").arg(native(packageFolder)));

    // Has to come before the data archives, because it packs and then deletes the files lying in
    // the folder.
    const QString metaArchive = createMetaArchive(repositoryPath, packageFolder, version, files);
    files.prepend(metaArchive);
    emit outputTextChanged(metaArchive);

    const QList<QSharedPointer<Resource>> resources =
        registry.collectionByName(name.toUtf8()).resources();
    for (const QSharedPointer<Resource> &resource : resources) {
        // A resource that is already open is left open for whoever opened it; one opened here is
        // closed on each way out of the iteration, a throw included.
        const bool wasOpen = resource->isOpen();
        if (!wasOpen && !resource->open(QIODevice::ReadOnly))
            continue;
        const auto closeAgain = qScopeGuard([&resource, wasOpen] {
            if (!wasOpen)
                resource->close();
        });
        const QString target = packageFolder + QLatin1Char('/') + QString::fromUtf8(resource->name());
        QString reason;
        const bool written = writeFileAtomically(target, [&resource](QSaveFile &out) {
            openForWriting(&out);
            // An already open resource may have been read before, so the copy starts from the
            // beginning.
            resource->seek(0);
            Resource::copyTo(resource.data(), &out);
            return true;
        }, &reason);
        if (!written)
            throw Varnix::Error(tr("Could not write file %1: %2").arg(native(target), reason));
        files.prepend(target);
        emit outputTextChanged(target);
    }
}

// The installer's own configuration is no part of the repository. This
// clean-up does not fail the operation: its first failure ends it and is
// logged.
void CreateLocalRepositoryOperation::removeInstallerConfiguration(const QString &repositoryPath,
    FilesGuard &files)
{
    try {
        for (const QLatin1String folder : {QLatin1String("/installer-config"),
                 QLatin1String("/config")}) {
            const QString path = QDir::cleanPath(repositoryPath + folder);
            if (!QFileInfo::exists(path))
                continue;
            removeDirectoryTree(path);
            // Dropped from the list only after the removal has not thrown, so a failure leaves
            // undo its entries.
            files.removeInside(path);
        }
        QDir repository(repositoryPath);
        const QStringList qrcFiles = repository.entryList({QStringLiteral("*.qrc")}, QDir::Files);
        for (const QString &name : qrcFiles) {
            QFile file(repository.filePath(name));
            if (!file.remove()) {
                throw Varnix::Error(tr("Could not remove file %1: %2").arg(native(file.fileName()),
                    file.errorString()));
            }
            files.files.removeAll(QDir::cleanPath(repositoryPath + name));
        }
    } catch (const Varnix::Error &error) {
        qWarning().noquote() << error.message();
    }
}

bool CreateLocalRepositoryOperation::perform(FilesGuard &files)
{
    const QString installerPath = QFileInfo(arguments().at(0)).absoluteFilePath();
    const QString repositoryFolder = QDir::cleanPath(QFileInfo(arguments().at(1)).absoluteFilePath());
    // The steps rely on the trailing slash, since they append names directly: /repo/ plus
    // Updates.xml.
    const QString repositoryPath = repositoryFolder + QLatin1Char('/');

    // Refused before anything on disk changes.
    checkOfflineInstaller(installerPath);
    moveExistingAside(repositoryFolder);
    if (!createRepositoryFolder(repositoryPath))
        return false;
    copyMetadata(repositoryPath, files.files);

    emit progressChanged(0.25);
    makeFilesWritable(repositoryPath);
    const PackageVersions versions = readPackageVersions(repositoryPath + QLatin1String("Updates.xml"));
    emit progressChanged(0.5);

    // The registry's resources read from the installer file while it lives.
    QFile installer(installerPath);
    // Locals go in reverse order, so the registry is destroyed before the file it reads from.
    ResourceCollectionRegistry registry;
    readResources(installer, registry, versions);
    emit progressChanged(0.65);

    const int count = versions.size();
    int index = 0;
    for (auto it = versions.cbegin(); it != versions.cend(); ++it, ++index) {
        writePackage(repositoryPath, it.key(), it.value(), registry, files.files);
        // index counts from zero, so four packages report 0.65, 0.7125, 0.775 and 0.8375. With no
        // packages the loop and its division are not reached.
        emit progressChanged(0.65 + 0.25 * double(index) / double(count));
    }
    emit progressChanged(0.95);

    removeInstallerConfiguration(repositoryPath, files);
    setValue(LocalRepoKey, repositoryPath);
    return true;
}

bool CreateLocalRepositoryOperation::undoOperation()
{
    emit progressChanged(0.0);
    FilesGuard remaining(this);
    // Starts from the stored list; the guard writes back what is left of it at each return.
    remaining.files = value(FilesKey).toStringList();

    const QString createdDir = value(CreatedDirKey).toString();
    // Empty when there are too few arguments; with nothing created either, limit is empty and no
    // folder is touched.
    const QString repositoryFolder = arguments().size() >= 2
        ? QDir::cleanPath(QFileInfo(arguments().at(1)).absoluteFilePath()) : QString();
    // Folders are removed up to the one perform created, never above it.
    const bool createdSomething = !createdDir.isEmpty()
        && QFileInfo(createdDir).absoluteFilePath() != QDir::rootPath();
    // With createddir /srv/a and the repository in /srv/a/repo, removing the last file of
    // /srv/a/repo/p can take p, repo and a, in that order.
    const QString limit = createdSomething ? createdDir : repositoryFolder;

    // Files go newest first; a failure keeps the ones not yet removed in
    // "files", so that a second undo can finish the work.
    while (!remaining.files.isEmpty()) {
        const QString path = remaining.files.first();
        emit outputTextChanged(tr("Removing file: %0").arg(path));
        const QFileInfo info(path);
        // A file that is already gone counts as removed.
        if ((info.exists() || info.isSymLink()) && !QFile::remove(path)) {
            setError(InvalidArguments, tr("Could not remove %0.").arg(path));
            return false;
        }
        remaining.files.removeFirst();
        if (!limit.isEmpty())
            removeEmptyFolders(info.absolutePath(), limit);
    }

    // Covers what the loop left, such as the folder of a perform that failed before it wrote a
    // file.
    if (createdSomething && QFileInfo::exists(createdDir)) {
        removeSystemThumbnailFile(createdDir);
        if (!repositoryFolder.isEmpty())
            removeEmptyFolders(repositoryFolder, createdDir);
        // The walk may already have removed it; if not, this last rmdir is called directly to get
        // an errno for the message.
        if (QFileInfo::exists(createdDir)
            && ::rmdir(QFile::encodeName(createdDir).constData()) != 0) {
            const QString reason = RzUpdater::errnoText(errno);
            setError(UserDefinedError, tr("Cannot remove directory %1: %2")
                .arg(native(createdDir), reason));
            return false;
        }
    }
    // Last, because the place has to be free before the earlier folder can return.
    return restoreMovedAside();
}

// Puts back the folder that perform found in the repository's place.
bool CreateLocalRepositoryOperation::restoreMovedAside()
{
    const QString aside = value(MovedAsideKey).toString();
    if (aside.isEmpty() || arguments().size() < 2)
        return true;
    const QFileInfo moved(aside);
    if (!moved.exists() && !moved.isSymLink()) {
        clearValue(MovedAsideKey);
        return true;
    }

    const QString repositoryFolder = QDir::cleanPath(QFileInfo(arguments().at(1)).absoluteFilePath());
    const QFileInfo occupied(repositoryFolder);
    // Whatever now stands at the path is not overwritten. The key stays set, so undo can be tried
    // again once the place is free.
    if (occupied.exists() || occupied.isSymLink() || !QDir().rename(aside, repositoryFolder)) {
        setError(UserDefinedError, tr("Could not put the earlier folder %1 back from %2.")
            .arg(native(repositoryFolder), native(aside)));
        return false;
    }
    // The holder folder made by moveExistingAside, empty now unless something else was put there.
    QDir().rmdir(moved.absolutePath());
    clearValue(MovedAsideKey);
    return true;
}

bool CreateLocalRepositoryOperation::testOperation()
{
    return true;
}

Operation *CreateLocalRepositoryOperation::clone() const
{
    return new CreateLocalRepositoryOperation;
}

} // namespace Varnix
