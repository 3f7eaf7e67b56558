#ifndef RZUPDATER_UPDATESOURCESINFO_H
#define RZUPDATER_UPDATESOURCESINFO_H

#include <QtCore/QObject>
#include <QtCore/QUrl>

#include <memory>

namespace RzUpdater {

struct UpdateSourceInfo
{
    QString name;
    QString title;
    QString description;
    QUrl url;
    int priority = -1; // higher wins; not stored in the file
};

// Equal for the duplicate test: the priority is not compared.
bool operator==(const UpdateSourceInfo &lhs, const UpdateSourceInfo &rhs);

class UpdateSourcesInfoPrivate;

// The list of update sources, sorted by priority, and its XML file. An empty
// file name keeps the list in memory only.
class UpdateSourcesInfo : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY(UpdateSourcesInfo)

public:
    enum Error {
        NoError = 0,                 // also: the file does not exist
        NotYetReadError = 1,
        CouldNotReadSourceFileError = 2,
        InvalidXmlError = 3,
        InvalidContentError = 4,
        CouldNotSaveChangesError = 5
    };

    explicit UpdateSourcesInfo(QObject *parent = nullptr);
    ~UpdateSourcesInfo() override; // saves pending changes

    QString fileName() const;
    void setFileName(const QString &fileName);

    Error error() const;
    QString errorString() const;
    bool isValid() const;

    int updateSourceInfoCount() const;
    UpdateSourceInfo updateSourceInfo(int index) const;
    void addUpdateSourceInfo(const UpdateSourceInfo &info);

    void setModified(bool modified);
    void saveChanges();

public Q_SLOTS:
    void refresh();

Q_SIGNALS:
    void reset();
    void updateSourceInfoAdded(const RzUpdater::UpdateSourceInfo &info);
    void updateSourceInfoRemoved(const RzUpdater::UpdateSourceInfo &info);

private:
    std::unique_ptr<UpdateSourcesInfoPrivate> d;
};

} // namespace RzUpdater

Q_DECLARE_METATYPE(RzUpdater::UpdateSourceInfo)

#endif // RZUPDATER_UPDATESOURCESINFO_H
