/*
 * Drives the dialog for encrypting and decrypting files against an emulated device and checks when
 * OK is allowed, what it refuses and which transaction comes out. Each test gets a fresh device
 * and a temporary folder holding tree/sub and note.txt, and reaches the dialog's widgets by object
 * name. Tests that use exec() queue their clicks with a zero timer beforehand, because exec()
 * returns only when the dialog closes. PIN requests are answered and counted by a PinTyper, or
 * avoided by entering the PIN before the dialog is made.
 */
#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QtTest>

#include <cstring>

#include <sys/stat.h>
#include <unistd.h>

#include "app/CryptographicTransformationFileDialog.h"
#include "app/FolderMemory.h"
#include "support/EmulatorStates.h"
#include "support/PinTyper.h"
#include "transactions/CryptographicTransformationTransaction.h"
#include "transactions/SynchrKeyFileEncryptTransaction.h"

using NS_CryptographicTransformationFileDialog::CryptographicTransformationFileDialog;
using namespace initialized;

namespace {

// The dialog with its message boxes recorded instead of shown.
class FileDialog : public CryptographicTransformationFileDialog {
public:
    using CryptographicTransformationFileDialog::CryptographicTransformationFileDialog;
    // The messages in the order they came. Tests that expect success require it to be empty.
    QStringList errors;

protected:
    // Returns at once, so the code behind OK runs on by itself; a real message box would hold up
    // the queued click until someone closed it.
    void showError(const QString& text) override { errors << text; }
};

// Gives null unless a child has both this type and this object name. The callers use the result
// unchecked, so a widget renamed in the dialog must be renamed in the tests too.
template <typename T>
T* child(QWidget* dialog, const char* name)
{
    return dialog->findChild<T*>(QLatin1String(name));
}

QPushButton* okButton(QWidget* dialog)
{
    return dialog->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok);
}

// Finds the entry by its stored value, so the order of the entries does not matter. A type that is
// not offered gives -1, which clears the selection.
void selectKeyType(QWidget* dialog, CryptographicKeyType type)
{
    auto* combo = child<QComboBox>(dialog, "keyTypeComboBox");
    combo->setCurrentIndex(combo->findData(QVariant::fromValue(type)));
}

}  // namespace

// Qt Test calls init() and cleanup() around each test function and each data row, so no case sees
// the device or files of another. A slot ending in _data supplies the rows for the test of the
// same name.
class tst_CryptographicTransformationFileDialog : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void okRule_data();
    void okRule();
    void correctingPatternRestoresCell();
    void rowsBecomePaths();
    void checkCellsToggleOnTheirIndicator();
    void synchroKeyListGivesKeyNumber();
    void canceledPinAtOkGivesNothing();
    void pathColumnTakesTheRoom_data();
    void pathColumnTakesTheRoom();
    void destinationCheckedAtOk_data();
    void destinationCheckedAtOk();
    void defaultDestinationAndRememberedFolders();

private:
    void cachePin();

    // The emulated device of the current test, filled in init() and emptied in cleanup().
    Quorlin q;
    // Replacing the pointer in init() removes the previous folder with its contents; the last one
    // goes with the test object.
    std::unique_ptr<QTemporaryDir> dir;
};

void tst_CryptographicTransformationFileDialog::init()
{
    q = plugInitialized();
    QVERIFY(q.device);
    dir = std::make_unique<QTemporaryDir>();
    QVERIFY(dir->isValid());
    // Makes both levels, so that "tree" can be a source folder and "tree/sub" a source with a
    // parent inside the test's folder.
    QVERIFY(QDir(dir->path()).mkpath(QStringLiteral("tree/sub")));
    QFile file(dir->filePath(QStringLiteral("note.txt")));
    // Opening for writing is what creates the file. It stays empty and is closed when init()
    // returns.
    QVERIFY(file.open(QIODevice::WriteOnly));
}

// The device is let go before the emulator behind it stops. The dialogs are local to the tests and
// are already gone.
void tst_CryptographicTransformationFileDialog::cleanup()
{
    q = Quorlin();
    emulated::stop();
}

// Has the user PIN entered once, so that a later OK goes on without asking. The typer ends with
// this function: a test that presses OK needs either this call first or a typer of its own.
void tst_CryptographicTransformationFileDialog::cachePin()
{
    PinTyper typer({UserPin});
    QVERIFY(q.device->requestUP());
    QCOMPARE(typer.asked, 1);
}

// The first row has all conditions met. Each row that expects false spoils just one of them, so
// the name of a failing row tells which condition broke.
void tst_CryptographicTransformationFileDialog::okRule_data()
{
    QTest::addColumn<bool>("encrypt");
    QTest::addColumn<bool>("row");
    QTest::addColumn<QString>("destination");
    QTest::addColumn<QString>("extension");
    QTest::addColumn<QString>("pattern");
    // The key type travels as a plain int, and okRule() casts it back.
    QTest::addColumn<int>("keyType");
    QTest::addColumn<bool>("enabled");
    // This path is only typed into the field. okRule() does not press OK, so nothing is looked up
    // or created there.
    const QString out = QStringLiteral("/tmp/out");
    QTest::newRow("all set") << true << true << out << "crypt"
                             << "*" << int(RandomKeyType) << true;
    QTest::newRow("no rows") << true << false << out << "crypt"
                             << "*" << int(RandomKeyType) << false;
    QTest::newRow("empty destination") << true << true << ""
                                       << "crypt"
                                       << "*" << int(RandomKeyType) << false;
    QTest::newRow("empty extension") << true << true << out << ""
                                     << "*" << int(RandomKeyType) << false;
    // A "[" opens a character set that is never closed, so it is not a valid wildcard pattern.
    QTest::newRow("invalid pattern") << true << true << out << "crypt"
                                     << "[" << int(RandomKeyType) << false;
    // The fresh device holds no synchro keys, so there is no key to choose.
    QTest::newRow("synchro key, empty list") << true << true << out << "crypt"
                                             << "*" << int(SynchroKeyType) << false;
    // okRule() leaves the extension field alone when decrypting, so the empty text in this row is
    // never entered and OK stays enabled.
    QTest::newRow("decrypt keeps its hidden extension") << false << true << out << ""
                                                        << "*" << int(RandomKeyType) << true;
}

void tst_CryptographicTransformationFileDialog::okRule()
{
    QFETCH(bool, encrypt);
    QFETCH(bool, row);
    QFETCH(QString, destination);
    QFETCH(QString, extension);
    QFETCH(QString, pattern);
    QFETCH(int, keyType);
    QFETCH(bool, enabled);
    // No typer is active while the dialog is in use, so a PIN request from it would go unanswered.
    cachePin();
    FileDialog dialog(q.device, encrypt, nullptr);
    if (row) {
        dialog.addSource(dir->filePath(QStringLiteral("tree")));
        // Column 1 is the pattern. Its item exists for a folder even while the column is hidden,
        // so the advanced options need not be switched on here.
        child<QTableWidget>(&dialog, "fileTableWidget")->item(0, 1)->setText(pattern);
    }
    child<QLineEdit>(&dialog, "dstDirectoryLineEdit")->setText(destination);
    if (encrypt)
        child<QLineEdit>(&dialog, "extensionLineEdit")->setText(extension);
    selectKeyType(&dialog, CryptographicKeyType(keyType));
    QCOMPARE(okButton(&dialog)->isEnabled(), enabled);
    // An unmet condition only disables the button; it must not bring up a message.
    QVERIFY(dialog.errors.isEmpty());
}

// Follows one pattern cell from valid to invalid and back, watching its color and the OK button
// together. OK is never pressed, so no PIN is needed.
void tst_CryptographicTransformationFileDialog::correctingPatternRestoresCell()
{
    FileDialog dialog(q.device, true, nullptr);
    dialog.addSource(dir->filePath(QStringLiteral("tree")));
    child<QLineEdit>(&dialog, "dstDirectoryLineEdit")->setText(dir->filePath(QStringLiteral("out")));
    auto* table = child<QTableWidget>(&dialog, "fileTableWidget");
    // The pattern column belongs to the advanced options and is shown only once they are switched
    // on.
    QVERIFY(table->isColumnHidden(1));
    child<QCheckBox>(&dialog, "advancedOptionsCheckBox")->setChecked(true);
    QVERIFY(!table->isColumnHidden(1));
    QTableWidgetItem* cell = table->item(0, 1);
    QVERIFY(cell->flags() & Qt::ItemIsEditable);
    // Taken from the path cell of the same row, so the test does not depend on which color is the
    // normal one.
    const QBrush normal = table->item(0, 0)->background();

    cell->setText(QStringLiteral("[abc"));
    QCOMPARE(cell->background().color(), QColor(255, 0, 0));
    QVERIFY(!okButton(&dialog)->isEnabled());
    cell->setText(QStringLiteral("*.doc"));
    // Compares the whole brush and not just its color, so the cell must be back to exactly what
    // its neighbor has.
    QCOMPARE(cell->background(), normal);
    QVERIFY(okButton(&dialog)->isEnabled());
    // Deleting the row of a bad pattern does not leave OK blocked.
    cell->setText(QStringLiteral("["));
    // The second row keeps the list from becoming empty. With the bad row as the only one, OK
    // would stay disabled after the deletion for lack of rows, and the last check would prove
    // nothing.
    dialog.addSource(dir->filePath(QStringLiteral("note.txt")));
    table->selectRow(0);
    // The row's items go with it, so cell must not be used from here on.
    QTest::mouseClick(child<QPushButton>(&dialog, "deletePushButton"), Qt::LeftButton);
    QCOMPARE(table->rowCount(), 1);
    QVERIFY(okButton(&dialog)->isEnabled());
}

// Accepts the dialog with a folder and a file and checks what each row becomes in the transaction
// when the options are left as they were.
void tst_CryptographicTransformationFileDialog::rowsBecomePaths()
{
    cachePin();
    FileDialog dialog(q.device, true, nullptr);
    const QString tree = dir->filePath(QStringLiteral("tree"));
    const QString note = dir->filePath(QStringLiteral("note.txt"));
    dialog.setInitialSources({tree, note});
    // Fires once exec() below runs its event loop; code placed after exec() would come too late to
    // press anything.
    QTimer::singleShot(0, &dialog, [&] {
        child<QLineEdit>(&dialog, "dstDirectoryLineEdit")->setText(dir->filePath(QStringLiteral("out")));
        QVERIFY(okButton(&dialog)->isEnabled());
        QTest::mouseClick(okButton(&dialog), Qt::LeftButton);
        // If OK was refused, the dialog would stay open and exec() would never return. The -1
        // matches neither Accepted nor Rejected, so the comparison below fails.
        if (dialog.isVisible())
            dialog.done(-1);
    });
    QCOMPARE(dialog.exec(), 1);
    // The dialog hands the transaction over, and the unique_ptr frees it. The files pointer below
    // only borrows it.
    std::unique_ptr<Transaction> transaction(dialog.takeTransaction());
    auto* files = dynamic_cast<CryptographicTransformationTransaction*>(transaction.get());
    QVERIFY(files);
    QCOMPARE(files->id(), QStringLiteral("Encrypting file(s) by random key"));
    const QList<Path> paths = files->selection();
    QCOMPARE(paths.size(), 2);
    // The folder comes with the pattern "*", recursion and links switched on; the file, checked
    // next, has no pattern and both switched off.
    QCOMPARE(paths[0].path, tree);
    QCOMPARE(paths[0].filePattern, QStringLiteral("*"));
    QVERIFY(paths[0].recursively);
    QVERIFY(paths[0].symlinks);
    QCOMPARE(paths[1].path, note);
    QCOMPARE(paths[1].filePattern, QString());
    QVERIFY(!paths[1].recursively);
    QVERIFY(!paths[1].symlinks);
    QVERIFY(dialog.errors.isEmpty());
}

void tst_CryptographicTransformationFileDialog::checkCellsToggleOnTheirIndicator()
{
    FileDialog dialog(q.device, true, nullptr);
    dialog.addSource(dir->filePath(QStringLiteral("tree")));
    child<QCheckBox>(&dialog, "advancedOptionsCheckBox")->setChecked(true);
    dialog.show();
    // Clicks need real positions, and the cells have theirs only once the window is on the screen.
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    auto* table = child<QTableWidget>(&dialog, "fileTableWidget");
    // Wide enough to keep the two click points apart: one is 3 pixels from the left edge, the
    // other in the middle, about 60 pixels in. Each click must flip the state, starting from
    // unchecked.
    table->setColumnWidth(2, 120);
    QTableWidgetItem* cell = table->item(0, 2);
    const QRect rect = table->visualItemRect(cell);
    QWidget* viewport = table->viewport();

    QTest::mouseClick(viewport, Qt::LeftButton, Qt::NoModifier, QPoint(rect.left() + 3, rect.center().y()));
    QCOMPARE(cell->checkState(), Qt::Checked);
    QTest::mouseClick(viewport, Qt::LeftButton, Qt::NoModifier, rect.center());
    QCOMPARE(cell->checkState(), Qt::Unchecked);
    // The space key goes to the current cell of the focused table, so both are set before it is
    // pressed.
    table->setCurrentItem(cell);
    table->setFocus();
    QTest::keyClick(table, Qt::Key_Space);
    QCOMPARE(cell->checkState(), Qt::Checked);
    // A file row has nothing to toggle.
    dialog.addSource(dir->filePath(QStringLiteral("note.txt")));
    QTableWidgetItem* plain = table->item(1, 2);
    QTest::mouseClick(viewport, Qt::LeftButton, Qt::NoModifier, table->visualItemRect(plain).center());
    // Invalid means that the cell has no check state at all. A click that wrote even "unchecked"
    // into it would make the value valid.
    QVERIFY(!plain->data(Qt::CheckStateRole).isValid());
}

// Puts two synchro keys on the device, then picks the second one in the dialog and expects a
// synchro key transaction.
void tst_CryptographicTransformationFileDialog::synchroKeyListGivesKeyNumber()
{
    uint8_t record[SYNC_KEY_RECORD_LENGTH] = {};
    uint32_t slot = 0;
    for (const char* label : {"first", "second"}) {
        // The record is reused for both keys. "second" is longer than "first", so nothing of the
        // earlier label can be left behind it.
        labelBytesInUtf8(QString::fromLatin1(label), record, 256);
        // The sentence starts after the 256 bytes of the label; 10 is its length without the
        // terminator.
        std::memcpy(record + 256, "a sentence", 10);
        QCOMPARE(add_sync_key(q.descriptor(), code(UserPin).data(), 1, record, &slot), 0);
    }
    cachePin();
    FileDialog dialog(q.device, true, nullptr);
    dialog.addSource(dir->filePath(QStringLiteral("note.txt")));
    child<QLineEdit>(&dialog, "dstDirectoryLineEdit")->setText(dir->filePath(QStringLiteral("out")));
    // Choosing this type is what makes the key list count. The keys appear in the order they were
    // added, so index 1 is "second".
    selectKeyType(&dialog, SynchroKeyType);
    auto* keys = child<QComboBox>(&dialog, "keyComboBox");
    QCOMPARE(keys->count(), 2);
    QCOMPARE(keys->itemText(1), QStringLiteral("second"));
    keys->setCurrentIndex(1);
    QVERIFY(okButton(&dialog)->isEnabled());
    // No synchro key manager in reach: "Managing" cannot be pressed.
    QVERIFY(!child<QPushButton>(&dialog, "managingPushButton")->isEnabled());

    // show() does not block as exec() does, so OK can be clicked directly and the outcome read
    // from result() afterwards.
    dialog.show();
    QTest::mouseClick(okButton(&dialog), Qt::LeftButton);
    std::unique_ptr<Transaction> transaction(dialog.takeTransaction());
    QVERIFY(dynamic_cast<SynchrKeyFileEncryptTransaction*>(transaction.get()));
    QCOMPARE(dialog.result(), int(QDialog::Accepted));
}

// The PIN is deliberately not entered beforehand, so OK has to ask for it.
void tst_CryptographicTransformationFileDialog::canceledPinAtOkGivesNothing()
{
    FileDialog dialog(q.device, true, nullptr);
    dialog.setInitialSources({dir->filePath(QStringLiteral("note.txt"))});
    // One empty entry in place of a PIN: the typer answers a single request and supplies nothing.
    PinTyper typer({QByteArray()});
    QTimer::singleShot(0, &dialog, [&] {
        child<QLineEdit>(&dialog, "dstDirectoryLineEdit")->setText(dir->filePath(QStringLiteral("out")));
        QTest::mouseClick(okButton(&dialog), Qt::LeftButton);
        if (dialog.isVisible())
            dialog.done(-1);
    });
    // Rejected is 0, while the fallback above ends with -1, so this shows that the dialog closed
    // by itself after the canceled PIN.
    QCOMPARE(dialog.exec(), int(QDialog::Rejected));
    QCOMPARE(typer.asked, 1);
    QVERIFY(!dialog.getTransaction());
    QVERIFY(dialog.errors.isEmpty());
}

void tst_CryptographicTransformationFileDialog::pathColumnTakesTheRoom_data()
{
    QTest::addColumn<bool>("advanced");
    QTest::newRow("paths only") << false;
    QTest::newRow("advanced options") << true;
}

// The paths get the table's width; the option columns keep what their titles need.
void tst_CryptographicTransformationFileDialog::pathColumnTakesTheRoom()
{
    QFETCH(bool, advanced);
    FileDialog dialog(q.device, true, nullptr);
    dialog.setInitialSources({dir->filePath(QStringLiteral("tree")), dir->filePath(QStringLiteral("note.txt"))});
    QTimer::singleShot(0, &dialog, [&] {
        child<QCheckBox>(&dialog, "advancedOptionsCheckBox")->setChecked(advanced);
        // Gives the table time to lay out its columns again after some were shown or hidden.
        QTest::qWait(20);
        auto* table = child<QTableWidget>(&dialog, "fileTableWidget");
        int others = 0;
        for (int column = 1; column < table->columnCount(); ++column)
            if (!table->isColumnHidden(column))
                others += table->columnWidth(column);
        // The visible columns must fill the viewport exactly. With 600 pixels and option columns
        // of 250 in all, the path column has to be 350 wide.
        QCOMPARE(table->columnWidth(0) + others, table->viewport()->width());
        if (advanced)
            QVERIFY(table->columnWidth(0) > table->columnWidth(3));
        // The widths are all that matters here; this only makes exec() return.
        dialog.done(-1);
    });
    dialog.exec();
}

void tst_CryptographicTransformationFileDialog::destinationCheckedAtOk_data()
{
    QTest::addColumn<QString>("destination");  // under the test's folder
    QTest::addColumn<QString>("error");        // "" when OK goes on; %1 the destination, %2 the folder in the way
    QTest::addColumn<QString>("blocker");      // what is in the way, under the test's folder
    QTest::newRow("exists") << "tree"
                            << ""
                            << "";
    // Neither "out" nor "out/new" exists, and that is no reason to refuse: the nearest folder that
    // does exist is writable.
    QTest::newRow("to be made, two levels") << "out/new"
                                            << ""
                                            << "";
    QTest::newRow("a file") << "note.txt"
                            << "The destination \"%1\" is not a directory."
                            << "";
    // The message names both paths: %1 becomes the test's folder plus note.txt/out, and %2 the
    // same folder plus note.txt, the part that stops the creation.
    QTest::newRow("under a file") << "note.txt/out"
                                  << "The destination directory \"%1\" cannot be created: \"%2\" is not a directory."
                                  << "note.txt";
    QTest::newRow("read-only folder") << "locked"
                                      << "The destination directory \"%1\" is not writable."
                                      << "";
    QTest::newRow("in a read-only folder")
        << "locked/out"
        << "The destination directory \"%1\" cannot be created: \"%2\" is not writable."
        << "locked";
}

// A destination that cannot take the results is refused in the dialog, which stays open
// with the field ready to be corrected, before any PIN or file work.
void tst_CryptographicTransformationFileDialog::destinationCheckedAtOk()
{
    QFETCH(QString, destination);
    QFETCH(QString, error);
    QFETCH(QString, blocker);
    const QString locked = dir->filePath(QStringLiteral("locked"));
    QVERIFY(QDir().mkpath(locked));
    // Mode 0500 lets the owner list and enter the folder but create nothing in it.
    QVERIFY(::chmod(QFile::encodeName(locked).constData(), 0500) == 0);
    // Only the two rows that start with "locked" depend on permissions; the others run for the
    // superuser too.
    if (destination.startsWith(QLatin1String("locked")) && ::geteuid() == 0)
        QSKIP("permissions do not bind the superuser");

    cachePin();
    FileDialog dialog(q.device, true, nullptr);
    dialog.setInitialSources({dir->filePath(QStringLiteral("note.txt"))});
    // Has no answers and only counts. The count must stay 0 in each row: a refusal comes before
    // the PIN is needed, and an accepted destination uses the one entered above.
    PinTyper typer(QList<QByteArray>{});
    bool stillOpen = false;
    bool fieldFocused = false;
    QTimer::singleShot(0, &dialog, [&] {
        child<QLineEdit>(&dialog, "dstDirectoryLineEdit")->setText(dir->filePath(destination));
        // hasFocus() is true only in the active window, so the dialog is made active before the
        // click.
        QApplication::setActiveWindow(&dialog);
        QTest::mouseClick(okButton(&dialog), Qt::LeftButton);
        // Both facts are noted right after the click, because closing the dialog below would
        // change them.
        stillOpen = dialog.isVisible();
        fieldFocused = child<QLineEdit>(&dialog, "dstDirectoryLineEdit")->hasFocus();
        if (dialog.isVisible())
            dialog.done(-1);
    });
    // The folder's mode is restored straight after this, before any check can leave the function,
    // so that the temporary folder can be removed.
    const int result = dialog.exec();
    ::chmod(QFile::encodeName(locked).constData(), 0700);
    QCOMPARE(typer.asked, 0);
    if (error.isEmpty()) {
        QVERIFY2(dialog.errors.isEmpty(), qPrintable(dialog.errors.join('\n')));
        QCOMPARE(result, int(QDialog::Accepted));
        QVERIFY(dialog.getTransaction());
        return;
    }
    QString expected = error.arg(dir->filePath(destination));
    // Only messages with a blocker contain %2. The two-argument form fills both places in one
    // step, so a percent sign in the first path cannot be taken for a placeholder.
    if (!blocker.isEmpty())
        expected = error.arg(dir->filePath(destination), dir->filePath(blocker));
    QCOMPARE(dialog.errors, QStringList{expected});
    QVERIFY(stillOpen);
    QVERIFY(fieldFocused);
    QVERIFY(!dialog.getTransaction());
    QVERIFY(!QFileInfo::exists(dir->filePath(QStringLiteral("out"))));
}

// The destination starts beside the first source; what an accepted dialog used is kept in
// the settings (here in a folder of the test's own), and nothing while memory is off.
void tst_CryptographicTransformationFileDialog::defaultDestinationAndRememberedFolders()
{
    QTemporaryDir config;
    QVERIFY(config.isValid());
    // Programs on Linux look here for per-user settings, so the file named below lands in the
    // temporary folder and not among the settings of the person running the test.
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(config.path()));
    const QString settingsFile = config.filePath(QStringLiteral("Quorlin/quorlin-manager.conf"));
    cachePin();
    const QString source = dir->filePath(QStringLiteral("tree/sub"));
    // Runs the dialog once and returns the destination it showed on opening, not the one typed in.
    // An empty argument keeps what is shown. The text returned for a refusal is no path, so it
    // cannot pass for an expected folder.
    const auto acceptWith = [&](const QString& destination) {
        FileDialog dialog(q.device, true, nullptr);
        dialog.setInitialSources({source});
        QString shownDestination;
        QTimer::singleShot(0, &dialog, [&] {
            auto* field = child<QLineEdit>(&dialog, "dstDirectoryLineEdit");
            shownDestination = field->text();
            if (!destination.isEmpty())
                field->setText(destination);
            QTest::mouseClick(okButton(&dialog), Qt::LeftButton);
            if (dialog.isVisible())
                dialog.done(-1);
        });
        const int result = dialog.exec();
        return result == QDialog::Accepted ? shownDestination : QStringLiteral("(not accepted)");
    };

    FolderMemory::enable(false);
    // The source is tree/sub, so the folder beside it that is offered as destination is its
    // parent, tree.
    QCOMPARE(acceptWith(QString()), dir->filePath(QStringLiteral("tree")));
    QVERIFY(!QFileInfo::exists(settingsFile));
    QCOMPARE(FolderMemory::sourceFolder(), QString());

    FolderMemory::enable(true);
    const QString elsewhere = dir->filePath(QStringLiteral("results"));
    // Still tree, since the first run was made with memory off and left nothing to offer. This run
    // goes to "results", which is what must be remembered.
    QCOMPARE(acceptWith(elsewhere), dir->filePath(QStringLiteral("tree")));
    FolderMemory::enable(false);
    QVERIFY(QFileInfo::exists(settingsFile));
    // Memory was off in between, so the folders read next must have outlasted the switch.
    FolderMemory::enable(true);
    // The folder that holds the source is remembered, not the source: tree for tree/sub.
    QCOMPARE(FolderMemory::sourceFolder(), dir->filePath(QStringLiteral("tree")));
    QCOMPARE(FolderMemory::destinationFolder(), elsewhere);
    // The switch outlives this function, so it is left off.
    FolderMemory::enable(false);
}

// Supplies main() with the QApplication that widgets need. The include that follows brings in the
// moc code for the test class, which is declared in this source file and not in a header.
QTEST_MAIN(tst_CryptographicTransformationFileDialog)
#include "tst_CryptographicTransformationFileDialog.moc"
