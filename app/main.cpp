#include "ui/kvl01.h"
#include "ui/toolkit/dialogs.h"
#include "ui/toolkit/windowstyle.h"
#include "version.h"

#include <QApplication>
#include <QTimer>

#include <algorithm>
// Not iostream: setting up its streams and locale would cost the window some
// 250 KiB at start-up.
#include <cstdio>
#include <memory>
#include <string_view>
#include <vector>

namespace {

constexpr std::string_view Usage =
    "Usage: kvl-config [FILE]\n"
    "Edits the configuration of a KVL-57b terminal in a window; FILE is a\n"
    "configuration file (.kvl) to open.\n"
    "  --help     this help\n"
    "  --version  the version\n";

} // namespace

int main(int argc, char *argv[])
{
    // Answered before Qt starts, so that they work where there is no display.
    // Any other argument is left to Qt, which takes its own options with one
    // dash or two, and then to the window, which opens the file it names.
    const std::vector<std::string_view> given(argv + 1, argv + argc);
    const auto hasArgument = [&](std::string_view argument) {
        return std::find(given.begin(), given.end(), argument) != given.end();
    };
    if (hasArgument("--help")) {
        std::fwrite(Usage.data(), 1, Usage.size(), stdout);
        return 0;
    }
    if (hasArgument("--version")) {
        std::printf("kvl-config %s\n", kvl::ProjectVersion);
        return 0;
    }

    QApplication app(argc, argv);
    // The name only identifies the program to the desktop; the title is what
    // the user sees on message boxes.
    QApplication::setApplicationName(QStringLiteral("kvl-config"));
    QGuiApplication::setDesktopFileName(QStringLiteral("io.github.kvlconfig.KvlConfig"));
    QApplication::setStyle(new kvl::WindowStyle);
    kvl::SetApplicationTitle(QStringLiteral("KVL Config Utility"));
    kvl::InstallMessageBox();

    auto config = std::make_unique<kvl::TConfig>();
    config->show();

    // A file handed over by the desktop is opened once the window is up,
    // exactly as File, Open would open it.
    QTimer::singleShot(0, config.get(), [window = config.get()] {
        window->OpenStartupDocument(QApplication::arguments());
#ifndef _WIN32
        window->serialDeviceSource();
#endif
    });

    return app.exec();
}
