/*
 * Turns text typed in one tab into encrypted Base64, or such text back, and shows the outcome in a
 * second tab. exec() resets the form; the key type then decides whether a second list, filled from
 * the device, is shown. updateState() allows Encrypt and Decrypt only while there is text and a
 * chosen key. transform() gathers the PIN and the input on the GUI thread, then lets the engine
 * work on a worker thread while a nested event loop keeps the window alive. The tool bar is
 * disabled for that time, so that no second run starts from it.
 */
#include "app/QuickCryptographicTransformationDataDialog.h"

#include <QAction>
#include <QComboBox>
#include <QEventLoop>
#include <QGridLayout>
#include <QIcon>
#include <QKeySequence>
#include <QLabel>
#include <QMetaType>
#include <QProgressBar>
#include <QResizeEvent>
#include <QStyle>
#include <QTabWidget>
#include <QThread>
#include <QToolBar>
#include <QToolButton>
#include <QVBoxLayout>

#include <cstring>
#include <functional>
#include <memory>

#include "app/DeviceKeyChoice.h"
#include "app/PlainTextEdit.h"
#include "crypto/CryptographicTransformationData.h"
#include "device/Device.h"
#include "device/PinPrompt.h"
#include "device/SecureBuffer.h"
#include "pin/MessageBox.h"
#include "pin/WindowPlacement.h"
#include "protocol/quorlin_protocol.h"

// Lets the enum travel inside a QVariant, which is how the entries of the key type list carry
// their values.
Q_DECLARE_METATYPE(CryptographicKeyType)

namespace NS_QuickCryptographicTransformationDataDialog {

namespace {

QIcon icon(const char* name)
{
    return QIcon(QStringLiteral(":/images/icons/") + QLatin1String(name));
}

// Decrypted text ends at its first zero byte.
QString textUpToZero(const QByteArray& bytes)
{
    // indexOf() gives -1 when there is no zero byte, and then the whole array is taken. The bytes
    // 'a', 'b', 0, 0 give "ab"; an array that starts with a zero gives an empty text.
    const int end = bytes.indexOf('\0');
    return QString::fromUtf8(bytes.constData(), end < 0 ? bytes.size() : end);
}

// Runs the work on a thread of its own while this thread goes on with its events: the
// device may be streaming another operation's file, which this one waits for, and the
// windows keep painting meanwhile. Returns once the work has ended, even when the
// application quits meanwhile.
bool runBesideEvents(const std::function<bool()>& work)
{
    bool result = false;
    std::unique_ptr<QThread> worker(QThread::create([&work, &result] { result = work(); }));
    QEventLoop loop;
    // The loop belongs to this thread while finished is emitted on the worker, so quit() is queued
    // until the loop runs. Work that ends before exec() is entered therefore still ends the loop.
    QObject::connect(worker.get(), &QThread::finished, &loop, &QEventLoop::quit);
    worker->start();
    loop.exec();
    // The loop can also end early, when the application quits. Only after wait() is `result`
    // surely written and may the caller's variables, which the work uses by reference, go out of
    // scope.
    worker->wait();
    return result;
}

}  // namespace

// The order matters: widgets first, then createActions(), which connects to both editors and fills
// the tool bar, and last the signals whose slots use those actions. Were the key type list
// connected before it is filled, its first addItem() would call keyTypeChanged() while the key
// list does not exist yet.
QuickCryptographicTransformationDataDialog::QuickCryptographicTransformationDataDialog(QSharedPointer<Device> device,
                                                                                       QWidget* parent)
    : QDialog(parent), device(std::move(device))
{
    qRegisterMetaType<CryptographicKeyType>("CryptographicKeyType");
    setWindowFlags(Qt::Window | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);
    setWindowTitle(tr("Quick cryptographic transformation data"));
    WindowPlacement::keepOnScreen(this);

    // As a child of the dialog the engine belongs to the GUI thread, although transform() calls it
    // from a worker. Signals it emits there reach the two slots below queued, through the running
    // event loop.
    engine = new CryptographicTransformationData(this);
    connect(engine, &CryptographicTransformationData::started, this,
            &QuickCryptographicTransformationDataDialog::onCryptographicTransformationDataStarted);
    connect(engine, &CryptographicTransformationData::progressChanged, this,
            &QuickCryptographicTransformationDataDialog::onProgressChanged);

    toolBar = new QToolBar(this);
    toolBar->setObjectName(QStringLiteral("toolBar"));

    tabWidget = new QTabWidget(this);
    tabWidget->setObjectName(QStringLiteral("tabWidget"));
    sourceTab = new QWidget;
    keyTypeLabel = new QLabel(tr("Cryptographic key"), sourceTab);
    keyTypeComboBox = new QComboBox(sourceTab);
    keyTypeComboBox->setObjectName(QStringLiteral("keyTypeComboBox"));
    keyTypeComboBox->addItem(tr("random key"), QVariant::fromValue(RandomKeyType));
    keyTypeComboBox->addItem(tr("syncro key"), QVariant::fromValue(SynchroKeyType));
    keyTypeComboBox->addItem(tr("corporate key"), QVariant::fromValue(CorporateKeyType));
    keyLabel = new QLabel(sourceTab);
    keyLabel->setObjectName(QStringLiteral("keyLabel"));
    keyComboBox = new QComboBox(sourceTab);
    keyComboBox->setObjectName(QStringLiteral("keyComboBox"));
    // The width hint comes from 16 characters instead of the longest entry, so a long entry read
    // from the device does not widen the window.
    keyComboBox->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    keyComboBox->setMinimumContentsLength(16);
    sourcePlainTextEdit = new PlainTextEdit(sourceTab);
    sourcePlainTextEdit->setObjectName(QStringLiteral("sourcePlainTextEdit"));
    sourcePlainTextEdit->setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    auto* sourceLayout = new QGridLayout(sourceTab);
    sourceLayout->setContentsMargins(sourceLayout->contentsMargins().left(), 10,
                                     sourceLayout->contentsMargins().right(), sourceLayout->contentsMargins().bottom());
    sourceLayout->addWidget(keyTypeLabel, 0, 0);
    sourceLayout->addWidget(keyTypeComboBox, 0, 1);
    sourceLayout->addWidget(keyLabel, 1, 0);
    sourceLayout->addWidget(keyComboBox, 1, 1);
    sourceLayout->addWidget(sourcePlainTextEdit, 2, 0, 1, 2);
    sourceLayout->setColumnStretch(1, 1);
    tabWidget->addTab(sourceTab, tr("Source data"));

    resultTab = new QWidget;
    resultPlainTextEdit = new PlainTextEdit(resultTab);
    resultPlainTextEdit->setObjectName(QStringLiteral("resultPlainTextEdit"));
    resultPlainTextEdit->setReadOnly(true);
    resultPlainTextEdit->setUndoRedoEnabled(false);
    // Base64 has no word boundaries: break it anywhere rather than scroll sideways.
    resultPlainTextEdit->setWordWrapMode(QTextOption::WrapAnywhere);
    auto* resultLayout = new QVBoxLayout(resultTab);
    resultLayout->addWidget(resultPlainTextEdit);
    tabWidget->addTab(resultTab, tr("Result data"));

    progressBar = new QProgressBar(this);
    progressBar->setObjectName(QStringLiteral("progressBar"));
    progressBar->setRange(0, 100);
    progressBar->hide();

    auto* layout = new QVBoxLayout(this);
    // In the layout's menu bar place the tool bar lies outside the margins and spans the window,
    // so its width is the room that fitToolBarStyle() has for button texts.
    layout->setMenuBar(toolBar);
    layout->addWidget(tabWidget);
    layout->addWidget(progressBar);

    createActions();

    connect(keyTypeComboBox, qOverload<int>(&QComboBox::currentIndexChanged), this,
            &QuickCryptographicTransformationDataDialog::keyTypeChanged);
    connect(keyComboBox, qOverload<int>(&QComboBox::currentIndexChanged), this,
            &QuickCryptographicTransformationDataDialog::updateState);
    connect(sourcePlainTextEdit, &QPlainTextEdit::textChanged, this,
            &QuickCryptographicTransformationDataDialog::updateState);
    connect(tabWidget, &QTabWidget::currentChanged, this,
            &QuickCryptographicTransformationDataDialog::tabWidgetBarChanged);

    // Matches the first entry, the random key, which needs no second list. The connections above
    // saw no index change, so keyTypeChanged() has not run yet.
    keyLabel->hide();
    keyComboBox->hide();
    updateState();
}

void QuickCryptographicTransformationDataDialog::createActions()
{
    encryptAction = new QAction(icon("encrypt_file.png"), tr("Encrypt"), this);
    connect(encryptAction, &QAction::triggered, this, &QuickCryptographicTransformationDataDialog::encryptData);
    decryptAction = new QAction(icon("decrypt_file.png"), tr("Decrypt"), this);
    connect(decryptAction, &QAction::triggered, this, &QuickCryptographicTransformationDataDialog::decryptData);

    // Undo, Redo, Cut and Paste are tied to the source editor for good, since the result is
    // read-only. Undo and Redo start disabled because a new editor has no history, and the
    // editor's signals take over from there.
    undoAction = new QAction(icon("undo_icon.png"), tr("Undo"), this);
    undoAction->setShortcuts(QKeySequence::Undo);
    undoAction->setEnabled(false);
    connect(undoAction, &QAction::triggered, sourcePlainTextEdit, &QPlainTextEdit::undo);
    connect(sourcePlainTextEdit, &QPlainTextEdit::undoAvailable, undoAction, &QAction::setEnabled);
    redoAction = new QAction(icon("redo_icon.png"), tr("Redo"), this);
    redoAction->setShortcuts(QKeySequence::Redo);
    redoAction->setEnabled(false);
    connect(redoAction, &QAction::triggered, sourcePlainTextEdit, &QPlainTextEdit::redo);
    connect(sourcePlainTextEdit, &QPlainTextEdit::redoAvailable, redoAction, &QAction::setEnabled);

    // Select all and Copy act on the editor of the tab shown.
    selectAllAction = new QAction(icon("select_all_icon.png"), tr("Select all"), this);
    selectAllAction->setShortcuts(QKeySequence::SelectAll);
    connect(selectAllAction, &QAction::triggered, this, [this] { shownEditor()->selectAll(); });
    cutAction = new QAction(icon("cut_icon.png"), tr("Cut"), this);
    cutAction->setShortcuts(QKeySequence::Cut);
    cutAction->setEnabled(false);
    connect(cutAction, &QAction::triggered, sourcePlainTextEdit, &QPlainTextEdit::cut);
    copyAction = new QAction(icon("copy_icon.png"), tr("Copy"), this);
    copyAction->setShortcuts(QKeySequence::Copy);
    copyAction->setStatusTip(tr("Copy the current selection's contents to the clipboard"));
    copyAction->setEnabled(false);
    connect(copyAction, &QAction::triggered, this, [this] { shownEditor()->copy(); });
    // Copy is shared by both editors, so a report from the one not shown must leave it alone;
    // tabWidgetBarChanged() catches up when the tab changes. Cut belongs to the source editor and
    // follows it whichever tab is shown.
    connect(sourcePlainTextEdit, &QPlainTextEdit::copyAvailable, this, [this](bool available) {
        cutAction->setEnabled(available);
        if (!resultTabShown())
            copyAction->setEnabled(available);
    });
    connect(resultPlainTextEdit, &QPlainTextEdit::copyAvailable, this, [this](bool available) {
        if (resultTabShown())
            copyAction->setEnabled(available);
    });
    pasteAction = new QAction(icon("paste_icon.png"), tr("Paste"), this);
    pasteAction->setShortcuts(QKeySequence::Paste);
    // The signal connected below reports only later clipboard changes, so the state at the start
    // has to be asked for.
    pasteAction->setEnabled(sourcePlainTextEdit->isPasteAvailable());
    connect(pasteAction, &QAction::triggered, sourcePlainTextEdit, &QPlainTextEdit::paste);
    connect(sourcePlainTextEdit, &PlainTextEdit::pasteAvailable, pasteAction, &QAction::setEnabled);

    const struct {
        QAction* action;
        const char* name;
    } named[] = {{encryptAction, "encryptAction"}, {decryptAction, "decryptAction"},     {undoAction, "undoAction"},
                 {redoAction, "redoAction"},       {selectAllAction, "selectAllAction"}, {cutAction, "cutAction"},
                 {copyAction, "copyAction"},       {pasteAction, "pasteAction"}};
    for (const auto& entry : named)
        entry.action->setObjectName(QLatin1String(entry.name));

    toolBar->addAction(encryptAction);
    toolBar->addAction(decryptAction);
    firstSeparator = toolBar->addSeparator();
    toolBar->addAction(undoAction);
    toolBar->addAction(redoAction);
    secondSeparator = toolBar->addSeparator();
    toolBar->addAction(selectAllAction);
    toolBar->addAction(cutAction);
    toolBar->addAction(copyAction);
    toolBar->addAction(pasteAction);
    // Tool bar buttons take no focus by default; Encrypt and Decrypt have no shortcut, so
    // Tab must reach them for keyboard use.
    for (QAction* action : toolBar->actions())
        if (QWidget* button = toolBar->widgetForAction(action); button && !action->isSeparator())
            button->setFocusPolicy(Qt::TabFocus);
}

void QuickCryptographicTransformationDataDialog::resizeEvent(QResizeEvent* event)
{
    QDialog::resizeEvent(event);
    fitToolBarStyle();
}

// The bar's width for its shown buttons, those in `named` with their text beside the icon.
int QuickCryptographicTransformationDataDialog::toolBarWidth(const QList<QAction*>& named) const
{
    const QStyle* style = toolBar->style();
    const int spacing = style->pixelMetric(QStyle::PM_ToolBarItemSpacing);
    // The part that is there without any button: with a frame of 1, an item margin of 2 and a
    // handle of 10 pixels it is 2 * (1 + 2) + 10 = 16.
    int width =
        2 * (style->pixelMetric(QStyle::PM_ToolBarFrameWidth) + style->pixelMetric(QStyle::PM_ToolBarItemMargin))
        + style->pixelMetric(QStyle::PM_ToolBarHandleExtent);
    for (QAction* action : toolBar->actions()) {
        // Hidden actions take no room. On the result tab just Select all and Copy are left, so
        // their texts fit a much narrower window.
        if (!action->isVisible())
            continue;
        if (action->isSeparator()) {
            width += style->pixelMetric(QStyle::PM_ToolBarSeparatorExtent) + spacing;
            continue;
        }
        auto* button = qobject_cast<QToolButton*>(toolBar->widgetForAction(action));
        if (!button)
            continue;
        // A button's size hint depends on its current style. The style to be measured is therefore
        // set for a moment and the former one put back, so that measuring leaves the bar as it
        // was.
        const Qt::ToolButtonStyle shown = button->toolButtonStyle();
        button->setToolButtonStyle(named.contains(action) ? Qt::ToolButtonTextBesideIcon : Qt::ToolButtonIconOnly);
        width += button->sizeHint().width() + spacing;
        button->setToolButtonStyle(shown);
    }
    return width;
}

// Encrypt and Decrypt name themselves first; the editing buttons too when there is room
// for every text.
void QuickCryptographicTransformationDataDialog::fitToolBarStyle()
{
    const QList<QAction*> all = toolBar->actions();
    const QList<QAction*> main = {encryptAction, decryptAction};
    const int room = toolBar->width();
    // The fullest choice that fits wins. If all texts need 620 pixels and the main two 380, a bar
    // of 500 names only Encrypt and Decrypt, and a bar of 300 shows icons alone.
    const QList<QAction*> named = toolBarWidth(all) <= room    ? all
                                  : toolBarWidth(main) <= room ? main
                                                               : QList<QAction*>();
    for (QAction* action : all)
        if (auto* button = qobject_cast<QToolButton*>(toolBar->widgetForAction(action)))
            button->setToolButtonStyle(named.contains(action) ? Qt::ToolButtonTextBesideIcon : Qt::ToolButtonIconOnly);
}

int QuickCryptographicTransformationDataDialog::exec()
{
    // Without a device nothing is shown and the result equals QDialog::Rejected. The methods that
    // use the device rely on this check and do not repeat it.
    if (!device)
        return 0;
    updateForm();
    // Wide enough for Encrypt and Decrypt to be named; the screen's bound comes on showing.
    const QList<QAction*> main = {encryptAction, decryptAction};
    const QSize hint = sizeHint();
    // The window's hint less the tool bar's hint is what the window adds around the bar. With
    // hints of 420 and 400 and a bar that needs 480, the window gets 480 + 420 - 400 = 500.
    const int wanted = toolBarWidth(main) + hint.width() - toolBar->sizeHint().width();
    if (wanted > hint.width())
        resize(wanted, hint.height());
    return QDialog::exec();
}

void QuickCryptographicTransformationDataDialog::updateForm()
{
    sourcePlainTextEdit->clear();
    resultPlainTextEdit->clear();
    tabWidget->setCurrentIndex(0);
    // setCurrentIndex(0) emits nothing when the index is 0 already, so keyTypeChanged() is called
    // by hand below. Blocking the signal keeps it from running twice in the other case.
    const bool blocked = keyTypeComboBox->blockSignals(true);
    keyTypeComboBox->setCurrentIndex(0);
    keyTypeComboBox->blockSignals(blocked);
    keyTypeChanged(0);
}

bool QuickCryptographicTransformationDataDialog::resultTabShown() const
{
    return tabWidget->currentWidget() == resultTab;
}

PlainTextEdit* QuickCryptographicTransformationDataDialog::shownEditor() const
{
    return resultTabShown() ? resultPlainTextEdit : sourcePlainTextEdit;
}

void QuickCryptographicTransformationDataDialog::updateState()
{
    const bool hasText = !sourcePlainTextEdit->toPlainText().isEmpty();
    // While the result tab is shown, Select all belongs to the result editor and is set by
    // tabWidgetBarChanged().
    if (!resultTabShown())
        selectAllAction->setEnabled(hasText);
    // isHidden() is true only when the list itself was hidden, as for a random key. isVisible()
    // would also be false behind the result tab or before the window is shown, and a missing
    // choice would then pass as no choice needed.
    const bool keyChosen =
        keyTypeComboBox->currentIndex() >= 0 && (keyComboBox->isHidden() || keyComboBox->currentIndex() >= 0);
    encryptAction->setEnabled(hasText && keyChosen);
    decryptAction->setEnabled(hasText && keyChosen);
}

void QuickCryptographicTransformationDataDialog::keyTypeChanged(int idx)
{
    // The old entries must go before the type changes over: a synchro key's number left in the
    // list would otherwise be passed on as a corporate key group.
    keyLabel->clear();
    keyComboBox->clear();
    const QVariant data = keyTypeComboBox->itemData(idx);
    const int type = data.isValid() ? data.value<CryptographicKeyType>() : 0;
    if (type == SynchroKeyType) {
        keyLabel->setText(tr("Synchro key"));
        keyLabel->show();
        // The list is shown even if filling it fails. A shown list without entries has the index
        // -1, on which updateState() keeps Encrypt and Decrypt disabled.
        keyComboBox->show();
        getSynchroKeys();
    } else if (type == CorporateKeyType) {
        keyLabel->setText(tr("Corporate key group"));
        keyLabel->show();
        keyComboBox->show();
        getCorporateKeyGroups();
    } else {
        keyLabel->hide();
        keyComboBox->hide();
    }
    updateState();
}

void QuickCryptographicTransformationDataDialog::getSynchroKeys()
{
    QString errorText;
    // A failure that comes without a text is passed over silently, here and for the corporate key
    // groups.
    if (!DeviceKeyChoice::addSynchroKeys(device.data(), keyComboBox, &errorText) && !errorText.isEmpty())
        showError(errorText);
}

void QuickCryptographicTransformationDataDialog::getCorporateKeyGroups()
{
    QString errorText;
    if (!DeviceKeyChoice::addCorporateKeyGroups(device.data(), keyComboBox, &errorText) && !errorText.isEmpty())
        showError(errorText);
}

void QuickCryptographicTransformationDataDialog::encryptData()
{
    transform(Direction::Encrypt);
}

void QuickCryptographicTransformationDataDialog::decryptData()
{
    transform(Direction::Decrypt);
}

void QuickCryptographicTransformationDataDialog::transform(Direction direction)
{
    setWidgetsEnabledForCryptographicAction(true);
    // Cleared before anything can fail, so that an earlier result is never left standing beside a
    // new error.
    resultPlainTextEdit->clear();

    const PinPurpose purpose(direction == Direction::Encrypt ? tr("to encrypt the text") : tr("to decrypt the text"));
    const unsigned char* code = device->getUP();
    // No code and no device error means a quiet return without a message. Both ways out must lift
    // the busy state first, or the tool bar would stay disabled.
    if (!code) {
        if (device->isError())
            showError(device->lastError());  // it names the check that failed
        setWidgetsEnabledForCryptographicAction(false);
        return;
    }
    // A copy of its own: the cached code may be cleared by its timer while the work waits.
    SecureBuffer pin(CODE_LENGTH);
    std::memcpy(pin.data(), code, CODE_LENGTH);
    device->hideUP();
    // Text, key type and key number are read before the event loop runs. The key lists stay usable
    // during the work, so a change made there counts only for the next run.
    const QByteArray text = sourcePlainTextEdit->toPlainText().toUtf8();
    const auto keyType = keyTypeComboBox->currentData().value<CryptographicKeyType>();
    // For a random key the key list is hidden and empty, so 0 is passed instead of reading it.
    const unsigned keyNumber = keyType == RandomKeyType ? 0 : keyComboBox->currentData().toUInt();

    QByteArray output;
    const Device* const used = device.data();
    // The lambda borrows the PIN, the text and the output by reference, which holds because
    // runBesideEvents() returns only after the worker has ended. Widgets are not touched in it, as
    // Qt allows that on the GUI thread alone.
    const bool done = runBesideEvents([&] {
        if (direction == Direction::Encrypt)
            return engine->encryprt(used, pin.data(), text, &output, keyType, keyNumber);
        // Characters outside the Base64 alphabet (line breaks of a pasted message) are skipped.
        return engine->decryprt(used, pin.data(), QByteArray::fromBase64(text), &output, keyType, keyNumber);
    });

    if (done) {
        // Base64 is pure ASCII, so Latin-1 loses nothing: the bytes 1, 2, 3 are shown as AQID.
        resultPlainTextEdit->setPlainText(direction == Direction::Encrypt ? QString::fromLatin1(output.toBase64())
                                                                          : textUpToZero(output));
        tabWidget->setCurrentWidget(resultTab);
    } else {
        showError(engine->lastError());
    }
    setWidgetsEnabledForCryptographicAction(false);
}

void QuickCryptographicTransformationDataDialog::setWidgetsEnabledForCryptographicAction(bool busy)
{
    // Despite the method's name, true locks the controls. The disabled bar keeps Encrypt and
    // Decrypt from being clicked again out of the nested event loop, and the read-only source
    // keeps showing the text being worked on.
    toolBar->setEnabled(!busy);
    sourcePlainTextEdit->setReadOnly(busy);
    progressBar->setVisible(busy);
    // Percentages start at 0, so -1 makes the first report of a run count as a change and be
    // painted.
    shownPercent = -1;
}

void QuickCryptographicTransformationDataDialog::tabWidgetBarChanged(int idx)
{
    const bool result = tabWidget->widget(idx) == resultTab;
    // Select all and Copy are left out because they work on a read-only editor too; the separators
    // go along so that none stands alone.
    for (QAction* action : {encryptAction, decryptAction, firstSeparator, undoAction, redoAction, secondSeparator,
                            cutAction, pasteAction})
        action->setVisible(!result);
    // Other buttons are visible now, so the choice of texts must be made anew; a tab change need
    // not bring a resize event.
    fitToolBarStyle();
    PlainTextEdit* editor = shownEditor();
    // The two shared actions still hold the state of the editor shown before and take over that of
    // the new one here.
    selectAllAction->setEnabled(!editor->toPlainText().isEmpty());
    copyAction->setEnabled(editor->isCopyAvailable());
}

void QuickCryptographicTransformationDataDialog::onCryptographicTransformationDataStarted(QString, qlonglong size)
{
    // The divisor for the reports that follow, so this signal has to come before progressChanged.
    total = size;
    progressBar->setValue(0);
}

void QuickCryptographicTransformationDataDialog::onProgressChanged(qlonglong value)
{
    // Without a positive total there is no percentage, and the division below would have a zero
    // divisor.
    if (total <= 0)
        return;
    const double span = progressBar->maximum() - progressBar->minimum();
    // With a total of 2000, a value of 500 gives 100 * 500 / 2000 = 25. A value of 510 gives 25.5,
    // cut to 25, so it causes no further repaint.
    const int percent = static_cast<int>(span * static_cast<double>(value) / static_cast<double>(total));
    progressBar->setValue(percent);
    // The work runs on this thread: paint the bar now, as the event loop cannot.
    if (percent != shownPercent) {
        shownPercent = percent;
        progressBar->repaint();
    }
}

void QuickCryptographicTransformationDataDialog::showError(const QString& text)
{
    MessageBox::critical(this, tr("Error"), text);
}

}  // namespace NS_QuickCryptographicTransformationDataDialog
