#include "dialogs.h"
#include "kvl01.h"
#include "kvl01dlg.h"
#include "kvlGlobals01.h"

#include <QApplication>
#include <QTimer>

#include <memory>

int main(int argc, char *argv[])
{
    kvl::InitializeGlobals();

    QApplication app(argc, argv);
    // The name only identifies the program to the desktop; the title is what
    // the user sees on message boxes.
    QApplication::setApplicationName(QStringLiteral("kvl-config"));
    QGuiApplication::setDesktopFileName(QStringLiteral("io.github.kvlconfig.KvlConfig"));
    QApplication::setStyle(QStringLiteral("Fusion"));
    kvl::SetApplicationTitle(QStringLiteral("KVL Config Utility"));
    kvl::InstallMessageBox();

    auto config = std::make_unique<kvl::TConfig>();
    config->show();
    // Built once the window has been asked onto the screen, so that it does not
    // wait for a dialog that only a right-click opens; the user can click
    // nothing before the event loop runs.
    auto insertSpecial = std::make_unique<kvl::TInsertSpecial>();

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
