/*
 * Plays the user for modal windows in tests, which reach it by two routes. A repeating timer finds
 * the active modal window and queues a call that serves it; a message box sent through the
 * MessageBox hook is answered directly, with no window. Both routes record what was shown in
 * `seen` and draw on the same queue of steps, of which only the front one is considered. Whatever
 * finds no taker is noted in `unexpected` and dismissed, and this makes finish() fail.
 */
#include "support/ModalDriver.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDialog>
#include <QEvent>
#include <QPushButton>
#include <QtTest>

#include <algorithm>

ModalDriver::ModalDriver(bool hookMessageBoxes_, int pollMilliseconds)
{
    hookMessageBoxes(hookMessageBoxes_);
    // The timer also fires inside the nested event loop of a window's exec(), which is how a
    // window that blocks the test code still gets served.
    connect(&timer, &QTimer::timeout, this, &ModalDriver::look);
    timer.start(pollMilliseconds);
}

ModalDriver::~ModalDriver()
{
    // The installed answerer captures `this`, so it has to be gone before the driver is.
    hookMessageBoxes(false);
}

void ModalDriver::hookMessageBoxes(bool hook)
{
    // Hooking twice would save the driver's own answerer in `answererBefore` and lose the one to
    // put back.
    if (hook == hooked)
        return;
    if (hook)
        answererBefore =
            MessageBox::setAnswerer([this](const MessageBox::Request& request) { return answerHookedBox(request); });
    else
        MessageBox::setAnswerer(std::move(answererBefore));
    hooked = hook;
}

ModalDriver& ModalDriver::then(Step step)
{
    addStep([](QWidget*) { return true; }, std::move(step), true, QMessageBox::NoButton);
    return *this;
}

ModalDriver& ModalDriver::answerBox(QMessageBox::StandardButton button)
{
    // The button is given twice: the lambda clicks it on a real box, while the stored value lets
    // answerHookedBox() reply where there is no widget to click.
    addStep([](QWidget* window) { return qobject_cast<QMessageBox*>(window) != nullptr; },
            [button](QWidget* window) {
                QAbstractButton* target = static_cast<QMessageBox*>(window)->button(button);
                // On a missing button this leaves the step before the click; serve() then still
                // closes the box if `closeAfterStep` is set.
                QVERIFY2(target, "the message box has no such button");
                target->click();
            },
            true, button);
    return *this;
}

void ModalDriver::addStep(std::function<bool(QWidget*)> matches, Step run, bool forBoxes,
                          QMessageBox::StandardButton button)
{
    steps.push_back({std::move(matches), std::move(run), forBoxes, button});
}

bool ModalDriver::finish(int milliseconds)
{
    // Waiting keeps the event loop running, so polling goes on. An unexpected window gives false
    // even when every step has run.
    return QTest::qWaitFor([this] { return done(); }, milliseconds) && unexpected.isEmpty();
}

QString ModalDriver::trouble() const
{
    QStringList lines = unexpected;
    if (!steps.empty())
        lines << QStringLiteral("%1 expected window(s) never came").arg(steps.size());
    if (running > 0)
        lines << QStringLiteral("%1 window(s) still being served").arg(running);
    return lines.join(QLatin1Char('\n'));
}

QString ModalDriver::describe(const Seen& window)
{
    QString text = window.kind + QStringLiteral(" \"") + window.title + QLatin1Char('"');
    if (window.box)
        text += QStringLiteral(": ") + window.text;
    return text;
}

void ModalDriver::look()
{
    QWidget* window = QApplication::activeModalWidget();
    // A window skipped here is not remembered, so each later poll looks at it afresh.
    if (!window || window == owner || !window->isVisible() || (leaveAlone && leaveAlone(window)))
        return;
    if (std::find(handling.begin(), handling.end(), window) != handling.end())
        return;
    // Served once each time it is shown: hiding it forgets it (a PIN dialog asks again).
    handling.push_back(window);
    window->installEventFilter(this);
    // Counted now rather than in the queued call, so done() stays false between finding a window
    // and serving it. When a step blocks on a second window, the count is 2 until the inner one is
    // finished.
    ++running;
    // From a timer of its own: a step that opens a further modal window must not block
    // this poll, which then serves that one.
    QPointer<QWidget> guarded(window);
    QTimer::singleShot(0, window, [this, guarded] {
        if (guarded)
            serve(guarded.data());
        --running;
    });
}

bool ModalDriver::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::Hide || event->type() == QEvent::Destroy) {
        handling.erase(std::remove_if(handling.begin(), handling.end(),
                                      [watched](const QPointer<QWidget>& known) { return !known || known == watched; }),
                       handling.end());
        watched->removeEventFilter(this);
    }
    // The event is only observed and still reaches the window.
    return false;
}

void ModalDriver::serve(QWidget* window)
{
    QPointer<QWidget> guarded(window);
    auto* box = qobject_cast<QMessageBox*>(window);
    Seen record;
    record.kind = QLatin1String(window->metaObject()->className());
    record.title = window->windowTitle();
    if (box) {
        record.box = true;
        record.text = box->text();
        record.icon = box->icon();
        record.buttons = box->standardButtons();
        record.defaultButton = box->standardButton(box->defaultButton());
    }
    // Recorded before any answer, so a window opened by a step comes after the one that opened it.
    seen.push_back(record);

    // A QMessageBox is a QDialog too, so a step for plain dialogs matches it by type; `forBoxes`
    // keeps such a step for a later window. A front step that does not fit stays queued.
    const bool stepFits = !steps.empty() && steps.front().matches(window) && (!box || steps.front().forBoxes);
    if (stepFits) {
        // Taken off first: the step may open the window the next step is for.
        const Rule step = steps.front();
        steps.pop_front();
        step.run(window);
        // The step may have deleted the window, so `guarded` is tested before the pointer is used.
        if (closeAfterStep && guarded && window->isVisible())
            if (auto* dialog = qobject_cast<QDialog*>(window))
                dialog->done(QDialog::Rejected);  // done(), not reject(): a wizard's reject() asks
        return;
    }
    // Handlers are not used up, unlike steps, and the first match wins.
    for (const Rule& handler : handlers)
        if (handler.matches(window)) {
            handler.run(window);
            return;
        }
    if (box && answerBoxes) {
        answerRealBox(box);
        return;
    }
    unexpected << QStringLiteral("unexpected: ") + describe(record);
    if (auto* dialog = qobject_cast<QDialog*>(window))
        dialog->done(QDialog::Rejected);
    else
        window->close();
}

void ModalDriver::answerRealBox(QMessageBox* box)
{
    QPointer<QMessageBox> guarded(box);
    if (pressReturn) {
        QTest::keyClick(box, Qt::Key_Return);
        if (guarded && box->isVisible())
            box->close();
        return;
    }
    // With `boxAnswer` Yes and a box offering only OK, button() gives null and the choice falls
    // through to the default button, then OK.
    QAbstractButton* button = boxAnswer != QMessageBox::NoButton ? box->button(boxAnswer) : nullptr;
    if (!button)
        button = box->defaultButton();
    if (!button)
        button = box->button(QMessageBox::Ok);
    if (button)
        button->click();
    else
        box->close();
}

QMessageBox::StandardButton ModalDriver::answerHookedBox(const MessageBox::Request& request)
{
    Seen record;
    record.kind = QStringLiteral("QMessageBox");
    record.title = request.title;
    record.text = request.text;
    record.icon = request.icon;
    record.buttons = request.buttons;
    record.defaultButton = request.defaultButton;
    record.escapeButton = request.escapeButton;
    record.box = true;
    seen.push_back(record);

    // A step from then() or expect() carries NoButton and needs a real widget, so a hooked box
    // leaves it queued and goes on to the general answers.
    if (!steps.empty() && steps.front().forBoxes && steps.front().button != QMessageBox::NoButton) {
        const QMessageBox::StandardButton button = steps.front().button;
        steps.pop_front();
        // The buttons are a bit mask: a step for Yes on a box with OK and Cancel is noted as
        // trouble, yet Yes is still returned.
        if (!(request.buttons & button))
            unexpected << QStringLiteral("no such button for: ") + describe(record);
        return button;
    }
    if (answerBoxes) {
        if (pressReturn)
            return request.defaultButton;
        if (boxAnswer != QMessageBox::NoButton && (request.buttons & boxAnswer))
            return boxAnswer;
        if (request.defaultButton != QMessageBox::NoButton)
            return request.defaultButton;
        if (request.buttons & QMessageBox::Ok)
            return QMessageBox::Ok;
        return request.escapeButton;
    }
    unexpected << QStringLiteral("unexpected: ") + describe(record);
    // The caller is waiting for a value, so it gets the escape button, as if the box had been
    // dismissed.
    return request.escapeButton;
}

// This and the other lists of box properties keep the order of `seen`, so the same index means the
// same box in each.
QStringList ModalDriver::titles() const
{
    QStringList result;
    for (const Seen& window : seen)
        if (window.box)
            result << window.title;
    return result;
}

QStringList ModalDriver::texts() const
{
    QStringList result;
    for (const Seen& window : seen)
        if (window.box)
            result << window.text;
    return result;
}

QStringList ModalDriver::boxes() const
{
    QStringList result;
    for (const Seen& window : seen)
        if (window.box)
            result << window.title + QLatin1Char('|') + window.text;
    return result;
}

QList<QMessageBox::Icon> ModalDriver::icons() const
{
    QList<QMessageBox::Icon> result;
    for (const Seen& window : seen)
        if (window.box)
            result << window.icon;
    return result;
}

QList<QMessageBox::StandardButton> ModalDriver::defaults() const
{
    QList<QMessageBox::StandardButton> result;
    for (const Seen& window : seen)
        if (window.box)
            result << window.defaultButton;
    return result;
}

QStringList ModalDriver::log() const
{
    QStringList result;
    // A box "Error" with text "Wrong PIN" followed by a wizard "Setup" gives "Error|Wrong PIN",
    // then "Setup".
    for (const Seen& window : seen)
        result << (window.box ? window.title + QLatin1Char('|') + window.text : window.title);
    return result;
}
