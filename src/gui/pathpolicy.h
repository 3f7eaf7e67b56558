#ifndef VARNIX_PATHPOLICY_H
#define VARNIX_PATHPOLICY_H

#include <QtCore/QString>
#include <QtCore/QStringList>

#include <memory>

namespace Varnix {

class Settings;

// What the configuration allows of a target folder.
struct PathRules
{
    bool allowSpaceInPath = false;
    bool allowNonAsciiCharacters = false;
    QString maintenanceToolName;

    static PathRules fromSettings(const Settings &settings);
};

// Decides whether a target folder is acceptable; the answer is the text the
// target directory page shows, empty when the folder is fine.
class PathPolicy
{
public:
    virtual ~PathPolicy() = default;
    virtual QString warning(const QString &path) const = 0;

    // The policy of the system the program runs on.
    static std::unique_ptr<PathPolicy> create(const PathRules &rules);
};

// Absolute paths only; neither "/" nor the home folder itself, since the
// target folder is deleted completely on uninstallation. Characters and
// the trailing dot as on every system, no drive logic.
class UnixPathPolicy : public PathPolicy
{
public:
    explicit UnixPathPolicy(const PathRules &rules, const QString &homePath = QString());
    QString warning(const QString &path) const override;

private:
    PathRules m_rules;
    QString m_homePath;
};

// Drive letters and network paths, reserved device names and the 260
// character limit. Works on the text alone, so it is checked anywhere.
class WindowsPathPolicy : public PathPolicy
{
public:
    // drives: the system's drives ("C:\\", "D:\\"); systemRoot and homePath
    // are refused as targets. Compared without regard to letter case.
    WindowsPathPolicy(const PathRules &rules, const QStringList &drives,
        const QString &systemRoot, const QString &homePath);
    QString warning(const QString &path) const override;

private:
    PathRules m_rules;
    QStringList m_drives;
    QString m_systemRoot;
    QString m_homePath;
};

} // namespace Varnix

#endif // VARNIX_PATHPOLICY_H
