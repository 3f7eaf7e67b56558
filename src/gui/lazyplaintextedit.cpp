#include "gui/lazyplaintextedit.h"

#include <QtCore/QTimerEvent>
#include <QtWidgets/QScrollBar>

namespace Varnix {

static constexpr int FlushInterval = 20;

LazyPlainTextEdit::LazyPlainTextEdit(QWidget *parent)
    : QPlainTextEdit(parent)
{
}

void LazyPlainTextEdit::append(const QString &text)
{
    m_pendingContent += text + QLatin1Char('\n');
    if (isVisible() && m_timerId == 0)
        startFlushTimer();
}

void LazyPlainTextEdit::clear()
{
    // Text gathered while hidden has no timer and is kept for the next show.
    if (m_timerId != 0) {
        stopFlushTimer();
        m_pendingContent.clear();
    }
    QPlainTextEdit::clear();
}

void LazyPlainTextEdit::setVisible(bool visible)
{
    stopFlushTimer();
    if (visible)
        startFlushTimer();
    QPlainTextEdit::setVisible(visible);
    updateCursor(Undefined);
}

void LazyPlainTextEdit::timerEvent(QTimerEvent *event)
{
    if (event->timerId() != m_timerId) {
        QPlainTextEdit::timerEvent(event);
        return;
    }
    stopFlushTimer();
    m_pendingContent.chop(1);
    if (m_pendingContent.isEmpty())
        return;
    appendPlainText(m_pendingContent);
    updateCursor(Undefined);
    horizontalScrollBar()->setValue(0);
    m_pendingContent.clear();
}

void LazyPlainTextEdit::updateCursor(TextCursorPosition position)
{
    QTextCursor cursor = textCursor();
    if (position == ForceEnd || cursor.atEnd()) {
        // Always on while moving, so that the last line is not hidden behind
        // a scroll bar that appears only after the move.
        const Qt::ScrollBarPolicy policy = horizontalScrollBarPolicy();
        setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
        cursor.movePosition(QTextCursor::End);
        setTextCursor(cursor);
        ensureCursorVisible();
        setHorizontalScrollBarPolicy(policy);
    }
}

void LazyPlainTextEdit::startFlushTimer()
{
    m_timerId = startTimer(FlushInterval);
}

void LazyPlainTextEdit::stopFlushTimer()
{
    if (m_timerId != 0) {
        killTimer(m_timerId);
        m_timerId = 0;
    }
}

} // namespace Varnix
