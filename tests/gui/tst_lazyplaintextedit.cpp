/*
 * Checks a text view that gathers appended lines and writes them to its document later, in one
 * step. While the view is shown, append() leaves a flush pending and the text arrives when that
 * flush runs; while it is hidden, nothing is pending and the text waits for the next show. The
 * tests therefore wait with the QTRY macros, which run the event loop, and compare directly only
 * where nothing may have arrived yet.
 */
#include "gui/lazyplaintextedit.h"

#include "vnxtest.h"

#include <QtGui/QTextBlock>

using namespace Varnix;

namespace {

// Counts the document's changes, which is what the batching saves.
struct Edit
{
    LazyPlainTextEdit view;
    int appends = 0;

    Edit()
    {
        // Only changes that add characters count, so a pure removal leaves the number alone.
        QObject::connect(view.document(), &QTextDocument::contentsChange,
            [this](int, int, int added) { appends += added > 0 ? 1 : 0; });
        view.resize(300, 200);
    }
};

} // namespace

class tst_LazyPlainTextEdit : public QObject
{
    Q_OBJECT

private slots:
    void linesOfOneIntervalArriveInOneAppend()
    {
        Edit edit;
        edit.view.show();
        QTRY_VERIFY(QTest::qWaitForWindowExposed(&edit.view));
        QTRY_VERIFY(!edit.view.isFlushPending()); // the show's own flush has passed
        edit.appends = 0;
        edit.view.append("first");
        edit.view.append("second");
        QCOMPARE(edit.view.toPlainText(), QString());
        QTRY_COMPARE(edit.view.toPlainText(), QString("first\nsecond"));
        QCOMPARE(edit.appends, 1);
    }

    void emptyLineAloneAddsNothing()
    {
        Edit edit;
        edit.view.show();
        edit.view.append(QString());
        QTRY_VERIFY(!edit.view.isFlushPending());
        // An empty document already has one block. The later text must then come without a blank
        // line before it.
        QCOMPARE(edit.view.document()->blockCount(), 1);
        QCOMPARE(edit.view.toPlainText(), QString());
        edit.view.append("later");
        QTRY_COMPARE(edit.view.toPlainText(), QString("later"));
    }

    void hiddenTextShowsAfterShowing()
    {
        Edit edit;
        edit.view.hide();
        edit.view.append("gathered");
        QVERIFY(!edit.view.isFlushPending());
        QCOMPARE(edit.view.toPlainText(), QString());
        // Clearing while no flush is pending keeps what was gathered.
        edit.view.clear();
        edit.view.show();
        QTRY_COMPARE(edit.view.toPlainText(), QString("gathered"));
    }

    void clearDropsPendingText()
    {
        Edit edit;
        edit.view.show();
        edit.view.append("old");
        QTRY_COMPARE(edit.view.toPlainText(), QString("old"));
        edit.view.append("pending");
        // No event loop runs between append() and this call, so the flush is still pending and its
        // text is dropped with the rest.
        edit.view.clear();
        QVERIFY(!edit.view.isFlushPending());
        QCOMPARE(edit.view.toPlainText(), QString());
    }

    void cursorFollowsOnlyFromTheEnd()
    {
        Edit edit;
        edit.view.show();
        for (int i = 0; i < 50; ++i)
            edit.view.append(QString("line %1").arg(i));
        // The first line fills the block an empty document starts with, so 50 lines make 50
        // blocks, not 51.
        QTRY_COMPARE(edit.view.document()->blockCount(), 50);
        QVERIFY(edit.view.textCursor().atEnd());

        QTextCursor cursor = edit.view.textCursor();
        cursor.movePosition(QTextCursor::Start);
        // textCursor() returns a copy, so the move takes effect only once it is set back.
        edit.view.setTextCursor(cursor);
        edit.view.append("more");
        QTRY_COMPARE(edit.view.document()->blockCount(), 51);
        QCOMPARE(edit.view.textCursor().position(), 0);

        edit.view.updateCursor(LazyPlainTextEdit::ForceEnd);
        QVERIFY(edit.view.textCursor().atEnd());
        QCOMPARE(edit.view.horizontalScrollBarPolicy(), Qt::ScrollBarAsNeeded);
    }
};

VNX_TEST_MAIN(tst_LazyPlainTextEdit)
#include "tst_lazyplaintextedit.moc"
