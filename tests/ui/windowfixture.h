#pragma once

// A fresh main window and ASCII Entry dialog for each test, with messages and
// errors recorded instead of shown.

#include "document/kvlGlobals01.h"
#include "tests/support/filehelpers.h"
#include "tests/support/messagerecorder.h"
#include "tests/support/startupstate.h"
#include "ui/kvl01.h"
#include "ui/kvl01dlg.h"
#include "ui/toolkit/dialogs.h"
#include "ui/toolkit/editbox.h"

#include <QApplication>
#include <QFile>
#include <QTabBar>
#include <QTabWidget>
#include <QTest>

#include <cstdio>
#include <cstdlib>

#include <memory>
#include <string>
#include <vector>

namespace kvl::test {

// A control of the window found by its objectName, as a user finds it by what
// it shows; a name that the window lacks ends the test run, naming it, rather
// than leaving a null pointer to crash on later.
template <typename T> T *Child(const QObject *window, const QString &name)
{
    T *child = window->findChild<T *>(name);
    if (!child) {
        std::fprintf(stderr, "no %s named %s in the window\n", T::staticMetaObject.className(),
                     qPrintable(name));
        std::abort();
    }
    return child;
}

template <typename T> T *Child(const QObject *window, const char *name)
{
    return Child<T>(window, QString::fromLatin1(name));
}

// The key boxes key0 to key15 and the Screens tab's line1 to line4 by number.
inline EditBox *KeyBox(const QObject *window, int index)
{
    return Child<EditBox>(window, QStringLiteral("key%1").arg(index));
}

inline EditBox *LineBox(const QObject *window, int index)
{
    return Child<EditBox>(window, QStringLiteral("line%1").arg(index + 1));
}

// Shows a tab's page with a click on its tab, as the user chooses it.
inline void ShowPage(const QObject *window, const QString &pageName)
{
    auto *pages = Child<QTabWidget>(window, "PageControl1");
    QTabBar *bar = pages->tabBar();
    const int index = pages->indexOf(Child<QWidget>(window, pageName));
    QTest::mouseClick(bar, Qt::LeftButton, {}, bar->tabRect(index).center());
}

inline void ShowPage(const QObject *window, const char *pageName)
{
    ShowPage(window, QString::fromLatin1(pageName));
}

// The window as a user finds it who has looked at every tab once and gone
// back to the first: the pages not shown at first are built when first shown.
inline void ShowEveryPage(const QObject *window)
{
    for (const char *page : {"TabSheet2", "TabSheet3", "TabSheet4", "TabSheet5", "TabSheet1"})
        ShowPage(window, page);
}

// The record that File, Save would write, as the window holds it now (less
// the settings and keys that a save collects from the boxes).
inline TConfigData Record(const TConfig *window)
{
    return window->editorState().record;
}

class WindowFixture
{
public:
    WindowFixture()
    {
        SetApplicationTitle(QStringLiteral("KVL Config Utility"));
        m_previousErrorHandler =
            SetErrorHandler([this](const QString &message) { errors.push_back(message); });
        window = std::make_unique<TConfig>();
        ShowEveryPage(window.get());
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

    template <typename T> T *child(const char *name) const { return Child<T>(window.get(), name); }

    std::unique_ptr<TConfig> window;
    // An ASCII Entry dialog of its own, for the tests that look at the dialog
    // without a right-click; a right-click opens the one the window keeps.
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
