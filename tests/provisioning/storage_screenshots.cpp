// Shows the storage management dialog (each action, and while the device works) and the
// read-only mode dialog on an emulated device and saves a picture of each, for checking
// the layout by eye: storage_screenshots OUTPUT_DIRECTORY [LANGUAGE]
// The picture taken while the device works is read back from the screen, so it shows
// what the window really painted meanwhile. A window larger than the screen's available
// area is reported.
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QLineEdit>
#include <QLocale>
#include <QMessageBox>
#include <QScreen>
#include <QSpinBox>
#include <QTest>
#include <QTimer>

#include "provisioning/ReadOnlyModeManagementDialog.h"
#include "provisioning/StorageManagingDialog.h"
#include "resources/Resources.h"
#include "resources/Translations.h"
#include "support/EmulatorStates.h"
#include "support/ModalDriver.h"
#include "support/PinTyper.h"

using namespace initialized;
using NS_StorageManagingDialog::StorageManagingDialog;

namespace {

// Compares sizes, not positions: the frame, with its title bar and borders, against the screen
// without panels. A frame of 1024x800 fails on 1024x768 available because of its height, while the
// equal width passes.
bool fitsScreen(QWidget& window, const QString& name)
{
    const QRect available = window.screen()->availableGeometry();
    if (window.frameGeometry().width() <= available.width() && window.frameGeometry().height() <= available.height())
        return true;
    qWarning("%s: %dx%d does not fit the screen's %dx%d", qPrintable(name), window.frameGeometry().width(),
             window.frameGeometry().height(), available.width(), available.height());
    return false;
}

// Shows the dialog without running exec(), so nothing in it is confirmed. False means that the
// picture was not written or that the window is too large.
bool save(QDialog& dialog, const QDir& directory, const QString& name)
{
    dialog.show();
    QApplication::setActiveWindow(&dialog);
    if (!QTest::qWaitForWindowActive(&dialog))
        qWarning("window did not become active");
    QTest::qWait(50);
    const bool saved = dialog.grab().save(directory.filePath(name + QStringLiteral(".png")));
    if (!saved)
        qWarning("could not save %s", qPrintable(name));
    // Measured before hide(), while the window still has its frame, and also after a failed save,
    // so that both problems are reported in one run.
    const bool fits = fitsScreen(dialog, name);
    dialog.hide();
    return saved && fits;
}

void choose(QDialog& dialog, const char* combo, const QString& text)
{
    auto* box = dialog.findChild<QComboBox*>(QLatin1String(combo));
    // Entries are found by the number stored as their data, so the choice works in whatever
    // language the list is shown. An unknown number gives index -1, which clears the selection.
    box->setCurrentIndex(box->findData(text.toInt()));
}

bool storageDialog(const Quorlin& q, const QDir& directory, const QString& name, int storage, int action)
{
    // The dialog is only filled in and pictured. It is never accepted here, so the device stays as
    // it was for the next picture.
    StorageManagingDialog dialog(q.device, STORAGE_MASK_USB | STORAGE_MASK_SD);
    if (!dialog.updateForm())
        return false;
    choose(dialog, "storageComboBox", QString::number(storage));
    choose(dialog, "actionComboBox", QString::number(action));
    // The two label fields are filled for this combination alone, so that the picture shows them
    // with text.
    if (action == STORAGE_ACTION_INITIALIZE && storage == STORAGE_USB) {
        dialog.findChild<QLineEdit*>(QStringLiteral("publicLabelLineEdit"))->setText(QStringLiteral("Public"));
        dialog.findChild<QLineEdit*>(QStringLiteral("privateLabelLineEdit"))->setText(QStringLiteral("Private"));
    }
    return save(dialog, directory, name);
}

// Confirms a USB flash initialization and reads the screen back halfway through.
bool storageDialogWorking(const Quorlin& q, const QDir& directory)
{
    // Makes the emulated device busy long enough for a picture to be taken meanwhile. It is set
    // back to 0 after exec().
    q.firmware()->set_processing_polls(4);
    StorageManagingDialog dialog(q.device, STORAGE_MASK_USB);
    PinTyper user({UserPin});
    ModalDriver question;
    // The message boxes that come up on the way are answered with Yes, so the initialization
    // really goes ahead.
    question.answerAllBoxes();
    question.boxAnswer = QMessageBox::Yes;
    bool saved = false;
    // exec() blocks, so the user's part is queued beforehand and starts once the dialog's event
    // loop runs.
    QTimer::singleShot(0, &dialog, [&] {
        dialog.findChild<QLineEdit*>(QStringLiteral("publicLabelLineEdit"))->setText(QStringLiteral("Public"));
        dialog.findChild<QLineEdit*>(QStringLiteral("privateLabelLineEdit"))->setText(QStringLiteral("Private"));
        QApplication::setActiveWindow(&dialog);
        if (!QTest::qWaitForWindowActive(&dialog))
            qWarning("window did not become active");
        // Started before accept(), which carries out the work: the timer has to fire while that is
        // under way. If the dialog ends sooner, `saved` stays false and the function reports
        // failure.
        QTimer::singleShot(2500, &dialog, [&] {
            const QRect frame = dialog.frameGeometry();
            // Reads the pixels off the screen. dialog.grab() would make the widgets paint
            // themselves anew and so hide a window that had stopped repainting.
            const QPixmap screen = dialog.screen()->grabWindow(0, frame.x(), frame.y(), frame.width(), frame.height());
            saved = screen.save(directory.filePath(QStringLiteral("storage-working.png")));
        });
        dialog.accept();
    });
    const int result = dialog.exec();
    q.firmware()->set_processing_polls(0);
    if (!saved || result != QDialog::Accepted)
        qWarning("no picture of the working dialog (result %d)", result);
    // Both are needed: a picture taken during the work, and an initialization that ended well.
    return saved && result == QDialog::Accepted;
}

// The question before a private disk is formatted, left with its default answer (No).
bool erasureQuestion(const Quorlin& q, const QDir& directory)
{
    StorageManagingDialog dialog(q.device, STORAGE_MASK_SD);
    bool saved = false;
    bool fits = false;
    QTimer watcher;
    // The question opens from within accept() and blocks there, so a timer looks for it every 20
    // ms.
    QObject::connect(&watcher, &QTimer::timeout, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box || !box->isVisible())
            return;
        // Stopped before qWait(), which runs the event loop: another tick would enter this handler
        // again while it is still busy.
        watcher.stop();
        QApplication::setActiveWindow(box);
        QTest::qWait(50);
        const QRect frame = box->frameGeometry();
        saved = box->screen()
                    ->grabWindow(0, frame.x(), frame.y(), frame.width(), frame.height())
                    .save(directory.filePath(QStringLiteral("storage-format-question.png")));
        fits = fitsScreen(*box, QStringLiteral("storage-format-question"));
        // Return presses the default button, so the disk is not formatted.
        QTest::keyClick(box, Qt::Key_Return);
        // Refusing the question need not close the dialog, so it is ended here to let exec()
        // return.
        dialog.done(QDialog::Rejected);
    });
    watcher.start(20);
    // exec() fills the form afresh: the action is chosen once it runs.
    QTimer::singleShot(0, &dialog, [&] {
        choose(dialog, "actionComboBox", QString::number(STORAGE_ACTION_FORMAT_PRIVATE));
        dialog.accept();
    });
    dialog.exec();
    return saved && fits;
}

}  // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    if (argc != 2 && argc != 3) {
        qWarning("usage: storage_screenshots OUTPUT_DIRECTORY [LANGUAGE]");
        return 2;
    }
    registerResources();
    // Without a language argument no translator is installed and the texts appear as written in
    // the source.
    if (argc == 3)
        installTranslators(app, QLocale(QString::fromLocal8Bit(argv[2])));
    QDir directory(QString::fromLocal8Bit(argv[1]));
    if (!directory.mkpath(QStringLiteral(".")))
        return 1;

    Quorlin q = plugInitialized(emulated::config(DEVICE_MODE_FIRMWARE, 0x20));
    // The SD storage is initialized up front, so the format and rename pictures and the erasure
    // question have a private disk to deal with. updateStorageInfo() then reads the new state into
    // the device object.
    if (!q.device || !initializeStorage(q.descriptor(), STORAGE_SD, QStringLiteral("Private"))
        || !q.device->updateStorageInfo()) {
        qWarning("no emulated device");
        return 1;
    }

    bool ok =
        storageDialog(q, directory, QStringLiteral("storage-usb-initialize"), STORAGE_USB, STORAGE_ACTION_INITIALIZE);
    // The call stands to the left of `&& ok`, here and below, so a failed picture doesn't keep the
    // following ones from being taken.
    ok = storageDialog(q, directory, QStringLiteral("storage-sd-initialize"), STORAGE_SD, STORAGE_ACTION_INITIALIZE)
         && ok;
    ok = storageDialog(q, directory, QStringLiteral("storage-sd-format"), STORAGE_SD, STORAGE_ACTION_FORMAT_PRIVATE)
         && ok;
    ok = storageDialog(q, directory, QStringLiteral("storage-sd-rename"), STORAGE_SD, STORAGE_ACTION_CHANGE_LABELS)
         && ok;
    ok = erasureQuestion(q, directory) && ok;
    // Comes after the other storage pictures because it carries its action through. Run earlier,
    // it would leave them an already initialized USB storage.
    ok = storageDialogWorking(q, directory) && ok;
    {
        NS_ReadOnlyModeManagementDialog::ReadOnlyModeManagementDialog dialog(q.device);
        dialog.updateForm();
        ok = save(dialog, directory, QStringLiteral("read-only-mode")) && ok;
    }

    // Lets go of the device before the emulator behind it is stopped.
    q = Quorlin();
    emulated::stop();
    return ok ? 0 : 1;
}
