#include "remote/settingshandle.h"

#include "foundation/fileutils.h"
#include "platform/registry.h"

#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QLockFile>

namespace Varnix {

// Files the elevated server writes must stay readable for the user it works for.
using LocalSettings = PermissionSettings;

SettingsHandle::SettingsHandle(const QString &applicationName, const QString &organizationName,
    QSettings::Scope scope, QSettings::Format format, const QString &fileName,
    const QString &registryRoot)
    : m_fileName(fileName)
{
    if (fileName.isEmpty()) {
        m_settings.reset(new LocalSettings(format, scope, organizationName, applicationName));
        return;
    }
    const Registry::Location location = Registry::locate(fileName, format, registryRoot);
    m_settings.reset(new LocalSettings(location.fileName, location.format));
    m_isRegistry = location.isRegistry;
    if (!location.group.isEmpty()) {
        m_settings->beginGroup(location.group);
        m_baseGroupLength = m_settings->group().size();
    }
}

SettingsHandle::~SettingsHandle()
{
    if (!m_isRegistry)
        return;
    // A hive without keys is a hive never written: its emptied file goes, so
    // that removing what an installation added leaves the registry as it was.
    const QString file = m_settings->fileName();
    m_settings.reset(); // written out, with its permissions
    // The lock the settings write under, so that no other writer's keys go;
    // an empty file left when it stays busy reads as no keys all the same.
    QLockFile lock(file + QLatin1String(".lock"));
    if (!lock.tryLock(5000))
        return;
    const QFileInfo info(file);
    if (info.isFile() && info.size() == 0)
        QFile::remove(file);
}

void SettingsHandle::beginGroup(const QString &prefix)
{
    m_settings->beginGroup(prefix);
    ++m_userGroups;
}

void SettingsHandle::endGroup()
{
    if (m_userGroups == 0)
        return;
    m_settings->endGroup();
    --m_userGroups;
}

QString SettingsHandle::group() const
{
    QString group = m_settings->group().mid(m_baseGroupLength);
    if (group.startsWith(QLatin1Char('/')))
        group.remove(0, 1);
    return group;
}

void SettingsHandle::clear()
{
    if (!m_isRegistry) {
        m_settings->clear();
        return;
    }
    // Clearing a key must not clear the whole hive's file.
    const QString userGroup = group();
    for (int i = 0; i < m_userGroups; ++i)
        m_settings->endGroup();
    m_settings->remove(QString());
    if (m_userGroups > 0)
        m_settings->beginGroup(userGroup);
    m_userGroups = m_userGroups > 0 ? 1 : 0;
}

QString SettingsHandle::fileName() const
{
    return m_isRegistry ? m_fileName : m_settings->fileName();
}

} // namespace Varnix
