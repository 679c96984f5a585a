#pragma once

// The user in front of the corporate key manager: a script of answers, one for each modal
// window in the order they open (PIN dialogs, group dialogs, file dialogs, message
// boxes), and the log of what each of them said.

#include <QApplication>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QSpinBox>
#include <QTimer>
#include <QToolButton>
#include <QtTest>

#include <deque>
#include <functional>
#include <vector>

#include "pin/PinDialog.h"
#include "pin/VirtualKeyboardButton.h"

class ModalScript : public QObject {
public:
    using Step = std::function<void(QWidget*)>;

    ModalScript()
    {
        connect(&timer, &QTimer::timeout, this, &ModalScript::look);
        timer.start(5);
    }

    ModalScript& then(Step step)
    {
        steps.push_back(std::move(step));
        return *this;
    }
    bool finished() const { return steps.empty(); }

    // "title|text" of each message box, the title of every other window.
    QStringList log;
    int unexpected = 0;

private:
    void look()
    {
        QWidget* window = QApplication::activeModalWidget();
        if (!window || !window->isVisible())
            return;
        for (const QPointer<QWidget>& known : seen)
            if (known == window)
                return;
        seen.push_back(window);
        if (auto* box = qobject_cast<QMessageBox*>(window))
            log << box->windowTitle() + QLatin1Char('|') + box->text();
        else
            log << window->windowTitle();
        Step step;
        if (!steps.empty()) {
            step = std::move(steps.front());
            steps.pop_front();
        }
        // From a timer of its own: a step that opens another modal window must not block
        // this poll, which answers that one too.
        QTimer::singleShot(0, window, [this, window, step] {
            if (step) {
                step(window);
                return;
            }
            ++unexpected;
            if (auto* dialog = qobject_cast<QDialog*>(window))
                dialog->reject();
        });
    }

    std::deque<Step> steps;
    std::vector<QPointer<QWidget>> seen;
    QTimer timer;
};

namespace answer {

// Types the PIN on the on-screen keyboard and confirms; an empty PIN cancels.
inline ModalScript::Step pin(const QByteArray& pin)
{
    return [pin](QWidget* window) {
        auto* dialog = qobject_cast<NS_PinDialog::PinDialog*>(window);
        QVERIFY2(dialog, qPrintable(window->windowTitle()));
        auto* buttons = dialog->findChild<QDialogButtonBox*>();
        if (pin.isEmpty()) {
            buttons->button(QDialogButtonBox::Cancel)->click();
            return;
        }
        QApplication::setActiveWindow(dialog);
        if (!QTest::qWaitForWindowActive(dialog))
            qWarning("PIN dialog not active: keys will not reach the field");
        const auto keys = dialog->findChildren<VirtualKeyboardButton*>();
        for (char c : pin)
            for (auto* key : keys)
                if (key->character() == c) {
                    QTest::mouseClick(key, Qt::LeftButton);
                    break;
                }
        buttons->button(QDialogButtonBox::Ok)->click();
    };
}

inline ModalScript::Step button(QMessageBox::StandardButton which)
{
    return [which](QWidget* window) {
        auto* box = qobject_cast<QMessageBox*>(window);
        QVERIFY2(box, qPrintable(window->windowTitle()));
        QAbstractButton* button = box->button(which);
        QVERIFY(button);
        button->click();
    };
}

// Return, as a hurried user presses it: the box's default button answers. The box must
// have `expected` as its default.
inline ModalScript::Step returnKey(QMessageBox::StandardButton expected)
{
    return [expected](QWidget* window) {
        auto* box = qobject_cast<QMessageBox*>(window);
        QVERIFY2(box, qPrintable(window->windowTitle()));
        const QMessageBox::StandardButton shown = box->standardButton(box->defaultButton());
        QTest::keyClick(box, Qt::Key_Return);
        QCOMPARE(shown, expected);
    };
}

inline ModalScript::Step ok()
{
    return button(QMessageBox::Ok);
}

// A group adding or editing dialog: the name typed over the old one, the key count set
// (when above 0), then OK; with `reset` the Reset button is pressed instead of typing.
inline ModalScript::Step group(const QString& name, int keyCount = 0, bool reset = false)
{
    return [=](QWidget* window) {
        auto* dialog = qobject_cast<QDialog*>(window);
        QVERIFY(dialog);
        auto* edit = dialog->findChild<QLineEdit*>(QStringLiteral("nameLineEdit"));
        QVERIFY(edit);
        if (reset) {
            auto* resetButton = dialog->findChild<QToolButton*>(QStringLiteral("resetToolButton"));
            QVERIFY(resetButton && !resetButton->isHidden());
            resetButton->click();
        } else {
            edit->setText(name);
        }
        if (keyCount > 0)
            dialog->findChild<QSpinBox*>(QStringLiteral("keyCountSpinBox"))->setValue(keyCount);
        auto* ok = dialog->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok);
        QVERIFY(ok->isEnabled());
        ok->click();
    };
}

inline ModalScript::Step cancel()
{
    return [](QWidget* window) {
        if (auto* dialog = qobject_cast<QDialog*>(window))
            dialog->reject();
    };
}

// A file dialog: the name typed as a user would (selectFile() races the dialog's
// directory loading), then accepted.
inline ModalScript::Step file(const QString& path)
{
    return [path](QWidget* window) {
        auto* dialog = qobject_cast<QFileDialog*>(window);
        QVERIFY2(dialog, qPrintable(window->windowTitle()));
        auto* name = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
        QVERIFY(name);
        name->setText(path);
        QMetaObject::invokeMethod(dialog, "accept");
    };
}

}  // namespace answer
