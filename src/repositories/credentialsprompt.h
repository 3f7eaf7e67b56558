#ifndef VARNIX_CREDENTIALSPROMPT_H
#define VARNIX_CREDENTIALSPROMPT_H

#include <QtCore/QString>
#include <QtCore/QUrl>

#include <memory>

QT_BEGIN_NAMESPACE
class QAuthenticator;
class QNetworkProxy;
QT_END_NAMESPACE

namespace Varnix {

// How downloads ask a person for credentials. The process holds one prompt;
// until the application installs the dialogs, it is the refusing one, so a
// run without a widget application or without a person watching never waits
// for an answer and the download fails instead.
class CredentialsPrompt
{
public:
    // Which form asks: the downloader's own, or the repository server form
    // that the metadata job shows.
    enum class Form { Download, Server };

    virtual ~CredentialsPrompt();

    // user and password come prefilled and receive the answer; false when
    // the request was refused or canceled (they are then left as they were).
    virtual bool askServerCredentials(Form form, const QString &siteDescription,
        QString *user, QString *password) = 0;
    virtual bool askProxyCredentials(const QNetworkProxy &proxy, QString *user, QString *password) = 0;
    // Whether the last refusal was a person's (they closed the dialog): that
    // cancels the run. A refusal because nobody is there fails it.
    bool refusedByPerson() const { return m_refusedByPerson; }

    // Never null.
    static CredentialsPrompt *instance();
    // Takes ownership; null brings back the refusing prompt.
    static void setInstance(std::unique_ptr<CredentialsPrompt> prompt);

protected:
    void setRefusedByPerson(bool byPerson) { m_refusedByPerson = byPerson; }

private:
    bool m_refusedByPerson = false;
};

// Answers every request with a refusal.
class RefusingCredentialsPrompt : public CredentialsPrompt
{
public:
    bool askServerCredentials(Form form, const QString &siteDescription,
        QString *user, QString *password) override;
    bool askProxyCredentials(const QNetworkProxy &proxy, QString *user, QString *password) override;
};

// The network layer logs in to FTP with the URL's account before any
// question, anonymous without one, and a second login on a refused session
// never succeeds: an FTP URL without an account gets the stored one.
QUrl withStoredFtpAccount(QUrl url, const QAuthenticator &stored);

} // namespace Varnix

#endif // VARNIX_CREDENTIALSPROMPT_H
