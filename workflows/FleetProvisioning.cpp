#include "workflows/FleetProvisioning.h"

#include <QThread>

#include <future>

void FleetProvisioning::run(std::vector<Job>& jobs, const std::function<void(const Job&)>& ended)
{
    ProvisioningPinPrompt prompt;
    PinPrompt* previous = PinPrompt::installed();
    PinPrompt::install(&prompt);
    QThread* home = QThread::currentThread();
    std::vector<std::unique_ptr<QThread>> threads;
    // Each run's end is handed to the calling thread by a promise as well as by the
    // thread's end, so that ThreadSanitizer (which cannot see into QThread::wait) sees
    // everything the run wrote ordered before what the calling thread reads.
    std::vector<std::promise<void>> ends(jobs.size());
    for (size_t i = 0; i < jobs.size(); ++i) {
        Job* running = &jobs[i];
        std::promise<void>* end = &ends[i];
        const SPDevice device = running->provisioning->device();
        threads.emplace_back(QThread::create([running, end, device, home] {
            {
                const ProvisioningPinPrompt::Use use(running->pins);
                running->ok = running->provisioning->run();
                // No user PIN stays cached past the run, and no timer of the device is
                // left on a thread that ends.
                device->clearUP();
                device->moveToThread(home);
            }
            end->set_value();
        }));
        device->moveToThread(threads.back().get());
        threads.back()->start();
    }
    for (size_t i = 0; i < jobs.size(); ++i) {
        ends.at(i).get_future().wait();
        threads.at(i)->wait();
        if (ended)
            ended(jobs.at(i));
    }
    PinPrompt::install(previous);
}
