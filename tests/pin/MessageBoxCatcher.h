#pragma once

// Answers every message box that comes up while it lives, as the user would (its default
// button, else OK), and keeps what each one said.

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
        connect(&timer, &QTimer::timeout, this, &MessageBoxCatcher::answer);
        timer.start(10);
    }

    QStringList titles;
    QStringList texts;
    QList<QMessageBox::Icon> icons;

private:
    void answer()
    {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box || !box->isVisible())
            return;
        titles << box->windowTitle();
        texts << box->text();
        icons << box->icon();
        QAbstractButton* button = box->defaultButton();
        if (!button)
            button = box->button(QMessageBox::Ok);
        if (button)
            QTest::mouseClick(button, Qt::LeftButton);
        else
            box->close();
    }

    QTimer timer;
};
