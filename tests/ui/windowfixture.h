#pragma once

// A fresh main window and ASCII Entry dialog for each test, with messages and
// errors recorded instead of shown.

#include "dialogs.h"
#include "editbox.h"
#include "filehelpers.h"
#include "kvl01.h"
#include "kvl01dlg.h"
#include "kvlGlobals01.h"
#include "messagerecorder.h"
#include "startupstate.h"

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

} // namespace kvl::test
