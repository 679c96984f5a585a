#include "app/ExistingOutputsQuestion.h"

#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QThread>

namespace ExistingOutputsQuestion {

namespace {

QString tr(const char* text, int n = -1)
{
    return QCoreApplication::translate("ExistingOutputsQuestion", text, nullptr, n);
}

// At most this many names are listed; the count says how many there are.
constexpr int ListedNames = 5;

}  // namespace

Answer ask(const QStringList& existing)
{
    QStringList names = existing.mid(0, ListedNames);
    if (existing.size() > ListedNames)
        names << tr("... and %n more", existing.size() - ListedNames);
    QMessageBox box(QMessageBox::Question, tr("Quorlin manager"),
                    tr("%n output file(s) exist already:", existing.size()), QMessageBox::NoButton,
                    QApplication::activeWindow());
    box.setObjectName(QStringLiteral("existingOutputsQuestion"));
    box.setTextFormat(Qt::PlainText);
    box.setInformativeText(names.join(QLatin1Char('\n')) + QStringLiteral("\n\n")
                           + tr("Replace them with the new results, skip their sources, or cancel the whole task?"));
    QPushButton* replace = box.addButton(tr("&Replace"), QMessageBox::DestructiveRole);
    replace->setObjectName(QStringLiteral("replaceButton"));
    QPushButton* skip = box.addButton(tr("&Skip"), QMessageBox::AcceptRole);
    skip->setObjectName(QStringLiteral("skipButton"));
    QPushButton* cancel = box.addButton(QMessageBox::Cancel);
    box.setDefaultButton(cancel);
    box.setEscapeButton(cancel);
    box.setWindowModality(Qt::ApplicationModal);
    box.exec();
    if (box.clickedButton() == replace)
        return Answer::Replace;
    if (box.clickedButton() == skip)
        return Answer::Skip;
    return Answer::Cancel;
}

CryptographicTransformationTransaction::ExistingOutputsQuestion forWindow()
{
    return [](const QStringList& existing) {
        QCoreApplication* application = QCoreApplication::instance();
        if (!application)
            return Answer::Cancel;
        if (QThread::currentThread() == application->thread())
            return ask(existing);
        Answer answer = Answer::Cancel;
        QMetaObject::invokeMethod(
            application, [&answer, &existing] { answer = ask(existing); }, Qt::BlockingQueuedConnection);
        return answer;
    };
}

}  // namespace ExistingOutputsQuestion
