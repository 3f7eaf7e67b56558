#ifndef VARNIX_LAZYPLAINTEXTEDIT_H
#define VARNIX_LAZYPLAINTEXTEDIT_H

#include <QtWidgets/QPlainTextEdit>

namespace Varnix {

// A plain-text view for the run's details: lines arrive one signal each,
// so they are gathered and written in one batch at most every 20 ms, and
// only while the view is visible.
class LazyPlainTextEdit : public QPlainTextEdit
{
    Q_OBJECT
    Q_DISABLE_COPY(LazyPlainTextEdit)

public:
    enum TextCursorPosition { Undefined = 0, ForceEnd = 1 };

    explicit LazyPlainTextEdit(QWidget *parent = nullptr);

    // Follows the end unless the user moved the cursor elsewhere; ForceEnd
    // moves it there anyway.
    void updateCursor(TextCursorPosition position);

    // Whether a batch is due to be written; while none is, the text stays as
    // it is until the next append() or show.
    bool isFlushPending() const { return m_timerId != 0; }

public slots:
    void append(const QString &text);
    void clear();
    void setVisible(bool visible) override;

protected:
    void timerEvent(QTimerEvent *event) override;

private:
    void startFlushTimer();
    void stopFlushTimer();

    QString m_pendingContent;
    int m_timerId = 0;   // 0: no flush pending
};

} // namespace Varnix

#endif // VARNIX_LAZYPLAINTEXTEDIT_H
