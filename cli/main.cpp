#include "kvlctl.h"

#include <csignal>
#include <iostream>

#ifdef _WIN32
#include <io.h>
#define isatty _isatty
#define STDERR_FILENO 2
#else
#include <unistd.h>
#endif

namespace {

void onInterrupt(int)
{
    kvl::RequestKvlctlCancel();
}

} // namespace

int main(int argc, char *argv[])
{
    std::signal(SIGINT, onInterrupt);
    std::signal(SIGTERM, onInterrupt);
    return kvl::RunKvlctl(std::vector<std::string>(argv + 1, argv + argc), std::cout, std::cerr,
                          isatty(STDERR_FILENO) != 0);
}
