#ifndef LINK_H
#define LINK_H

#include <QtCore/QString>

// A link that makes one path stand for a directory elsewhere (a directory
// junction). Holds only the link path; copying a Link copies the path.
class Link
{
public:
    explicit Link(const QString &path) : m_path(path) {}

    // Creates the link's parent directories and the link to the target, which
    // must be an existing directory; a relative target is taken from the
    // current directory. Failures are logged, and what was created for the
    // link is removed again; the result always names the link path.
    static Link create(const QString &linkPath, const QString &targetPath);

    QString path() const { return m_path; }
    // Whether anything (file, directory, link, dangling or not) is at the path.
    bool exists() const;
    // Removes the link itself, never what it points to; false when nothing is
    // there, when the entry is no link, or when the removal fails.
    bool remove();
    // The absolute target of the link at the path; empty for anything else.
    QString targetPath() const;

private:
    QString m_path;
};

#endif // LINK_H
