/*
 * Turns a request for a server or proxy account into a modal dialog and reports whether the person
 * accepted it. installCredentialsPrompt decides whether the dialogs are used at all, and both
 * questions then check again that somebody can answer. The user and password pointers carry the
 * known account in and the typed one out; they must not be null, and stay untouched when the
 * answer is false.
 */
#include "gui/dialogcredentialsprompt.h"

#include "foundation/utils.h"
#include "gui/authenticationdialogs.h"
#include "gui/messageboxhandler.h"
#include "repositories/filetask.h"

#include <QtNetwork/QAuthenticator>
#include <QtNetwork/QNetworkProxy>
#include <QtWidgets/QApplication>

namespace Varnix {

static bool haveWidgetApplication()
{
    return qobject_cast<QApplication *>(QCoreApplication::instance()) != nullptr;
}

// A run whose questions answer themselves (a control script's automatic
// answers) has nobody to type an account: a dialog would wait for ever.
static bool nobodyToAsk(const QString &identifier, const QString &what)
{
    // Tested first, so that without widgets the message box handler is not even asked.
    if (!haveWidgetApplication())
        return true;
    if (!MessageBoxHandler::instance()->answersWithoutPerson(identifier))
        return false;
    qWarning().noquote() << QStringLiteral("Credentials for %1 are needed; nobody is there to give them.")
                                .arg(withoutUserInfo(what));
    return true;
}

bool DialogCredentialsPrompt::askServerCredentials(Form form, const QString &siteDescription,
    QString *user, QString *password)
{
    // Forgets the previous question's refusal. A dismissed dialog sets the flag again, while a
    // return because nobody is there leaves it false, so callers can tell the two apart.
    setRefusedByPerson(false);
    if (nobodyToAsk(QStringLiteral("ServerAuthenticationDialog"), siteDescription))
        return false;
    if (form == Form::Download) {
        HttpAuthenticationDialog dialog(siteDescription, *user, *password);
        if (dialog.exec() != QDialog::Accepted) {
            setRefusedByPerson(true);
            return false;
        }
        *user = dialog.user();
        *password = dialog.password();
        return true;
    }

    // This dialog takes its account from a task item, so the known one is packed under the
    // Authenticator key to fill in the fields.
    QAuthenticator known;
    known.setUser(*user);
    known.setPassword(*password);
    FileTaskItem item;
    item.insert(Authenticator, QVariant::fromValue(known));
    ServerAuthenticationDialog dialog(siteDescription, item);
    if (dialog.exec() != QDialog::Accepted) {
        setRefusedByPerson(true);
        return false;
    }
    *user = dialog.user();
    *password = dialog.password();
    return true;
}

bool DialogCredentialsPrompt::askProxyCredentials(const QNetworkProxy &proxy, QString *user, QString *password)
{
    setRefusedByPerson(false);
    if (nobodyToAsk(QStringLiteral("ProxyAuthenticationDialog"),
            QStringLiteral("%1:%2").arg(proxy.hostName()).arg(proxy.port())))
        return false;
    // The account goes into a copy, as the caller's proxy is const.
    QNetworkProxy known = proxy;
    known.setUser(*user);
    known.setPassword(*password);
    ProxyCredentialsDialog dialog(known);
    if (dialog.exec() != QDialog::Accepted) {
        setRefusedByPerson(true);
        return false;
    }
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
