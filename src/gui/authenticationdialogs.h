#ifndef VARNIX_AUTHENTICATIONDIALOGS_H
#define VARNIX_AUTHENTICATIONDIALOGS_H

#include <QtWidgets/QDialog>

#include <memory>

QT_BEGIN_NAMESPACE
class QNetworkProxy;
QT_END_NAMESPACE

namespace Varnix {

class FileTaskItem;
class CredentialsFormPrivate;
class ProxyCredentialsFormPrivate;

// Asks for the user name and password of a repository server. The caller
// runs it with exec() and reads the two values on acceptance; the dialog
// keeps nothing.
class ServerAuthenticationDialog : public QDialog
{
    Q_OBJECT
    Q_DISABLE_COPY(ServerAuthenticationDialog)

public:
    // message: what asks ("<realm> at <host>"), shown as plain text; the
    // item's Authenticator role prefills the fields.
    ServerAuthenticationDialog(const QString &message, const FileTaskItem &item);
    ~ServerAuthenticationDialog() override;

    QString user() const;
    QString password() const;

private:
    std::unique_ptr<CredentialsFormPrivate> ui;
};

// Asks for the credentials of a proxy that wants them.
class ProxyCredentialsDialog : public QDialog
{
    Q_OBJECT
    Q_DISABLE_COPY(ProxyCredentialsDialog)

public:
    // The proxy's user and password prefill the fields.
    explicit ProxyCredentialsDialog(const QNetworkProxy &proxy, QWidget *parent = nullptr);
    ~ProxyCredentialsDialog() override;

    QString username() const;
    QString password() const;

private:
    std::unique_ptr<ProxyCredentialsFormPrivate> ui;
};

// The single file downloader's own question, for a server that wants
// credentials a second time in one download.
class HttpAuthenticationDialog : public QDialog
{
    Q_OBJECT
    Q_DISABLE_COPY(HttpAuthenticationDialog)

public:
    HttpAuthenticationDialog(const QString &siteDescription, const QString &user, const QString &password,
        QWidget *parent = nullptr);
    ~HttpAuthenticationDialog() override;

    QString user() const;
    QString password() const;

private:
    std::unique_ptr<CredentialsFormPrivate> ui;
};

} // namespace Varnix

#endif // VARNIX_AUTHENTICATIONDIALOGS_H
