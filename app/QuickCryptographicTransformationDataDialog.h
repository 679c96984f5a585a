/*
 * Offers a window with a source tab, a result tab and one tool bar for both. A caller constructs
 * it with a device and calls exec(), which may be repeated, as it starts from a cleared form. The
 * slots keep the actions in step with the text, the key choice and the tab, and both directions go
 * through transform() to the engine.
 */
#pragma once

#include <QDialog>
#include <QSharedPointer>
#include <QString>

#include "crypto/CryptographicKeyType.h"

// Declared before the namespace opens: inside it these names would stand for new, different types.
class CryptographicTransformationData;
class Device;
class PlainTextEdit;
class QAction;
class QComboBox;
class QLabel;
class QProgressBar;
class QTabWidget;
class QToolBar;

namespace NS_QuickCryptographicTransformationDataDialog {

// Encrypts a short text through the device into Base64 text, and decrypts such text back,
// with a random, synchro or corporate key. Works synchronously on this thread.
class QuickCryptographicTransformationDataDialog : public QDialog {
    Q_OBJECT
public:
    QuickCryptographicTransformationDataDialog(QSharedPointer<Device> device, QWidget* parent = nullptr);

public slots:
    int exec() override;

protected:
    // Errors of the key lists and of a transformation both end here, so an override changes how
    // all of them are shown.
    virtual void showError(const QString& text);
    void resizeEvent(QResizeEvent* event) override;

private slots:
    void updateState();
    void keyTypeChanged(int idx);
    void encryptData();
    void decryptData();
    void tabWidgetBarChanged(int idx);
    void onProgressChanged(qlonglong value);
    void onCryptographicTransformationDataStarted(QString msg, qlonglong size);

private:
    enum class Direction { Encrypt, Decrypt };

    // Text beside the tool bar's icons when the window is wide enough for all of it.
    void fitToolBarStyle();
    int toolBarWidth(const QList<QAction*>& named) const;

    void createActions();
    void updateForm();
    // True when work begins, false on every way out of transform().
    void setWidgetsEnabledForCryptographicAction(bool busy);
    void getSynchroKeys();
    void getCorporateKeyGroups();
    void transform(Direction direction);
    PlainTextEdit* shownEditor() const;
    bool resultTabShown() const;

    // Shared ownership keeps the device alive while the dialog exists.
    QSharedPointer<Device> device;
    CryptographicTransformationData* engine = nullptr;
    qint64 total = 0;
    // The percentage painted last, or -1 before the first report of a run.
    int shownPercent = -1;

    QToolBar* toolBar = nullptr;
    QTabWidget* tabWidget = nullptr;
    QWidget* sourceTab = nullptr;
    QWidget* resultTab = nullptr;
    QLabel* keyTypeLabel = nullptr;
    QComboBox* keyTypeComboBox = nullptr;
    QLabel* keyLabel = nullptr;
    QComboBox* keyComboBox = nullptr;
    PlainTextEdit* sourcePlainTextEdit = nullptr;
    PlainTextEdit* resultPlainTextEdit = nullptr;
    QProgressBar* progressBar = nullptr;

    QAction* encryptAction = nullptr;
    QAction* decryptAction = nullptr;
    // Separators are kept as actions so that tabWidgetBarChanged() can hide them with their
    // neighbours.
    QAction* firstSeparator = nullptr;
    QAction* undoAction = nullptr;
    QAction* redoAction = nullptr;
    QAction* secondSeparator = nullptr;
    QAction* selectAllAction = nullptr;
    QAction* cutAction = nullptr;
    QAction* copyAction = nullptr;
    QAction* pasteAction = nullptr;
};

}  // namespace NS_QuickCryptographicTransformationDataDialog
