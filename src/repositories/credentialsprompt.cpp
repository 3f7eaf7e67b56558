#include "repositories/credentialsprompt.h"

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

} // namespace Varnix
