#ifndef VNXTEST_SCRIPTEDCREDENTIALSPROMPT_H
#define VNXTEST_SCRIPTEDCREDENTIALSPROMPT_H

#include "repositories/credentialsprompt.h"

#include <QtCore/QStringList>
#include <QtNetwork/QNetworkProxy>

#include <functional>

namespace VnxTest {

// A credentials prompt that answers from a script: each request takes the
// next answer (none left: a refusal) and is recorded. A hook runs inside
// the request, where a dialog would be open.
class ScriptedCredentialsPrompt : public Varnix::CredentialsPrompt
{
public:
    struct Answer
    {
        bool accept = false;
        QString user;
        QString password;
        bool byPerson = false; // a refusal a person made (closed the dialog)
    };
    struct Request
    {
        QString kind; // "download", "server" or "proxy"
        QString description; // the site line, or "host:port" of the proxy
        QString user; // prefilled values
        QString password;
    };

    QList<Answer> answers;
    QList<Request> requests;
    std::function<void()> duringRequest;

    bool askServerCredentials(Form form, const QString &siteDescription, QString *user, QString *password) override
    {
        return answer({ form == Form::Download ? QStringLiteral("download") : QStringLiteral("server"),
            siteDescription, *user, *password }, user, password);
    }
    bool askProxyCredentials(const QNetworkProxy &proxy, QString *user, QString *password) override
    {
        return answer({ QStringLiteral("proxy"), QStringLiteral("%1:%2").arg(proxy.hostName()).arg(proxy.port()),
            *user, *password }, user, password);
    }

private:
    bool answer(const Request &request, QString *user, QString *password)
    {
        requests.append(request);
        setRefusedByPerson(false);
        if (duringRequest)
            duringRequest();
        if (answers.isEmpty())
            return false;
        const Answer next = answers.takeFirst();
        setRefusedByPerson(!next.accept && next.byPerson);
        if (next.accept) {
            *user = next.user;
            *password = next.password;
        }
        return next.accept;
    }
};

// Installs a scripted prompt for a scope and brings the refusing one back.
class ScopedPrompt
{
public:
    ScopedPrompt()
        : prompt(new ScriptedCredentialsPrompt)
    {
        Varnix::CredentialsPrompt::setInstance(std::unique_ptr<Varnix::CredentialsPrompt>(prompt));
    }
    ~ScopedPrompt() { Varnix::CredentialsPrompt::setInstance(nullptr); }
    ScriptedCredentialsPrompt *operator->() const { return prompt; }

    ScriptedCredentialsPrompt *const prompt; // owned by the process-wide slot
};

} // namespace VnxTest

#endif // VNXTEST_SCRIPTEDCREDENTIALSPROMPT_H
