#pragma once

// Plays the user in front of a dialog's modal windows (PIN dialogs excepted: PinTyper
// answers those).

#include <QApplication>
#include <QDialog>
#include <QMessageBox>
#include <QPointer>
#include <QTimer>
#include <QtTest>

#include <deque>
#include <functional>
#include <vector>

#include "pin/PinDialog.h"

// Message boxes are recorded ("title|text", and their default button) and answered with
// `answer` where they offer it, else OK; with `pressReturn` they get the Return key, as a
// hurried user gives it. Every other modal window gets the next step, or is recorded as
// unexpected and rejected.
class ModalUser : public QObject {
public:
    ModalUser()
    {
        connect(&timer, &QTimer::timeout, this, &ModalUser::look);
        timer.start(5);
    }

    void expect(std::function<void(QDialog*)> step) { steps.push_back(std::move(step)); }

    QWidget* owner = nullptr;  // the dialog under test: never answered
    QMessageBox::StandardButton answer = QMessageBox::Yes;
    bool pressReturn = false;
    QStringList boxes;
    QList<QMessageBox::StandardButton> defaults;
    QStringList unexpected;
    bool done() const { return steps.empty(); }

private:
    void look()
    {
        QWidget* window = QApplication::activeModalWidget();
        if (!window || window == owner || !window->isVisible() || qobject_cast<NS_PinDialog::PinDialog*>(window))
            return;
        for (const QPointer<QWidget>& known : seen)
            if (known == window)
                return;
        seen.push_back(window);
        QTimer::singleShot(0, window, [this, window] {
            QPointer<QWidget> guarded(window);
            if (auto* box = qobject_cast<QMessageBox*>(window)) {
                boxes << box->windowTitle() + QLatin1Char('|') + box->text();
                defaults << box->standardButton(box->defaultButton());
                if (pressReturn) {
                    QTest::keyClick(box, Qt::Key_Return);
                    if (guarded && box->isVisible())
                        box->close();
                    return;
                }
                QAbstractButton* button = box->button(answer);
                if (!button)
                    button = box->button(QMessageBox::Ok);
                if (button)
                    button->click();
                else
                    box->close();
            } else if (auto* dialog = qobject_cast<QDialog*>(window)) {
                if (steps.empty()) {
                    unexpected << QLatin1String(window->metaObject()->className());
                } else {
                    const auto step = steps.front();
                    steps.pop_front();
                    step(dialog);
                }
                if (guarded && dialog->isVisible())
                    dialog->reject();
            }
        });
    }

    std::deque<std::function<void(QDialog*)>> steps;
    std::vector<QPointer<QWidget>> seen;
    QTimer timer;
};
