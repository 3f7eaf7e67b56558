// Waits to be ended. With "ignore" it does not end on a polite request.
#include <csignal>
#include <cstdio>
#include <cstring>
#include <unistd.h>

int main(int argc, char *argv[])
{
    if (argc > 1 && std::strcmp(argv[1], "ignore") == 0)
        std::signal(SIGTERM, SIG_IGN);
    std::puts("ready");
    std::fflush(stdout);
    // Never outlive a test that forgot us.
    for (int i = 0; i < 120; ++i)
        ::sleep(1);
    return 0;
}
