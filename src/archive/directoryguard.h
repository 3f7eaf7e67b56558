#ifndef DIRECTORYGUARD_H
#define DIRECTORYGUARD_H

#include <QtCore/QString>
#include <QtCore/QStringList>

namespace Lib7z {

// Creates the missing folders of one path and removes the path again (when
// it is empty) unless told to keep it, so a failed step leaves no new folder.
class DirectoryGuard
{
public:
    explicit DirectoryGuard(const QString &path);
    ~DirectoryGuard();

    // The folders it created, outermost first. Throws SevenZipException.
    QStringList createFolders();
    void keepFolders() { m_kept = true; }

private:
    Q_DISABLE_COPY(DirectoryGuard)
    QString m_path;
    bool m_created = false;
    bool m_kept = false;
};

} // namespace Lib7z

#endif // DIRECTORYGUARD_H
