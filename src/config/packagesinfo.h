#ifndef RZUPDATER_PACKAGESINFO_H
#define RZUPDATER_PACKAGESINFO_H

#include <QtCore/QDate>
#include <QtCore/QObject>
#include <QtCore/QStringList>

#include <memory>

namespace RzUpdater {

// One installed package as the installed-packages file records it.
struct PackageInfo
{
    QString name;
    QString pixmap;
    QString title;
    QString description;
    QString version;
    QString inheritVersionFrom;
    QStringList dependencies;
    QDate lastUpdateDate;
    QDate installDate;
    bool forcedInstallation = false;
    bool virtualComp = false;
    quint64 installedSize = 0;
};

class PackagesInfoPrivate;

// The record of what is installed, kept in step with one XML file. Reading
// never throws: a broken or missing file leaves an empty list and an error.
class PackagesInfo : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY(PackagesInfo)

public:
    enum Error {
        NoError = 0,
        NotYetReadError = 1,              // also: the file does not exist
        CouldNotReadPackageFileError = 2,
        InvalidXmlError = 3,
        InvalidContentError = 4
    };

    explicit PackagesInfo(QObject *parent = nullptr);
    ~PackagesInfo() override; // writes pending changes

    QString fileName() const;
    void setFileName(const QString &fileName);

    Error error() const;
    QString errorString() const;
    bool isValid() const;

    QString applicationName() const;
    void setApplicationName(const QString &name);
    QString applicationVersion() const;
    void setApplicationVersion(const QString &version);

    int packageInfoCount() const;
    // Changes whenever the package records do: what was worked out from
    // them is still current while it stays.
    quint64 revision() const;
    QList<PackageInfo> packageInfos() const;
    int findPackageInfo(const QString &name) const;

    bool installPackage(const QString &name, const QString &version, const QString &title = QString(),
        const QString &description = QString(), const QStringList &dependencies = QStringList(),
        bool forcedInstallation = false, bool virtualComp = false, quint64 uncompressedSize = 0,
        const QString &inheritVersionFrom = QString());
    bool updatePackage(const QString &name, const QString &version, const QDate &date);
    bool removePackage(const QString &name);
    void clearPackageInfoList();

    // False when the file could not be written; the changes stay pending.
    bool writeToDisk();

public Q_SLOTS:
    void refresh();

Q_SIGNALS:
    void reset();

private:
    std::unique_ptr<PackagesInfoPrivate> d;
};

} // namespace RzUpdater

#endif // RZUPDATER_PACKAGESINFO_H
