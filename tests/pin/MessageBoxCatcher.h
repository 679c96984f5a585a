#pragma once

// Answers every message box that comes up while it lives, as the user would (`answer`
// where the box offers it, else its default button, else OK), and keeps what each one
// said and which button was its default.

#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QStringList>
#include <QTimer>
#include <QtTest>

class MessageBoxCatcher : public QObject {
public:
    MessageBoxCatcher()
    {
        connect(&timer, &QTimer::timeout, this, &MessageBoxCatcher::look);
        timer.start(10);
    }

    QStringList titles;
    QStringList texts;
    QList<QMessageBox::Icon> icons;
    QList<QMessageBox::StandardButton> defaults;
    QMessageBox::StandardButton answer = QMessageBox::NoButton;

private:
    void look()
    {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box || !box->isVisible())
            return;
        titles << box->windowTitle();
        texts << box->text();
        icons << box->icon();
        defaults << box->standardButton(box->defaultButton());
        QAbstractButton* button = answer != QMessageBox::NoButton ? box->button(answer) : nullptr;
        if (!button)
            button = box->defaultButton();
        if (!button)
            button = box->button(QMessageBox::Ok);
        if (button)
            QTest::mouseClick(button, Qt::LeftButton);
        else
            box->close();
    }

    QTimer timer;
};
