#include "gui/dialogcredentialsprompt.h"

#include "gui/authenticationdialogs.h"
#include "repositories/filetask.h"

#include <QtNetwork/QAuthenticator>
#include <QtNetwork/QNetworkProxy>
#include <QtWidgets/QApplication>

namespace Varnix {

static bool haveWidgetApplication()
{
    return qobject_cast<QApplication *>(QCoreApplication::instance()) != nullptr;
}

bool DialogCredentialsPrompt::askServerCredentials(Form form, const QString &siteDescription,
    QString *user, QString *password)
{
    if (!haveWidgetApplication())
        return false;
    if (form == Form::Download) {
        HttpAuthenticationDialog dialog(siteDescription, *user, *password);
        if (dialog.exec() != QDialog::Accepted)
            return false;
        *user = dialog.user();
        *password = dialog.password();
        return true;
    }

    QAuthenticator known;
    known.setUser(*user);
    known.setPassword(*password);
    FileTaskItem item;
    item.insert(Authenticator, QVariant::fromValue(known));
    ServerAuthenticationDialog dialog(siteDescription, item);
    if (dialog.exec() != QDialog::Accepted)
        return false;
    *user = dialog.user();
    *password = dialog.password();
    return true;
}

bool DialogCredentialsPrompt::askProxyCredentials(const QNetworkProxy &proxy, QString *user, QString *password)
{
    if (!haveWidgetApplication())
        return false;
    QNetworkProxy known = proxy;
    known.setUser(*user);
    known.setPassword(*password);
    ProxyCredentialsDialog dialog(known);
    if (dialog.exec() != QDialog::Accepted)
        return false;
    *user = dialog.username();
    *password = dialog.password();
    return true;
}

bool installCredentialsPrompt(bool silentOrHeadless)
{
    if (silentOrHeadless || !haveWidgetApplication()) {
        CredentialsPrompt::setInstance(nullptr);
        return false;
    }
    CredentialsPrompt::setInstance(std::make_unique<DialogCredentialsPrompt>());
    return true;
}

} // namespace Varnix
