#include "workflows/FleetProvisioning.h"

#include <QThread>

void FleetProvisioning::run(std::vector<Job>& jobs, const std::function<void(const Job&)>& ended)
{
    ProvisioningPinPrompt prompt;
    PinPrompt* previous = PinPrompt::installed();
    PinPrompt::install(&prompt);
    QThread* home = QThread::currentThread();
    std::vector<std::unique_ptr<QThread>> threads;
    for (Job& job : jobs) {
        Job* running = &job;
        const SPDevice device = job.provisioning->device();
        threads.emplace_back(QThread::create([running, device, home] {
            const ProvisioningPinPrompt::Use use(running->pins);
            running->ok = running->provisioning->run();
            // No user PIN stays cached past the run, and no timer of the device is left
            // on a thread that ends.
            device->clearUP();
            device->moveToThread(home);
        }));
        device->moveToThread(threads.back().get());
        threads.back()->start();
    }
    for (size_t i = 0; i < jobs.size(); ++i) {
        threads.at(i)->wait();
        if (ended)
            ended(jobs.at(i));
    }
    PinPrompt::install(previous);
}
