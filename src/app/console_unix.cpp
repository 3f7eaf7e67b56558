#include "app/console.h"

namespace {

// A terminal, a pipe or a file is already behind both streams, and a
// program started without one has nowhere to show a console.
class TerminalConsoleHost final : public ConsoleHost
{
public:
    bool isRedirected(Stream) override { return true; }
    bool attachToParentConsole() override { return false; }
    void createOwnConsole() override {}
    void redirect(Stream) override {}
    void restore(Stream) override {}
    void pressEnter() override {}
    void pause() override {}
    void detach() override {}
};

} // namespace

ConsoleHost *ConsoleHost::platformHost()
{
    static TerminalConsoleHost host;
    return &host;
}
