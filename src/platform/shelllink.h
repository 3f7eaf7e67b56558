#ifndef VARNIX_SHELLLINK_H
#define VARNIX_SHELLLINK_H

#include <QtCore/QByteArray>
#include <QtCore/QString>

namespace Varnix {

// A shell link file (".lnk"): the program it starts, its working directory,
// command-line arguments and icon. Empty texts are left out of the file, as
// readers of the format take a string of length 0 for a broken one.
class ShellLink
{
public:
    QString targetPath() const { return m_targetPath; }
    void setTargetPath(const QString &path) { m_targetPath = path; }
    QString workingDirectory() const { return m_workingDirectory; }
    void setWorkingDirectory(const QString &path) { m_workingDirectory = path; }
    QString arguments() const { return m_arguments; }
    void setArguments(const QString &arguments) { m_arguments = arguments; }
    QString iconLocation() const { return m_iconLocation; }
    int iconIndex() const { return m_iconIndex; }
    void setIconLocation(const QString &path, int index) { m_iconLocation = path; m_iconIndex = index; }

    // The file's bytes; empty when a text is too long for the format.
    QByteArray toBinary() const;

    // Writes the file under a temporary name beside path and renames it into
    // place, so that nothing already at path (a link, say) is written
    // through; where that folder may not be written to, the file is written
    // directly, through the file engines (the elevated server's, when it
    // serves). On failure returns false and sets errorString.
    bool save(const QString &path, QString *errorString) const;

private:
    QString m_targetPath;
    QString m_workingDirectory;
    QString m_arguments;
    QString m_iconLocation;
    int m_iconIndex = 0;
};

} // namespace Varnix

#endif // VARNIX_SHELLLINK_H
