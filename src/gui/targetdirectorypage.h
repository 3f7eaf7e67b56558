#ifndef VARNIX_TARGETDIRECTORYPAGE_H
#define VARNIX_TARGETDIRECTORYPAGE_H

#include "gui/packagemanagerpage.h"

#include <memory>

QT_BEGIN_NAMESPACE
class QLabel;
class QLineEdit;
class QListWidget;
class QListWidgetItem;
QT_END_NAMESPACE

namespace Varnix {

class PathPolicy;

// Asks for the installation folder and checks it while the user types;
// leaving stores it as "TargetDir".
class TargetDirectoryPage : public PackageManagerPage
{
    Q_OBJECT
    Q_DISABLE_COPY(TargetDirectoryPage)

public:
    explicit TargetDirectoryPage(PackageManagerCore *core);
    ~TargetDirectoryPage() override;

    QString targetDir() const;
    void setTargetDir(const QString &dirName);

    void initializePage() override;
    bool validatePage() override;
    bool isComplete() const override;
    QString incompleteReason() const override { return targetDirWarning(); }

    // The rules the typed path is held to; the system's by default.
    void setPathPolicy(std::unique_ptr<PathPolicy> policy);
    QString targetDirWarning() const;

protected:
    void entering() override;
    void leaving() override;

private slots:
    void dirRequested();

private:
    QLineEdit *m_lineEdit = nullptr;
    QLabel *m_warningLabel = nullptr;
    std::unique_ptr<PathPolicy> m_policy;
};

// Asks for the Start Menu folder of the shortcuts; leaving stores its full
// path as "StartMenuDir".
class StartMenuDirectoryPage : public PackageManagerPage
{
    Q_OBJECT
    Q_DISABLE_COPY(StartMenuDirectoryPage)

public:
    explicit StartMenuDirectoryPage(PackageManagerCore *core);

    QString startMenuDir() const;
    void setStartMenuDir(const QString &startMenuDir);

protected:
    void leaving() override;

private slots:
    void currentItemChanged(QListWidgetItem *current);

private:
    QString m_startMenuPath;
    QLineEdit *m_lineEdit = nullptr;
    QListWidget *m_listWidget = nullptr;
};

} // namespace Varnix

#endif // VARNIX_TARGETDIRECTORYPAGE_H
