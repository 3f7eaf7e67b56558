#ifndef RZUPDATER_APPLICATION_H
#define RZUPDATER_APPLICATION_H

#include <QtCore/QObject>
#include <QtCore/QUrl>

#include <memory>

namespace RzUpdater {

class ConfigurationInterface;
class PackagesInfo;
class UpdateSourcesInfo;
class ApplicationPrivate;

// The updater's local records: the installed packages, the update sources
// and the files whose deletion had to wait.
class Application : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY(Application)

public:
    // Takes ownership of the interface; null means the default one.
    explicit Application(ConfigurationInterface *config = nullptr, QObject *parent = nullptr);
    ~Application() override;

    // The most recently constructed context, null once it is gone.
    static Application *instance();

    QString applicationDirectory() const;
    void setApplicationDirectory(const QString &directory);

    QString applicationName() const;

    PackagesInfo *packagesInfo() const;
    UpdateSourcesInfo *updateSourcesInfo() const;

    void addUpdateSource(const QString &name, const QString &title, const QString &description,
        const QUrl &url, int priority);
    void addFilesForDelayedDeletion(const QStringList &files);

public Q_SLOTS:
    void printError(int errorCode, const QString &error);

private:
    std::unique_ptr<ApplicationPrivate> d;
};

} // namespace RzUpdater

#endif // RZUPDATER_APPLICATION_H
