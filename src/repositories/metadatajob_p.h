#ifndef VARNIX_METADATAJOB_P_H
#define VARNIX_METADATAJOB_P_H

#include "config/repository.h"
#include "config/settings.h"
#include "repositories/filetask.h"
#include "repositories/metadatajob.h"

#include <QtCore/QHash>
#include <QtCore/QUrl>
#include <QtCore/QVector>

QT_BEGIN_NAMESPACE
class QIODevice;
QT_END_NAMESPACE

namespace Varnix {

// What the metadata job reads of one Updates.xml, and what it decides from
// it: plain functions, apart from the debug lines they write.
namespace UpdatesXml {

// One PackageUpdate: a later child of the same name overwrites an earlier.
struct Package
{
    QString name;
    QString version;
    QByteArray sha1;
    qint64 line = 0;
};

// One Repository element of the RepositoryUpdate: its attributes by name.
struct RepositoryAction
{
    QHash<QString, QString> attributes;
    qint64 line = 0;

    QString attribute(const char *name) const { return attributes.value(QLatin1String(name)); }
};

struct Content
{
    QString rootName;
    Metadata::ChecksumElement checksum = Metadata::NoChecksumElement;
    QVector<Package> packages;
    // Of the first RepositoryUpdate only.
    QVector<RepositoryAction> repositoryActions;
};

// Reads the file in one pass, within the bounds of every XML file read.
// False with the parser's (or the bounds') message and where.
bool read(QIODevice *device, Content *content, QString *error, qint64 *line, qint64 *column);

// The meta archive to fetch for each package name into the directory: of
// every name only the version the update finder will choose, because all
// versions of a name unpack into the one folder of that name. Empty when
// every name and version is a plain file name, else why not.
QString packageItems(const Content &content, const Repository &repository,
    const QString &directory, QList<FileTaskItem> *items);

// The repository changes the actions ask for; relative URLs are relative to
// where the file came from. Empty when every action that changes something
// has the URLs it needs, else why not (then nothing is to be changed).
QString repositoryUpdates(const QVector<RepositoryAction> &actions, const QUrl &fetchedFrom,
    const Repository &listedBy, Settings::RepositoryUpdates *updates);

} // namespace UpdatesXml
} // namespace Varnix

#endif // VARNIX_METADATAJOB_P_H
