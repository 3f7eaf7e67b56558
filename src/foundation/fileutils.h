#ifndef VARNIX_FILEUTILS_H
#define VARNIX_FILEUTILS_H

#include <QtCore/QSet>
#include <QtCore/QSettings>
#include <QtCore/QString>
#include <QtCore/QStringList>
#include <QtCore/QThread>
#include <QtCore/QUrl>

#include <memory>

QT_BEGIN_NAMESPACE
class QFile;
QT_END_NAMESPACE

namespace Varnix {

// True for a URL without scheme and for the "file" scheme in any case.
bool isLocalFileUrl(const QUrl &url);
// The local path of a local URL; otherwise the URL's text, a "resource" URL
// becoming the resource path (":/...").
QString localPathFromUrl(const QUrl &url);

// Short, long and normalised forms of an existing path; the path itself when
// the system gives no such form.
QString shortPathName(const QString &path);
QString longPathName(const QString &path);
QString normalizedPathName(const QString &path);

// A file name that did not exist when chosen: "<template>.tmp.<5 random>.<n>",
// or one in the default temporary place for an empty template. The place is
// proven writable by creating the file, which is then removed again; callers
// that will write the file themselves should use openTemporaryFile instead.
QString makeTemporaryFileName(const QString &templateName = QString());
// Chooses a name as above and creates the file exclusively, leaving it open
// for reading and writing. Throws Varnix::Error when no file can be created.
void openTemporaryFile(QFile &file, const QString &templateName);

// Removes every non-directory entry directly inside the directory (links are
// unlinked, never followed). Throws the first failure unless ignoreErrors.
void removeFilesInDirectory(const QString &directory, bool ignoreErrors = false);
// Removes "<directory>/Thumbs.db" if present; failures are ignored.
void removeSystemThumbnailFile(const QString &directory);
// Removes the directory and everything below it without ever descending into
// a symbolic link: links are removed, their targets left alone.
void removeDirectoryTree(const QString &directory, bool ignoreErrors = false);
// The same removal in a RemoveDirectoryThread while the caller's event loop
// keeps running; throws Varnix::Error with the thread's error text.
void removeDirectoryInThread(const QString &directory, bool ignoreErrors = false);

// "%1 %2": the size with the given number of decimals and a binary unit.
QString formatByteSize(quint64 size, int precision = 2);

class RemoveDirectoryThreadPrivate;
class RemoveDirectoryThread : public QThread
{
public:
    explicit RemoveDirectoryThread(const QString &path, bool ignoreErrors = false,
        QObject *parent = nullptr);
    ~RemoveDirectoryThread() override;

    // Empty, or the message of the error that ended the removal.
    QString error() const;

protected:
    void run() override;

private:
    Q_DISABLE_COPY(RemoveDirectoryThread)
    std::unique_ptr<RemoveDirectoryThreadPrivate> d;
};

// Removes its directories when destroyed; failures are logged, never thrown.
class TempDirDeleterPrivate;
class TempDirDeleter
{
public:
    explicit TempDirDeleter(const QString &path);
    explicit TempDirDeleter(const QStringList &paths = QStringList());
    ~TempDirDeleter();

    QStringList paths() const;
    void add(const QString &path);
    void add(const QStringList &paths);

    void releaseAndDelete(const QString &path);
    void releaseAndDeleteAll();

private:
    Q_DISABLE_COPY(TempDirDeleter)
    std::unique_ptr<TempDirDeleterPrivate> d;
};

// Settings that, when destroyed, write themselves out and make a file they
// wrote readable by group and others, so that a file written by the elevated
// server stays readable by the user who asked for it; a file they only read
// keeps its permissions. A file marked as holding credentials is kept
// readable and writable by its owner alone instead.
class PermissionSettingsPrivate;
class PermissionSettings : public QSettings
{
public:
    explicit PermissionSettings(const QString &fileName, QSettings::Format format,
        QObject *parent = nullptr);
    PermissionSettings(QSettings::Format format, QSettings::Scope scope,
        const QString &organization, const QString &application = QString(),
        QObject *parent = nullptr);
    ~PermissionSettings() override;

    bool holdsCredentials() const;
    void setHoldsCredentials(bool holdsCredentials);

private:
    Q_DISABLE_COPY(PermissionSettings)
    std::unique_ptr<PermissionSettingsPrivate> d;
};

} // namespace Varnix

#endif // VARNIX_FILEUTILS_H
