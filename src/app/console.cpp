/*
 * Lends the program's text output a console for the lifetime of a Console object: the constructor
 * redirects the streams that lead nowhere yet, and the destructor undoes just those redirections.
 */
#include "app/console.h"

ConsoleHost::~ConsoleHost() = default;

Console::Console(ConsoleHost *host)
    : m_host(host)
{
    const bool outputRedirected = m_host->isRedirected(ConsoleHost::StandardOutput);
    const bool errorRedirected = m_host->isRedirected(ConsoleHost::StandardError);
    if (!outputRedirected) {
        m_attachedToParent = m_host->attachToParentConsole();
        if (!m_attachedToParent)
            m_host->createOwnConsole();
        m_host->redirect(ConsoleHost::StandardOutput);
        m_outputRedirected = true;
    }
    if (!errorRedirected) {
        m_host->redirect(ConsoleHost::StandardError);
        m_errorRedirected = true;
    }
}

Console::~Console()
{
    // This comes before the streams are restored and the console is let go, so the output can
    // still be read during the pause.
    if (m_outputRedirected) {
        if (m_attachedToParent)
            m_host->pressEnter();
        else
            m_host->pause();
    }
    if (m_errorRedirected)
        m_host->restore(ConsoleHost::StandardError);
    if (m_outputRedirected) {
        m_host->restore(ConsoleHost::StandardOutput);
        m_host->detach();
    }
}
