#pragma once

// A PIN prompt without widgets, as a terminal program has one: each ask() gets the next
// scripted PIN (an empty one, or none left, cancels), and every call is recorded.

#include <QByteArray>
#include <QList>
#include <QStringList>

#include "device/ByteHelpers.h"
#include "device/PinPrompt.h"
#include "device/SecureBuffer.h"

// Answers each ask() with the next PIN (an empty one cancels) and records the calls.
class ScriptedPrompt : public PinPrompt {
public:
    explicit ScriptedPrompt(QList<QByteArray> answers) : answers(std::move(answers)) {}

    std::unique_ptr<Entry> open(const QString& label, NS_PinDialog::PinDialogType type, int minLength) override
    {
        calls << QStringLiteral("open %1 %2 %3").arg(label).arg(int(type)).arg(minLength);
        return std::make_unique<ScriptedEntry>(this);
    }

    QStringList calls;

private:
    class ScriptedEntry : public Entry {
    public:
        explicit ScriptedEntry(ScriptedPrompt* prompt) : prompt(prompt) {}
        bool ask(SecureBuffer& code) override
        {
            prompt->calls << QStringLiteral("ask %1").arg(code.size());
            const QByteArray pin = prompt->answers.isEmpty() ? QByteArray() : prompt->answers.takeFirst();
            if (pin.isEmpty())
                return false;
            formCode(&pin, code.data(), code.size());
            return true;
        }
        void refused(int attemptsLeft) override { prompt->calls << QStringLiteral("refused %1").arg(attemptsLeft); }

    private:
        ScriptedPrompt* prompt;
    };

    QList<QByteArray> answers;
};
