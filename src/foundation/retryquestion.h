#ifndef VARNIX_RETRYQUESTION_H
#define VARNIX_RETRYQUESTION_H

#include "gui/messageboxhandler.h"

#include <QtCore/QString>
#include <QtWidgets/QMessageBox>

namespace Varnix {

// A Retry question that a run may ask again and again. A person answers it
// as often as they like; without one (no widget application, an automatic
// answer, a default action) a box with no preset counts as Cancel, and
// preset retries end in Cancel after MaximumAutomaticRetries, so that no run
// that nobody watches can loop for ever. Without a person, Ignore counts
// only when a script preset it for this very box: a default action that
// lands on Ignore would drop the failed step's work unseen, so it counts as
// Cancel too. A preset, or a script's rejecting every box, stands for a
// person's choice; a Cancel that nobody chose (the question gave up) is the
// run's failure, not a cancel.
class RetryQuestion
{
public:
    static constexpr int MaximumAutomaticRetries = 5;

    explicit RetryQuestion(const QString &identifier) : m_identifier(identifier) {}

    // A warning box with the buttons (Retry among them) and Retry as default.
    QMessageBox::StandardButton ask(const QString &title, const QString &text,
        QMessageBox::StandardButtons buttons);
    // The same with a box of the given type and default button.
    QMessageBox::StandardButton ask(MessageBoxHandler::MessageType type, const QString &title,
        const QString &text, QMessageBox::StandardButtons buttons,
        QMessageBox::StandardButton defaultButton);
    // Whether the last answer came without a person.
    bool answeredAutomatically() const { return m_automatic; }
    // Whether the last answer is a Cancel that nobody chose: no person and
    // no preset Cancel of this box, or the preset retries ran out.
    bool gaveUp() const { return m_gaveUp; }

private:
    QString m_identifier;
    int m_automaticRetries = 0;
    bool m_automatic = false;
    bool m_gaveUp = false;
};

} // namespace Varnix

#endif // VARNIX_RETRYQUESTION_H
