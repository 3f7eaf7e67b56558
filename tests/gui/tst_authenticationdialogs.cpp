/*
 * Checks the dialogs that ask for a user name and password, first built directly to compare their
 * fields and texts, then through the installed prompt, and at last in a download from a local
 * server. A modal dialog holds up its caller, so the answer has to come from within: DialogDriver
 * is created before the call, polls by timer until the dialog is up, then runs the test's action
 * on it. The prompt is shared by the whole process, so the tests that ask through it call
 * installCredentialsPrompt() first, and cleanup() resets it afterwards.
 */
#include "gui/authenticationdialogs.h"
#include "gui/dialogcredentialsprompt.h"
#include "repositories/filedownloaderfactory.h"
#include "repositories/filedownloaders.h"
#include "repositories/httpdownloader.h"
#include "repositories/filetask.h"
#include "testservers.h"
#include "vnxtest.h"

#include <QtNetwork/QAuthenticator>
#include <QtNetwork/QNetworkProxy>
#include <QtWidgets/QDialogButtonBox>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QPushButton>

#include <functional>

using namespace Varnix;

namespace {

// Acts on the next modal dialog once it is open, the way a person would.
class DialogDriver
{
public:
    using Action = std::function<void(QDialog *)>;

    // The first poll normally finds no dialog and starts a timer, which fires later in the event
    // loop that the dialog itself runs. Create the driver before the call that opens the dialog,
    // and keep it alive until it has acted, since the timer holds a plain pointer to it.
    explicit DialogDriver(Action action)
        : m_action(std::move(action))
    {
        poll();
    }
    bool acted() const { return m_acted; }
    QString seenClass() const { return m_seenClass; }

private:
    void poll()
    {
        auto *dialog = qobject_cast<QDialog *>(QApplication::activeModalWidget());
        if (!dialog || !dialog->isVisible()) {
            QTimer::singleShot(10, [this] { poll(); });
            return;
        }
        // No new timer is started from here on, so one driver answers one dialog. The class name
        // is kept as text because the dialog may be gone by the time the test asks for it.
        m_acted = true;
        m_seenClass = QString::fromLatin1(dialog->metaObject()->className());
        m_action(dialog);
    }

    Action m_action;
    bool m_acted = false;
    QString m_seenClass;
};

// Ends the process when the name is unknown: QVERIFY returns without a value and so cannot be used
// in a function that returns a pointer.
template <typename T = QLineEdit>
T *child(QDialog *dialog, const char *name)
{
    T *widget = dialog->findChild<T *>(QString::fromLatin1(name));
    if (!widget)
        qFatal("no child %s", name);
    return widget;
}

// Types into the first two line edits (user, then password) and answers.
void typeAndAnswer(QDialog *dialog, const char *userField, const char *passwordField, bool accept)
{
    QLineEdit *user = child(dialog, userField);
    QLineEdit *password = child(dialog, passwordField);
    // Prefilled text has to go first, or the typed characters would be added to it.
    user->clear();
    QTest::keyClicks(user, QStringLiteral("carol"));
    password->clear();
    QTest::keyClicks(password, QStringLiteral("pa55"));
    auto *buttons = child<QDialogButtonBox>(dialog, "buttonBox");
    // On Cancel the new values have been typed as well, so the caller can show that they are
    // dropped.
    buttons->button(accept ? QDialogButtonBox::Ok : QDialogButtonBox::Cancel)->click();
}

// With both strings empty the item gets no authenticator at all, rather than an empty one, so the
// row "nothing-known" tries the dialog without that entry.
FileTaskItem itemWith(const QString &user, const QString &password)
{
    FileTaskItem item(QStringLiteral("http://127.0.0.1/Updates.xml"));
    if (!user.isEmpty() || !password.isEmpty()) {
        QAuthenticator authenticator;
        authenticator.setUser(user);
        authenticator.setPassword(password);
        item.insert(Authenticator, QVariant::fromValue(authenticator));
    }
    return item;
}

} // namespace

class tst_AuthenticationDialogs : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test calls this after every row, also after a failed one, so a prompt installed by one
    // row does not stay for the next.
    void cleanup()
    {
        CredentialsPrompt::setInstance(nullptr);
    }

    void serverDialog_data()
    {
        QTest::addColumn<QString>("user");
        QTest::addColumn<QString>("password");
        QTest::newRow("nothing-known") << "" << "";
        QTest::newRow("prefilled") << "alice" << "secret";
    }

    void serverDialog()
    {
        QFETCH(QString, user);
        QFETCH(QString, password);
        // The realm is the server's text: markup in it is shown, not rendered.
        const QString message = QStringLiteral("<b>Vault</b> at 127.0.0.1");
        ServerAuthenticationDialog dialog(message, itemWith(user, password));

        QCOMPARE(dialog.objectName(), QStringLiteral("Varnix__ServerAuthenticationDialog"));
        QCOMPARE(dialog.windowTitle(), QStringLiteral("Server Requires Authentication"));
        QVERIFY(!(dialog.windowFlags() & Qt::WindowContextHelpButtonHint));
        QCOMPARE(child<QLabel>(&dialog, "label")->text(),
            QStringLiteral("You need to supply a username and password to access this site."));
        auto *site = child<QLabel>(&dialog, "siteDescription");
        QCOMPARE(site->text(), message);
        QCOMPARE(site->textFormat(), Qt::PlainText);
        QVERIFY(site->font().bold());
        QVERIFY(site->wordWrap());
        QCOMPARE(dialog.user(), user);
        QCOMPARE(dialog.password(), password);
        QCOMPARE(child(&dialog, "passwordEdit")->echoMode(), QLineEdit::Password);
    }

    void proxyDialog()
    {
        // Host, port and login all come from the proxy object: proxy.example and 3128 are joined
        // with a colon in the dialog's text, and the user name and password prefill its fields.
        QNetworkProxy proxy(QNetworkProxy::HttpProxy, QStringLiteral("proxy.example"), 3128,
            QStringLiteral("bob"), QStringLiteral("hidden"));
        ProxyCredentialsDialog dialog(proxy);

        QCOMPARE(dialog.objectName(), QStringLiteral("Varnix__ProxyCredentialsDialog"));
        QCOMPARE(dialog.windowTitle(), QStringLiteral("Proxy Credentials"));
        QVERIFY(!(dialog.windowFlags() & Qt::WindowContextHelpButtonHint));
        QCOMPARE(child<QLabel>(&dialog, "infotext")->text(),
            QStringLiteral("The proxy proxy.example:3128 requires a username and password."));
        QCOMPARE(dialog.username(), QStringLiteral("bob"));
        QCOMPARE(dialog.password(), QStringLiteral("hidden"));
        QCOMPARE(child(&dialog, "passwordLineEdit")->echoMode(), QLineEdit::Password);
        QCOMPARE(child(&dialog, "usernameLineEdit")->placeholderText(), QStringLiteral("Username"));
    }

    void downloadDialog()
    {
        HttpAuthenticationDialog dialog(QStringLiteral("<i>Files</i> at example.org"), QStringLiteral("alice"),
            QStringLiteral("secret"));
        QCOMPARE(dialog.objectName(), QStringLiteral("Dialog"));
        QCOMPARE(dialog.windowTitle(), QStringLiteral("Http authentication required"));
        QCOMPARE(child<QLabel>(&dialog, "siteDescription")->textFormat(), Qt::PlainText);
        QCOMPARE(child<QLabel>(&dialog, "siteDescription")->text(), QStringLiteral("<i>Files</i> at example.org"));
        QCOMPARE(dialog.user(), QStringLiteral("alice"));
        QCOMPARE(child(&dialog, "passwordEdit")->echoMode(), QLineEdit::Password);
    }

    void answers_data()
    {
        QTest::addColumn<QString>("form");
        QTest::addColumn<int>("how"); // 0 OK, 1 Cancel, 2 window closed
        QTest::addColumn<QString>("dialogClass");

        const QString server = QStringLiteral("Varnix::ServerAuthenticationDialog");
        const QString download = QStringLiteral("Varnix::HttpAuthenticationDialog");
        const QString proxy = QStringLiteral("Varnix::ProxyCredentialsDialog");
        QTest::newRow("server-ok") << "server" << 0 << server;
        QTest::newRow("server-cancel") << "server" << 1 << server;
        QTest::newRow("server-closed") << "server" << 2 << server;
        QTest::newRow("download-ok") << "download" << 0 << download;
        QTest::newRow("download-cancel") << "download" << 1 << download;
        QTest::newRow("proxy-ok") << "proxy" << 0 << proxy;
        QTest::newRow("proxy-closed") << "proxy" << 2 << proxy;
    }

    // Through the prompt that start-up installs: prefilled fields, typed
    // values on OK, nothing changed on Cancel or a closed window.
    void answers()
    {
        QFETCH(QString, form);
        QFETCH(int, how);
        QFETCH(QString, dialogClass);
        // The argument is true for an unattended run; the result tells whether the dialog prompt
        // was put in place.
        QVERIFY(installCredentialsPrompt(false));

        const bool isProxy = form == QLatin1String("proxy");
        const char *userField = isProxy ? "usernameLineEdit" : "userEdit";
        const char *passwordField = isProxy ? "passwordLineEdit" : "passwordEdit";
        QString prefilledUser;
        // The lambda works on this test's locals by reference while the call below is still
        // blocked. The prefilled name is read before anything is typed over it.
        DialogDriver driver([&](QDialog *dialog) {
            prefilledUser = child(dialog, userField)->text();
            // Text is typed before the window closes, so an unchanged name afterwards shows that
            // closing discards it.
            if (how == 2) {
                QTest::keyClicks(child(dialog, userField), QStringLiteral("typed"));
                dialog->close();
            } else {
                typeAndAnswer(dialog, userField, passwordField, how == 0);
            }
        });

        // These two strings carry the prefill in and the answer out, so their old values double as
        // the proof that a cancelled dialog wrote nothing.
        QString user = QStringLiteral("alice");
        QString password = QStringLiteral("old");
        bool accepted = false;
        if (isProxy) {
            accepted = CredentialsPrompt::instance()->askProxyCredentials(
                QNetworkProxy(QNetworkProxy::HttpProxy, QStringLiteral("127.0.0.1"), 3128), &user, &password);
        } else {
            accepted = CredentialsPrompt::instance()->askServerCredentials(form == QLatin1String("server")
                    ? CredentialsPrompt::Form::Server : CredentialsPrompt::Form::Download,
                QStringLiteral("Repository at 127.0.0.1"), &user, &password);
        }
        QVERIFY(driver.acted());
        QCOMPARE(driver.seenClass(), dialogClass);
        QCOMPARE(prefilledUser, QStringLiteral("alice"));
        // For "server-ok" alice is shown, carol and pa55 are typed, and the call gives true with
        // the new pair. For "server-cancel" the same typing ends in false with alice and old.
        QCOMPARE(accepted, how == 0);
        QCOMPARE(user, how == 0 ? QStringLiteral("carol") : QStringLiteral("alice"));
        QCOMPARE(password, how == 0 ? QStringLiteral("pa55") : QStringLiteral("old"));
    }

    void unattendedRunsKeepTheRefusingPrompt()
    {
        QVERIFY(!installCredentialsPrompt(true));
        // A declined install leaves the refusing prompt in charge, which answers false instead of
        // waiting for a dialog that nobody would close.
        QVERIFY(dynamic_cast<RefusingCredentialsPrompt *>(CredentialsPrompt::instance()));
        QString user;
        QString password;
        QVERIFY(!CredentialsPrompt::instance()->askServerCredentials(CredentialsPrompt::Form::Server,
            QStringLiteral("x"), &user, &password));
        // Not even a hidden dialog may have been made; this also counts on the dialogs of earlier
        // tests being destroyed.
        QVERIFY(QApplication::topLevelWidgets().isEmpty());
    }

    // The dialog opens inside the network layer's callback; what is typed
    // there reaches the server and the downloader's listeners.
    void downloaderAsksThroughTheDialog()
    {
        RzUpdater::registerFileDownloaders();
        VnxTest::PythonHttpServer server;
        // A request without the right login gets a 401 with the realm Files, which makes the
        // network layer ask; the repeated request with carol and pa55 gets the content.
        QVERIFY2(server.start(QStringLiteral(
            "class Handler(Base):\n"
            "    def do_GET(self):\n"
            "        if self.headers.get('Authorization') != basic('carol', 'pa55'):\n"
            "            self.reply(401, b'no', {'WWW-Authenticate': 'Basic realm=\"Files\"'})\n"
            "        else:\n"
            "            self.reply(200, b'granted')\n")), qPrintable(server.errorText()));
        QVERIFY(installCredentialsPrompt(false));

        std::unique_ptr<RzUpdater::FileDownloader> downloader(RzUpdater::FileDownloaderFactory::create(
            QStringLiteral("http")));
        downloader->setUrl(server.url(QStringLiteral("file")));
        // Spies and driver have to be in place before download(), or an early signal could be
        // missed and the dialog left unanswered.
        QSignalSpy completed(downloader.get(), &RzUpdater::FileDownloader::downloadCompleted);
        QSignalSpy entered(downloader.get(), &RzUpdater::FileDownloader::authenticatorChanged);
        QString site;
        DialogDriver driver([&site](QDialog *dialog) {
            site = child<QLabel>(dialog, "siteDescription")->text();
            typeAndAnswer(dialog, "userEdit", "passwordEdit", true);
        });
        downloader->download();
        QTRY_COMPARE_WITH_TIMEOUT(completed.size(), 1, 20000);
        QCOMPARE(site, QStringLiteral("Files at 127.0.0.1"));
        // One announcement is expected although the server is asked at least twice; its first
        // argument is the authenticator with the typed name.
        QCOMPARE(entered.size(), 1);
        QCOMPARE(entered.first().first().value<QAuthenticator>().user(), QStringLiteral("carol"));
        QFile file(downloader->downloadedFileName());
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), QByteArray("granted"));
    }
};

VNX_TEST_MAIN(tst_AuthenticationDialogs)
#include "tst_authenticationdialogs.moc"
