#pragma once

#include <QString>

#include <memory>

#include "device/PinDialogType.h"

class SecureBuffer;

// How the device model asks the person at the computer for a PIN: the window answers
// with the PIN dialog, a terminal program with a prompt of its own. One prompt serves the
// whole process; it is used on the thread that owns the devices only.
class PinPrompt {
public:
    // One question, asked again after each code the device refused.
    class Entry {
    public:
        virtual ~Entry() = default;
        // Puts the code of the entered PIN into `code` (its whole length, zero-filled);
        // false when the person cancelled. Nothing else keeps the typed PIN afterwards.
        virtual bool ask(SecureBuffer& code) = 0;
        // The device refused the last code; the next ask() says how many tries are left.
        virtual void refused(int attemptsLeft) = 0;
    };

    virtual ~PinPrompt() = default;

    // A question of `type` for the device labelled `label`, for a PIN of at least
    // `minLength` characters.
    virtual std::unique_ptr<Entry> open(const QString& label, NS_PinDialog::PinDialogType type, int minLength) = 0;

    // The process's prompt: none until one is installed; the caller keeps it alive while
    // it is installed. Null uninstalls.
    static void install(PinPrompt* prompt);
    static PinPrompt* installed();
};

// What the PINs asked for while it lives are needed for, as words that end the question
// ("to encrypt files"). The innermost one counts; made and destroyed on the thread that
// owns the devices.
class PinPurpose {
public:
    explicit PinPurpose(const QString& words);
    ~PinPurpose();
    PinPurpose(const PinPurpose&) = delete;
    PinPurpose& operator=(const PinPurpose&) = delete;

    // The words of the innermost purpose alive, or an empty text.
    static QString current();

private:
    QString words;
    const PinPurpose* outer;
};
