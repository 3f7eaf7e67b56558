#ifndef VARNIX_DIALOGCREDENTIALSPROMPT_H
#define VARNIX_DIALOGCREDENTIALSPROMPT_H

#include "repositories/credentialsprompt.h"

namespace Varnix {

// Asks a person through the authentication dialogs. Without a widget
// application, or when the message boxes answer themselves (nobody is
// there), it refuses and creates no widget.
class DialogCredentialsPrompt : public CredentialsPrompt
{
public:
    bool askServerCredentials(Form form, const QString &siteDescription,
        QString *user, QString *password) override;
    bool askProxyCredentials(const QNetworkProxy &proxy, QString *user, QString *password) override;
};

// For start-up: installs the dialogs when there is a widget application and
// the run is neither silent nor headless, the refusing prompt otherwise.
// Returns whether the dialogs were installed.
bool installCredentialsPrompt(bool silentOrHeadless);

} // namespace Varnix

#endif // VARNIX_DIALOGCREDENTIALSPROMPT_H
