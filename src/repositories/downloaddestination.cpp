/*
 * Holds the one file a download is written to: open() has to come before write(), flush() and
 * keep(), which use m_file unchecked, and keep(), discard() or close() then releases it.
 */
#include "repositories/downloaddestination.h"

#include <QtCore/QTemporaryFile>

namespace RzUpdater {

DownloadDestination::DownloadDestination() = default;
DownloadDestination::~DownloadDestination() = default;

QString DownloadDestination::fileName() const
{
    return m_fileName;
}

void DownloadDestination::setFileName(const QString &name)
{
    m_fileName = name;
}

bool DownloadDestination::open()
{
    if (m_fileName.isEmpty()) {
        // The typed pointer is needed for the open() without arguments, which QFile lacks and
        // which creates the unique name.
        auto *file = new QTemporaryFile;
        m_file.reset(file);
        return file->open();
    }
    m_file.reset(new QFile(m_fileName));
    return m_file->open(QIODevice::ReadWrite | QIODevice::Truncate);
}

QFile *DownloadDestination::file() const
{
    return m_file.get();
}

bool DownloadDestination::write(const char *data, qint64 size)
{
    qint64 written = 0;
    while (written < size) {
        const qint64 n = m_file->write(data + written, size - written);
        // Zero counts as failure too, or the loop would never end.
        if (n <= 0)
            return false;
        written += n;
    }
    return true;
}

bool DownloadDestination::flush()
{
    return m_file->flush();
}

void DownloadDestination::keep()
{
    m_fileName = m_file->fileName();
    // Auto-removal must be off before the reset below, whose destructor call would otherwise
    // delete the file.
    if (auto *file = qobject_cast<QTemporaryFile *>(m_file.get()))
        file->setAutoRemove(false);
    m_file->close();
    m_file.reset();
}

void DownloadDestination::discard()
{
    m_fileName.clear();
    m_file.reset();
}

void DownloadDestination::close(bool removeKept)
{
    m_file.reset();
    if (removeKept && !m_fileName.isEmpty())
        QFile::remove(m_fileName);
}

} // namespace RzUpdater
