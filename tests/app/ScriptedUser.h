#pragma once
// The person in front of the screen for the end-to-end tests: each modal window that
// opens gets the next step, which must be meant for its kind of window. A window nobody
// expected, or one that opens again after its step, is recorded and rejected, so that a
// failure cannot hang. Plus the clicks such a person makes.

#include <QAbstractButton>
#include <QApplication>
#include <QDialog>
#include <QDialogButtonBox>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QTimer>
#include <QtTest>

#include <algorithm>
#include <functional>
#include <map>
#include <vector>

#include "pin/PinDialog.h"
#include "pin/VirtualKeyboardButton.h"

namespace scripted {

class User : public QObject {
public:
    User()
    {
        connect(&timer, &QTimer::timeout, this, &User::look);
        timer.start(10);
    }

    template <class T>
    void expect(std::function<void(T*)> step)
    {
        steps.push_back({[](QWidget* window) { return qobject_cast<T*>(window) != nullptr; },
                         [step](QWidget* window) { step(qobject_cast<T*>(window)); }});
    }

    bool done() const { return steps.empty() && running == 0; }
    // What went wrong so far, for a failure message.
    QString trouble() const
    {
        QStringList lines = unexpected;
        if (!steps.empty())
            lines << QStringLiteral("%1 expected window(s) never came").arg(steps.size());
        return lines.join(QLatin1Char('\n'));
    }
    QStringList unexpected;

private:
    enum State { Running, Finished };

    static QString describe(QWidget* window)
    {
        QString text = QLatin1String(window->metaObject()->className()) + QStringLiteral(" \"")
                       + window->windowTitle() + QLatin1Char('"');
        if (auto* box = qobject_cast<QMessageBox*>(window))
            text += QStringLiteral(": ") + box->text();
        return text;
    }

    static void close(QWidget* window)
    {
        // done() rather than reject(): a wizard's reject() asks first.
        if (auto* dialog = qobject_cast<QDialog*>(window); dialog && dialog->isVisible())
            dialog->done(QDialog::Rejected);
    }

    void look()
    {
        QWidget* window = QApplication::activeModalWidget();
        if (!window || !window->isVisible())
            return;
        QPointer<QWidget> guarded(window);
        const auto seen = state.find(window);
        if (seen != state.end() && seen->second.first == guarded) {
            if (seen->second.second == Finished) {
                unexpected << QStringLiteral("reopened: ") + describe(window);
                close(window);
            }
            return;
        }
        state[window] = {guarded, Running};
        ++running;
        // Acted on from a timer of its own: a step that opens a further modal window must
        // not block this poll, which then serves that one.
        QTimer::singleShot(0, window, [this, guarded] {
            QWidget* target = guarded.data();
            if (!steps.empty() && steps.front().matches(target)) {
                // Taken off first: the step may open the window the next step is for.
                const Step step = steps.front();
                steps.erase(steps.begin());
                step.run(target);
            } else {
                unexpected << QStringLiteral("unexpected: ") + describe(target);
            }
            if (guarded) {
                state[target].second = Finished;
                close(target);
            }
            --running;
        });
    }

    struct Step {
        std::function<bool(QWidget*)> matches;
        std::function<void(QWidget*)> run;
    };
    std::vector<Step> steps;
    std::map<QWidget*, std::pair<QPointer<QWidget>, State>> state;
    int running = 0;
    QTimer timer;
};

// The on-screen keyboard takes clicks only in the active window. activateWindow() asks
// the window system (without it no window becomes active under xvfb); setActiveWindow()
// tells Qt at once.
inline void activate(QWidget* window)
{
    window->activateWindow();
    QApplication::setActiveWindow(window);
    QVERIFY(QTest::qWaitForWindowActive(window));
}

// Clicks the on-screen keys of `keys` ('\t' is the keyboard's Tab key).
inline void typeKeys(QWidget* keyboardOwner, const QByteArray& keys)
{
    activate(keyboardOwner->window());
    const auto buttons = keyboardOwner->findChildren<VirtualKeyboardButton*>();
    for (char c : keys) {
        auto key = std::find_if(buttons.begin(), buttons.end(),
                                [c](VirtualKeyboardButton* button) { return button->character() == c; });
        QVERIFY2(key != buttons.end(), "no such key");
        QTest::mouseClick(*key, Qt::LeftButton);
    }
}

inline void clickOk(QWidget* dialog)
{
    QTest::mouseClick(dialog->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok), Qt::LeftButton);
}

// Check boxes react to clicks on their indicator, which need not be a wide box's middle.
inline void clickIndicator(QAbstractButton* button)
{
    QTest::mouseClick(button, Qt::LeftButton, Qt::NoModifier, QPoint(8, button->height() / 2));
}

inline std::function<void(NS_PinDialog::PinDialog*)> enterPIN(const QByteArray& pin)
{
    return [pin](NS_PinDialog::PinDialog* dialog) {
        typeKeys(dialog, pin);
        clickOk(dialog);
    };
}

}  // namespace scripted
