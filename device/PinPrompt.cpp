/*
 * Keeps the process-wide prompt in an atomic pointer, and each thread's live purposes as a stack
 * linked through their outer pointers.
 */
#include "device/PinPrompt.h"

#include <atomic>

namespace {

// Constant-initialized: a prompt installed from a static constructor is not lost.
std::atomic<PinPrompt*> installedPrompt{nullptr};

thread_local const PinPurpose* innermostPurpose = nullptr;

}  // namespace

void PinPrompt::install(PinPrompt* prompt)
{
    installedPrompt.store(prompt);
}

PinPrompt* PinPrompt::installed()
{
    return installedPrompt.load();
}

PinPurpose::PinPurpose(const QString& words) : words(words), outer(innermostPurpose)
{
    innermostPurpose = this;
}

PinPurpose::~PinPurpose()
{
    // Purposes must end in reverse order of creation, or this restores a dead one.
    innermostPurpose = outer;
}

QString PinPurpose::current()
{
    return innermostPurpose ? innermostPurpose->words : QString();
}
