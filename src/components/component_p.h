#ifndef VARNIX_COMPONENT_P_H
#define VARNIX_COMPONENT_P_H

#include "components/component.h"

#include <QtCore/QHash>
#include <QtCore/QPointer>
#include <QtCore/QUrl>
#include <QtQml/QJSValue>
#include <QtWidgets/QWidget>

namespace RzUpdater {
class UpdateOperation;
}

namespace Varnix {

class PackageManagerCore;

class ComponentPrivate
{
public:
    ComponentPrivate(PackageManagerCore *core, Component *owner)
        : m_owner(owner), m_core(core) {}

    Component *const m_owner;
    PackageManagerCore *const m_core;                 // not owned
    Component *m_parent = nullptr;                    // not owned

    QList<RzUpdater::UpdateOperation *> m_operations; // owned until the installation is performed
    RzUpdater::UpdateOperation *m_licenseOperation = nullptr;
    RzUpdater::UpdateOperation *m_minimumProgressOperation = nullptr;

    bool m_installationPerformed = false;
    bool m_operationsCreated = false;
    bool m_autoCreateOperations = true;
    bool m_operationsCreatedSuccessfully = true;
    // Set when nobody was there to answer for an operation that could not
    // be created: the run fails with it.
    QString m_operationsCreationError;
    bool m_updateAvailable = false;

    QString m_componentName;
    QUrl m_repositoryUrl;
    QString m_repositoryUsername;
    QString m_repositoryPassword;
    QString m_localTempPath;
    QJSValue m_scriptContext;

    QHash<QString, QString> m_values;
    // The "Dependencies" and "AutoDependOn" values split, kept with them:
    // the calculators and the model ask for them of every component, often.
    QStringList m_dependencies;
    QStringList m_autoDependencies;
    // The "CurrentState" value as it is asked most.
    enum InstalledState { NeitherState, Installed, Uninstalled };
    InstalledState m_installedState = NeitherState;
    // The shown size of the last sum.
    struct SizeText
    {
        QString text;
        quint64 size = 0;
        bool made = false;
    } m_sizeText;
    // The tool tip and what it was made of.
    struct ToolTip
    {
        QString text;
        QString description;
        QString updateInfo;
        bool withUpdateInfo = false;
        bool made = false;
    } m_toolTip;

    // Non-virtual children, sorted.
    QList<Component *> m_children;
    // The sorted children, then the virtual ones in the order added; owns them.
    QList<Component *> m_allChildren;

    QStringList m_downloadableArchives;
    QStringList m_stopProcessForUpdateRequests;
    QHash<QString, QPointer<QWidget>> m_userInterfaces;
    // Display name -> (file name, text).
    QHash<QString, QPair<QString, QString>> m_licenses;
    QList<QPair<QString, bool>> m_pathsForUninstallation;
};

} // namespace Varnix

#endif // VARNIX_COMPONENT_P_H
