#ifndef VARNIX_REMOTEFILEENGINE_H
#define VARNIX_REMOTEFILEENGINE_H

#include "remote/remoteobject.h"

#include <QtCore/private/qabstractfileengine_p.h>
#include <QtCore/private/qfsfileengine_p.h>

namespace Varnix {

// Registered with the file system while it lives: hands out remote engines
// for plain local paths while the remote client is active.
class RemoteFileEngineHandler : public QAbstractFileEngineHandler
{
    Q_DISABLE_COPY(RemoteFileEngineHandler)

public:
    RemoteFileEngineHandler() = default;
    QAbstractFileEngine *create(const QString &fileName) const override;
};

// Carries out every file-engine call in the elevated server while connected,
// else on a local engine that always holds the current file name.
class RemoteFileEngine : public RemoteObject, public QAbstractFileEngine
{
    Q_DISABLE_COPY(RemoteFileEngine)

public:
    RemoteFileEngine();
    ~RemoteFileEngine() override;

    bool open(QIODevice::OpenMode mode) override;
    bool close() override;
    bool flush() override;
    bool syncToDisk() override;
    qint64 size() const override;
    qint64 pos() const override;
    bool seek(qint64 offset) override;
    bool isSequential() const override;
    bool remove() override;
    bool copy(const QString &newName) override;
    bool rename(const QString &newName) override;
    bool renameOverwrite(const QString &newName) override;
    bool link(const QString &newName) override;
    bool mkdir(const QString &dirName, bool createParentDirectories) const override;
    bool rmdir(const QString &dirName, bool recurseParentDirectories) const override;
    bool setSize(qint64 size) override;
    bool caseSensitive() const override;
    bool isRelativePath() const override;
    QStringList entryList(QDir::Filters filters, const QStringList &nameFilters) const override;
    FileFlags fileFlags(FileFlags type = FileInfoAll) const override;
    bool setPermissions(uint permissions) override;
    QString fileName(FileName file = DefaultName) const override;
    uint ownerId(FileOwner owner) const override;
    QString owner(FileOwner owner) const override;
    bool setFileTime(const QDateTime &time, FileTime kind) override;
    QDateTime fileTime(FileTime time) const override;
    void setFileName(const QString &file) override;
    int handle() const override;
    Iterator *beginEntryList(QDir::Filters filters, const QStringList &nameFilters) override;
    Iterator *endEntryList() override;
    qint64 read(char *data, qint64 maxLength) override;
    qint64 readLine(char *data, qint64 maxLength) override;
    qint64 write(const char *data, qint64 length) override;
    bool extension(Extension extension, const ExtensionOption *option = nullptr,
        ExtensionReturn *output = nullptr) override;
    bool supportsExtension(Extension extension) const override;

protected:
    void serverObjectCreated() override;

private:
    // The const queries of the engine interface still talk to the server.
    RemoteFileEngine *self() const { return const_cast<RemoteFileEngine *>(this); }
    // Passes ok on; a failure takes the server engine's error and its text.
    bool succeeded(bool ok);
    qint64 remoteRead(const char *command, char *data, qint64 maxLength);

    mutable QFSFileEngine m_localEngine;
    QString m_remoteName; // absolute: the server's working directory is not ours
};

class RemoteFileEngineIterator : public QAbstractFileEngineIterator
{
public:
    RemoteFileEngineIterator(QDir::Filters filters, const QStringList &nameFilters,
        const QStringList &entries);

    QString next() override;
    bool hasNext() const override;
    QString currentFileName() const override;

private:
    int m_index = -1;
    QStringList m_entries;
};

} // namespace Varnix

#endif // VARNIX_REMOTEFILEENGINE_H
