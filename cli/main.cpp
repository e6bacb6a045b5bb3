#include "cli/kvlctl.h"

#include <csignal>
#include <iostream>
#include <string>
#include <utility>
#include <vector>

#ifdef _WIN32
#define WIN32_LEAN_AND_MEAN
#include <io.h>
#include <windows.h>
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

int run(const std::vector<std::string> &arguments)
{
    std::signal(SIGINT, onInterrupt);
    std::signal(SIGTERM, onInterrupt);
    return kvl::RunKvlctl(arguments, std::cout, std::cerr, isatty(STDERR_FILENO) != 0);
}

} // namespace

#ifdef _WIN32
// The arguments as UTF-8, as the core takes paths, whatever the code page:
// main's would be in the code page, which cannot name every file.
int wmain(int argc, wchar_t *argv[])
{
    std::vector<std::string> arguments;
    for (int i = 1; i < argc; ++i) {
        const int length =
            ::WideCharToMultiByte(CP_UTF8, 0, argv[i], -1, nullptr, 0, nullptr, nullptr);
        std::string argument(static_cast<std::size_t>(length > 0 ? length : 1), '\0');
        ::WideCharToMultiByte(CP_UTF8, 0, argv[i], -1, argument.data(), length, nullptr, nullptr);
        argument.pop_back();
        arguments.push_back(std::move(argument));
    }
    return run(arguments);
}
#else
int main(int argc, char *argv[])
{
    return run(std::vector<std::string>(argv + 1, argv + argc));
}
#endif
