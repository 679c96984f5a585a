#pragma once

#include <QByteArray>
#include <QDialog>
#include <QString>

class QComboBox;
class QDialogButtonBox;
class QLabel;
class QLineEdit;
class VirtualKeyboard;

namespace NS_SynchroKeyManager {

// Asks for a new synchro key: its label, algorithm and key sentence. The key sentence is
// typed on the on-screen keyboard only; its bytes live in the dialog's two buffers and
// are overwritten with random bytes when the dialog goes away.
class SynchrKeyAddingDialog : public QDialog {
    Q_OBJECT
public:
    explicit SynchrKeyAddingDialog(QWidget* parent = nullptr);
    ~SynchrKeyAddingDialog() override;

    QString desc() const;
    unsigned char algorithmId() const;
    // The key sentence bytes; valid while the dialog lives.
    const QByteArray* startValue() const { return startValueBytes; }

    bool eventFilter(QObject* watched, QEvent* event) override;

public slots:
    int exec() override;
    void updateState(const QString&);
    void updateState();
    void keyPress(char c);
    void lineEditDeselet();
    void tabKeyPress();
    void litterAndClearStartValueBytesArrays();

private:
    void setTarget(QLineEdit* lineEdit, QByteArray* bytes);
    bool okEnabled() const;

    QLabel* algorithmLabel = nullptr;
    QComboBox* algorithmComboBox = nullptr;
    QLabel* labelLabel = nullptr;
    QLineEdit* labelLineEdit = nullptr;
    QLabel* keySentenceLabel = nullptr;
    QLineEdit* keySentenceLineEdit = nullptr;
    QLabel* confirmationLabel = nullptr;
    QLineEdit* confirmationLineEdit = nullptr;
    VirtualKeyboard* keyboard = nullptr;
    QDialogButtonBox* buttonBox = nullptr;

    QByteArray* startValueBytes = nullptr;
    QByteArray* confirmationBytes = nullptr;

    QLineEdit* targetLineEdit = nullptr;
    QByteArray* targetBytes = nullptr;

    QString labelStyleSheet;
    const QString highlightStyleSheet = QStringLiteral("QLineEdit { background-color: aqua; }");
};

}  // namespace NS_SynchroKeyManager
