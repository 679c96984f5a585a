/*
 * Runs in a QApplication and checks two things: that installTranslators gives the expected texts
 * for a set of locales, and that the embedded images are there in the expected sizes. Resources
 * are registered once before the first test, because the image tests read ":/images" paths. The
 * two translation tests leave their translators in the shared list, and cleanup takes them out of
 * the application after each row, so one locale cannot affect the next. The data function for the
 * images does some of the checking itself: it compares the directory listings with its own table
 * while it builds the rows.
 */
#include "resources/Resources.h"
#include "resources/Translations.h"

#include <QApplication>
#include <QDialogButtonBox>
#include <QDir>
#include <QImage>
#include <QLocale>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTranslator>

namespace {

// Global because a Qt message handler is a plain function and cannot carry state. The catalogues
// test clears it before each load.
QStringList warnings;

// Debug and info messages are let through unrecorded, so only a warning or something worse can
// fail a row.
void recordWarnings(QtMsgType type, const QMessageLogContext&, const QString& text)
{
    if (type != QtDebugMsg && type != QtInfoMsg)
        warnings.append(text);
}

}  // namespace

// The embedded images and the catalogues loaded the way the program does at start-up.
class TestTranslations : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();
    void catalogues_data();
    void catalogues();
    void translatorsInstalledInOrder();
    void embeddedImages_data();
    void embeddedImages();

private:
    // Owned here: cleanup uninstalls and deletes what the tests store in it.
    QList<QTranslator*> installed;
};

void TestTranslations::initTestCase()
{
    // Qt Test calls this before the first data function, so the image paths can already be listed
    // when embeddedImages_data runs.
    registerResources();
}

// Runs after each test function and each data row, also when a check has failed and returned
// early, so no translator stays installed for the next row.
void TestTranslations::cleanup()
{
    // qAsConst keeps the loop from detaching the implicitly shared list.
    for (QTranslator* translator : qAsConst(installed)) {
        // The application keeps plain pointers to its translators, so this one leaves its list
        // before it is deleted.
        QCoreApplication::removeTranslator(translator);
        delete translator;
    }
    // The pointers are dangling now. The image rows install nothing, and without this their
    // cleanup would delete the same objects again.
    installed.clear();
}

void TestTranslations::catalogues_data()
{
    QTest::addColumn<QString>("locale");
    // Picks the expected text in each comparison of the test: the Russian one, or the English
    // source text.
    QTest::addColumn<bool>("russian");

    QTest::newRow("ru_RU") << "ru_RU" << true;
    // The language alone decides here, so another territory must get the same texts as ru_RU.
    QTest::newRow("ru_UA falls back to ru") << "ru_UA" << true;
    QTest::newRow("de_DE") << "de_DE" << false;
    QTest::newRow("en_US") << "en_US" << false;
    QTest::newRow("C") << "C" << false;
}

// Loads the catalogues for one locale, then looks up texts from each of them and from real Qt
// dialogs. The dialogs are made after the load, so their buttons take their texts with the
// translators in place.
void TestTranslations::catalogues()
{
    QFETCH(QString, locale);
    QFETCH(bool, russian);

    warnings.clear();
    // Recording spans the load alone. The earlier handler is back before the first check, which
    // could return from the function.
    const QtMessageHandler previous = qInstallMessageHandler(recordWarnings);
    installed = installTranslators(*qApp, QLocale(locale));
    qInstallMessageHandler(previous);
    // The recorded messages become the failure text, one to a line.
    QVERIFY2(warnings.isEmpty(), qPrintable(warnings.join(QLatin1Char('\n'))));
    // Three translators are expected for English locales too, not just for Russian.
    QCOMPARE(installed.size(), 3);

    // The program's own texts, including one told apart by its disambiguation.
    QCOMPARE(QCoreApplication::translate("MainWindow", "Encrypt files"),
             russian ? QStringLiteral("Зашифровать файлы") : QStringLiteral("Encrypt files"));
    QCOMPARE(QCoreApplication::translate("MainWindow", "connected", "SD card is connected"),
             russian ? QStringLiteral("подключена") : QStringLiteral("connected"));
    // The number is put in after the lookup, so the key and the translation both still hold "%1";
    // with 2 the Russian text ends in "попыток: 2".
    QCOMPARE(QCoreApplication::translate("NS_PinDialog::PinWidget", ";\nnumber of attempts left: %1").arg(2),
             russian ? QStringLiteral(";\nосталось попыток: 2") : QStringLiteral(";\nnumber of attempts left: 2"));

    // A text the login store's window shows from the workflow behind it.
    QCOMPARE(QCoreApplication::translate("LoginEntries", "Failed to remove group \"%1\": %2."),
             russian ? QStringLiteral("Не удалось удалить группу «%1»: %2.")
                     : QStringLiteral("Failed to remove group \"%1\": %2."));

    // Qt's standard buttons come from qt_ru.qm and the module catalogue it names.
    QDialogButtonBox box(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
    QCOMPARE(box.button(QDialogButtonBox::Cancel)->text(),
             russian ? QStringLiteral("Отмена") : QStringLiteral("Cancel"));
    QMessageBox question(QMessageBox::Question, QStringLiteral("t"), QStringLiteral("q"),
                         QMessageBox::Yes | QMessageBox::No);
    QCOMPARE(question.button(QMessageBox::Yes)->text(), russian ? QStringLiteral("&Да") : QStringLiteral("&Yes"));

    // The help module's texts.
    QCOMPARE(QCoreApplication::translate("QResultWidget", "Search Results"),
             russian ? QStringLiteral("Результат поиска") : QStringLiteral("Search Results"));
}

// Qt searches the translator installed last first, so order decides which text wins when two
// catalogues hold the same key. The returned list is expected as Qt's own catalogue, then the
// program's, then the help module's.
void TestTranslations::translatorsInstalledInOrder()
{
    installed = installTranslators(*qApp, QLocale(QStringLiteral("ru_RU")));
    QCOMPARE(installed.size(), 3);
    for (QTranslator* translator : qAsConst(installed)) {
        // A translator that loaded nothing would still count towards the three above, so its
        // contents are checked as well.
        QVERIFY(!translator->isEmpty());
        // Compares the language stored in the catalogue; the prefix accepts both "ru" and "ru_RU".
        QVERIFY(translator->language().startsWith(QLatin1String("ru")));
    }
    // The leading slash makes the whole file name match and not just its ending.
    QVERIFY(installed[0]->filePath().endsWith(QLatin1String("/qt_ru.qm")));
    QVERIFY(installed[1]->filePath().endsWith(QLatin1String("/Quorlin_manager_ru.qm")));
    QVERIFY(installed[2]->filePath().endsWith(QLatin1String("/qt_help_ru.qm")));
}

// Besides adding rows it compares the listings of the image folders, once instead of once per row.
// A mismatch returns from here before the last two rows are added.
void TestTranslations::embeddedImages_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QSize>("size");

    QTest::newRow("logo") << ":/images/logo.png" << QSize(256, 256);
    QTest::newRow("banner") << ":/images/banner/nimbrelbanner.png" << QSize(240, 56);
    // Bare names, from which the loop makes the row name, the file name and the path: "lock" gives
    // "lock.png" and ":/images/icons/lock.png". An icon added to the resources has to be added
    // here and to the count below.
    const char* const icons[] = {"add_icon",
                                 "add_synchro_key",
                                 "add_to_icon",
                                 "authentication_data_storage_management",
                                 "backward_icon",
                                 "cancel_icon",
                                 "close",
                                 "copy_icon",
                                 "corporate_key_db_new",
                                 "corporate_key_db_open",
                                 "corporate_key_db_save",
                                 "corporate_key_management",
                                 "cut_icon",
                                 "decrypt_file",
                                 "delete_synchro_key",
                                 "edit_icon",
                                 "encrypt_file",
                                 "event_log",
                                 "find_icon",
                                 "forward_icon",
                                 "home_icon",
                                 "initialize_device",
                                 "quorlin_tray_icon_gray",
                                 "quorlin_tray_icon_red",
                                 "lock",
                                 "mount_private_disk",
                                 "next_icon",
                                 "ok_icon",
                                 "paste_icon",
                                 "previous_icon",
                                 "quick_cryptographic_transformation",
                                 "quit",
                                 "readonly_mode_state",
                                 "redo_icon",
                                 "remove_icon",
                                 "reset_admin_pin",
                                 "reset_alarm_code",
                                 "reset_device_label",
                                 "reset_icon",
                                 "reset_user_pin",
                                 "select_all_icon",
                                 "storage_management",
                                 "undo_icon",
                                 "unlock",
                                 "unmount_private_disk",
                                 "update_firmware",
                                 "zoom_in_icon",
                                 "zoom_original_icon",
                                 "zoom_out_icon"};
    QStringList expected;
    for (const char* icon : icons) {
        expected << QLatin1String(icon) + QStringLiteral(".png");
        QTest::newRow(icon) << QStringLiteral(":/images/icons/%1.png").arg(QLatin1String(icon)) << QSize(32, 32);
    }
    // The tree holds these and nothing else.
    QCOMPARE(QDir(QStringLiteral(":/images")).entryList(QDir::AllEntries, QDir::Name),
             (QStringList{"banner", "icons", "keys", "logo.png"}));
    QCOMPARE(QDir(QStringLiteral(":/images/banner")).entryList(QDir::AllEntries), QStringList{"nimbrelbanner.png"});
    // The table is not quite alphabetical (the tray icons come before "lock"), while the listing
    // is sorted by name.
    expected.sort();
    const QStringList listed = QDir(QStringLiteral(":/images/icons")).entryList(QDir::AllEntries, QDir::Name);
    QCOMPARE(listed.size(), 49);
    QCOMPARE(listed, expected);
    QCOMPARE(QDir(QStringLiteral(":/images/keys")).entryList(QDir::AllEntries, QDir::Name),
             (QStringList{"shift.png", "shift_capital.png"}));
    // The on-screen keyboard's Shift symbols, which no font draws.
    QTest::newRow("shift") << ":/images/keys/shift.png" << QSize(64, 64);
    QTest::newRow("shift_capital") << ":/images/keys/shift_capital.png" << QSize(64, 64);
}

void TestTranslations::embeddedImages()
{
    QFETCH(QString, path);
    QFETCH(QSize, size);

    const QImage image(path);
    // The image is null when the path does not exist or its data cannot be decoded; the message
    // names the path.
    QVERIFY2(!image.isNull(), qPrintable(path));
    QCOMPARE(image.size(), size);
    // Looks at the pixel format, so an icon saved without an alpha channel fails even when its
    // size is right.
    QVERIFY(image.hasAlphaChannel());
}

// Creates a QApplication, which the dialogs and qApp in the tests need.
QTEST_MAIN(TestTranslations)
#include "tst_translations.moc"
