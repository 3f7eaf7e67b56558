#ifndef RZUPDATER_XMLRECORDFILE_P_H
#define RZUPDATER_XMLRECORDFILE_P_H

#include <QtCore/QString>
#include <QtXml/QDomDocument>

namespace RzUpdater {

// What the installed-packages and update-sources records share: reading
// their XML file whole (they replace it whole with writeFileAtomically).
// Each record words its own errors from the outcome.
struct XmlRecordRead
{
    enum Result {
        Read,
        Missing,
        NotOpened,
        InvalidXml,  // parseMessage, line and column say why
        WrongRoot    // rootTag is the one found
    };

    Result result = Missing;
    QDomDocument document;
    QString parseMessage;
    int line = 0;
    int column = 0;
    QString rootTag;
};

XmlRecordRead readXmlRecord(const QString &fileName, const QString &expectedRoot);

} // namespace RzUpdater

#endif // RZUPDATER_XMLRECORDFILE_P_H
