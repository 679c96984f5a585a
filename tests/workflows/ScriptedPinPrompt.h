#pragma once

// A PIN prompt without widgets: answers each question with the next PIN of its list (an
// empty one, or none left, cancels) and counts the questions.

#include <QByteArray>
#include <QList>

#include <memory>

#include "device/ByteHelpers.h"
#include "device/PinPrompt.h"
#include "device/SecureBuffer.h"

class ScriptedPinPrompt : public PinPrompt {
public:
    explicit ScriptedPinPrompt(QList<QByteArray> answers = {}) : answers(std::move(answers))
    {
        PinPrompt::install(this);
    }
    ~ScriptedPinPrompt() override { PinPrompt::install(nullptr); }

    std::unique_ptr<Entry> open(const QString&, NS_PinDialog::PinDialogType, int) override
    {
        return std::make_unique<ScriptedEntry>(this);
    }

    QList<QByteArray> answers;
    int asked = 0;

private:
    class ScriptedEntry : public Entry {
    public:
        explicit ScriptedEntry(ScriptedPinPrompt* prompt) : prompt(prompt) {}
        bool ask(SecureBuffer& code) override
        {
            ++prompt->asked;
            const QByteArray pin = prompt->answers.isEmpty() ? QByteArray() : prompt->answers.takeFirst();
            if (pin.isEmpty())
                return false;
            formCode(&pin, code.data(), code.size());
            return true;
        }
        void refused(int) override {}

    private:
        ScriptedPinPrompt* prompt;
    };
};
