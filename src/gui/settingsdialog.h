#ifndef VARNIX_SETTINGSDIALOG_H
#define VARNIX_SETTINGSDIALOG_H

#include "config/repository.h"
#include "config/settings.h"

#include <QtWidgets/QDialog>
#include <QtWidgets/QStyledItemDelegate>
#include <QtWidgets/QTreeWidgetItem>

#include <memory>

QT_BEGIN_NAMESPACE
class QTreeWidgetItem;
QT_END_NAMESPACE

namespace Varnix {
class PackageManagerCore;
}

// The shown password column: a row of dots of the text's length until the
// passwords are revealed.
class PasswordDelegate : public QStyledItemDelegate
{
public:
    explicit PasswordDelegate(QObject *parent = nullptr);

    void showPasswords(bool show) { m_showPasswords = show; }
    void disableEditing(bool disable) { m_disabledEditor = disable; }

    QString displayText(const QVariant &value, const QLocale &locale) const override;
    QWidget *createEditor(QWidget *parent, const QStyleOptionViewItem &option,
        const QModelIndex &index) const override;

private:
    bool m_showPasswords = false;
    bool m_disabledEditor = false;
};

// One row of the repository tree: a root label, or a repository that the row
// edits in place.
class RepositoryItem : public QTreeWidgetItem
{
public:
    enum { Type = 1000 };

    explicit RepositoryItem(const QString &label);
    explicit RepositoryItem(const Varnix::Repository &repository);

    QVariant data(int column, int role) const override;
    void setData(int column, int role, const QVariant &value) override;

    Varnix::Repository repository() const { return m_repo; }
    void setRepository(const Varnix::Repository &repository) { m_repo = repository; }

private:
    Varnix::Repository m_repo;
};

class SettingsDialogPrivate;

// Proxies and repositories; accepting emits the new network settings only
// when they differ from the core's.
class SettingsDialog : public QDialog
{
    Q_OBJECT
    Q_DISABLE_COPY(SettingsDialog)

public:
    explicit SettingsDialog(Varnix::PackageManagerCore *core, QWidget *parent = nullptr);
    ~SettingsDialog() override;

    // How long a repository test may take; the test job's own default else.
    void setTestTimeout(int milliseconds);

signals:
    void networkSettingsChanged(const Varnix::Settings &settings);

public slots:
    void accept() override;

private slots:
    void addRepository();
    void testRepository();
    void updatePasswords();
    void removeRepository();
    void useTmpRepositoriesOnly(bool use);
    void currentRepositoryChanged(QTreeWidgetItem *current, QTreeWidgetItem *previous);

private:
    void setupRepositoriesView();
    void insertRepositories(const QSet<Varnix::Repository> &repos, QTreeWidgetItem *rootItem);
    static QSet<Varnix::Repository> repositoriesOf(const QTreeWidgetItem *root);

    std::unique_ptr<SettingsDialogPrivate> d;
};

#endif // VARNIX_SETTINGSDIALOG_H
