#pragma once
// MainWindow with its message boxes, balloons and dialogs replaced by recorders, its
// automatic poll stopped (tests drive it), and every dialog counted as built unless a
// test switches that off.

#include <QAction>
#include <QComboBox>
#include <QLabel>
#include <QStringList>
#include <QTimer>

#include <functional>

#include "app/MainWindow.h"

class TestMainWindow : public MainWindow {
public:
    explicit TestMainWindow(bool tray = true) : MainWindow(tray) { pollTimer->stop(); }

    using MainWindow::initializeDevice;
    using MainWindow::mountPrivateDisk;
    using MainWindow::resetUserPIN;
    using MainWindow::storageManaging;
    using MainWindow::updateDeviceFirmware;

    bool allDialogsBuilt = true;
    bool busy = false;
    bool answerYes = false;
    QStringList questions;
    QStringList balloons;
    QList<int> balloonTimes;  // milliseconds, one per balloon
    QStringList informations;
    QStringList errors;
    QStringList dialogsRun;
    // Runs while a dialog opened by a runner is "open".
    std::function<void()> whileDialogOpen;
    // Runs while a question is "open", before it is answered.
    std::function<void()> whileAsking;

    template <typename T>
    T* child(const char* name) const
    {
        return findChild<T*>(QLatin1String(name));
    }
    QString text(const char* label) const { return child<QLabel>(label)->text(); }
    QComboBox* combo() const { return child<QComboBox>("deviceComboBox"); }

    void stopPolling()
    {
        pollTimer->stop();
        requestTimer->stop();
    }
    bool requestCheckScheduled() const { return requestTimer->isActive(); }
    int pollInterval() const { return pollTimer->interval(); }
    bool polling() const { return pollTimer->isActive(); }
    unsigned active() const { return activeRequest; }

protected:
    bool dialogAvailable(Dialog dialog) const override
    {
        return allDialogsBuilt || MainWindow::dialogAvailable(dialog);
    }
    bool deviceIsBusy(const SPDevice&) const override { return busy; }
    bool askUser(const QString& question) override
    {
        questions << question;
        if (whileAsking)
            whileAsking();
        return answerYes;
    }
    void informUser(const QString& text) override { informations << text; }
    void showError(const QString& text) override { errors << text; }
    void showBalloon(const QString& title, const QString& text, QSystemTrayIcon::MessageIcon, int milliseconds) override
    {
        balloons << title + QLatin1Char('|') + text;
        balloonTimes << milliseconds;
    }
    // Never the desktop's real notifications; a test that wants them sets this.
    bool desktopNotificationsAvailable = false;
    QStringList notifications;
    bool notifyDesktop(const QString& title, const QString& text, int) override
    {
        if (desktopNotificationsAvailable)
            notifications << title + QLatin1Char('|') + text;
        return desktopNotificationsAvailable;
    }

    int initializeDevice(SPDevice device) override { return run(QStringLiteral("initialize"), device); }
    int updateDeviceFirmware(SPDevice device) override { return run(QStringLiteral("firmware"), device); }
    int storageManaging(SPDevice device, unsigned char storages) override
    {
        return run(QStringLiteral("storage %1").arg(storages), device);
    }
    int mountPrivateDisk(SPDevice device) override { return run(QStringLiteral("mount"), device); }
    int resetUserPIN(SPDevice device) override { return run(QStringLiteral("user PIN reset"), device); }

private:
    int run(const QString& name, const SPDevice&)
    {
        dialogsRun << name;
        if (whileDialogOpen)
            whileDialogOpen();
        return 0;
    }
};
