/*
 * Gathers file system helpers: path conversion, temporary files, removal of folder trees, size
 * texts and settings files with controlled permissions. Tree removal is the shared core:
 * removeDirectoryTree() does the work, RemoveDirectoryThread runs it off the calling thread, and
 * TempDirDeleter runs it when its owner goes. Removal errors go through report(), which throws or
 * only logs depending on ignoreErrors. The thread and the deleter catch what is thrown, because it
 * may leave neither a thread's run() nor a destructor.
 */
#include "foundation/fileutils.h"

#include "foundation/errors.h"
#include "platform/sysutils.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QDebug>
#include <QtCore/QDir>
#include <QtCore/QDirIterator>
#include <QtCore/QEventLoop>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QRandomGenerator>
#include <QtCore/QStringList>
#include <QtCore/QTemporaryFile>

namespace Varnix {

// exists() follows links; a dangling link still occupies the name.
static bool entryExists(const QString &path)
{
    const QFileInfo info(path);
    return info.exists() || info.isSymLink();
}

bool isLocalFileUrl(const QUrl &url)
{
    // A URL without a scheme is a plain path and counts as local.
    return url.scheme().isEmpty() || url.scheme().toLower() == QLatin1String("file");
}

QString localPathFromUrl(const QUrl &url)
{
    // toLocalFile() gives an empty string unless the scheme is "file", so a URL without a scheme
    // must be read through path().
    if (isLocalFileUrl(url))
        return url.scheme().isEmpty() ? url.path() : url.toLocalFile();
    QString text = url.toString();
    // Dropping the scheme name but keeping the colon gives Qt's resource path form:
    // "resource:/a/b" becomes ":/a/b".
    if (url.scheme() == QLatin1String("resource"))
        text.remove(0, int(qstrlen("resource")));
    return text;
}

QString shortPathName(const QString &path)
{
    if (path.isEmpty())
        return path;
    const QString result = Platform::systemShortPathName(path);
    // An empty result means the system gave no short name; the caller then gets its own path back,
    // never an empty one.
    return result.isEmpty() ? path : result;
}

QString longPathName(const QString &path)
{
    if (path.isEmpty())
        return path;
    const QString result = Platform::systemLongPathName(path);
    return result.isEmpty() ? path : result;
}

// Goes to the short name and back to the long one, so the result is the system's spelling, not the
// caller's. If either step yields nothing, the path is returned unchanged.
QString normalizedPathName(const QString &path)
{
    if (path.isEmpty())
        return path;
    const QString shortName = Platform::systemShortPathName(path);
    if (shortName.isEmpty())
        return path;
    QString result = Platform::systemLongPathName(shortName);
    if (result.isEmpty())
        return path;
    // Gives drive letters one case, so that "c:/data" and "C:/data" compare equal. The result
    // needs more than two characters, so a bare "c:" is left alone.
    if (result.size() > 2 && result.at(1) == QLatin1Char(':'))
        result[0] = result.at(0).toUpper();
    return result;
}

// Picks "<template>.tmp.<5 random>.<n>" with the first free n and creates it
// exclusively, so a name taken by someone else in the meantime is skipped
// rather than shared. The random part comes from the system source: reseeding
// the process's shared generator would make other callers' numbers guessable.
static void createUniqueFile(QFile &file, const QString &templateName, QIODevice::OpenMode mode)
{
    // Holds 26 + 26 + 10 = 62 characters, the bound used below; change both together.
    static const char alphabet[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ1234567890";
    QString random;
    for (int i = 0; i < 5; ++i)
        random.append(QLatin1Char(alphabet[QRandomGenerator::system()->bounded(62)]));

    // The random part stays fixed during one call and only the counter moves: "setup.tmp.aB3xZ.1",
    // then "setup.tmp.aB3xZ.2".
    for (quint64 counter = 1;; ++counter) {
        const QString name = QStringLiteral("%1.tmp.%2.%3").arg(templateName, random).arg(counter);
        if (entryExists(name))
            continue;
        file.setFileName(name);
        if (file.open(mode | QIODevice::NewOnly))
            return;
        // Tells two failures apart. If the name exists now, it was taken after the check above and
        // the next number is tried. Otherwise the cause, such as a missing folder, would hit every
        // number, and continuing would loop forever.
        if (entryExists(name))
            continue;
        throw Error(Translation::tr("Could not open temporary file for template %1: %2")
                        .arg(templateName, file.errorString()));
    }
}

// Creates a file to prove that the name can be used, then removes it, so the caller receives a
// name with no file behind it. Without a template, QTemporaryFile deletes its file when it goes
// out of scope.
QString makeTemporaryFileName(const QString &templateName)
{
    if (templateName.isEmpty()) {
        QTemporaryFile file;
        if (!file.open())
            throw Error(Translation::tr("Could not open temporary file: %1").arg(file.errorString()));
        return file.fileName();
    }
    QFile file;
    createUniqueFile(file, templateName, QIODevice::WriteOnly);
    file.close();
    file.remove();
    return file.fileName();
}

// Unlike makeTemporaryFileName(), leaves the new file in place and open for reading and writing. A
// plain QFile does not delete it, so removal is up to the caller.
void openTemporaryFile(QFile &file, const QString &templateName)
{
    const QString base = templateName.isEmpty()
        ? QDir::temp().filePath(QCoreApplication::applicationName().isEmpty()
                ? QStringLiteral("vnx") : QCoreApplication::applicationName())
        : templateName;
    createUniqueFile(file, base, QIODevice::ReadWrite);
}

// With ignoreErrors set the caller carries on after the warning; otherwise the exception ends the
// whole removal at the first failure.
static void report(const QString &message, bool ignoreErrors)
{
    if (!ignoreErrors)
        throw Error(message);
    qWarning().noquote() << message;
}

static void removeEntry(const QString &path, bool ignoreErrors)
{
    QFile file(path);
    if (!file.remove()) {
        report(Translation::tr("Could not remove file %1: %2")
                   .arg(QDir::toNativeSeparators(path), file.errorString()), ignoreErrors);
    }
}

// Empties one level only: real subfolders stay, and removeDirectoryTree() deals with them.
void removeFilesInDirectory(const QString &directory, bool ignoreErrors)
{
    // System entries are listed too: without them dangling links, sockets and
    // pipes would stay behind and keep the folder from being removed.
    const QFileInfoList entries = QDir(directory).entryInfoList(QDir::Files | QDir::Dirs
        | QDir::Drives | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Unsorted);
    for (const QFileInfo &entry : entries) {
        // isDir() follows links, so the link test comes first. A link to a folder is removed as an
        // entry and its target is not touched.
        if (entry.isSymLink() || !entry.isDir())
            removeEntry(entry.filePath(), ignoreErrors);
    }
}

void removeSystemThumbnailFile(const QString &directory)
{
    // An empty name would turn the path below into "/Thumbs.db" at the root.
    if (directory.isEmpty())
        return;
    const QString path = directory + QLatin1String("/Thumbs.db");
    if (QFileInfo::exists(path))
        QFile::remove(path);
}

// Works in two passes: first the files of every folder are removed while the folders are
// collected, then the emptied folders go, deepest first. The folders must outlast the first pass
// because the iterator is still walking them.
void removeDirectoryTree(const QString &directory, bool ignoreErrors)
{
    if (directory.isEmpty())
        return;

    // A link (or junction) named as the tree goes; what it points to stays.
    if (QFileInfo(directory).isSymLink()) {
        // Handled before the walk, which would otherwise start inside the link's target and delete
        // its files.
        removeEntry(directory, ignoreErrors);
        return;
    }

    QStringList directories;
    QDirIterator it(directory, QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot | QDir::NoSymLinks,
        QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        // The iterator gives a parent before its children, so prepending reverses that. For a tree
        // holding "a" and "a/b" the list is "a/b", "a", and the tree itself is appended last.
        directories.prepend(path);
        removeFilesInDirectory(path, ignoreErrors);
    }
    directories.append(directory);
    removeFilesInDirectory(directory, ignoreErrors);

    for (const QString &path : qAsConst(directories)) {
        // Ends the pass once the top folder is gone. This also makes a call for a folder that
        // never existed succeed quietly.
        if (!QFileInfo::exists(directory))
            break;
        int errorNumber = 0;
        if (!Platform::removeEmptyDirectory(path, &errorNumber)) {
            report(Translation::tr("Could not remove folder %1: %2")
                       .arg(QDir::toNativeSeparators(path), RzUpdater::errnoText(errorNumber)),
                ignoreErrors);
        }
    }
}

// Blocks the caller until the removal is done, but keeps its event loop running so that a window
// can still repaint. Other event handlers can therefore run before this function returns.
void removeDirectoryInThread(const QString &directory, bool ignoreErrors)
{
    RemoveDirectoryThread thread(directory, ignoreErrors);
    QEventLoop loop;
    // Connected before start(), so the signal cannot be missed. It is queued to this thread, and a
    // removal that ends before exec() still stops the loop.
    QObject::connect(&thread, &QThread::finished, &loop, &QEventLoop::quit);
    thread.start();
    loop.exec();
    // finished() is emitted shortly before the thread really ends; the error text is read only
    // after that end.
    thread.wait();
    if (!thread.error().isEmpty())
        throw Error(thread.error());
}

QString formatByteSize(quint64 size, int precision)
{
    // Filled on the first call, so the unit names keep the language that was installed then.
    static const QStringList units = {
        Translation::tr("bytes"),
        Translation::tr("KiB"),
        Translation::tr("MiB"),
        Translation::tr("GiB"),
        Translation::tr("TiB"),
        Translation::tr("PiB"),
        Translation::tr("EiB"),
        Translation::tr("ZiB"),
        Translation::tr("YiB"),
    };
    double value = double(size);
    int unit = 0;
    // With precision 1, 1536 is divided once and gives "1.5 KiB", while 1023 stays in bytes. The
    // second condition keeps the index inside the list.
    while (value >= 1024.0 && unit + 1 < units.size()) {
        value /= 1024.0;
        ++unit;
    }
    return QStringLiteral("%1 %2").arg(value, 0, 'f', precision).arg(units.at(unit));
}


// -- RemoveDirectoryThread

class RemoveDirectoryThreadPrivate
{
public:
    QString path;
    bool ignoreErrors = false;
    QString error; // written by the thread, read after it has finished
};

RemoveDirectoryThread::RemoveDirectoryThread(const QString &path, bool ignoreErrors, QObject *parent)
    : QThread(parent)
    , d(new RemoveDirectoryThreadPrivate)
{
    d->path = path;
    d->ignoreErrors = ignoreErrors;
    setObjectName(QStringLiteral("RemoveDirectory"));
}

RemoveDirectoryThread::~RemoveDirectoryThread()
{
    // Destroying a running QThread aborts the process. Waiting here, before the members go, also
    // keeps the private data alive for run().
    wait();
}

QString RemoveDirectoryThread::error() const
{
    return d->error;
}

void RemoveDirectoryThread::run()
{
    try {
        removeDirectoryTree(d->path, d->ignoreErrors);
    } catch (const Error &error) {
        // Only the text crosses to the other thread. It stays empty on success, and also when
        // ignoreErrors turned the failures into warnings.
        d->error = error.message();
    }
}


// -- TempDirDeleter

class TempDirDeleterPrivate
{
public:
    // A set, so a path added twice is deleted once. Paths are compared as text: two spellings of
    // one folder count as two entries.
    QSet<QString> paths;
};

TempDirDeleter::TempDirDeleter(const QString &path)
    : d(new TempDirDeleterPrivate)
{
    d->paths.insert(path);
}

TempDirDeleter::TempDirDeleter(const QStringList &paths)
    : d(new TempDirDeleterPrivate)
{
    add(paths);
}

TempDirDeleter::~TempDirDeleter()
{
    releaseAndDeleteAll();
}

QStringList TempDirDeleter::paths() const
{
    return d->paths.values();
}

void TempDirDeleter::add(const QString &path)
{
    d->paths.insert(path);
}

void TempDirDeleter::add(const QStringList &paths)
{
    for (const QString &path : paths)
        d->paths.insert(path);
}

void TempDirDeleter::releaseAndDelete(const QString &path)
{
    // Forgets the path before deleting it, so a failed removal is not tried again by the
    // destructor. A path that is not held is ignored and nothing is deleted.
    if (!d->paths.remove(path))
        return;
    try {
        removeDirectoryTree(path);
    } catch (const Error &error) {
        // Logged and not passed on, since this also runs from the destructor, where an escaping
        // exception would end the program.
        qCritical() << Q_FUNC_INFO << "Exception caught:" << error.message();
    } catch (...) {
        qCritical() << Q_FUNC_INFO << "Unknown exception caught.";
    }
}

void TempDirDeleter::releaseAndDeleteAll()
{
    // Works on a copy because releaseAndDelete() takes entries out of the set during the loop.
    const QStringList all = paths();
    for (const QString &path : all)
        releaseAndDelete(path);
}


// -- PermissionSettings

class PermissionSettingsPrivate
{
public:
    static QByteArray contents(const QString &name)
    {
        QFile file(name);
        // A file that cannot be opened gives empty bytes, the same as an empty file.
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    // The file as this object found it: one it merely read keeps its
    // permissions in the end. Taken at construction because a writer may
    // sync() before the object goes.
    void takeSnapshot(const QString &name)
    {
        existed = !name.isEmpty() && QFileInfo::exists(name);
        if (existed)
            before = contents(name);
    }

    bool holdsCredentials = false;
    bool existed = false;
    QByteArray before;
};

PermissionSettings::PermissionSettings(const QString &fileName, QSettings::Format format,
    QObject *parent)
    : QSettings(fileName, format, parent)
    , d(new PermissionSettingsPrivate)
{
    // The parameter hides the method of the same name, hence this->. The method gives the path
    // that QSettings really uses.
    d->takeSnapshot(this->fileName());
}

PermissionSettings::PermissionSettings(QSettings::Format format, QSettings::Scope scope,
    const QString &organization, const QString &application, QObject *parent)
    : QSettings(format, scope, organization, application, parent)
    , d(new PermissionSettingsPrivate)
{
    d->takeSnapshot(fileName());
}

// Settles the permissions in a fixed order: restrict a file with credentials, write the pending
// settings, then set the final permissions. Settings without a file are left to QSettings.
PermissionSettings::~PermissionSettings()
{
    const QString name = fileName();
    if (name.isEmpty())
        return;
    const QFileDevice::Permissions ownerOnly = QFileDevice::ReadOwner | QFileDevice::WriteOwner
        | QFileDevice::ReadUser | QFileDevice::WriteUser;
    if (d->holdsCredentials) {
        // Rewriting keeps the permissions of the existing file, so make the
        // file private before anything is written into it.
        QFile file(name);
        // A missing file is created empty first, so that there is something to restrict before the
        // settings are written.
        if (!file.exists() && file.open(QIODevice::WriteOnly | QIODevice::NewOnly))
            file.close();
        QFile::setPermissions(name, ownerOnly);
    }
    // Called here because the base class would otherwise write only after this body, when the
    // comparison and the permission changes below are already past.
    sync();
    // Only a file this object wrote is widened: one it merely read keeps its
    // permissions, or every reader would open up a private file.
    if (d->holdsCredentials)
        QFile::setPermissions(name, ownerOnly);
    else if (QFileInfo::exists(name) && (!d->existed || PermissionSettingsPrivate::contents(name) != d->before))
        QFile::setPermissions(name, QFile::permissions(name) | QFileDevice::ReadGroup | QFileDevice::ReadOther);
}

bool PermissionSettings::holdsCredentials() const
{
    return d->holdsCredentials;
}

void PermissionSettings::setHoldsCredentials(bool holdsCredentials)
{
    // Only recorded here; the destructor acts on the last value set.
    d->holdsCredentials = holdsCredentials;
}

} // namespace Varnix
