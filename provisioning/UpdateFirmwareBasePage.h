#pragma once

#include <QString>
#include <QWizardPage>

class QLabel;
class QVBoxLayout;

namespace NS_UpdateFirmwareDialogPages {

class SharedData;

// A page of the firmware wizard: the banner on top, the page's own widgets below.
class BasePage : public QWizardPage {
    Q_OBJECT
public:
    BasePage(SharedData* data, const QString& title, QWidget* parent = nullptr);
    ~BasePage() override;

    // Asked to stop: the page lets the wizard close (readyForAbort).
    virtual void abort();
    // Runs each time the wizard shows the page; clears the run-once flag.
    virtual void init();

signals:
    void readyForAbort();
    // Ends the wizard's work: it moves straight to the conclusion page with this text;
    // a status other than 0 makes the wizard end rejected.
    void finish(const QString& statusMessage, int status);

protected:
    QVBoxLayout* pageLayout() const { return layout_; }

    SharedData* data;  // owned by the wizard
    bool runOnce = true;

private:
    QLabel* bannerLabel;
    QVBoxLayout* layout_;
};

}  // namespace NS_UpdateFirmwareDialogPages
