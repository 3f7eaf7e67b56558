#include "foundation/retryquestion.h"

#include "gui/messageboxhandler.h"

#include <QtWidgets/QApplication>

namespace Varnix {

QMessageBox::StandardButton RetryQuestion::ask(const QString &title, const QString &text,
    QMessageBox::StandardButtons buttons)
{
    return ask(MessageBoxHandler::WarningType, title, text, buttons, QMessageBox::Retry);
}

QMessageBox::StandardButton RetryQuestion::ask(MessageBoxHandler::MessageType type,
    const QString &title, const QString &text, QMessageBox::StandardButtons buttons,
    QMessageBox::StandardButton defaultButton)
{
    MessageBoxHandler *handler = MessageBoxHandler::instance();
    m_automatic = handler->answersWithoutPerson(m_identifier);
    m_gaveUp = false;
    const auto answer = QMessageBox::StandardButton(handler->showMessageBox(type,
        MessageBoxHandler::bestParentWidget(), m_identifier, title, text, int(buttons),
        int(defaultButton)));
    if (!m_automatic)
        return answer;
    const bool preset = handler->hasAutomaticAnswer(m_identifier);
    const auto giveUp = [this] {
        m_gaveUp = true;
        return QMessageBox::Cancel;
    };
    // Without a widget application the handler gives the default button,
    // which no one chose.
    if (!qobject_cast<QApplication *>(QCoreApplication::instance()))
        return giveUp();
    if (answer == QMessageBox::Retry && ++m_automaticRetries > MaximumAutomaticRetries)
        return giveUp();
    // A preset stands for its author's choice, and so does rejecting every
    // box; accepting every box lands on Ignore or Cancel only where Retry is
    // not offered, which is nobody's choice.
    if (answer == QMessageBox::Retry || preset
        || handler->defaultAction() == MessageBoxHandler::Reject) {
        return answer;
    }
    return giveUp();
}

} // namespace Varnix
