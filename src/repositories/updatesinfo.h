#ifndef RZUPDATER_UPDATESINFO_H
#define RZUPDATER_UPDATESINFO_H

#include <QtCore/QHash>
#include <QtCore/QSharedDataPointer>
#include <QtCore/QVariant>

namespace RzUpdater {

// One package of a repository: every child element of its PackageUpdate by
// tag name; "ReleaseNotes" is a URL and "Licenses" a hash from licence name
// to file name, everything else a string.
using PackageUpdateEntry = QHash<QString, QVariant>;

class UpdatesInfoData;

// A parsed Updates.xml. Implicitly shared: copies share the parsed data.
class UpdatesInfo
{
public:
    enum Error {
        NoError = 0,
        NotYetReadError = 1,
        CouldNotReadUpdateInfoFileError = 2,
        InvalidXmlError = 3,
        InvalidContentError = 4
    };

    // No repository's metadata comes near it; a larger one is refused, by
    // the downloads that fetch it and by this reader.
    static constexpr qint64 MaxFileSize = 64 * 1024 * 1024;

    UpdatesInfo();
    UpdatesInfo(const UpdatesInfo &other);
    UpdatesInfo &operator=(const UpdatesInfo &other);
    ~UpdatesInfo();

    // Reads the file at once; the same name again does not read it again.
    void setFileName(const QString &fileName);
    QString fileName() const;

    bool isValid() const;
    int error() const;
    QString errorString() const;

    QString applicationName() const;
    QString applicationVersion() const;

    int packageUpdateCount() const;
    QList<PackageUpdateEntry> packageUpdates() const;

private:
    QSharedDataPointer<UpdatesInfoData> d;
};

} // namespace RzUpdater

#endif // RZUPDATER_UPDATESINFO_H
