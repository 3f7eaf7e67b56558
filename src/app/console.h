#ifndef VARNIX_CONSOLE_H
#define VARNIX_CONSOLE_H

#include <QtCore/QtGlobal>

// What Console asks of the system's console: a graphical program's standard
// streams may lead nowhere until it attaches to a console or opens one.
class ConsoleHost
{
public:
    enum Stream { StandardOutput, StandardError };

    virtual ~ConsoleHost();

    // Whether the stream already leads somewhere (a file, a pipe, a terminal).
    virtual bool isRedirected(Stream stream) = 0;
    virtual bool attachToParentConsole() = 0;
    // Opens a console of the program's own, whose close button does nothing.
    virtual void createOwnConsole() = 0;
    // Points the stream at the console until restore().
    virtual void redirect(Stream stream) = 0;
    virtual void restore(Stream stream) = 0;
    // Shows the parent's prompt again after the output.
    virtual void pressEnter() = 0;
    // Keeps an own console open until a key is pressed.
    virtual void pause() = 0;
    virtual void detach() = 0;

    // The host of this system; here the streams are used as they are.
    static ConsoleHost *platformHost();
};

// Gives the text output of the program a console for as long as it lives.
class Console
{
public:
    explicit Console(ConsoleHost *host = ConsoleHost::platformHost()); // not owned
    ~Console();

private:
    Q_DISABLE_COPY(Console)
    ConsoleHost *m_host;
    bool m_outputRedirected = false; // by this object
    bool m_errorRedirected = false;  // by this object
    // With standard output already redirected nothing was attached; the
    // destructor then neither presses Enter nor pauses.
    bool m_attachedToParent = false;
};

#endif // VARNIX_CONSOLE_H
