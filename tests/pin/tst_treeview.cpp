/*
 * Checks that a tree view emits itemSelectionChanged once when a click or a navigation key moves
 * the current row, and not when the row stays the same. Each test run builds a fresh Fixture with
 * a shown tree of three rows and a spy, sends input and compares the signal count and the index
 * reported.
 */
#include <QSignalSpy>
#include <QStandardItemModel>
#include <QtTest>

#include "pin/TreeView.h"

namespace {

// Three rows "alpha", "beta", "gamma" in a shown tree, row 0 current.
class Fixture {
public:
    // The spy listens before the first setCurrentIndex(), yet tests expect a count of 0
    // afterwards: a row set from code must not emit.
    Fixture() : spy(&view, &TreeView::itemSelectionChanged)
    {
        for (const char* text : {"alpha", "beta", "gamma"})
            model.appendRow(new QStandardItem(QLatin1String(text)));
        view.setModel(&model);
        view.setCurrentIndex(model.index(0, 0));
        view.show();
        exposed = QTest::qWaitForWindowExposed(&view);
    }

    // visualRect() uses viewport coordinates, so clicks at this point must be sent to viewport().
    QPoint centre(int row) { return view.visualRect(model.index(row, 0)).center(); }

    // The order of the members matters: the model outlives the view, and the spy is built after
    // the view it connects to.
    QStandardItemModel model;
    TreeView view;
    QSignalSpy spy;
    bool exposed = false;
};

}  // namespace

class TestTreeView : public QObject {
    Q_OBJECT
private slots:
    void mouseEmitsOnChangeOnly();
    void navigationKeysEmitOnChangeOnly_data();
    void navigationKeysEmitOnChangeOnly();
};

void TestTreeView::mouseEmitsOnChangeOnly()
{
    Fixture f;
    QVERIFY(f.exposed);
    // Row 0 is already current, so this click changes nothing.
    QTest::mouseClick(f.view.viewport(), Qt::LeftButton, Qt::NoModifier, f.centre(0));
    QCOMPARE(f.spy.count(), 0);
    QTest::mouseClick(f.view.viewport(), Qt::LeftButton, Qt::NoModifier, f.centre(2));
    QCOMPARE(f.spy.count(), 1);
    QCOMPARE(f.spy.at(0).at(0).value<QModelIndex>(), f.model.index(2, 0));
    QTest::mouseClick(f.view.viewport(), Qt::LeftButton, Qt::NoModifier, f.centre(2));
    QCOMPARE(f.spy.count(), 1);
}

void TestTreeView::navigationKeysEmitOnChangeOnly_data()
{
    QTest::addColumn<int>("startRow");
    QTest::addColumn<int>("key");
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("rowAfter");
    QTest::addColumn<bool>("emitted");
    QTest::newRow("Down") << 0 << int(Qt::Key_Down) << QString() << 1 << true;
    QTest::newRow("Up") << 2 << int(Qt::Key_Up) << QString() << 1 << true;
    QTest::newRow("End") << 0 << int(Qt::Key_End) << QString() << 2 << true;
    QTest::newRow("Home") << 2 << int(Qt::Key_Home) << QString() << 0 << true;
    // All three rows fit on one page, so the jump ends on the last row.
    QTest::newRow("Page Down") << 0 << int(Qt::Key_PageDown) << QString() << 2 << true;
    QTest::newRow("Down on the last row") << 2 << int(Qt::Key_Down) << QString() << 2 << false;
    QTest::newRow("Up on the first row") << 0 << int(Qt::Key_Up) << QString() << 0 << false;
    // Keyboard search moves the current item, yet only navigation keys report it.
    QTest::newRow("letter") << 0 << int(Qt::Key_G) << QStringLiteral("g") << 2 << false;
    QTest::newRow("Enter") << 0 << int(Qt::Key_Return) << QString() << 0 << false;
}

void TestTreeView::navigationKeysEmitOnChangeOnly()
{
    QFETCH(int, startRow);
    QFETCH(int, key);
    QFETCH(QString, text);
    QFETCH(int, rowAfter);
    QFETCH(bool, emitted);
    Fixture f;
    QVERIFY(f.exposed);
    f.view.setCurrentIndex(f.model.index(startRow, 0));
    // Passes the text along with the key, because keyboard search works on the text.
    QTest::sendKeyEvent(QTest::Click, &f.view, Qt::Key(key), text, Qt::NoModifier);
    QCOMPARE(f.view.currentIndex().row(), rowAfter);
    QCOMPARE(f.spy.count(), emitted ? 1 : 0);
    if (emitted)
        QCOMPARE(f.spy.at(0).at(0).value<QModelIndex>(), f.model.index(rowAfter, 0));
}

QTEST_MAIN(TestTreeView)
#include "tst_treeview.moc"
