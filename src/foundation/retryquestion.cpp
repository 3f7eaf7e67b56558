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
    const auto answer = QMessageBox::StandardButton(handler->showMessageBox(type,
        MessageBoxHandler::bestParentWidget(), m_identifier, title, text, int(buttons),
        int(defaultButton)));
    if (!m_automatic)
        return answer;
    // Without a widget application the handler gives the default button,
    // which no one chose.
    if (!qobject_cast<QApplication *>(QCoreApplication::instance()))
        return QMessageBox::Cancel;
    if (answer == QMessageBox::Retry && ++m_automaticRetries > MaximumAutomaticRetries)
        return QMessageBox::Cancel;
    return answer;
}

} // namespace Varnix
