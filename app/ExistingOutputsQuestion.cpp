/*
 * Asks in a modal message box what to do about outputs that exist, and brings the answer to the
 * thread that needs it. The function that forWindow returns calls ask directly on the
 * application's thread; from another thread it queues the call there and waits. The two sides then
 * share a record under one mutex: the answer, whether it has come, and whether the worker has
 * given up. Without an application object the answer is Cancel.
 */
#include "app/ExistingOutputsQuestion.h"

#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QThread>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>

namespace ExistingOutputsQuestion {

namespace {

QString tr(const char* text)
{
    return QCoreApplication::translate("ExistingOutputsQuestion", text);
}

// At most this many names are listed; the count says how many there are.
constexpr int ListedNames = 5;

}  // namespace

Answer ask(const QStringList& existing)
{
    QStringList names = existing.mid(0, ListedNames);
    // Eight files give five names and "... and 3 more"; five files give just their names.
    if (existing.size() > ListedNames)
        names << QCoreApplication::translate("ExistingOutputsQuestion", "... and %n more", nullptr,
                                             existing.size() - ListedNames);
    QMessageBox box(QMessageBox::Question, tr("Quorlin manager"),
                    QCoreApplication::translate("ExistingOutputsQuestion", "%n output file(s) exist already:", nullptr,
                                                existing.size()),
                    QMessageBox::NoButton, QApplication::activeWindow());
    box.setObjectName(QStringLiteral("existingOutputsQuestion"));
    // File names are shown as they are: one with < or & in it is not read as markup.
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

CryptographicTransformationTransaction::ExistingOutputsQuestion forWindow(std::function<bool()> canceled)
{
    return [canceled](const QStringList& existing) {
        QCoreApplication* application = QCoreApplication::instance();
        if (!application)
            return Answer::Cancel;
        if (QThread::currentThread() == application->thread())
            return ask(existing);
        struct Exchange {
            std::mutex mutex;
            std::condition_variable answered;
            bool done = false;
            bool abandoned = false;  // the worker went on without an answer
            Answer answer = Answer::Cancel;
        };
        // Shared ownership, because either side may end first: a worker that gives up returns
        // while the queued call still holds the record.
        const auto exchange = std::make_shared<Exchange>();
        QMetaObject::invokeMethod(
            application,
            [exchange, existing] {
                {
                    std::lock_guard<std::mutex> lock(exchange->mutex);
                    if (exchange->abandoned)
                        return;
                }
                // Asked without the lock. The box may stay open for long, and the worker needs the
                // mutex after each wait to look at canceled. If it gives up meanwhile, the answer
                // is stored but not read.
                const Answer answer = ask(existing);
                {
                    std::lock_guard<std::mutex> lock(exchange->mutex);
                    exchange->answer = answer;
                    exchange->done = true;
                }
                exchange->answered.notify_one();
            },
            Qt::QueuedConnection);
        std::unique_lock<std::mutex> lock(exchange->mutex);
        // done is read under the lock, which wait_for releases while it sleeps, so an answer
        // cannot slip in unseen between the check and the wait. Nothing notifies about a cancel,
        // hence the wake-up after 100 ms.
        while (!exchange->done) {
            if (canceled && canceled()) {
                exchange->abandoned = true;
                return Answer::Cancel;
            }
            exchange->answered.wait_for(lock, std::chrono::milliseconds(100));
        }
        return exchange->answer;
    };
}

}  // namespace ExistingOutputsQuestion
