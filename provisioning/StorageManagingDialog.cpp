/*
 * Lets the user choose a storage, an action, labels and sizes, then hands them to StorageWorkflow
 * and reports the outcome. exec() first fills the storage list; the first entry added becomes
 * current, and its change signal loads the actions, labels and sizes, while a change of action
 * shows or hides rows. Edits end in updateState(), which decides whether OK is enabled. The two
 * sizes limit each other so that their sum stays within totalSize. accept() asks before erasing,
 * runs the workflow, and through setWorking() locks the form while the device is busy.
 */
#include "provisioning/StorageManagingDialog.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QSlider>
#include <QSpinBox>
#include <QVBoxLayout>

#include <algorithm>
#include <climits>

#include "device/ByteHelpers.h"
#include "device/LibraryErrorText.h"
#include "device/PinPrompt.h"
#include "device/SecureBuffer.h"
#include "pin/DestructiveQuestion.h"
#include "pin/LineEdit.h"
#include "pin/MessageBox.h"
#include "pin/WindowPlacement.h"
#include "workflows/StorageWorkflow.h"

namespace NS_StorageManagingDialog {

namespace {

constexpr int MinimumLabelBytes = 1;
constexpr int MaximumLabelBytes = STORAGE_LABEL_LENGTH;
// A megabyte is 1048576 bytes in this dialog, so this means sectors of 512 bytes.
constexpr int SectorsPerMegabyte = 2048;
// A disk larger than this many megabytes has no 32-bit sector count.
constexpr int LargestDiskMegabytes = int(0xFFFFFFFFu / SectorsPerMegabyte);
// The private disk's size at first: the device's largest, when the storage has room for
// twice as much; else half the storage.
constexpr int DefaultPrivateMegabytes = 2048;
constexpr int SliderWidth = 220;

const unsigned char* bytesOf(const char* field)
{
    return reinterpret_cast<const unsigned char*>(field);
}

// Counts UTF-8 bytes, not characters: a label of one "é" has a length of 2.
bool longEnough(const LineEdit* edit)
{
    return edit->text().toUtf8().size() >= edit->minimumTextLengthInBytes();
}

}  // namespace

// Only builds and connects. The storage list stays empty until updateForm(), so the updateState()
// at the end finds no action and leaves OK disabled.
StorageManagingDialog::StorageManagingDialog(SPDevice device_, unsigned char storages_, QWidget* parent)
    : QDialog(parent), device(std::move(device_)), storages(storages_)
{
    qRegisterMetaType<init_parameter_typedef>("init_parameter_typedef");
    setWindowTitle(tr("Storage managing"));

    storageComboBox = new QComboBox(this);
    storageComboBox->setObjectName(QStringLiteral("storageComboBox"));
    actionComboBox = new QComboBox(this);
    actionComboBox->setObjectName(QStringLiteral("actionComboBox"));
    publicLabelLineEdit = new LineEdit(MinimumLabelBytes, MaximumLabelBytes, this);
    publicLabelLineEdit->setObjectName(QStringLiteral("publicLabelLineEdit"));
    privateLabelLineEdit = new LineEdit(MinimumLabelBytes, MaximumLabelBytes, this);
    privateLabelLineEdit->setObjectName(QStringLiteral("privateLabelLineEdit"));

    // Takes the member pointers by reference, since it creates the widgets they are to point to.
    // Only slider to spin box is connected here; the way back runs through the spin boxes'
    // valueChanged slots. The circle ends because setting a value a widget already has emits no
    // signal.
    const auto makeSize = [this](QSpinBox*& spinBox, QSlider*& slider, const char* name) {
        spinBox = new QSpinBox(this);
        spinBox->setObjectName(QLatin1String(name) + QStringLiteral("SpinBox"));
        spinBox->setSuffix(tr(" MB"));
        spinBox->setMinimum(0);
        slider = new QSlider(Qt::Horizontal, this);
        slider->setObjectName(QLatin1String(name) + QStringLiteral("Slider"));
        slider->setMinimum(0);
        slider->setMinimumWidth(SliderWidth);
        connect(slider, &QSlider::valueChanged, spinBox, &QSpinBox::setValue);
    };
    makeSize(publicSizeSpinBox, publicSizeSlider, "publicSize");
    makeSize(privateSizeSpinBox, privateSizeSlider, "privateSize");

    // Sizes take two columns, spin box and slider, so that both rows line up; the other
    // fields span them.
    auto* grid = new QGridLayout;
    grid->setColumnStretch(2, 1);
    // Returns the caption so that it can be kept with its field in labelRow or sizeRow and be
    // hidden together with it.
    const auto addRow = [this, grid](int row, const QString& text, QWidget* field, QWidget* slider) {
        auto* caption = new QLabel(text, this);
        caption->setBuddy(field);
        grid->addWidget(caption, row, 0);
        if (slider) {
            grid->addWidget(field, row, 1);
            grid->addWidget(slider, row, 2);
        } else {
            grid->addWidget(field, row, 1, 1, 2);
        }
        return caption;
    };
    addRow(0, tr("Storage"), storageComboBox, nullptr);
    addRow(1, tr("Action"), actionComboBox, nullptr);
    labelRow[0] = {addRow(2, tr("Public disk label"), publicLabelLineEdit, nullptr), publicLabelLineEdit};
    sizeRow[0] = {addRow(3, tr("Public disk size"), publicSizeSpinBox, publicSizeSlider), publicSizeSpinBox,
                  publicSizeSlider};
    labelRow[1] = {addRow(4, tr("Private disk label"), privateLabelLineEdit, nullptr), privateLabelLineEdit};
    sizeRow[1] = {addRow(5, tr("Private disk size"), privateSizeSpinBox, privateSizeSlider), privateSizeSpinBox,
                  privateSizeSlider};

    progressBar = new QProgressBar(this);
    progressBar->setObjectName(QStringLiteral("progressBar"));
    progressBar->setRange(0, 100);
    progressBar->setValue(0);
    progressBar->hide();
    buttonBox = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    buttonBox->setObjectName(QStringLiteral("buttonBox"));

    auto* layout = new QVBoxLayout(this);
    layout->addLayout(grid);
    layout->addWidget(progressBar);
    layout->addSpacing(10);
    layout->addWidget(buttonBox);
    // The dialog keeps to its size hint, so it shrinks and grows as rows are hidden and shown.
    layout->setSizeConstraint(QLayout::SetFixedSize);
    WindowPlacement::keepOnScreen(this);

    // In the order of the rows, which is also the order of Tab.
    form = {storageComboBox,  actionComboBox,       publicLabelLineEdit, publicSizeSpinBox,
            publicSizeSlider, privateLabelLineEdit, privateSizeSpinBox,  privateSizeSlider};
    for (int i = 1; i < form.size(); ++i)
        setTabOrder(form[i - 1], form[i]);
    setTabOrder(form.last(), buttonBox);

    // Connected only now, when every widget the slots touch exists.
    connect(storageComboBox, qOverload<int>(&QComboBox::currentIndexChanged), this,
            &StorageManagingDialog::onStorageComboBoxCurrentIndexChanged);
    connect(actionComboBox, qOverload<int>(&QComboBox::currentIndexChanged), this,
            &StorageManagingDialog::onActionComboBoxCurrentIndexChanged);
    connect(publicSizeSpinBox, qOverload<int>(&QSpinBox::valueChanged), this,
            &StorageManagingDialog::onPublicSizeSpinBoxValueChanged);
    connect(privateSizeSpinBox, qOverload<int>(&QSpinBox::valueChanged), this,
            &StorageManagingDialog::onPrivateSizeSpinBoxValueChanged);
    connect(publicLabelLineEdit, &QLineEdit::textChanged, this, &StorageManagingDialog::updateState);
    connect(privateLabelLineEdit, &QLineEdit::textChanged, this, &StorageManagingDialog::updateState);
    connect(buttonBox, &QDialogButtonBox::accepted, this, &StorageManagingDialog::accept);
    connect(buttonBox, &QDialogButtonBox::rejected, this, &StorageManagingDialog::reject);
    updateState();
}

StorageManagingDialog::~StorageManagingDialog() = default;

// The 0 returned for a form that cannot be filled equals QDialog::Rejected, so to a caller it
// looks like a cancelled dialog.
int StorageManagingDialog::exec()
{
    if (!updateForm())
        return 0;
    return QDialog::exec();
}

// A storage is listed only if the caller offers it and the device reports it: with storages 3 and
// only flag bit 1 set, the SD card alone appears.
bool StorageManagingDialog::updateForm()
{
    if (!device || !device->valid())
        return false;
    const storage_info* info = device->storageInfo();
    // Clearing a filled list signals index -1, which the slot ignores. The first addItem() below
    // then signals index 0 and so loads that storage; a second entry leaves the choice as it is.
    storageComboBox->clear();
    if (bitSet(storages, 0) && bitSet(info->flags, 0))
        storageComboBox->addItem(tr("USB flash"), QVariant::fromValue<init_parameter_typedef>(STORAGE_USB));
    if (bitSet(storages, 1) && bitSet(info->flags, 1))
        storageComboBox->addItem(tr("SD card"), QVariant::fromValue<init_parameter_typedef>(STORAGE_SD));
    if (storageComboBox->count() == 0)
        return false;
    updateState();
    return true;
}

unsigned char StorageManagingDialog::currentStorage() const
{
    return storageComboBox->currentData().value<init_parameter_typedef>();
}

// Gives -1 for an empty list. Action codes are unsigned char, so -1 cannot be mistaken for one, as
// the 0 from converting an invalid QVariant could be.
int StorageManagingDialog::currentAction() const
{
    const QVariant data = actionComboBox->currentData();
    return data.isValid() ? int(data.value<init_parameter_typedef>()) : -1;
}

void StorageManagingDialog::onStorageComboBoxCurrentIndexChanged(int index)
{
    if (index < 0 || !device)
        return;
    const storage_info* info = device->storageInfo();
    const bool usb = currentStorage() == STORAGE_USB;
    const unsigned char state = usb ? info->usb_state : info->sd_state;

    // Refilling selects the first entry again, so changing the storage sets the action back to
    // initializing and, through its slot, shows all the rows.
    actionComboBox->clear();
    actionComboBox->addItem(tr("Initialize storage"),
                            QVariant::fromValue<init_parameter_typedef>(STORAGE_ACTION_INITIALIZE));
    // State 0 leaves initializing as the only action.
    if (state != 0) {
        actionComboBox->addItem(tr("Format private disk"),
                                QVariant::fromValue<init_parameter_typedef>(STORAGE_ACTION_FORMAT_PRIVATE));
        actionComboBox->addItem(tr("Change disk labels"),
                                QVariant::fromValue<init_parameter_typedef>(STORAGE_ACTION_CHANGE_LABELS));
    }

    publicLabelLineEdit->setText(
        labelStringFromUtf8(bytesOf(usb ? info->usb_public_label : info->sd_public_label), STORAGE_LABEL_LENGTH));
    // A storage without a private disk has no label for it; none from another storage.
    privateLabelLineEdit->setText(
        state != 0
            ? labelStringFromUtf8(bytesOf(usb ? info->usb_private_label : info->sd_private_label), STORAGE_LABEL_LENGTH)
            : QString());

    // Both factors are widened before multiplying, as the byte count of a common card exceeds 32
    // bits: 512 * 62333952 is 31914983424 bytes, which the division below turns into 30436 whole
    // megabytes.
    const quint64 bytes = quint64(usb ? info->usb_block_size : info->sd_block_size)
                          * quint64(usb ? info->usb_block_count : info->sd_block_count);
    totalSize = int(std::min<quint64>(bytes / 1048576, quint64(INT_MAX)));
    // From 4096 MB up the private disk gets 2048: a total of 30436 splits into 28388 public and
    // 2048 private. A total of 4095 gives 2048 and 2047, and a total of 1 leaves the private disk
    // at 0.
    const int privateSize = totalSize > 2 * DefaultPrivateMegabytes - 1 ? DefaultPrivateMegabytes : totalSize / 2;
    setSizes(totalSize - privateSize, privateSize);
    updateState();
}

// Both disks' sizes and maxima at once, without one pair's coupling acting on the other.
void StorageManagingDialog::setSizes(int publicSize, int privateSize)
{
    const QList<QWidget*> controls = {publicSizeSpinBox, publicSizeSlider, privateSizeSpinBox, privateSizeSlider};
    // With signals on, the first new maximum would run the size slots against values of the
    // storage chosen before. As no slot runs, spin box and slider are set separately, and the
    // caller has to call updateState() itself.
    for (QWidget* control : controls)
        control->blockSignals(true);
    const int publicLimit = std::min(publicSize, LargestDiskMegabytes);
    const int privateLimit = std::min(privateSize, LargestDiskMegabytes);
    // Each maximum comes before its value, because setValue() would cut the value to the old
    // maximum.
    publicSizeSpinBox->setMaximum(publicLimit);
    publicSizeSpinBox->setValue(publicLimit);
    publicSizeSlider->setMaximum(publicLimit);
    publicSizeSlider->setValue(publicLimit);
    privateSizeSpinBox->setMaximum(privateLimit);
    privateSizeSpinBox->setValue(privateLimit);
    privateSizeSlider->setMaximum(privateLimit);
    privateSizeSlider->setValue(privateLimit);
    for (QWidget* control : controls)
        control->blockSignals(false);
}

// While the list is being refilled there is no action; the rows then stay as they are until the
// new first entry is signalled.
void StorageManagingDialog::onActionComboBoxCurrentIndexChanged(int)
{
    switch (currentAction()) {
    case STORAGE_ACTION_FORMAT_PRIVATE:
        setLabelRowsVisible(false);
        setSizeRowsVisible(false);
        break;
    case STORAGE_ACTION_CHANGE_LABELS:
        setLabelRowsVisible(true);
        setSizeRowsVisible(false);
        break;
    case STORAGE_ACTION_INITIALIZE:
        setLabelRowsVisible(true);
        setSizeRowsVisible(true);
        break;
    default:
        break;
    }
    updateState();
}

void StorageManagingDialog::setLabelRowsVisible(bool visible)
{
    for (const QList<QWidget*>& row : labelRow)
        for (QWidget* widget : row)
            widget->setVisible(visible);
}

void StorageManagingDialog::setSizeRowsVisible(bool visible)
{
    for (const QList<QWidget*>& row : sizeRow)
        for (QWidget* widget : row)
            widget->setVisible(visible);
}

// Gives the private disk what the public one leaves, up to 2048 MB: with a total of 3000, a public
// size of 500 leaves 2500 but allows 2048. The public maximum already respects the private size,
// so raising one disk does not cut the other's present value; the user must shrink one to enlarge
// the other.
void StorageManagingDialog::onPublicSizeSpinBoxValueChanged(int value)
{
    const int privateLimit = std::min({totalSize - value, DefaultPrivateMegabytes, LargestDiskMegabytes});
    // Kept at 0 or more, since Qt lowers the minimum along with a maximum set below it.
    privateSizeSpinBox->setMaximum(std::max(privateLimit, 0));
    privateSizeSlider->setMaximum(std::max(privateLimit, 0));
    publicSizeSlider->setValue(value);
    updateState();
}

// The counterpart for the public disk, without the 2048 MB cap: with a total of 30436, a private
// size of 500 allows 29936. Lowering the private size only raises the public maximum; the public
// value stays, and the difference is left unassigned.
void StorageManagingDialog::onPrivateSizeSpinBoxValueChanged(int value)
{
    const int publicLimit = std::min(totalSize - value, LargestDiskMegabytes);
    publicSizeSpinBox->setMaximum(std::max(publicLimit, 0));
    publicSizeSlider->setMaximum(std::max(publicLimit, 0));
    privateSizeSlider->setValue(value);
    updateState();
}

void StorageManagingDialog::updateState(const QString&)
{
    // Cutting changes the text, which comes back here once more with a text that fits.
    if (publicLabelLineEdit->cutToMaximum() || privateLabelLineEdit->cutToMaximum())
        return;
    bool ready = false;
    switch (currentAction()) {
    case STORAGE_ACTION_FORMAT_PRIVATE:
        ready = true;
        break;
    case STORAGE_ACTION_CHANGE_LABELS:
        // Renaming needs both labels, since both are sent together.
        ready = longEnough(publicLabelLineEdit) && longEnough(privateLabelLineEdit);
        break;
    case STORAGE_ACTION_INITIALIZE:
        // A public disk is required, a private one is not: with a private size of 0 its label may
        // stay empty.
        ready = publicSizeSpinBox->value() != 0 && longEnough(publicLabelLineEdit)
                && (privateSizeSpinBox->value() == 0 || longEnough(privateLabelLineEdit));
        break;
    default:
        break;
    }
    // Checks working too, so that a change arriving during the device's work cannot enable OK.
    buttonBox->button(QDialogButtonBox::Ok)->setEnabled(ready && !working);
}

// The untyped pointer must be a StorageManagingDialog. Values above 100 are shown as 100, because
// QProgressBar ignores a value outside its range.
void StorageManagingDialog::initializeStorageProgress(void* dialog, unsigned int value)
{
    static_cast<StorageManagingDialog*>(dialog)->progressBar->setValue(int(std::min(value, 100u)));
}

// The flag is set first because updateState() reads it. Unlocking enables all buttons, OK
// included, so updateState() has to come last to disable OK again if the form is not ready.
void StorageManagingDialog::setWorking(bool on)
{
    working = on;
    for (QWidget* widget : qAsConst(form))
        widget->setEnabled(!on);
    for (QAbstractButton* button : buttonBox->buttons())
        button->setEnabled(!on);
    if (!on)
        updateState();
}

QString StorageManagingDialog::failureText(int action, int code) const
{
    const QString error = libraryErrorText(code);
    switch (action) {
    case STORAGE_ACTION_FORMAT_PRIVATE:
        return tr("Failed to format private disk: %1").arg(error);
    case STORAGE_ACTION_CHANGE_LABELS:
        return tr("Failed to rename disk labels: %1").arg(error);
    default:
        return tr("Failed to initialize storage: %1").arg(error);
    }
}

// Takes the storage and action that were run instead of reading the lists. The results are
// lower-case phrases without a full stop.
QString StorageManagingDialog::doneTextFor(unsigned char storage, int action) const
{
    const bool usb = storage == STORAGE_USB;
    switch (action) {
    case STORAGE_ACTION_FORMAT_PRIVATE:
        return usb ? tr("the USB flash's private disk was formatted") : tr("the SD card's private disk was formatted");
    case STORAGE_ACTION_CHANGE_LABELS:
        return usb ? tr("the USB flash's disks were renamed") : tr("the SD card's disks were renamed");
    default:
        return usb ? tr("the USB flash was initialized") : tr("the SD card was initialized");
    }
}

// Judges by the current action, so it must be called before the form can change. Renaming falls to
// the default branch and passes without a question.
bool StorageManagingDialog::erasureConfirmed()
{
    const bool usb = currentStorage() == STORAGE_USB;
    QString text;
    switch (currentAction()) {
    case STORAGE_ACTION_FORMAT_PRIVATE:
        text = usb ? tr("All data on the USB flash's private disk will be erased.")
                   : tr("All data on the SD card's private disk will be erased.");
        break;
    case STORAGE_ACTION_INITIALIZE:
        text = usb ? tr("All data on the USB flash, on its public and its private disk, will be erased.")
                   : tr("All data on the SD card, on its public and its private disk, will be erased.");
        break;
    default:
        return true;
    }
    return confirmDestruction(this, windowTitle(), text + QLatin1Char(' ') + tr("Would you like to continue?"));
}

void StorageManagingDialog::accept()
{
    // Stops a second start while a run is in progress, and a start before an action is chosen.
    if (working || currentAction() < 0)
        return;
    // Asked before the PIN, which may be cached: nothing else stands between OK and the erase.
    if (!erasureConfirmed())
        return;
    // The choices are copied here, so the run and the messages after it use the same values.
    StorageWorkflow::Layout layout;
    layout.storage = currentStorage();
    layout.action = currentAction();
    // Fits in 32 bits because the spin boxes stop at LargestDiskMegabytes: 2097151 MB make
    // 4294965248 sectors, while one megabyte more would wrap to 0.
    layout.publicSectors = uint32_t(publicSizeSpinBox->value()) * SectorsPerMegabyte;
    layout.privateSectors = uint32_t(privateSizeSpinBox->value()) * SectorsPerMegabyte;
    layout.publicLabel = publicLabelLineEdit->text();
    layout.privateLabel = privateLabelLineEdit->text();

    // A named object, so that it lives through run(); a temporary would be gone before it.
    const PinPurpose purpose(tr("to change its storages"));
    StorageWorkflow workflow(device);
    // The first callback moves the bar; the second locks the form and shows the bar at 0.
    const bool done = workflow.run(
        layout, [this](unsigned value) { initializeStorageProgress(this, value); },
        [this] {
            setWorking(true);
            progressBar->setValue(0);
            progressBar->show();
        });
    progressBar->hide();

    if (done) {
        // Set before QDialog::accept(), whose signals may lead a listener to read doneText().
        doneText_ = doneTextFor(layout.storage, layout.action);
        setWorking(false);
        QDialog::accept();
        return;
    }
    if (workflow.libraryResult() == ERR_SUCCESS) {
        // No PIN: cancelled, or the device could not be asked.
        if (!workflow.cancelled())
            MessageBox::critical(this, tr("Error"), workflow.lastError());
        // The run can end before the callback that locks the form, so there may be nothing to
        // unlock.
        if (working)
            setWorking(false);
        QDialog::reject();
        return;
    }
    // The form stays locked while the message is open, so reject() is still ignored then.
    // Afterwards the dialog closes; another try means opening it again.
    MessageBox::critical(this, tr("Error"), failureText(layout.action, workflow.libraryResult()));
    setWorking(false);
    QDialog::reject();
}

// Escape and the window's close button come here as well, and QDialog keeps the window open if
// this returns without closing it.
void StorageManagingDialog::reject()
{
    if (working)
        return;
    QDialog::reject();
}

}  // namespace NS_StorageManagingDialog
