#pragma once

// A fresh main window and ASCII Entry dialog for each test, with messages and
// errors recorded instead of shown.

#include "dialogs.h"
#include "editbox.h"
#include "kvl01.h"
#include "kvl01dlg.h"
#include "kvlGlobals01.h"
#include "messagerecorder.h"

#include <QApplication>
#include <QFile>
#include <QTest>

#include <memory>
#include <string>
#include <vector>

namespace kvl::test {

class WindowFixture
{
public:
    WindowFixture()
    {
        ConfigData = TConfigData{};
        InitializeGlobals();
        SetApplicationTitle(QStringLiteral("KVL Config Utility"));
        m_previousErrorHandler =
            SetErrorHandler([this](const QString &message) { errors.push_back(message); });
        window = std::make_unique<TConfig>();
        dialog = std::make_unique<TInsertSpecial>();
    }

    ~WindowFixture()
    {
        dialog.reset();
        window.reset();
        SetErrorHandler(m_previousErrorHandler);
    }

    WindowFixture(const WindowFixture &) = delete;
    WindowFixture &operator=(const WindowFixture &) = delete;

    // Shows the window and waits until it has the focus, for tests that need
    // real focus changes.
    bool showActive()
    {
        window->show();
        window->activateWindow();
        return QTest::qWaitForWindowActive(window.get());
    }

    template <typename T> T *find(const QString &name) const
    {
        return window->findChild<T *>(name);
    }

    std::unique_ptr<TConfig> window;
    std::unique_ptr<TInsertSpecial> dialog;
    std::vector<QString> errors;
    MessageRecorder messages;

private:
    ErrorHandler m_previousErrorHandler;
};

// A record as the window's initial state saves it.
inline TConfigData StartupRecord()
{
    TConfigData record{};
    record.powerupDelay.assign("1");
    record.bellLength.assign("100");
    record.keyscanInterval.assign("32");
    record.keyBeepLength.assign("50");
    record.keyStrobeTime.assign("100");
    static const char *const keys[16] = {"*", "0", "#", "D", "7", "8", "9", "C",
                                         "4", "5", "6", "B", "1", "2", "3", "A"};
    for (int i = 0; i < 16; ++i)
        record.keys[i].assign(keys[i]);
    return record;
}

inline QByteArray RecordBytes(const TConfigData &record)
{
    return QByteArray(reinterpret_cast<const char *>(&record), sizeof record);
}

inline bool WriteRecordFile(const QString &path, const TConfigData &record)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) &&
           file.write(RecordBytes(record)) == qint64(sizeof record);
}

inline QByteArray ReadFileBytes(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace kvl::test
