/*
 * Implements one node in the tree of installable packages. Metadata comes from a repository update
 * or from a locally installed package and is kept as text values, part of which is mirrored into
 * the item model. Values are written through setValue(), which expands variables, refreshes the
 * parsed copies in d and emits valueChanged(), to which updateModelData() is connected. A
 * package's own files can be loaded only once its name and temporary folder are set, since
 * metaFolder() builds their path from both. A parent deletes its children, and its list of all
 * children keeps the sorted ordinary ones ahead of the virtual ones.
 */
#include "components/component.h"
#include "components/component_p.h"
#include "components/componentindex.h"

#include "components/scriptengine.h"
#include "config/packagesinfo.h"
#include "config/settings.h"
#include "core/packagemanagercore.h"
#include "foundation/errors.h"
#include "foundation/fileutils.h"
#include "foundation/loggingutils.h"
#include "foundation/utils.h"
#include "gui/messageboxhandler.h"
#include "foundation/plainfilename.h"
#include "operations/updateoperation.h"
#include "repositories/update.h"
#include "foundation/xmlguard.h"

#include <QtCore/QDebug>
#include <QtCore/QFile>
#include <QtCore/QLocale>
#include <QtCore/QTranslator>
#include <QtUiTools/QUiLoader>
#include <QtWidgets/QApplication>

#include <algorithm>

namespace Varnix {

namespace {

// Keys shared by several functions, so that a misspelt one fails to compile instead of silently
// reading an absent value.
const QString NameKey = QStringLiteral("Name");
const QString DisplayNameKey = QStringLiteral("DisplayName");
const QString DescriptionKey = QStringLiteral("Description");
const QString DefaultKey = QStringLiteral("Default");
const QString AutoDependOnKey = QStringLiteral("AutoDependOn");
const QString DependenciesKey = QStringLiteral("Dependencies");
const QString UncompressedSizeKey = QStringLiteral("UncompressedSize");
const QString UncompressedSizeSumKey = QStringLiteral("UncompressedSizeSum");
const QString VersionKey = QStringLiteral("Version");
const QString VirtualKey = QStringLiteral("Virtual");
const QString SortingPriorityKey = QStringLiteral("SortingPriority");
const QString ForcedInstallationKey = QStringLiteral("ForcedInstallation");
const QString CurrentStateKey = QStringLiteral("CurrentState");
// This and the next are values stored under CurrentState, not keys.
const QString InstalledKey = QStringLiteral("Installed");
const QString UninstalledKey = QStringLiteral("Uninstalled");
const QString UpdateTextKey = QStringLiteral("UpdateText");

// Empty parts are dropped, so an empty text gives an empty list and not a list with one empty
// name.
QStringList splitCommaList(const QString &text)
{
    return text.split(commaSeparatorRegExp(), Qt::SkipEmptyParts);
}


// Higher priority first, then the display name by code units.
bool sortsBefore(const Component *left, const Component *right)
{
    const int leftPriority = left->value(SortingPriorityKey).toInt();
    const int rightPriority = right->value(SortingPriorityKey).toInt();
    if (leftPriority != rightPriority)
        return leftPriority > rightPriority;
    return left->value(DisplayNameKey) < right->value(DisplayNameKey);
}

// One form loader for the process. Its plugin paths are cleared: a form that
// came from a repository must not be able to load a widget plugin.
QUiLoader *uiLoader()
{
    // Owned by the application object, which therefore has to exist before the first call;
    // loadUserInterfaces() checks that.
    static QUiLoader *loader = nullptr;
    if (!loader) {
        loader = new QUiLoader(qApp);
        loader->clearPluginPaths();
        loader->setTranslationEnabled(true);
        loader->setLanguageChangeEnabled(true);
    }
    return loader;
}

} // namespace

Component::Component(PackageManagerCore *core)
    : d(new ComponentPrivate(core, this))
{
    setPrivate(d.get());
    // From here on each setValue() that changes something also refreshes the model roles.
    connect(this, &Component::valueChanged, this, &Component::updateModelData);
    // Once per process: registering normalises each name again, per component.
    static const bool registered = [] {
        // Registered types can travel as arguments of queued signals.
        qRegisterMetaType<QList<Varnix::Component *>>("QList<Varnix::Component*>");
        qRegisterMetaType<Varnix::Component *>("Varnix::Component*");
        qRegisterMetaType<QSet<QString>>("QSet<QString>");
        qRegisterMetaType<QWidget *>("QWidget*");
        qRegisterMetaType<Varnix::ComponentModelHelper::InstallAction>(
            "Varnix::ComponentModelHelper::InstallAction");
        return true;
    }();
    Q_UNUSED(registered)
}

Component::~Component()
{
    // Done first, so that the parent's lists keep no dangling pointer and the parent does not
    // delete this component a second time.
    detachFromParent();
    componentTreeChanged();

    // Once markInstallationPerformed() was called the list is only emptied, and deleting the
    // operations falls to other code.
    if (!d->m_installationPerformed)
        qDeleteAll(d->m_operations);
    d->m_operations.clear();

    // Each child removes itself from our lists while it goes, so walk a copy.
    const QList<Component *> children = d->m_allChildren;
    qDeleteAll(children);

    // The wizard may still show the forms: it lets go of them before they go.
    // The requests only reach the core's signals, so they are safe while the
    // core itself is deleting its components.
    if (d->m_core) {
        const QStringList names = d->m_userInterfaces.keys();
        for (const QString &name : names) {
            d->m_core->removeWizardPage(this, name);
            d->m_core->removeWizardPageItem(this, name);
        }
    }
    // A form that the wizard deleted meanwhile is null here.
    for (const QPointer<QWidget> &widget : qAsConst(d->m_userInterfaces))
        delete widget.data();
}

// An ordinary child is in both of the parent's lists and a virtual one only in m_allChildren;
// removing from a list that lacks the child does nothing. Without a parent the call has no effect,
// so it can be repeated.
void Component::detachFromParent()
{
    if (!d->m_parent)
        return;
    componentTreeChanged();
    d->m_parent->d->m_children.removeAll(this);
    d->m_parent->d->m_allChildren.removeAll(this);
    d->m_parent->noteChildrenChanged();
    d->m_parent = nullptr;
}

// -- loading

QString Component::metaFolder(const QStringList &fileNames) const
{
    // The component's own name is checked along with the files, because it becomes a folder in the
    // path: a separator in it could lead out of the temporary folder.
    QStringList names(d->m_componentName);
    names += fileNames;
    for (const QString &fileName : qAsConst(names)) {
        if (!isPlainFileName(fileName)) {
            throw Error(tr("Component %1 names the file \"%2\", which is not a plain file name.")
                .arg(printableFileName(d->m_componentName), printableFileName(fileName)));
        }
    }
    return QString::fromLatin1("%1/%2").arg(d->m_localTempPath, d->m_componentName);
}

// Takes over a package offered by a repository. The order matters: the copied values set
// m_componentName, then m_localTempPath is set, and only then can metaFolder() give the folder for
// forms, translations and licenses. An Error from one of the loaders leaves the component partly
// filled.
void Component::loadDataFromPackage(const RzUpdater::Update &package)
{
    static const QStringList copiedKeys = {
        NameKey, DisplayNameKey, DescriptionKey, DefaultKey, AutoDependOnKey,
        QStringLiteral("CompressedSize"), UncompressedSizeKey, VersionKey,
        QStringLiteral("inheritVersionFrom"), DependenciesKey,
        QStringLiteral("DownloadableArchives"), VirtualKey, SortingPriorityKey,
        QStringLiteral("Essential"), UpdateTextKey, QStringLiteral("NewComponent"),
        QStringLiteral("RequiresAdminRights"), QStringLiteral("Script"),
        QStringLiteral("Replaces"), QStringLiteral("ReleaseDate")
    };
    for (const QString &key : copiedKeys)
        setValue(key, package.data(key).toString());

    QString forced = package.data(ForcedInstallationKey, QStringLiteral("false")).toString()
        .toLower();
    // Applied before the value is stored, so isForcedInstallation() also answers no when forcing
    // is switched off.
    if (PackageManagerCore::noForceInstallation())
        forced = QStringLiteral("false");
    setValue(ForcedInstallationKey, forced);
    // The box is checked and locked, so that the user cannot deselect the component.
    if (forced == QLatin1String("true")) {
        setCheckable(false);
        setCheckState(Qt::Checked);
    }

    d->m_localTempPath = localPathFromUrl(package.sourceUrl());

    // For each of the three kinds of files, metaFolder() sees the whole list first, so a refused
    // name throws before any file of that kind is opened.
    const QStringList uis = splitCommaList(package.data(QStringLiteral("UserInterfaces"))
        .toString());
    if (!uis.isEmpty())
        loadUserInterfaces(QDir(metaFolder(uis)), uis);

    const QStringList qms = splitCommaList(package.data(QStringLiteral("Translations"))
        .toString());
    if (!qms.isEmpty())
        loadTranslations(QDir(metaFolder(qms)), qms);

    const QHash<QString, QVariant> licenseHash = package.data(QStringLiteral("Licenses"))
        .toHash();
    if (!licenseHash.isEmpty()) {
        QStringList licenseFiles;
        for (const QVariant &fileName : licenseHash)
            licenseFiles.append(fileName.toString());
        // loadLicenses() joins directory and file name directly, hence the slash at the end.
        loadLicenses(metaFolder(licenseFiles) + QLatin1Char('/'), licenseHash);
    }
}

// Takes over a package that is already installed. It loads no forms, translations or licenses and
// leaves the temporary path alone; the last value makes isInstalled() true.
void Component::loadDataFromPackage(const RzUpdater::PackageInfo &package)
{
    setValue(NameKey, package.name);
    setValue(DisplayNameKey, package.title);
    setValue(DescriptionKey, package.description);
    setValue(VersionKey, package.version);
    setValue(QStringLiteral("inheritVersionFrom"), package.inheritVersionFrom);
    setValue(QStringLiteral("InstalledVersion"), package.version);
    setValue(QStringLiteral("LastUpdateDate"), package.lastUpdateDate.toString(Qt::TextDate));
    setValue(QStringLiteral("InstallDate"), package.installDate.toString(Qt::TextDate));
    setValue(UncompressedSizeKey, QString::number(package.installedSize));
    // Joined to text because setValue() is what splits it into m_dependencies and reports the
    // changed tree.
    setValue(DependenciesKey, package.dependencies.join(QLatin1Char(',')));

    setValue(ForcedInstallationKey, package.forcedInstallation ? QStringLiteral("true")
                                                              : QStringLiteral("false"));
    if (package.forcedInstallation && !PackageManagerCore::noForceInstallation()) {
        setCheckable(false);
        setCheckState(Qt::Checked);
    }
    setValue(VirtualKey, package.virtualComp ? QStringLiteral("true") : QStringLiteral("false"));
    setValue(CurrentStateKey, InstalledKey);
}

// Prefers a translated file next to the named one. The user's languages are tried in order, and
// for each the candidate goes between base name and suffix: license.txt with the candidate de
// becomes license_de.txt. The first file that exists wins; if there is none, the named file itself
// is read. A file that cannot be opened throws, so no license is skipped silently.
void Component::loadLicenses(const QString &directory, const QHash<QString, QVariant> &licenseHash)
{
    for (auto it = licenseHash.cbegin(); it != licenseHash.cend(); ++it) {
        const QString fileName = it.value().toString();
        QString path = directory + fileName;

        const QFileInfo info(fileName);
        const QStringList languages = QLocale().uiLanguages();
        bool found = false;
        for (const QString &language : languages) {
            // The named file serves as the English text. Going on would give a user who prefers
            // English over German the German file.
            if (QLocale(language).language() == QLocale::English)
                break;
            const QStringList candidates = localeNameCandidates(language.toLower());
            for (const QString &candidate : candidates) {
                const QString localized = QString::fromLatin1("%1%2_%3.%4").arg(directory,
                    info.baseName(), candidate, info.completeSuffix());
                if (QFileInfo::exists(localized)) {
                    path = localized;
                    found = true;
                    break;
                }
            }
            if (found)
                break;
        }

        QFile file(path);
        if (!file.open(QIODevice::ReadOnly)) {
            throw Error(tr("Could not open the requested license file '%1'. Error: %2")
                .arg(QDir::toNativeSeparators(path), file.errorString()));
        }
        // The file name from the package is kept even if the text came from a translated file.
        d->m_licenses.insert(it.key(), qMakePair(fileName, QString::fromUtf8(file.readAll())));
    }
}

// Installs the files that fit the first user interface language; further preferences are not
// considered. With de-AT the file de.qm fits, because the language begins with its base name. If
// the settings list translations, one of their entries must begin with de as well.
void Component::loadTranslations(const QDir &directory, const QStringList &nameFilters)
{
    const QString uiLanguage = QLocale().uiLanguages().value(0, QStringLiteral("en"));
    const QStringList configured = d->m_core ? d->m_core->settings().translations()
                                             : QStringList();
    const QFileInfoList files = directory.entryInfoList(nameFilters, QDir::Files);
    for (const QFileInfo &info : files) {
        const QString baseName = info.baseName();
        if (!uiLanguage.startsWith(baseName, Qt::CaseInsensitive))
            continue;
        if (!configured.isEmpty()) {
            const bool wanted = std::any_of(configured.cbegin(), configured.cend(),
                [&baseName](const QString &entry) {
                    return entry.startsWith(baseName, Qt::CaseInsensitive);
                });
            if (!wanted)
                continue;
        }
        // The component is the parent, so the translator goes with it; QTranslator takes itself
        // out of the application when it is destroyed.
        auto translator = new QTranslator(this);
        if (translator->load(info.absoluteFilePath()))
            QCoreApplication::installTranslator(translator);
        else
            delete translator;
    }
}

void Component::loadUserInterfaces(const QDir &directory, const QStringList &nameFilters)
{
    // Widgets need a QApplication. With only a QCoreApplication, as in a console run, the forms
    // are skipped without an error.
    if (!qobject_cast<QApplication *>(QCoreApplication::instance()))
        return;

    const QFileInfoList files = directory.entryInfoList(nameFilters, QDir::Files);
    for (const QFileInfo &info : files) {
        QFile file(info.absoluteFilePath());
        if (!file.open(QIODevice::ReadOnly)) {
            throw Error(tr("Could not open the requested UI file '%1'. Error: %2")
                .arg(info.fileName(), file.errorString()));
        }
        // The form loader recurses once per level of nesting.
        const QString refusal = XmlGuard::check(&file);
        if (!refusal.isEmpty()) {
            throw Error(tr("Could not load the requested UI file '%1'. Error: %2")
                .arg(info.fileName(), refusal));
        }
        QUiLoader *loader = uiLoader();
        // Loaded without a parent widget: the form is reached through m_userInterfaces, and the
        // destructor deletes it unless something else did so before.
        QWidget *widget = loader->load(&file, nullptr);
        if (!widget) {
            throw Error(tr("Could not load the requested UI file '%1'. Error: %2")
                .arg(info.fileName(), loader->errorString()));
        }
        if (d->m_core)
            d->m_core->componentScriptEngine()->newQObject(widget);

        // A later form of the same name replaces the earlier one.
        QPointer<QWidget> replaced = d->m_userInterfaces.value(widget->objectName());
        // The key is the object name inside the form, not the file name, so two files can collide.
        // The earlier form was fetched above because insert() overwrites its entry.
        d->m_userInterfaces.insert(widget->objectName(), widget);
        if (replaced && replaced != widget)
            delete replaced.data();
    }
}

// -- values

void Component::setValue(const QString &key, const QString &value)
{
    // Variables are expanded once, when the value is stored. A variable that changes later does
    // not alter values already set.
    const QString normalized = d->m_core ? d->m_core->replaceVariables(value) : value;
    const auto it = d->m_values.constFind(key);
    // Compares the expanded text. Leaving here without a signal also stops a handler that sets the
    // same value again from looping. An empty text for an absent key is still stored and reported.
    if (it != d->m_values.cend() && it.value() == normalized)
        return;
    // The parsed copies are brought up to date before the signal, so a handler that calls name(),
    // dependencies() or isInstalled() gets the new state.
    if (key == NameKey) {
        d->m_componentName = normalized;
        componentTreeChanged();
    } else if (key == DependenciesKey) {
        d->m_dependencies = splitCommaList(normalized);
        componentTreeChanged(); // who depends on whom changed
    } else if (key == AutoDependOnKey) {
        d->m_autoDependencies = splitCommaList(normalized);
        componentTreeChanged(); // who is added with whom changed
    } else if (key == CurrentStateKey) {
        // Any other text gives NeitherState, so isInstalled() and isUninstalled() can both be
        // false.
        d->m_installedState = normalized == InstalledKey ? ComponentPrivate::Installed
            : normalized == UninstalledKey ? ComponentPrivate::Uninstalled
                                           : ComponentPrivate::NeitherState;
    }
    d->m_values.insert(key, normalized);
    noteValueChanged();
    emit valueChanged(key, normalized);
}

QString Component::value(const QString &key, const QString &defaultValue) const
{
    // Worked out instead of read: the stored text may be the word script, in which case this runs
    // the hook. The caller's defaultValue plays no part for this key.
    if (key == DefaultKey)
        return isDefault() ? QStringLiteral("true") : QStringLiteral("false");
    return d->m_values.value(key, defaultValue);
}

// Connected to valueChanged(), so it runs within setValue() after the new value is stored. The
// first part handles single keys; the tool tip at the end is set whatever the key was.
void Component::updateModelData(const QString &key, const QString &value)
{
    if (key == VirtualKey) {
        setData(value.toLower() == QLatin1String("true")
                ? QVariant(PackageManagerCore::virtualComponentsFont()) : QVariant(QFont()),
            Qt::FontRole);
        // Moves between the sorted children and the virtual tail.
        if (d->m_parent)
            d->m_parent->appendComponent(this);
        emit virtualStateChanged();
    }

    if (key == QLatin1String("RemoteDisplayVersion"))
        setData(value, RemoteDisplayVersion);
    if (key == DisplayNameKey)
        setData(value, Qt::DisplayRole);
    if (key == QLatin1String("DisplayVersion"))
        setData(value, LocalDisplayVersion);
    if (key == QLatin1String("ReleaseDate"))
        setData(value, ReleaseDate);
    if (key == UncompressedSizeKey) {
        // The column shows the total over the children, not the size that has just changed. The
        // total is kept up to date by sumUncompressedSize().
        const quint64 sum = byteCountFromText(d->m_values.value(UncompressedSizeSumKey));
        setData(formatByteSize(sum, 2), UncompressedSize);
    }

    // Made again only when what it is made of changed: every value a
    // package brings passes here.
    const QString updateInfo = d->m_values.value(UpdateTextKey);
    const QString description = d->m_values.value(DescriptionKey);
    const bool withUpdateInfo = d->m_core && d->m_core->isUpdater() && !updateInfo.isEmpty();
    ComponentPrivate::ToolTip &tip = d->m_toolTip;
    // The made flag covers the first call, when an empty description would equal the empty one in
    // the cache. An update text that is not being shown may change without the tip being built
    // again.
    if (!tip.made || tip.withUpdateInfo != withUpdateInfo || tip.description != description
            || (withUpdateInfo && tip.updateInfo != updateInfo)) {
        tip.text = withUpdateInfo
            ? description + QLatin1String("<br><br>") + tr("Update Info: ") + updateInfo
            : QString::fromLatin1("<html><body>%1</body></html>").arg(description);
        tip.description = description;
        tip.updateInfo = updateInfo;
        tip.withUpdateInfo = withUpdateInfo;
        tip.made = true;
    }
    setData(tip.text, Qt::ToolTipRole);
}

QString Component::name() const
{
    return d->m_componentName;
}

QString Component::displayName() const
{
    return d->m_values.value(DisplayNameKey);
}

PackageManagerCore *Component::packageManagerCore() const
{
    return d->m_core;
}

Component *Component::parentComponent() const
{
    return d->m_parent;
}

QString Component::localTempPath() const
{
    return d->m_localTempPath;
}

QUrl Component::repositoryUrl() const
{
    return d->m_repositoryUrl;
}

void Component::setRepositoryUrl(const QUrl &url)
{
    d->m_repositoryUrl = url;
}

void Component::setRepositoryCredentials(const QString &username, const QString &password)
{
    d->m_repositoryUsername = username;
    d->m_repositoryPassword = password;
}

QString Component::repositoryUsername() const
{
    return d->m_repositoryUsername;
}

QString Component::repositoryPassword() const
{
    return d->m_repositoryPassword;
}

QHash<QString, QString> Component::variables() const
{
    return d->m_values;
}

QHash<QString, QPair<QString, QString>> Component::licenses() const
{
    return d->m_licenses;
}

QList<QPair<QString, bool>> Component::pathsForUninstallation() const
{
    return d->m_pathsForUninstallation;
}

QStringList Component::downloadableArchives() const
{
    return d->m_downloadableArchives;
}

QStringList Component::stopProcessForUpdateRequests() const
{
    return d->m_stopProcessForUpdateRequests;
}

QStringList Component::dependencies() const
{
    return d->m_dependencies;
}

QStringList Component::autoDependencies() const
{
    return d->m_autoDependencies;
}

QStringList Component::archives() const
{
    const QString path = QString::fromLatin1("installer://%1/").arg(d->m_componentName);
    const QStringList entries = QDir(path).entryList(QDir::NoFilter, QDir::Unsorted);
    QStringList result;
    result.reserve(entries.count());
    for (const QString &entry : entries)
        result.append(path + entry);
    return result;
}

QStringList Component::userInterfaces() const
{
    return d->m_userInterfaces.keys();
}

// Null for an unknown name, and also for a form that was deleted elsewhere, since the map holds
// guarded pointers.
QWidget *Component::userInterface(const QString &name) const
{
    return d->m_userInterfaces.value(name).data();
}

// -- tree

void Component::appendComponent(Component *child)
{
    if (d->m_core && d->m_core->isUpdater())
        throw Error(tr("Components cannot have children in updater mode."));

    // Detached first, so re-appending to this same parent never drops it.
    child->detachFromParent();

    // Virtual children are listed only in m_allChildren, at its end and in the order of their
    // arrival.
    if (child->isVirtual()) {
        d->m_allChildren.append(child);
    } else {
        // Relies on m_allChildren being m_children followed by the virtual ones. With A, C in
        // m_children and A, C, V in all, the tail from index 2 is V; inserting B gives A, B, C and
        // then A, B, C, V. The search needs m_children to be sorted already, and a child equal to
        // others goes after them.
        const QList<Component *> virtualTail = d->m_allChildren.mid(d->m_children.count());
        // Inserted in order rather than sorted again: a parent with thousands
        // of children would otherwise sort them once per child.
        d->m_children.insert(std::upper_bound(d->m_children.begin(), d->m_children.end(),
            child, sortsBefore), child);
        d->m_allChildren = d->m_children + virtualTail;
    }
    noteChildrenChanged();
    child->d->m_parent = this;
    // Only ordinary children count: a parent whose children are all virtual keeps a plain
    // two-state box.
    setTristate(!d->m_children.isEmpty());
    componentTreeChanged();
}

// Offers the file's own ordering to other code, so that a sort done there agrees with the
// insertion in appendComponent().
bool Component::sortsBefore(const Component *left, const Component *right)
{
    return Varnix::sortsBefore(left, right);
}

// Direct children come first, then the descendants of each in turn: if A has B and C, and B has D,
// the result for A is B, C, D. It is empty in updater mode, where appendComponent() refuses
// children.
QList<Component *> Component::descendantComponents() const
{
    QList<Component *> result;
    if (d->m_core && d->m_core->isUpdater())
        return result;
    result = d->m_allChildren;
    for (const Component *child : qAsConst(d->m_allChildren))
        result += child->descendantComponents();
    return result;
}

// -- states

bool Component::isVirtual() const
{
    // An absent value counts as false, and so does any text other than true in whatever letter
    // case.
    return d->m_values.value(VirtualKey, QStringLiteral("false")).toLower()
        == QLatin1String("true");
}

bool Component::isForcedInstallation() const
{
    return d->m_values.value(ForcedInstallationKey, QStringLiteral("false")).toLower()
        == QLatin1String("true");
}

bool Component::isSelected() const
{
    // A partially checked component counts as selected, here and in the request checks below.
    return checkState() != Qt::Unchecked;
}

bool Component::isSelectedForInstallation() const
{
    return !isInstalled() && checkState() != Qt::Unchecked;
}

bool Component::autoCreateOperations() const
{
    return d->m_autoCreateOperations;
}

void Component::setAutoCreateOperations(bool autoCreateOperations)
{
    d->m_autoCreateOperations = autoCreateOperations;
}

// Call this only when the operations have another owner, because from then on the destructor no
// longer deletes them.
void Component::markInstallationPerformed()
{
    d->m_installationPerformed = true;
}

bool Component::operationsCreatedSuccessfully() const
{
    return d->m_operationsCreatedSuccessfully;
}

QString Component::operationsCreationError() const
{
    return d->m_operationsCreationError;
}

// Recomputes the whole subtree without using the cached sums.
quint64 Component::updateUncompressedSize()
{
    return sumUncompressedSize(nullptr);
}

// The set must hold each component whose size or action changed, together with its ancestors up to
// this one. The walk stops at a component outside the set and takes its last sum, so a change
// below it would be missed.
quint64 Component::updateUncompressedSize(const QSet<const Component *> &stale)
{
    return sumUncompressedSize(&stale);
}

quint64 Component::sumUncompressedSize(const QSet<const Component *> *stale)
{
    if (stale && d->m_sizeText.made && !stale->contains(this))
        return d->m_sizeText.size;
    quint64 size = 0;
    const InstallAction action = installAction();
    // A component's own size counts only if it will be on the disk afterwards. With an own size of
    // 100 and children that give 20 and 30, the sum is 150, or 50 if this component is not to be
    // installed or kept.
    if (action == Install || action == KeepInstalled)
        size = byteCountFromText(d->m_values.value(UncompressedSizeKey));
    // Goes over all children, so virtual ones, which are absent from m_children, add their size
    // too.
    for (Component *child : qAsConst(d->m_allChildren))
        size += child->sumUncompressedSize(stale);
    // A changed sum emits valueChanged(), but updateModelData() does not fill the size column for
    // this key, so the role is set separately below.
    setValue(UncompressedSizeSumKey, QString::number(size));
    // Every check in the tree asks this of every component again.
    if (!d->m_sizeText.made || d->m_sizeText.size != size) {
        d->m_sizeText.text = formatByteSize(size, 2);
        d->m_sizeText.size = size;
        d->m_sizeText.made = true;
    }
    setData(d->m_sizeText.text, UncompressedSize);
    return size;
}

void Component::addDownloadableArchive(const QString &path)
{
    qDebug() << "addDownloadable" << path;
    // The version is put in front without a separator: 1.0 and data.7z give 1.0data.7z. The
    // Version value therefore has to be set before archives are added.
    d->m_downloadableArchives.append(d->m_values.value(VersionKey) + path);
}

void Component::removeDownloadableArchive(const QString &path)
{
    d->m_downloadableArchives.removeAll(path);
}

void Component::addStopProcessForUpdateRequest(const QString &process)
{
    // Duplicates are kept, yet removing a process drops all its entries at once: requests are not
    // counted against each other.
    d->m_stopProcessForUpdateRequests.append(process);
}

void Component::removeStopProcessForUpdateRequest(const QString &process)
{
    d->m_stopProcessForUpdateRequests.removeAll(process);
}

void Component::setStopProcessForUpdateRequest(const QString &process, bool requested)
{
    if (requested)
        addStopProcessForUpdateRequest(process);
    else
        removeStopProcessForUpdateRequest(process);
}

void Component::addDependency(const QString &newDependency)
{
    const QString current = d->m_values.value(DependenciesKey);
    // Written back as text through setValue(), so the split list and the tree change follow by
    // themselves. Nothing checks whether the name is already listed.
    setValue(DependenciesKey, current.isEmpty() ? newDependency
                                               : current + QLatin1String(", ") + newDependency);
}

bool Component::isDefault() const
{
    // Decided before the script is considered, so a virtual component's isDefault hook is not run
    // from here.
    if (isVirtual())
        return false;

    const QString stored = d->m_values.value(DefaultKey);
    // The hook runs again on each call, as its answer is not cached. A thrown Error is shown to
    // the user, while an error value returned by the script is only logged; in both cases the
    // component is not a default one.
    if (stored.compare(QLatin1String("script"), Qt::CaseInsensitive) == 0) {
        QJSValue result;
        try {
            result = callScriptHook(QStringLiteral("isDefault"));
        } catch (const Error &error) {
            MessageBoxHandler::critical(MessageBoxHandler::bestParentWidget(),
                QStringLiteral("isDefaultError"),
                tr("Cannot resolve isDefault in %1").arg(d->m_componentName), error.message());
            return false;
        }
        if (result.isError()) {
            const QString text = result.toString();
            qDebug() << "Value from script is not valid."
                     << (text.isEmpty() ? QStringLiteral("Unknown error.") : text);
            return false;
        }
        return result.toBool();
    }
    return stored.compare(QLatin1String("true"), Qt::CaseInsensitive) == 0;
}

// Wraps the set in a lookup. The lambda holds a reference to it, which is enough because it is
// used only during this call.
bool Component::isAutoDependOn(const QSet<QString> &componentsToInstall) const
{
    return isAutoDependOn([&componentsToInstall](const QString &name) {
        return componentsToInstall.contains(name);
    });
}

// True when each listed name is either about to be installed or installed already. For the entries
// a and b, with a selected and b installed, the answer is true; if b is neither, it is false.
bool Component::isAutoDependOn(const std::function<bool(const QString &)> &isToInstall) const
{
    const QStringList required = autoDependencies();
    // Without this an empty list would pass through the loop and give true, and each component
    // without such entries would count as automatically added.
    if (required.isEmpty())
        return false;

    // Each entry is looked up rather than each name walked: the calculators
    // ask this of every component, with the whole selection as the set.
    QHash<QString, RzUpdater::PackageInfo> installed;
    bool installedRead = false;
    for (const QString &name : required) {
        if (isToInstall(name))
            continue;
        // The installed packages are fetched only when a name is not among those to install, and
        // at most once per call. Without a core the hash stays empty, and such a name counts as
        // missing.
        if (!installedRead && d->m_core) {
            installed = d->m_core->localInstalledPackages();
            installedRead = true;
        }
        if (!installed.contains(name))
            return false;
    }
    return true;
}

void Component::setInstalled()
{
    // Set as a value rather than directly in m_installedState, so that the stored text, the state
    // and the listeners stay in agreement.
    setValue(CurrentStateKey, InstalledKey);
}

bool Component::isInstalled() const
{
    return d->m_installedState == ComponentPrivate::Installed;
}

bool Component::installationRequested() const
{
    return installAction() == Install;
}

void Component::setUninstalled()
{
    setValue(CurrentStateKey, UninstalledKey);
}

bool Component::isUninstalled() const
{
    return d->m_installedState == ComponentPrivate::Uninstalled;
}

bool Component::uninstallationRequested() const
{
    // In updater mode an unchecked component is one whose update is not wanted; it must not be
    // taken for a removal.
    if (d->m_core && d->m_core->isUpdater())
        return false;
    return isInstalled() && checkState() == Qt::Unchecked;
}

bool Component::isFromOnlineRepository() const
{
    return !d->m_repositoryUrl.isEmpty();
}

void Component::setUpdateAvailable(bool isUpdateAvailable)
{
    // Only a real change is noted, so setting the same flag again costs nothing.
    if (d->m_updateAvailable == isUpdateAvailable)
        return;
    d->m_updateAvailable = isUpdateAvailable;
    noteValueChanged();
}

bool Component::isUpdateAvailable() const
{
    return d->m_updateAvailable;
}

bool Component::updateRequested() const
{
    return d->m_updateAvailable && checkState() != Qt::Unchecked;
}

bool Component::componentChangeRequested() const
{
    // An update, a new installation or a removal counts as a change. An installed component
    // without an update that is unchecked gives true outside updater mode and false within it, in
    // line with uninstallationRequested().
    const bool updater = d->m_core && d->m_core->isUpdater();
    return updateRequested() || (!isInstalled() && checkState() != Qt::Unchecked)
        || (!updater && isInstalled() && checkState() == Qt::Unchecked);
}

} // namespace Varnix
