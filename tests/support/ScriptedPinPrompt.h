#pragma once

// The PIN prompt of the Core tests, as a terminal program has one (no widgets): each
// ask() gets the next scripted PIN (an empty one, or none left, cancels), and every call
// is recorded. It is the process's prompt while it lives, and puts the one before it
// back when it goes. support/PinTyper.h plays the same part for the PIN dialog.

#include <QByteArray>
#include <QList>
#include <QStringList>

#include <memory>

#include "device/ByteHelpers.h"
#include "device/PinPrompt.h"
#include "device/SecureBuffer.h"

class ScriptedPinPrompt : public PinPrompt {
public:
    explicit ScriptedPinPrompt(QList<QByteArray> answers = {})
        : answers(std::move(answers)), before(PinPrompt::installed())
    {
        PinPrompt::install(this);
    }
    ~ScriptedPinPrompt() override
    {
        if (PinPrompt::installed() == this)
            PinPrompt::install(before);
    }
    ScriptedPinPrompt(const ScriptedPinPrompt&) = delete;
    ScriptedPinPrompt& operator=(const ScriptedPinPrompt&) = delete;

    std::unique_ptr<Entry> open(const QString& label, NS_PinDialog::PinDialogType type, int minLength) override
    {
        calls << QStringLiteral("open %1 %2 %3").arg(label).arg(int(type)).arg(minLength);
        return std::make_unique<ScriptedEntry>(this);
    }

    // The PINs still to come.
    QList<QByteArray> answers;
    // "open LABEL TYPE MINIMUM", "ask CODESIZE" and "refused ATTEMPTS", in order.
    QStringList calls;
    // How many times a PIN was asked for.
    int asked = 0;

private:
    class ScriptedEntry : public Entry {
    public:
        explicit ScriptedEntry(ScriptedPinPrompt* prompt) : prompt(prompt) {}
        bool ask(SecureBuffer& code) override
        {
            ++prompt->asked;
            prompt->calls << QStringLiteral("ask %1").arg(code.size());
            const QByteArray pin = prompt->answers.isEmpty() ? QByteArray() : prompt->answers.takeFirst();
            if (pin.isEmpty())
                return false;
            formCode(&pin, code.data(), code.size());
            return true;
        }
        void refused(int attemptsLeft) override { prompt->calls << QStringLiteral("refused %1").arg(attemptsLeft); }

    private:
        ScriptedPinPrompt* prompt;
    };

    PinPrompt* before;
};
