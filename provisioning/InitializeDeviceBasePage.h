#pragma once

#include <QString>
#include <QWizardPage>

class QLabel;
class QVBoxLayout;

namespace NS_InitializeDeviceDialogPages {

class SharedData;

// A page of the initialization wizard: the banner on top, the page's own widgets below.
class BasePage : public QWizardPage {
    Q_OBJECT
public:
    BasePage(SharedData* data, const QString& title, QWidget* parent = nullptr);
    ~BasePage() override;

    // Runs each time the wizard shows the page.
    virtual void init() {}

signals:
    // Ends the wizard's work: it moves straight to the conclusion page with this text.
    void finish(const QString& statusMessage);

protected:
    QVBoxLayout* pageLayout() const { return layout_; }

    SharedData* data;  // owned by the wizard

private:
    QLabel* bannerLabel;
    QVBoxLayout* layout_;
};

}  // namespace NS_InitializeDeviceDialogPages
