// A program for the tests of operations that run programs. Its first
// argument chooses what it does:
//   report FILE ARGS...   writes its working directory, its other arguments
//                         and a few environment variables to FILE
//   exit CODE [OUT [ERR]] writes OUT to standard output, ERR to standard
//                         error, and exits with CODE
//   count FILE [OUT]      appends a line to FILE (one per run), writes OUT
//   hang FILE             writes its process id to FILE, then waits forever
//   crash [FILE]          appends a line to FILE when given, then aborts
//   zero                  writes "before", a zero byte and "after"
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <unistd.h>

namespace {

bool append(const char *path, const std::string &text)
{
    FILE *file = std::fopen(path, "a");
    if (!file)
        return false;
    std::fputs(text.c_str(), file);
    return std::fclose(file) == 0;
}

std::string environment(const char *name)
{
    const char *value = std::getenv(name);
    return std::string(name) + (value ? std::string("=") + value : std::string(" unset")) + "\n";
}

} // namespace

int main(int argc, char *argv[])
{
    if (argc < 2)
        return 100;
    const std::string mode = argv[1];

    if (mode == "report" && argc >= 3) {
        char cwd[4096] = {};
        std::string text = std::string("cwd=") + (getcwd(cwd, sizeof cwd) ? cwd : "?") + "\n";
        for (int i = 3; i < argc; ++i)
            text += std::string("arg=") + argv[i] + "\n";
        text += environment("PATH") + environment("HOME") + environment("VNX_PROBE");
        // Written whole under a temporary name, so a reader never sees half.
        const std::string temporary = std::string(argv[2]) + ".part";
        std::remove(temporary.c_str());
        if (!append(temporary.c_str(), text) || std::rename(temporary.c_str(), argv[2]) != 0)
            return 101;
        return 0;
    }
    if (mode == "exit" && argc >= 3) {
        if (argc >= 4)
            std::fputs(argv[3], stdout);
        std::fflush(stdout);
        if (argc >= 5)
            std::fputs(argv[4], stderr);
        return std::atoi(argv[2]);
    }
    if (mode == "count" && argc >= 3) {
        if (!append(argv[2], "run\n"))
            return 101;
        if (argc >= 4)
            std::fputs(argv[3], stdout);
        return 0;
    }
    if (mode == "hang" && argc >= 3) {
        if (!append(argv[2], std::to_string(getpid()) + "\n"))
            return 101;
        for (;;)
            std::this_thread::sleep_for(std::chrono::seconds(1));
    }
    if (mode == "crash") {
        if (argc >= 3)
            append(argv[2], "run\n");
        std::abort();
    }
    if (mode == "zero") {
        std::fwrite("before\0after", 1, 12, stdout);
        return 0;
    }
    return 100;
}
