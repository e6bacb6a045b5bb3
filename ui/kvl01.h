#pragma once

#include <QMainWindow>

namespace kvl {

class TConfig : public QMainWindow
{
    Q_OBJECT
public:
    explicit TConfig(QWidget *parent = nullptr);
};

extern TConfig *Config;

} // namespace kvl
