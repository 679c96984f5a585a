#pragma once

#include "keystores/CorporateKeyGroupBaseDialog.h"

class QToolButton;

namespace NS_CorporateKeyManager {

// A group's new name; Reset brings back the name the group has where it is stored (shown
// only when there is one).
class CorporateKeyGroupEditingDialog : public CorporateKeyGroupBaseDialog {
    Q_OBJECT
public:
    CorporateKeyGroupEditingDialog(const QString& name, const QString& storedName, QWidget* parent = nullptr);
    ~CorporateKeyGroupEditingDialog() override;

private slots:
    void onResetButton();

private:
    QString stored;
    QToolButton* resetToolButton;
};

}  // namespace NS_CorporateKeyManager
