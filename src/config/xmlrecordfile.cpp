/*
 * Checks a file in steps, existence, opening, parsing and root tag, and stops at the first that
 * fails, so the caller learns which one it was.
 */
#include "config/xmlrecordfile_p.h"
#include "foundation/xmlguard.h"

#include <QtCore/QFile>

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
    if (!Varnix::XmlGuard::setContent(&read.document, &file, &read.parseMessage, &read.line, &read.column)) {
        read.result = XmlRecordRead::InvalidXml;
        return read;
    }
    // Set before the comparison, so a WrongRoot outcome still carries the tag found.
    read.rootTag = read.document.documentElement().tagName();
    read.result = read.rootTag == expectedRoot ? XmlRecordRead::Read : XmlRecordRead::WrongRoot;
    return read;
}

} // namespace RzUpdater
