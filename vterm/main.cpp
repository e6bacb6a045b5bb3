/*
 * Starts the terminal in one of three ways: it prints a text and ends, runs headless, or opens a
 * window under Qt. The first two are chosen from the raw arguments before a QApplication exists,
 * while the windowed path parses only what Qt leaves over. On both paths a usage error goes to
 * stderr with the usage text and ends in TerminalExitUsage.
 */
#include "version.h"
#include "vterm/headless.h"
#include "vterm/options.h"
#include "vterm/terminalwindow.h"

#include <QApplication>

#include <algorithm>
#include <iostream>
#include <string>
#include <vector>

int main(int argc, char *argv[])
{
    const std::vector<std::string> given(argv + 1, argv + argc);
    // Matches whole arguments at any position, so --help is answered even beside a mistaken
    // option, as nothing has been parsed yet.
    const auto hasArgument = [&](const char *argument) {
        return std::find(given.begin(), given.end(), argument) != given.end();
    };
    // Without a window the program must not need a display, so Qt is not
    // started at all: neither to run without one nor to print the usage.
    if (hasArgument("--help")) {
        std::cout << kvl::TerminalUsage;
        return kvl::TerminalExitDone;
    }
    if (hasArgument("--version")) {
        std::cout << "kvl-terminal " << kvl::ProjectVersion << '\n';
        return kvl::TerminalExitDone;
    }
    if (hasArgument("--headless")) {
        try {
            return kvl::RunHeadless(kvl::ParseTerminalOptions(given), std::cout, std::cerr);
        } catch (const kvl::ETerminalUsageError &error) {
            std::cerr << "kvl-terminal: " << error.what() << '\n' << kvl::TerminalUsage;
            return kvl::TerminalExitUsage;
        }
    }

    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("kvl-terminal"));
    QGuiApplication::setDesktopFileName(QStringLiteral("io.github.kvlconfig.KvlTerminal"));
    QApplication::setStyle(QStringLiteral("Fusion"));

    kvl::TerminalOptions options;
    try {
        // Qt has taken its own arguments out by now.
        const QStringList arguments = QApplication::arguments().mid(1);
        std::vector<std::string> remaining;
        for (const QString &argument : arguments)
            remaining.push_back(argument.toStdString());
        options = kvl::ParseTerminalOptions(remaining);
    } catch (const kvl::ETerminalUsageError &error) {
        std::cerr << "kvl-terminal: " << error.what() << '\n' << kvl::TerminalUsage;
        return kvl::TerminalExitUsage;
    }
    kvl::TerminalWindow window;
    // The pace goes first, so that the first bytes from the port are already taken at it. A
    // virtual port that cannot be opened is reported in the window, which is shown all the same.
    window.setRealPace(options.realPace);
    window.openPort(options.comNumber);
    window.show();
    return app.exec();
}
