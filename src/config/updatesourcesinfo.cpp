/*
 * Keeps a list of update sources in memory and mirrors it to an XML file through one private
 * object. refresh() loads the file into the list, addUpdateSourceInfo() changes the list and marks
 * it modified, and saveChanges() writes it back only when that mark and a file name are set.
 * Failures are not thrown: they stay in the shared error state until a later load or save replaces
 * them. Loading and destruction both try to save first.
 */
#include "config/updatesourcesinfo.h"

#include "config/xmlrecordfile_p.h"
#include "platform/savefile.h"

#include <QtCore/QScopeGuard>
#include <QtXml/QDomDocument>

#include <algorithm>

namespace RzUpdater {

bool operator==(const UpdateSourceInfo &lhs, const UpdateSourceInfo &rhs)
{
    return lhs.name == rhs.name && lhs.title == rhs.title && lhs.description == rhs.description
        && lhs.url == rhs.url;
}

class UpdateSourcesInfoPrivate
{
public:
    bool modified = false;
    // Until the first refresh(), isValid() is false even though the empty list can be used.
    UpdateSourcesInfo::Error error = UpdateSourcesInfo::NotYetReadError;
    QString fileName;
    QString errorMessage;
    QList<UpdateSourceInfo> updateSources; // highest priority first

    void setError(UpdateSourcesInfo::Error code, const QString &message)
    {
        error = code;
        errorMessage = message;
    }
    QByteArray document() const;
};

QByteArray UpdateSourcesInfoPrivate::document() const
{
    QDomDocument doc;
    QDomElement root = doc.createElement(QStringLiteral("UpdateSources"));
    doc.appendChild(root);
    for (const UpdateSourceInfo &info : updateSources) {
        QDomElement source = doc.createElement(QStringLiteral("UpdateSource"));
        const auto add = [&](const QString &tag, const QString &text) {
            QDomElement element = doc.createElement(tag);
            element.appendChild(doc.createTextNode(text));
            source.appendChild(element);
        };
        add(QStringLiteral("Name"), info.name);
        add(QStringLiteral("Title"), info.title);
        if (info.description.startsWith(QLatin1Char('<'))) {
            // Markup stays readable as markup. A CDATA section cannot hold
            // "]]>", which the writer would emit unescaped and so break the
            // file: split it there, reading joins the sections again.
            QDomElement element = doc.createElement(QStringLiteral("Description"));
            const QString terminator = QStringLiteral("]]>");
            int start = 0;
            // Example: "<a]]>b" has the terminator at 2, so the first section is "<a]]" and start
            // becomes 4; the rest, ">b", is the last section. Neither holds the whole terminator.
            for (int at = info.description.indexOf(terminator); at != -1;
                    at = info.description.indexOf(terminator, at + 1)) {
                element.appendChild(doc.createCDATASection(info.description.mid(start, at + 2 - start)));
                start = at + 2;
            }
            element.appendChild(doc.createCDATASection(info.description.mid(start)));
            source.appendChild(element);
        } else {
            add(QStringLiteral("Description"), info.description);
        }
        add(QStringLiteral("Url"), info.url.toString());
        root.appendChild(source);
    }
    return doc.toByteArray(2);
}


UpdateSourcesInfo::UpdateSourcesInfo(QObject *parent)
    : QObject(parent)
    , d(new UpdateSourcesInfoPrivate)
{
    // Listeners may be queued or spied on.
    qRegisterMetaType<UpdateSourceInfo>("RzUpdater::UpdateSourceInfo");
}

UpdateSourcesInfo::~UpdateSourcesInfo()
{
    saveChanges();
}

QString UpdateSourcesInfo::fileName() const
{
    return d->fileName;
}

void UpdateSourcesInfo::setFileName(const QString &fileName)
{
    // Setting the same name again does not reread the file; refresh() does.
    if (d->fileName == fileName)
        return;
    d->fileName = fileName;
    refresh();
}

UpdateSourcesInfo::Error UpdateSourcesInfo::error() const
{
    return d->error;
}

QString UpdateSourcesInfo::errorString() const
{
    return d->errorMessage;
}

bool UpdateSourcesInfo::isValid() const
{
    return d->error == NoError;
}

int UpdateSourcesInfo::updateSourceInfoCount() const
{
    return d->updateSources.count();
}

UpdateSourceInfo UpdateSourcesInfo::updateSourceInfo(int index) const
{
    // An index out of range gives a default entry, with empty fields and priority -1.
    return d->updateSources.value(index);
}

void UpdateSourcesInfo::addUpdateSourceInfo(const UpdateSourceInfo &info)
{
    // An entry that differs only in priority counts as present, so the listed one keeps its old
    // priority.
    if (d->updateSources.contains(info))
        return;
    d->updateSources.append(info);
    // Stable, so equal priorities stay in the order they were added: with 5 and 1 listed, another
    // 5 lands between them.
    std::stable_sort(d->updateSources.begin(), d->updateSources.end(),
        [](const UpdateSourceInfo &lhs, const UpdateSourceInfo &rhs) { return lhs.priority > rhs.priority; });
    emit updateSourceInfoAdded(info);
    d->modified = true;
}

void UpdateSourcesInfo::setModified(bool modified)
{
    d->modified = modified;
}

void UpdateSourcesInfo::saveChanges()
{
    if (!d->modified || d->fileName.isEmpty())
        return;

    const bool hadSaveError = d->error == CouldNotSaveChangesError;
    QString reason;
    // On failure the modified mark stays set, so the next call tries again.
    if (!Varnix::writeFileAtomically(d->fileName, d->document(), &reason)) {
        d->setError(CouldNotSaveChangesError, tr("Could not save changes to \"%1\": %2")
            .arg(d->fileName, reason));
        return;
    }
    // Only a save error is cleared by saving; a read error stays visible.
    if (hadSaveError)
        d->setError(NoError, QString());
    d->modified = false;
}

void UpdateSourcesInfo::refresh()
{
    saveChanges();
    d->updateSources.clear();
    // Fires at every return below, after the list and the error are set, so listeners to reset()
    // see the final state.
    const auto emitReset = qScopeGuard([this] { emit reset(); });

    const XmlRecordRead read = readXmlRecord(d->fileName, QStringLiteral("UpdateSources"));
    switch (read.result) {
    // Not an error: there is simply nothing recorded yet. An empty file name ends here too.
    case XmlRecordRead::Missing:
        d->setError(NoError, QString());
        return;
    case XmlRecordRead::NotOpened:
        d->setError(CouldNotReadSourceFileError, tr("Could not read \"%1\"").arg(d->fileName));
        return;
    case XmlRecordRead::InvalidXml:
        // All four values go in with one arg call, so a file name containing "%2" is not itself
        // taken for a placeholder.
        d->setError(InvalidXmlError, tr("XML Parse error in %1 at %2, %3: %4").arg(d->fileName,
            QString::number(read.line), QString::number(read.column), read.parseMessage));
        return;
    case XmlRecordRead::WrongRoot:
        d->setError(InvalidContentError, tr("%1 contains invalid content: %2").arg(d->fileName,
            tr("Root element %1 unexpected, should be \"UpdateSources\"").arg(read.rootTag)));
        return;
    case XmlRecordRead::Read:
        break;
    }

    const QDomElement root = read.document.documentElement();
    for (QDomElement source = root.firstChildElement(QStringLiteral("UpdateSource")); !source.isNull();
            source = source.nextSiblingElement(QStringLiteral("UpdateSource"))) {
        // A wholly empty UpdateSource adds no entry, while one holding only unknown tags becomes
        // an entry with empty fields.
        if (!source.hasChildNodes())
            continue;
        UpdateSourceInfo info;
        for (QDomElement child = source.firstChildElement(); !child.isNull(); child = child.nextSiblingElement()) {
            // Tags may come in any order, unknown ones are skipped and a repeated one overwrites
            // the earlier value.
            const QString tag = child.tagName();
            if (tag == QLatin1String("Name"))
                info.name = child.text();
            else if (tag == QLatin1String("Title"))
                info.title = child.text();
            else if (tag == QLatin1String("Description"))
                info.description = child.text();
            else if (tag == QLatin1String("Url"))
                info.url = QUrl(child.text());
        }
        // File order is kept, which document() writes highest priority first. The priority itself
        // is not stored, so an entry read here has -1 and later additions with a higher one go
        // ahead of it.
        d->updateSources.append(info);
    }
    d->setError(NoError, QString());
}

} // namespace RzUpdater
