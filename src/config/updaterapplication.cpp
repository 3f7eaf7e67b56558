/*
 * Ties together the updater's configuration, its package and update source records, and a list of
 * files to delete later. Construction first retries the pending deletions, then creates both
 * records and points them at the application directory. The list is written back to the
 * configuration whenever it changes, so paths that remain are tried again at the next
 * construction.
 */
#include "config/updaterapplication.h"

#include "config/configurationinterface.h"
#include "config/packagesinfo.h"
#include "config/updatesourcesinfo.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QDebug>
#include <QtCore/QDir>
#include <QtCore/QFile>

namespace RzUpdater {

static const QString FilesForDelayedDeletionKey = QStringLiteral("FilesForDelayedDeletion");
// Does not own the object; the constructor sets it and the destructor clears it.
static Application *s_instance = nullptr;

class ApplicationPrivate
{
public:
    QString applicationDirectory;
    PackagesInfo *packagesInfo = nullptr;           // owned
    UpdateSourcesInfo *updateSourcesInfo = nullptr; // owned
    QStringList filesForDelayedDeletion;
    std::unique_ptr<ConfigurationInterface> config;
};

Application::Application(ConfigurationInterface *config, QObject *parent)
    : QObject(parent)
    , d(new ApplicationPrivate)
{
    d->config.reset(config ? config : new ConfigurationInterface);

    // Work off what an earlier run could not delete; keep what still fails.
    const QStringList pending = d->config->value(FilesForDelayedDeletionKey).toStringList();
    // A path that no longer exists is dropped silently; only a failed removal keeps it in the
    // list.
    for (const QString &path : pending) {
        QFile file(path);
        if (file.exists() && !file.remove()) {
            qWarning("Could not delete file %s: %s", qPrintable(path), qPrintable(file.errorString()));
            d->filesForDelayedDeletion.append(path);
        }
    }
    d->config->setValue(FilesForDelayedDeletionKey, d->filesForDelayedDeletion);

    d->packagesInfo = new PackagesInfo(this);
    d->updateSourcesInfo = new UpdateSourcesInfo(this);
    // Both records must exist by now, because this call sets their file names.
    setApplicationDirectory(QCoreApplication::applicationDirPath());
    s_instance = this;
}

Application::~Application()
{
    // With two contexts, destroying the older one leaves the newer one registered.
    if (s_instance == this)
        s_instance = nullptr;
    // In this order: each record writes its pending changes on deletion.
    delete d->packagesInfo;
    delete d->updateSourcesInfo;
    d->config.reset();
}

Application *Application::instance()
{
    return s_instance;
}

QString Application::applicationDirectory() const
{
    return d->applicationDirectory;
}

void Application::setApplicationDirectory(const QString &directory)
{
    // An unchanged absolute path returns early and leaves the records' file names alone.
    if (d->applicationDirectory == directory)
        return;
    d->applicationDirectory = QDir(directory).absolutePath();
    d->packagesInfo->setFileName(QString::fromLatin1("%1/Packages.xml").arg(directory));
    d->updateSourcesInfo->setFileName(QString::fromLatin1("%1/UpdateSources.xml").arg(directory));
}

QString Application::applicationName() const
{
    // Falls back to Qt's application name while the package record is not valid.
    return d->packagesInfo->isValid() ? d->packagesInfo->applicationName()
                                      : QCoreApplication::applicationName();
}

PackagesInfo *Application::packagesInfo() const
{
    return d->packagesInfo;
}

UpdateSourcesInfo *Application::updateSourcesInfo() const
{
    return d->updateSourcesInfo;
}

void Application::addUpdateSource(const QString &name, const QString &title, const QString &description,
    const QUrl &url, int priority)
{
    UpdateSourceInfo info;
    info.name = name;
    info.title = title;
    info.description = description;
    info.url = url;
    info.priority = priority;
    d->updateSourcesInfo->addUpdateSourceInfo(info);
}

void Application::addFilesForDelayedDeletion(const QStringList &files)
{
    // Nothing is deleted here. A path listed twice does no harm: once the first entry is removed,
    // the second no longer exists and is dropped.
    d->filesForDelayedDeletion.append(files);
    d->config->setValue(FilesForDelayedDeletionKey, d->filesForDelayedDeletion);
}

void Application::printError(int errorCode, const QString &error)
{
    qDebug() << errorCode << error;
}

} // namespace RzUpdater
