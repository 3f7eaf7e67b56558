#ifndef VARNIX_SETTINGSHANDLE_H
#define VARNIX_SETTINGSHANDLE_H

#include <QtCore/QSettings>
#include <QtCore/QStringList>

#include <memory>

namespace Varnix {

// One settings object as the remote commands and the settings wrapper see it.
// A registry name is opened on its hive's file with the key's group begun, and
// the group calls keep the caller inside that key, as they would on the
// registry itself.
class SettingsHandle
{
    Q_DISABLE_COPY(SettingsHandle)

public:
    // With a non-empty file name, on that file in that format; otherwise by
    // format, scope, organization and application.
    SettingsHandle(const QString &applicationName, const QString &organizationName,
        QSettings::Scope scope, QSettings::Format format, const QString &fileName,
        const QString &registryRoot = QString());
    ~SettingsHandle();

    QSettings &settings() { return *m_settings; }

    void beginGroup(const QString &prefix);
    void endGroup();
    QString group() const;
    void clear();
    QString fileName() const;

private:
    std::unique_ptr<QSettings> m_settings;
    QString m_fileName;   // the name as given
    bool m_isRegistry = false;
    int m_userGroups = 0; // groups begun by the caller on top of the key's
    int m_baseGroupLength = 0;
};

} // namespace Varnix

#endif // VARNIX_SETTINGSHANDLE_H
