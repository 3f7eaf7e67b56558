/*
 * Keeps the state an undoable step shares with its engine: arguments, named values, an error, and
 * files still to be deleted. toXml() and fromXml() carry arguments and values into a later
 * process; each choice of form made while writing has its counterpart while reading, so the two
 * must change together. deleteFileNowOrLater() falls back to moving a file aside and notes its new
 * name in a list that the destructor hands to the application.
 */
#include "operations/updateoperation.h"

#include "operations/fileoperationutils.h"

#include <QtCore/QBuffer>
#include <QtCore/QCoreApplication>
#include <QtCore/QDataStream>
#include <QtCore/QDebug>
#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QTemporaryFile>

#include <cerrno>

#include "config/updaterapplication.h"


namespace RzUpdater {

namespace {

constexpr int StreamVersion = QDataStream::Qt_5_4; // 16, the stored form's version

// Texts that an XML text node cannot carry as they are: characters XML
// forbids, carriage returns (parsers turn them into line feeds), and
// whitespace-only texts (the parser drops those nodes). They are stored as
// Base64 and marked, so that every value and argument comes back unchanged.
bool needsEncoding(const QString &text)
{
    // An empty text needs no mark, as an element without content reads back as empty.
    if (text.isEmpty())
        return false;
    if (text.trimmed().isEmpty())
        return true;
    for (int i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        const ushort u = c.unicode();
        // Carriage return falls in this range: "a\rb" is encoded, while "a\tb" stays readable.
        if (u < 0x20 && u != '\t' && u != '\n')
            return true;
        if (u == 0xfffe || u == 0xffff)
            return true;
        // A high and a low surrogate together form one legal character beyond 0xffff. The extra
        // step skips the low half, which the next round would otherwise take for a lone one.
        if (c.isHighSurrogate()) {
            if (i + 1 >= text.size() || !text.at(i + 1).isLowSurrogate())
                return true;
            ++i;
        } else if (c.isLowSurrogate()) {
            return true;
        }
    }
    return false;
}

const QString EncodingAttribute = QStringLiteral("encoding");
const QString Base64Encoding = QStringLiteral("base64");
// Set on values that could also be read as plain text of their type, where fromXml() could not
// otherwise tell the serialised form.
const QString DataStreamEncoding = QStringLiteral("datastream");

QByteArray serialise(const QVariant &variant)
{
    QByteArray bytes;
    QDataStream stream(&bytes, QIODevice::WriteOnly);
    // The bytes depend on this version, so serialise() and deserialise() must use the same one.
    stream.setVersion(StreamVersion);
    stream << variant;
    return bytes.toBase64();
}

QVariant deserialise(const QString &text)
{
    QByteArray bytes = QByteArray::fromBase64(text.toLatin1());
    QDataStream stream(&bytes, QIODevice::ReadOnly);
    stream.setVersion(StreamVersion);
    QVariant variant;
    stream >> variant;
    return variant;
}

void appendText(QDomDocument &document, QDomElement &element, const QString &text)
{
    if (needsEncoding(text)) {
        element.setAttribute(EncodingAttribute, Base64Encoding);
        // Base64 works on bytes, hence the step through UTF-8: a single carriage return is stored
        // as "DQ==".
        element.appendChild(document.createTextNode(QString::fromLatin1(text.toUtf8().toBase64())));
    } else {
        element.appendChild(document.createTextNode(text));
    }
}

QString readText(const QDomElement &element)
{
    // Unmarked text comes back as it stands. That includes the Base64 of unmarked serialised
    // values, which fromXml() passes on to deserialise().
    if (element.attribute(EncodingAttribute) == Base64Encoding)
        return QString::fromUtf8(QByteArray::fromBase64(element.text().toLatin1()));
    return element.text();
}


} // namespace

UpdateOperation::~UpdateOperation()
{
    // Files that could not be removed are left to the updater context, which
    // records them through its configuration interface.
    if (Application *app = Application::instance())
        app->addFilesForDelayedDeletion(m_delayedDeletionFiles);
}

void UpdateOperation::setError(int code, const QString &text)
{
    m_error = code;
    if (!text.isNull())
        m_errorString = text;
}

QString UpdateOperation::argumentKeyValue(const QString &key, const QString &defaultValue) const
{
    // With the equals sign in the prefix, the key "dir" does not match "directory=/a".
    const QString prefix = key + QLatin1Char('=');
    int i = 0;
    for (; i < m_arguments.size(); ++i) {
        if (m_arguments.at(i).startsWith(prefix))
            break;
    }
    if (i == m_arguments.size())
        return defaultValue;

    // Only the first equals sign separates: "opt=a=b" gives "a=b" for the key "opt". A key with
    // nothing after the sign gives an empty text, not the default.
    const QString result = m_arguments.at(i).mid(prefix.size());
    // The search goes on only to warn about a second match; the result is already settled.
    for (int j = i + 1; j < m_arguments.size(); ++j) {
        if (m_arguments.at(j).startsWith(prefix)) {
            qWarning().noquote() << QString::fromLatin1("There are multiple keys in the arguments "
                "calling '%1'. Only the first found '%2' is used: '%3'")
                .arg(m_name, key, m_arguments.join(QLatin1String("; ")));
            break;
        }
    }
    return result;
}

QString UpdateOperation::backupFileName(const QString &file) const
{
    // The template has no placeholder, so QTemporaryFile appends a unique suffix to the file's own
    // name.
    const QString templateName = QDir::tempPath() + QLatin1Char('/') + QFileInfo(file).fileName();
    QTemporaryFile tmp(templateName);
    if (!tmp.open())
        return QString();
    const QString name = tmp.fileName();
    tmp.close();
    tmp.remove();
    return name;
}

bool UpdateOperation::deleteFileNowOrLater(const QString &file, QString *errorString)
{
    if (file.isEmpty())
        return true;
    // A file with a link-safe root is removed through the link-safe helper, others by plain
    // removal. When either removal fails, control goes on to moving the file aside.
    if (!Internal::linkSafeRoot(*this, file).isEmpty()) {
        // Inside the target a link on the way is never followed: that fails.
        if (Internal::linkOnTheWay(*this, file)) {
            if (errorString)
                *errorString = errnoText(ELOOP);
            return false;
        }
        if (Internal::removeEntryLinkSafe(*this, file))
            return true;
    } else if (QFile::remove(file)) {
        return true;
    }
    // exists() follows links and is false for a dangling one, so the link itself is asked for too.
    // Only when neither is there does the failed removal count as done.
    if (!QFileInfo::exists(file) && !QFileInfo(file).isSymLink())
        return true;

    // The name is created and kept until the entry replaces it, so nobody
    // else can take it in between.
    const QString backup = createBackupEntry(
        QDir::tempPath() + QLatin1Char('/') + QFileInfo(file).fileName(), isRealFolder(file));
    // Saved at once, because later calls may overwrite errno before the message is built.
    const int createError = errno;
    QString reason;
    if (backup.isEmpty() || !renameOver(file, backup, &reason)) {
        // After a failed rename the placeholder must go. It is a folder or a file, depending on
        // what was to be moved, so rmdir is tried first and plain removal second.
        if (backup.isEmpty())
            reason = errnoText(createError);
        else if (!QDir().rmdir(backup))
            QFile::remove(backup);
        if (errorString)
            *errorString = tr("Renaming %1 into %2 failed with %3.").arg(file, backup, reason);
        return false;
    }
    // The entry now lives under the backup name, so that name is queued, not the original one.
    m_delayedDeletionFiles.append(backup);
    return true;
}

bool UpdateOperation::checkArgumentCount(int minimum, int maximum, const QString &hint)
{
    const int count = m_arguments.size();
    if (count >= minimum && (maximum < 0 || count <= maximum))
        return true;

    // The wording follows the bounds: 2 and 2 give "exactly 2", 1 and -1 "at least 1", 1 and 2 "1
    // or 2", 1 and 3 "1 to 3".
    QString expected;
    if (minimum == maximum)
        expected = tr("exactly %1").arg(minimum);
    else if (maximum < 0)
        expected = tr("at least %1").arg(minimum);
    else if (maximum == minimum + 1)
        expected = tr("%1 or %2").arg(minimum).arg(maximum);
    else
        expected = tr("%1 to %2").arg(minimum).arg(maximum);

    // Each arg() call fills the lowest numbers left. The hint lands directly behind "expected", so
    // it must bring its own leading space.
    setError(InvalidArguments, tr("Invalid arguments in %0: %1 arguments given, %2 expected%3.")
        .arg(m_name).arg(count).arg(expected, hint));
    return false;
}

// Name, error and queued deletions are not written, so a restored operation does not get them from
// here.
QDomDocument UpdateOperation::toXml() const
{
    QDomDocument doc;
    QDomElement root = doc.createElement(QStringLiteral("operation"));
    doc.appendChild(root);

    QDomElement args = doc.createElement(QStringLiteral("arguments"));
    for (const QString &argument : m_arguments) {
        QDomElement arg = doc.createElement(QStringLiteral("argument"));
        appendText(doc, arg, argument);
        args.appendChild(arg);
    }
    root.appendChild(args);
    if (m_values.isEmpty())
        return doc;

    QDomElement values = doc.createElement(QStringLiteral("values"));
    for (auto it = m_values.cbegin(); it != m_values.cend(); ++it) {
        const QVariant &variant = it.value();
        QDomElement value = doc.createElement(QStringLiteral("value"));
        value.setAttribute(QStringLiteral("name"), it.key());
        value.setAttribute(QStringLiteral("type"), QString::fromLatin1(variant.typeName()));

        // Lists skip the text form and need no mark, since fromXml() recognises them by their
        // type.
        const int type = variant.userType();
        const bool list = type == QMetaType::QVariantList || type == QMetaType::QStringList;
        if (!list && variant.canConvert<QString>()) {
            const QString text = variant.toString();
            // The text is kept only if converting it back gives an equal value. The number 42
            // passes as "42"; a byte array holding 0xff does not, since that byte turns into a
            // replacement character.
            QVariant back = text;
            if (back.convert(type) && back == variant) {
                appendText(doc, value, text);
            } else {
                // The text form would lose something (bytes that are no UTF-8,
                // say): keep the serialised variant and say so.
                value.setAttribute(EncodingAttribute, DataStreamEncoding);
                value.appendChild(doc.createTextNode(QString::fromLatin1(serialise(variant))));
            }
        } else {
            value.appendChild(doc.createTextNode(QString::fromLatin1(serialise(variant))));
        }
        values.appendChild(value);
    }
    root.appendChild(values);
    return doc;
}

bool UpdateOperation::fromXml(const QDomDocument &document)
{
    const QDomElement root = document.documentElement();

    QStringList arguments;
    const QDomElement args = root.firstChildElement(QStringLiteral("arguments"));
    // A missing "arguments" element is a null element, so the loop ends at once and the list
    // becomes empty.
    for (QDomElement e = args.firstChildElement(QStringLiteral("argument")); !e.isNull();
         e = e.nextSiblingElement(QStringLiteral("argument"))) {
        arguments.append(readText(e));
    }
    m_arguments = arguments;

    m_values.clear();
    const QDomElement values = root.firstChildElement(QStringLiteral("values"));
    for (QDomElement e = values.firstChildElement(QStringLiteral("value")); !e.isNull();
         e = e.nextSiblingElement(QStringLiteral("value"))) {
        const QString name = e.attribute(QStringLiteral("name"));
        const QString typeName = e.attribute(QStringLiteral("type"));
        // Types are stored by name because the numbers of types registered at run time can differ
        // between processes.
        const int type = QMetaType::type(typeName.toLatin1());
        // This must come before the conversion below: Base64 text would convert to a byte array
        // without complaint and give the wrong bytes.
        if (e.attribute(EncodingAttribute) == DataStreamEncoding) {
            m_values.insert(name, deserialise(e.text()));
            continue;
        }
        const QString text = readText(e);
        QVariant variant = text;
        // A failed conversion means that toXml() had no text form to write, so the same text is
        // read as a serialised value.
        if (type == QMetaType::QVariantList || type == QMetaType::QStringList
            || !variant.convert(type)) {
            variant = deserialise(text);
        }
        m_values.insert(name, variant);
    }
    return true;
}

bool UpdateOperation::fromXml(const QString &xml)
{
    QDomDocument doc;
    QString errorMessage;
    int errorLine = 0;
    int errorColumn = 0;
    // Malformed XML returns before arguments or values are touched, so the operation keeps its
    // earlier state.
    if (!doc.setContent(xml, &errorMessage, &errorLine, &errorColumn)) {
        qWarning() << "Error parsing xml error=" << errorMessage << "line=" << errorLine
                   << "column=" << errorColumn;
        return false;
    }
    return fromXml(doc);
}

} // namespace RzUpdater
