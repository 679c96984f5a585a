// Windows are kept inside the available area of their screen.
#include <QDialog>
#include <QScreen>
#include <QVBoxLayout>
#include <QtTest>

#include "pin/WindowPlacement.h"

// Checks the placement arithmetic on plain rectangles first, then the calls that apply it to real
// widgets. The rectangle cases need no window and use fixed numbers. The widget cases take their
// numbers from the primary screen's available area, so they hold for whatever size the platform
// gives. The last case follows one window through showing, growing, moving and showing again, and
// every step starts from the state the step before it left.
class TestWindowPlacement : public QObject {
    Q_OBJECT
private slots:
    void placedInside_data();
    void placedInside();
    void resizableWindowShrinksToScreen();
    void fixedSizeWindowKeepsTopLeftReachable();
    void keptOnScreenWhenShownAndWhenGrowing();
};

void TestWindowPlacement::placedInside_data()
{
    QTest::addColumn<QSize>("size");
    QTest::addColumn<QPoint>("centre");
    QTest::addColumn<QRect>("area");
    QTest::addColumn<QRect>("expected");
    const QRect screen(0, 0, 800, 600);
    // A panel of 30 pixels at the top: the available area starts below it.
    const QRect belowPanel(0, 30, 800, 570);
    QTest::newRow("fits, centred") << QSize(400, 300) << QPoint(399, 299) << screen << QRect(200, 150, 400, 300);
    // Centred on x 780 the window would span 581 to 980, so it is pushed left until its right edge
    // meets the screen's, which gives left 400.
    QTest::newRow("centred on a point near the right edge")
        << QSize(400, 300) << QPoint(780, 299) << screen << QRect(400, 150, 400, 300);
    // Centring puts the top at 299 - 349 = -50. The window cannot fit, so the top is held at 0 and
    // the bottom hangs over.
    QTest::newRow("taller than the screen: top stays reachable")
        << QSize(400, 700) << QPoint(399, 299) << screen << QRect(200, 0, 400, 700);
    QTest::newRow("wider than the screen: left stays reachable")
        << QSize(900, 300) << QPoint(399, 299) << screen << QRect(0, 150, 900, 300);
    QTest::newRow("screen origin and panel count")
        << QSize(400, 600) << QPoint(399, 299) << belowPanel << QRect(200, 30, 400, 600);
    // The wanted centre lies on another screen. Left moves up to 1280, the area's own origin, and
    // top rises from -49 to 0.
    QTest::newRow("second screen to the right")
        << QSize(400, 300) << QPoint(100, 100) << QRect(1280, 0, 800, 600) << QRect(1280, 0, 400, 300);
}

void TestWindowPlacement::placedInside()
{
    QFETCH(QSize, size);
    QFETCH(QPoint, centre);
    QFETCH(QRect, area);
    QFETCH(QRect, expected);
    QCOMPARE(WindowPlacement::placedInside(size, centre, area), expected);
}

void TestWindowPlacement::resizableWindowShrinksToScreen()
{
    const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
    QWidget window;
    window.resize(area.width() + 300, area.height() + 200);
    window.move(area.left() - 100, area.top() - 150);
    WindowPlacement::fitToScreen(&window);
    QVERIFY(area.contains(window.frameGeometry()));
    // The window is never shown and so has no frame yet, which lets its size equal the whole area.
    QCOMPARE(window.size(), area.size());
}

void TestWindowPlacement::fixedSizeWindowKeepsTopLeftReachable()
{
    const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
    QWidget window;
    window.setFixedSize(area.width() + 100, area.height() + 100);
    window.move(area.left() - 50, area.top() - 80);
    WindowPlacement::fitToScreen(&window);
    QCOMPARE(window.size(), QSize(area.width() + 100, area.height() + 100));
    QCOMPARE(window.frameGeometry().topLeft(), area.topLeft());
}

void TestWindowPlacement::keptOnScreenWhenShownAndWhenGrowing()
{
    const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
    QWidget window;
    auto* layout = new QVBoxLayout(&window);
    // With this constraint the window follows its layout's size hint, so raising the content's
    // minimum size is enough to make the window grow.
    layout->setSizeConstraint(QLayout::SetFixedSize);
    auto* content = new QWidget(&window);
    content->setMinimumSize(200, 100);
    layout->addWidget(content);
    WindowPlacement::keepOnScreen(&window);
    WindowPlacement::keepOnScreen(&window);  // once is enough
    QCOMPARE(window.children().count(), 3);  // layout, content, one keeper

    window.move(area.right() - 50, area.top() - 500);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    // First shown: centred.
    QVERIFY(area.contains(window.frameGeometry()));
    // One pixel of tolerance covers the rounding of a centre when a width is even.
    QVERIFY(qAbs(window.frameGeometry().center().x() - area.center().x()) <= 1);

    // Growing where it was put, it stays centred.
    content->setMinimumSize(300, 200);
    // The layout applies the new size only once events are processed, hence the retrying check.
    QTRY_VERIFY(window.height() > 200);
    QVERIFY(qAbs(window.frameGeometry().center().x() - area.center().x()) <= 1);
    QVERIFY(qAbs(window.frameGeometry().center().y() - area.center().y()) <= 1);

    // Moved by the user, the contents grow towards the bottom-right edge: the window moves
    // back inside.
    window.move(area.right() - window.width() - 10, area.bottom() - window.height() - 10);
    // About 10 pixels are free at the right and bottom, and the content grows by 100 each way, so
    // without correction the window would overhang by about 90.
    content->setMinimumSize(400, 300);
    QTRY_VERIFY(window.height() > 300);
    QVERIFY(area.contains(window.frameGeometry()));

    // Shown again after the user moved it partly off screen: moved inside, not centred.
    window.hide();
    window.move(area.left() - 40, area.top() + 20);
    window.show();
    // Only the left edge was outside, so only x changes; the 20 pixel offset from the top
    // survives.
    QCOMPARE(window.frameGeometry().topLeft(), QPoint(area.left(), area.top() + 20));

    // A dialog keeps the place QDialog chose, inside the screen.
    QDialog dialog(&window);
    // Being 50 pixels wider than the area, the dialog cannot fit, so its left edge has to win.
    dialog.setFixedSize(area.width() + 50, 100);
    WindowPlacement::keepOnScreen(&dialog);
    dialog.show();
    QCOMPARE(dialog.frameGeometry().left(), area.left());
}

QTEST_MAIN(TestWindowPlacement)
#include "tst_windowplacement.moc"
