#include "config/xmlrecordfile_p.h"

#include <QtCore/QFile>
#include <QtCore/QSaveFile>

namespace RzUpdater {

XmlRecordRead readXmlRecord(const QString &fileName, const QString &expectedRoot)
{
    XmlRecordRead read;
    QFile file(fileName);
    if (!file.exists()) {
        read.result = XmlRecordRead::Missing;
        return read;
    }
    if (!file.open(QIODevice::ReadOnly)) {
        read.result = XmlRecordRead::NotOpened;
        return read;
    }
    if (!read.document.setContent(&file, &read.parseMessage, &read.line, &read.column)) {
        read.result = XmlRecordRead::InvalidXml;
        return read;
    }
    read.rootTag = read.document.documentElement().tagName();
    read.result = read.rootTag == expectedRoot ? XmlRecordRead::Read : XmlRecordRead::WrongRoot;
    return read;
}

bool writeXmlRecord(const QString &fileName, const QByteArray &bytes, QString *errorString)
{
    // Written whole into a new file and renamed into place, so a failed
    // write (a full disk) leaves the previous record intact.
    QSaveFile file(fileName);
    // Under elevation the temporary file cannot be made beside the target;
    // writing through the elevated file engine is the only way in then.
    file.setDirectWriteFallback(true);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit()) {
        *errorString = file.errorString();
        return false;
    }
    return true;
}

} // namespace RzUpdater
