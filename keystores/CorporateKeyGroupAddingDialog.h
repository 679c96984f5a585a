#pragma once

#include "keystores/CorporateKeyGroupBaseDialog.h"

class QSpinBox;

namespace NS_CorporateKeyManager {

// A new group's name and how many keys it gets (1 to the given maximum).
class CorporateKeyGroupAddingDialog : public CorporateKeyGroupBaseDialog {
    Q_OBJECT
public:
    CorporateKeyGroupAddingDialog(QWidget* parent, int maximumKeyCount);
    ~CorporateKeyGroupAddingDialog() override;

    int keyCount() const;

private:
    QSpinBox* keyCountSpinBox;
};

}  // namespace NS_CorporateKeyManager
