// Closes the process with the given id and prints how that went, so that a
// test can try it with the rights of another user.
#include "platform/processinfo.h"

#include <cstdio>
#include <cstdlib>

int main(int argc, char *argv[])
{
    if (argc < 3)
        return 2;
    RzUpdater::ProcessInfo process;
    process.id = quint32(std::strtoul(argv[1], nullptr, 10));
    switch (RzUpdater::closeOrTerminateProcess(process, std::atoi(argv[2]))) {
    case RzUpdater::CloseResult::Closed: std::puts("closed"); break;
    case RzUpdater::CloseResult::Terminated: std::puts("terminated"); break;
    case RzUpdater::CloseResult::Failed: std::puts("failed"); break;
    }
    return 0;
}
