#include "kvl01.h"

namespace kvl {

TConfig *Config = nullptr;

TConfig::TConfig(QWidget *parent) : QMainWindow(parent)
{
    setWindowTitle(QStringLiteral("KVL-57b Configuration Utility v1.0"));
}

} // namespace kvl
