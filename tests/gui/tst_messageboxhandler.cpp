#include "gui/messageboxhandler.h"
#include "vnxtest.h"

#include <QtCore/QRegularExpression>
#include <QtCore/QScopeGuard>
#include <QtWidgets/QMessageBox>
#include <QtWidgets/QPushButton>

using namespace Varnix;

namespace {

// Answers the next box that shows up: notes its default button, then
// clicks the given button, or closes the box without a click for NoButton.
struct BoxAnswerer
{
    QMessageBox::StandardButton click = QMessageBox::NoButton;
    int seenDefault = -1;

    void arm()
    {
        QTimer::singleShot(10, [this]() { answer(); });
    }

    void answer()
    {
        QMessageBox *box = nullptr;
        for (QWidget *widget : QApplication::topLevelWidgets()) {
            if (auto *candidate = qobject_cast<QMessageBox *>(widget)) {
                if (candidate->isVisible())
                    box = candidate;
            }
        }
        if (!box) {
            arm();
            return;
        }
        seenDefault = box->defaultButton() ? int(box->standardButton(box->defaultButton()))
                                           : int(QMessageBox::NoButton);
        if (click == QMessageBox::NoButton)
            box->reject();
        else
            box->button(click)->click();
    }
};

} // namespace

class tst_MessageBoxHandler : public QObject
{
    Q_OBJECT

private slots:
    void automaticAnswers_data()
    {
        QTest::addColumn<int>("action");
        QTest::addColumn<int>("preset");
        QTest::addColumn<int>("buttons");
        QTest::addColumn<int>("expected");

        const int yesNo = QMessageBox::Yes | QMessageBox::No;
        const int retryIgnoreCancel = QMessageBox::Retry | QMessageBox::Ignore | QMessageBox::Cancel;
        const int abortIgnore = QMessageBox::Abort | QMessageBox::Ignore;
        const int accept = MessageBoxHandler::Accept;
        const int reject = MessageBoxHandler::Reject;
        QTest::newRow("accept-yes-no") << accept << -1 << yesNo << int(QMessageBox::Yes);
        QTest::newRow("accept-retry") << accept << -1 << retryIgnoreCancel
                                      << int(QMessageBox::Retry);
        QTest::newRow("accept-abort-ignore") << accept << -1 << abortIgnore
                                             << int(QMessageBox::Ignore);
        QTest::newRow("accept-empty-mask") << accept << -1 << 0 << int(QMessageBox::NoButton);
        QTest::newRow("reject-yes-no") << reject << -1 << yesNo << int(QMessageBox::No);
        QTest::newRow("reject-retry") << reject << -1 << retryIgnoreCancel
                                      << int(QMessageBox::Cancel);
        QTest::newRow("reject-abort-ignore") << reject << -1 << abortIgnore
                                             << int(QMessageBox::Abort);
        QTest::newRow("reject-ok-only") << reject << -1 << int(QMessageBox::Ok)
                                        << int(QMessageBox::Ok);
        // Rebuilt from the accept order, not the reversed one reversed again.
        QTest::newRow("accept-after-reject") << accept << -1 << yesNo << int(QMessageBox::Yes);
        QTest::newRow("preset-beats-reject") << reject << int(QMessageBox::Ignore)
                                             << retryIgnoreCancel << int(QMessageBox::Ignore);
    }

    void automaticAnswers()
    {
        QFETCH(int, action);
        QFETCH(int, preset);
        QFETCH(int, buttons);
        QFETCH(int, expected);

        MessageBoxHandler *handler = MessageBoxHandler::instance();
        handler->setDefaultAction(MessageBoxHandler::DefaultAction(action));
        const QString identifier = QString::fromLatin1(QTest::currentDataTag());
        if (preset >= 0)
            handler->setAutomaticAnswer(identifier, QMessageBox::StandardButton(preset));
        QTest::ignoreMessage(QtDebugMsg, qPrintable(QString::fromLatin1(
            "created warning message box %1: 'Title', Text").arg(identifier)));
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^Title: Text ")));
        QCOMPARE(int(MessageBoxHandler::warning(nullptr, identifier, QLatin1String("Title"),
            QLatin1String("Text"), QMessageBox::StandardButtons(buttons))), expected);
        handler->setDefaultAction(MessageBoxHandler::Ask);
    }

    // Nobody sees an answered box: its title, text and answer reach the log
    // as a warning, a critical box's as critical, without URL passwords.
    void unattendedBoxesReachTheLog_data()
    {
        QTest::addColumn<int>("type");
        QTest::addColumn<int>("action");
        QTest::addColumn<int>("preset");
        QTest::addColumn<int>("buttons");
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("level");
        QTest::addColumn<QString>("line");

        QTest::newRow("critical, rejected, password dropped") << int(MessageBoxHandler::CriticalType)
            << int(MessageBoxHandler::Reject) << -1 << int(QMessageBox::Retry | QMessageBox::Cancel)
            << QStringLiteral("Could not download http://user:secret@host/a.7z") << int(QtCriticalMsg)
            << QStringLiteral("Title: Could not download http://host/a.7z (message box %1 answered Cancel)");
        QTest::newRow("warning, preset answer") << int(MessageBoxHandler::WarningType)
            << int(MessageBoxHandler::Ask) << int(QMessageBox::Ignore)
            << int(QMessageBox::Retry | QMessageBox::Ignore) << QStringLiteral("Text") << int(QtWarningMsg)
            << QStringLiteral("Title: Text (message box %1 answered Ignore)");
        QTest::newRow("question, accepted") << int(MessageBoxHandler::QuestionType)
            << int(MessageBoxHandler::Accept) << -1 << int(QMessageBox::Yes | QMessageBox::No)
            << QStringLiteral("Text") << int(QtWarningMsg)
            << QStringLiteral("Title: Text (message box %1 answered Yes)");
    }

    void unattendedBoxesReachTheLog()
    {
        QFETCH(int, type);
        QFETCH(int, action);
        QFETCH(int, preset);
        QFETCH(int, buttons);
        QFETCH(QString, text);
        QFETCH(int, level);
        QFETCH(QString, line);

        MessageBoxHandler *handler = MessageBoxHandler::instance();
        handler->setDefaultAction(MessageBoxHandler::DefaultAction(action));
        const auto ask = qScopeGuard([handler] { handler->setDefaultAction(MessageBoxHandler::Ask); });
        const QString identifier = QString::fromLatin1(QTest::currentDataTag());
        if (preset >= 0)
            handler->setAutomaticAnswer(identifier, QMessageBox::StandardButton(preset));
        QTest::ignoreMessage(QtDebugMsg, QRegularExpression(QStringLiteral("^created (?!.*secret)")));
        QTest::ignoreMessage(QtMsgType(level), qPrintable(line.arg(identifier)));
        handler->showMessageBox(MessageBoxHandler::MessageType(type), nullptr, identifier,
            QStringLiteral("Title"), text, buttons, QMessageBox::NoButton);
    }

    void scriptMethods()
    {
        const QMetaObject *meta = &MessageBoxHandler::staticMetaObject;
        QStringList signatures;
        for (int i = meta->methodOffset(); i < meta->methodCount(); ++i)
            signatures << QString::fromLatin1(meta->method(i).methodSignature());
        QStringList expected { QLatin1String("deleteLater()") };
        for (const char *kind : { "critical", "information", "question", "warning" }) {
            expected << QString::fromLatin1("%1(QString,QString,QString,int,int)").arg(kind)
                     << QString::fromLatin1("%1(QString,QString,QString,int)").arg(kind)
                     << QString::fromLatin1("%1(QString,QString,QString)").arg(kind);
        }
        QCOMPARE(signatures, expected);

        // A script's question without buttons asks Yes or No.
        MessageBoxHandler *handler = MessageBoxHandler::instance();
        handler->setDefaultAction(MessageBoxHandler::Reject);
        int answer = 0;
        QVERIFY(QMetaObject::invokeMethod(handler, "question", Q_RETURN_ARG(int, answer),
            Q_ARG(QString, QStringLiteral("scripted")), Q_ARG(QString, QStringLiteral("T")),
            Q_ARG(QString, QStringLiteral("X"))));
        QCOMPARE(answer, int(QMessageBox::No));
        handler->setDefaultAction(MessageBoxHandler::Ask);
    }

    void shownBox_data()
    {
        QTest::addColumn<int>("buttons");
        QTest::addColumn<int>("defaultButton");
        QTest::addColumn<int>("click");
        QTest::addColumn<int>("expectedDefault");
        QTest::addColumn<int>("expected");

        const int none = QMessageBox::NoButton;
        QTest::newRow("yes-no-gets-no-default") << int(QMessageBox::Yes | QMessageBox::No) << none
            << int(QMessageBox::No) << none << int(QMessageBox::No);
        QTest::newRow("ok-cancel-defaults-to-ok") << int(QMessageBox::Ok | QMessageBox::Cancel)
            << none << int(QMessageBox::Ok) << int(QMessageBox::Ok) << int(QMessageBox::Ok);
        QTest::newRow("given-default-wins")
            << int(QMessageBox::Retry | QMessageBox::Cancel) << int(QMessageBox::Cancel)
            << int(QMessageBox::Retry) << int(QMessageBox::Cancel) << int(QMessageBox::Retry);
        QTest::newRow("closed-without-click-is-cancel")
            << int(QMessageBox::Yes | QMessageBox::No) << none << none << none
            << int(QMessageBox::Cancel);
    }

    void shownBox()
    {
        QFETCH(int, buttons);
        QFETCH(int, defaultButton);
        QFETCH(int, click);
        QFETCH(int, expectedDefault);
        QFETCH(int, expected);

        BoxAnswerer answerer;
        answerer.click = QMessageBox::StandardButton(click);
        answerer.arm();
        const QMessageBox::StandardButton answer = MessageBoxHandler::question(nullptr,
            QLatin1String("shown"), QLatin1String("Title"), QLatin1String("Text"),
            QMessageBox::StandardButtons(buttons), QMessageBox::StandardButton(defaultButton));
        QCOMPARE(answerer.seenDefault, expectedDefault);
        QCOMPARE(int(answer), expected);
    }
};

VNX_TEST_MAIN(tst_MessageBoxHandler)
#include "tst_messageboxhandler.moc"
