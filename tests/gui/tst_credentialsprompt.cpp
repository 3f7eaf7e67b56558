/*
 * Checks that in a process with no widget application the dialog prompt is not installed, and that
 * asking it anyway returns false and leaves the caller's user name and password as they were.
 */
#include "gui/dialogcredentialsprompt.h"
#include "vnxtest.h"

#include <QtNetwork/QNetworkProxy>

using namespace Varnix;

// Without a widget application no dialog may be made: constructing one
// would end the process.
class tst_CredentialsPrompt : public QObject
{
    Q_OBJECT

private slots:
    void noWidgetApplicationNoDialog()
    {
        QVERIFY(!installCredentialsPrompt(false));
        QVERIFY(dynamic_cast<RefusingCredentialsPrompt *>(CredentialsPrompt::instance()));

        // Built directly, past installCredentialsPrompt(), so that the prompt's own refusal is
        // tried and not just the installer's.
        DialogCredentialsPrompt dialogs;
        QString user = QStringLiteral("alice");
        QString password = QStringLiteral("old");
        QVERIFY(!dialogs.askServerCredentials(CredentialsPrompt::Form::Download, QStringLiteral("x"), &user,
            &password));
        QVERIFY(!dialogs.askServerCredentials(CredentialsPrompt::Form::Server, QStringLiteral("x"), &user,
            &password));
        QVERIFY(!dialogs.askProxyCredentials(QNetworkProxy(QNetworkProxy::HttpProxy, QStringLiteral("h"), 1),
            &user, &password));
        QCOMPARE(user, QStringLiteral("alice"));
        QCOMPARE(password, QStringLiteral("old"));
    }
};

VNX_TEST_MAIN_CORE(tst_CredentialsPrompt)
#include "tst_credentialsprompt.moc"
