#pragma once

// The user in front of the modal windows of a widget test. Every modal window that
// opens (a dialog, a wizard, a message box) gets the next step meant for its kind, from
// a timer of its own so that a step may open a further window, which the driver then
// serves too. A window nobody expected is recorded and rejected, so a failure never
// hangs: wait with finish(), which fails with what went wrong.
//
// Message boxes shown through pin/MessageBox come to the driver through its hook
// (MessageBox::setAnswerer) while hookMessageBoxes is set (the default), without a
// window; others are real windows. Either way each is recorded (title, text, icon,
// buttons, default button) and answered by the next step meant for boxes, or else,
// with answerBoxes set, by boxAnswer where the box offers it, else its default button,
// else OK (pressReturn: the Return key, on a real box).

#include <QApplication>
#include <QDialog>
#include <QDialogButtonBox>
#include <QMessageBox>
#include <QObject>
#include <QPointer>
#include <QPushButton>
#include <QStringList>
#include <QTimer>
#include <QtTest>

#include <deque>
#include <functional>
#include <memory>
#include <type_traits>
#include <vector>

#include "pin/MessageBox.h"

class ModalDriver : public QObject {
public:
    using Step = std::function<void(QWidget*)>;

    // What a window showed when it came.
    struct Seen {
        QString kind;  // the class name ("QMessageBox" for a box through the hook)
        QString title;
        QString text;  // message boxes only
        QMessageBox::Icon icon = QMessageBox::NoIcon;
        QMessageBox::StandardButtons buttons;
        QMessageBox::StandardButton defaultButton = QMessageBox::NoButton;
        QMessageBox::StandardButton escapeButton = QMessageBox::NoButton;  // through the hook only
        bool box = false;
    };

    explicit ModalDriver(bool hookMessageBoxes = true, int pollMilliseconds = 5);
    ~ModalDriver() override;
    ModalDriver(const ModalDriver&) = delete;
    ModalDriver& operator=(const ModalDriver&) = delete;

    // Message boxes through the hook (true) or on the screen, where the keyboard and the
    // mouse answer them (false).
    void hookMessageBoxes(bool hook);

    // The next modal window, of any kind, gets `step`.
    ModalDriver& then(Step step);
    // The next modal window gets `step` if it is a T (else it is unexpected).
    template <class T>
    ModalDriver& expect(std::function<void(T*)> step)
    {
        addStep([](QWidget* window) { return qobject_cast<T*>(window) != nullptr; },
                [step](QWidget* window) { step(qobject_cast<T*>(window)); }, isBoxType<T>(), QMessageBox::NoButton);
        return *this;
    }
    // The next dialog other than a message box gets `step`.
    ModalDriver& expect(std::function<void(QDialog*)> step) { return expect<QDialog>(std::move(step)); }
    // The next message box is answered with `button` (clicked on a real box).
    ModalDriver& answerBox(QMessageBox::StandardButton button);
    // Every T that comes gets `handler`, after the steps meant for it.
    template <class T>
    void always(std::function<void(T*)> handler)
    {
        handlers.push_back({[](QWidget* window) { return qobject_cast<T*>(window) != nullptr; },
                            [handler](QWidget* window) { handler(qobject_cast<T*>(window)); }});
    }

    // Answers every message box (boxAnswer where the box offers it, else its default
    // button, else OK) and leaves every other window alone.
    void answerAllBoxes(QMessageBox::StandardButton answer = QMessageBox::NoButton)
    {
        answerBoxes = true;
        boxAnswer = answer;
        leaveAlone = [](QWidget* window) { return !qobject_cast<QMessageBox*>(window); };
    }

    // Answers every message box as answerAllBoxes() does, with Yes where offered, and
    // gives the steps every other window but the PIN dialogs, which a PinTyper types into.
    void answerBoxesAroundDialogs()
    {
        answerBoxes = true;
        boxAnswer = QMessageBox::Yes;
        leaveAlone = [](QWidget* window) { return window->inherits("NS_PinDialog::PinDialog"); };
    }

    // The dialog under test: never served.
    QPointer<QWidget> owner;
    // Windows the driver leaves to someone else (the PIN dialogs of a PinTyper, ...).
    std::function<bool(QWidget*)> leaveAlone;
    // Message boxes without a step of their own are answered rather than unexpected.
    bool answerBoxes = false;
    QMessageBox::StandardButton boxAnswer = QMessageBox::NoButton;
    bool pressReturn = false;
    // A window still open after its step is rejected.
    bool closeAfterStep = true;

    // Every step taken and nothing still running.
    bool done() const { return steps.empty() && running == 0; }
    // Waits (at most `milliseconds`) until done(); false with trouble() to tell why.
    bool finish(int milliseconds = 10000);
    // What went wrong so far: windows nobody expected, steps no window came for.
    QString trouble() const;

    std::vector<Seen> seen;
    QStringList unexpected;

    // Of the message boxes: titles, texts, "title|text", icons and default buttons.
    QStringList titles() const;
    QStringList texts() const;
    QStringList boxes() const;
    QList<QMessageBox::Icon> icons() const;
    QList<QMessageBox::StandardButton> defaults() const;
    // "title|text" of each box and the title of every other window, in order.
    QStringList log() const;

private:
    struct Rule {
        std::function<bool(QWidget*)> matches;
        Step run;
        bool forBoxes = false;
        QMessageBox::StandardButton button = QMessageBox::NoButton;
    };
    template <class T>
    static constexpr bool isBoxType()
    {
        return std::is_base_of<QMessageBox, T>::value;
    }
    void addStep(std::function<bool(QWidget*)> matches, Step run, bool forBoxes, QMessageBox::StandardButton button);
    void look();
    void serve(QWidget* window);
    void answerRealBox(QMessageBox* box);
    QMessageBox::StandardButton answerHookedBox(const MessageBox::Request& request);
    bool eventFilter(QObject* watched, QEvent* event) override;
    static QString describe(const Seen& window);

    std::deque<Rule> steps;
    std::vector<Rule> handlers;
    std::vector<QPointer<QWidget>> handling;
    int running = 0;
    bool hooked = false;
    MessageBox::Answerer answererBefore;  // put back when the hook goes
    QTimer timer;
};

// Runs `step` on the next modal window of kind T (a window left open by the step is
// closed), leaving every other window alone: for a test that answers one window of its
// own among those that others answer. The driver goes when its step has run.
template <class T>
void onNextModal(std::function<void(T*)> step)
{
    auto* driver = new ModalDriver(false, 10);
    driver->leaveAlone = [](QWidget* window) { return !qobject_cast<T*>(window); };
    driver->expect<T>([driver, step](T* window) {
        step(window);
        driver->deleteLater();
    });
}
