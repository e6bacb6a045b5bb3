#include "kvl01.h"
#include "kvlGlobals01.h"

#include <QApplication>

int main(int argc, char *argv[])
{
    kvl::InitializeGlobals();
    QApplication app(argc, argv);
    kvl::TConfig window;
    kvl::Config = &window;
    window.show();
    return app.exec();
}
