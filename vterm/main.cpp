#include "headless.h"
#include "options.h"
#include "terminalwindow.h"

#include <QApplication>

#include <algorithm>
#include <iostream>
#include <string>
#include <vector>

int main(int argc, char *argv[])
{
    const std::vector<std::string> given(argv + 1, argv + argc);
    // Without a window the program must not need a display, so Qt is not
    // started at all.
    if (std::find(given.begin(), given.end(), "--headless") != given.end()) {
        try {
            const kvl::TerminalOptions options = kvl::ParseTerminalOptions(given);
            if (options.help) {
                std::cout << kvl::TerminalUsage;
                return kvl::TerminalExitDone;
            }
            return kvl::RunHeadless(options, std::cout, std::cerr);
        } catch (const kvl::TerminalUsageError &error) {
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
    } catch (const kvl::TerminalUsageError &error) {
        std::cerr << "kvl-terminal: " << error.what() << '\n' << kvl::TerminalUsage;
        return kvl::TerminalExitUsage;
    }
    if (options.help) {
        std::cout << kvl::TerminalUsage;
        return kvl::TerminalExitDone;
    }

    kvl::TerminalWindow window;
    window.setRealPace(options.realPace);
    window.openPort(options.comNumber);
    window.show();
    return app.exec();
}
