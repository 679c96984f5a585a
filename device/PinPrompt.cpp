#include "device/PinPrompt.h"

#include <atomic>

namespace {

// Constant-initialized: a prompt installed from a static constructor is not lost.
std::atomic<PinPrompt*> installedPrompt{nullptr};

}  // namespace

void PinPrompt::install(PinPrompt* prompt)
{
    installedPrompt.store(prompt);
}

PinPrompt* PinPrompt::installed()
{
    return installedPrompt.load();
}
