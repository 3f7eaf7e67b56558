#include "gui/dialogcredentialsprompt.h"
#include "gui/messageboxhandler.h"
#include "vnxtest.h"

#include <QtCore/QTimer>
#include <QtNetwork/QNetworkProxy>
#include <QtWidgets/QApplication>
#include <QtWidgets/QWidget>

using namespace Varnix;

// With a widget application but questions that answer themselves (a control
// script's automatic answers), nobody can type an account: the prompt
// refuses instead of opening a dialog that would wait for ever.
class tst_UnattendedCredentials : public QObject
{
    Q_OBJECT

private slots:
    void refusedWithoutAPerson_data()
    {
        QTest::addColumn<int>("action");
        QTest::newRow("answers accepted") << int(MessageBoxHandler::Accept);
        QTest::newRow("answers rejected") << int(MessageBoxHandler::Reject);
    }

    void refusedWithoutAPerson()
    {
        QFETCH(int, action);
        MessageBoxHandler::instance()->setDefaultAction(MessageBoxHandler::DefaultAction(action));
        const auto askedBack = qScopeGuard(
            []() { MessageBoxHandler::instance()->setDefaultAction(MessageBoxHandler::Ask); });
        // A dialog that opens anyway is closed, so the failure shows.
        bool dialogShown = false;
        QTimer closer;
        connect(&closer, &QTimer::timeout, [&dialogShown]() {
            if (QWidget *modal = QApplication::activeModalWidget()) {
                dialogShown = true;
                modal->close();
            }
        });
        closer.start(50);

        DialogCredentialsPrompt dialogs;
        QString user = QStringLiteral("alice");
        QString password = QStringLiteral("old");
        QVERIFY(!dialogs.askServerCredentials(CredentialsPrompt::Form::Download, QStringLiteral("x"), &user,
            &password));
        QVERIFY(!dialogs.askServerCredentials(CredentialsPrompt::Form::Server, QStringLiteral("x"), &user,
            &password));
        QVERIFY(!dialogs.askProxyCredentials(QNetworkProxy(QNetworkProxy::HttpProxy, QStringLiteral("h"), 1),
            &user, &password));
        QVERIFY(!dialogShown);
        QCOMPARE(user, QStringLiteral("alice"));
        QCOMPARE(password, QStringLiteral("old"));
    }
};

VNX_TEST_MAIN(tst_UnattendedCredentials)
#include "tst_unattendedcredentials.moc"
