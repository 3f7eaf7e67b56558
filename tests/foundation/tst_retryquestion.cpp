#include "foundation/retryquestion.h"
#include "gui/messageboxhandler.h"
#include "vnxtest.h"

using namespace Varnix;

// Questions that nobody watches must end: a preset Retry ends in Cancel.
class tst_RetryQuestion : public QObject
{
    Q_OBJECT

private slots:
    void presetAnswers_data()
    {
        QTest::addColumn<int>("preset");
        QTest::addColumn<QList<int>>("answers");
        const int retry = QMessageBox::Retry;
        const int cancel = QMessageBox::Cancel;
        QList<int> capped;
        for (int i = 0; i < RetryQuestion::MaximumAutomaticRetries; ++i)
            capped << retry;
        capped << cancel << cancel;
        QTest::newRow("retry-is-capped") << retry << capped;
        QTest::newRow("ignore-stays-ignore") << int(QMessageBox::Ignore)
            << QList<int>{ QMessageBox::Ignore, QMessageBox::Ignore };
        QTest::newRow("cancel-stays-cancel") << cancel << QList<int>{ cancel };
    }

    void presetAnswers()
    {
        QFETCH(int, preset);
        QFETCH(QList<int>, answers);
        const QString identifier = QStringLiteral("question-%1").arg(QTest::currentDataTag());
        MessageBoxHandler::instance()->setAutomaticAnswer(identifier,
            QMessageBox::StandardButton(preset));
        RetryQuestion question(identifier);
        for (int expected : answers) {
            QCOMPARE(int(question.ask(QStringLiteral("t"), QStringLiteral("x"),
                QMessageBox::Retry | QMessageBox::Ignore | QMessageBox::Cancel)), expected);
            QVERIFY(question.answeredAutomatically());
            // Only the cap gives up; a preset Cancel is its author's choice.
            QCOMPARE(question.gaveUp(), expected == QMessageBox::Cancel && preset == QMessageBox::Retry);
        }
    }

    // A default action answers every box; the same cap holds.
    void defaultActionIsCapped()
    {
        MessageBoxHandler *handler = MessageBoxHandler::instance();
        handler->setDefaultAction(MessageBoxHandler::Accept);
        const auto restore = qScopeGuard([handler] {
            handler->setDefaultAction(MessageBoxHandler::Ask);
        });
        RetryQuestion question(QStringLiteral("no-preset"));
        int asked = 0;
        while (question.ask(QStringLiteral("t"), QStringLiteral("x"),
                   QMessageBox::Retry | QMessageBox::Cancel) == QMessageBox::Retry) {
            QVERIFY2(++asked <= RetryQuestion::MaximumAutomaticRetries, "retried past the cap");
        }
        QVERIFY(question.gaveUp());
    }

    // A default action that lands on Ignore would drop the failed step's
    // work without anybody choosing that: only a preset of the box may.
    void defaultActionNeverIgnores()
    {
        MessageBoxHandler *handler = MessageBoxHandler::instance();
        handler->setDefaultAction(MessageBoxHandler::Accept);
        const auto restore = qScopeGuard([handler] {
            handler->setDefaultAction(MessageBoxHandler::Ask);
        });
        RetryQuestion question(QStringLiteral("ignore-without-preset"));
        QCOMPARE(question.ask(QStringLiteral("t"), QStringLiteral("x"),
                     QMessageBox::Ignore | QMessageBox::Cancel), QMessageBox::Cancel);
        QVERIFY(question.gaveUp());
    }
};

VNX_TEST_MAIN(tst_RetryQuestion)
#include "tst_retryquestion.moc"
