#pragma once

#include <QDialog>
#include <QString>

class LineEdit;
class QDialogButtonBox;
class QGridLayout;
class QLabel;

namespace NS_CorporateKeyManager {

// The name of a corporate key group: at most 223 bytes of UTF-8, the device's field less
// its terminator, and not empty.
class CorporateKeyGroupBaseDialog : public QDialog {
    Q_OBJECT
public:
    explicit CorporateKeyGroupBaseDialog(QWidget* parent = nullptr);
    ~CorporateKeyGroupBaseDialog() override;

    QString name() const;

public slots:
    void updateState(const QString& text);

protected:
    // Rows below the name for the subclasses' fields.
    QGridLayout* form() const { return formLayout; }
    LineEdit* nameLineEdit() const { return nameEdit; }
    QDialogButtonBox* buttons() const { return buttonBox; }

private:
    QGridLayout* formLayout;
    QLabel* nameLabel;
    LineEdit* nameEdit;
    QDialogButtonBox* buttonBox;
};

}  // namespace NS_CorporateKeyManager
