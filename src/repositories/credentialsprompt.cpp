/*
 * Keeps the one prompt of the process in a function-local static and swaps it on request, with a
 * refusal as the fallback for null. Apart from that, it fills a stored account into FTP URLs that
 * name no user.
 */
#include "repositories/credentialsprompt.h"

#include <QtNetwork/QAuthenticator>

namespace Varnix {

static std::unique_ptr<CredentialsPrompt> &currentPrompt()
{
    static std::unique_ptr<CredentialsPrompt> prompt(new RefusingCredentialsPrompt);
    return prompt;
}

CredentialsPrompt::~CredentialsPrompt() = default;

CredentialsPrompt *CredentialsPrompt::instance()
{
    return currentPrompt().get();
}

void CredentialsPrompt::setInstance(std::unique_ptr<CredentialsPrompt> prompt)
{
    if (!prompt)
        prompt.reset(new RefusingCredentialsPrompt);
    // The previous prompt is destroyed here, so a pointer taken earlier from instance() must not
    // be used afterwards.
    currentPrompt() = std::move(prompt);
}

bool RefusingCredentialsPrompt::askServerCredentials(Form, const QString &, QString *, QString *)
{
    return false;
}

bool RefusingCredentialsPrompt::askProxyCredentials(const QNetworkProxy &, QString *, QString *)
{
    return false;
}

QUrl withStoredFtpAccount(QUrl url, const QAuthenticator &stored)
{
    if (url.scheme() == QLatin1String("ftp") && url.userName().isEmpty() && !stored.user().isEmpty()) {
        url.setUserName(stored.user());
        url.setPassword(stored.password());
    }
    return url;
}

} // namespace Varnix
