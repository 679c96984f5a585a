#pragma once

#include <QWidget>

#include <memory>

#include "device/Device.h"

class QAction;
class QLabel;
class QShowEvent;
class QStandardItemModel;
class QTableView;
class QTimer;
class QToolBar;
class SecureBuffer;
struct PowerEvent;

namespace NS_EventLogViewer {

// A window listing a device's power events (connected, disconnected) with their time.
// Reading needs the administrator PIN; its code is kept for a minute after the last
// reading so that repeated updates do not ask again.
class EventLogViewer : public QWidget {
    Q_OBJECT
public:
    // Event time in seconds since 1970 on the date cells; the list is sorted by it.
    static constexpr int TimeRole = Qt::UserRole + 1;
    // What the list is sorted by: the time, and for events of the same second the order
    // of their slots (a replug within a second).
    static constexpr int SortRole = Qt::UserRole + 2;

    explicit EventLogViewer(QWidget* parent = nullptr);
    ~EventLogViewer() override;

    void setDevice(SPDevice device);
    SPDevice currentDevice() const { return device; }

    // How long the administrator PIN's code stays cached after the last reading (60 s;
    // tests shorten it).
    int apCacheTimeout() const;
    void setAPCacheTimeout(int milliseconds);
    bool apCached() const { return cachedAP != nullptr; }

    // The list as shown, as CSV, written whole or not at all. False with lastError() set.
    bool saveCsv(const QString& fileName);
    QString csvText() const;
    QString lastError() const { return lastErrorText; }

signals:
    void windowShowed();

public slots:
    void clearAP();
    void updateEventList();
    void saveEventList();

protected:
    void showEvent(QShowEvent* event) override;
    // One place each, so that tests can replace them.
    virtual void showError(const QString& text);
    virtual QString csvFileName();

private:
    bool obtainAP();
    void fillRow(int row, const PowerEvent& record);

    SPDevice device;
    std::unique_ptr<SecureBuffer> cachedAP;
    QTimer* apTimer = nullptr;
    QToolBar* toolBar = nullptr;
    QAction* updateAction = nullptr;
    QAction* saveAction = nullptr;
    QLabel* deviceNameLabel = nullptr;
    QTableView* eventTable = nullptr;
    QStandardItemModel* eventModel = nullptr;
    QString lastErrorText;
};

}  // namespace NS_EventLogViewer
