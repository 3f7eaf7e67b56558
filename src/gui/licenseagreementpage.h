#ifndef VARNIX_LICENSEAGREEMENTPAGE_H
#define VARNIX_LICENSEAGREEMENTPAGE_H

#include "gui/packagemanagerpage.h"

#include <QtCore/QStringList>

QT_BEGIN_NAMESPACE
class QLabel;
class QListWidget;
class QListWidgetItem;
class QRadioButton;
class QTextBrowser;
QT_END_NAMESPACE

namespace Varnix {

// Lists the licences of the components about to be installed and holds Next
// until the user accepts them.
class LicenseAgreementPage : public PackageManagerPage
{
    Q_OBJECT
    Q_DISABLE_COPY(LicenseAgreementPage)

public:
    explicit LicenseAgreementPage(PackageManagerCore *core);

    bool isComplete() const override;

    // Licence texts come with the packages: only web and mail links leave
    // the page; anything else (local files, desktop entries) stays inert.
    static bool isOpenableLicenseUrl(const QUrl &url);

    // A click on a label clicks its radio button.
    class ClickForwarder : public QObject
    {
    public:
        explicit ClickForwarder(QRadioButton *button);

    protected:
        bool eventFilter(QObject *object, QEvent *event) override;

    private:
        QRadioButton *m_button;
    };

public slots:
    void openLicenseUrl(const QUrl &url);
    void currentItemChanged(QListWidgetItem *current);

protected:
    void entering() override;

private:
    void addLicenseItem(const QString &name, const QString &text);

    QListWidget *m_licenseListWidget;
    QTextBrowser *m_textBrowser;
    QRadioButton *m_acceptRadioButton;
    QRadioButton *m_rejectRadioButton;
    QLabel *m_acceptLabel;
    QLabel *m_rejectLabel;
    // Names and texts last shown; another set asks for consent anew.
    QStringList m_shownLicenses;
};

} // namespace Varnix

#endif // VARNIX_LICENSEAGREEMENTPAGE_H
