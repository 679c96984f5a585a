// Emulated Quorlin devices as mocked SCSI generic nodes under umockdev: a USB parent with
// the device's idVendor/idProduct and one scsi_generic child per node, each answering
// SG_GET_VERSION_NUM and SG_IO from its Firmware. Programs running in the mocked
// environment (this process under libumockdev-preload, and its children) reach the
// devices through libudev and sg3_utils exactly as they would reach real ones.
//
// The ioctl handlers run on umockdev's own thread; everything that changes the testbed
// (plug, unplug, the replugs after a mode switch) runs on the caller's thread.
#ifndef QUORLIN_EMULATOR_MOCKED_BUS_H
#define QUORLIN_EMULATOR_MOCKED_BUS_H

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "emulator/firmware.h"

typedef struct _UMockdevTestbed UMockdevTestbed;

namespace quorlin_emu {

// One SG_IO exchange as it reached a node.
struct WireExchange {
    std::string node;  // "/dev/sgN"
    std::vector<uint8_t> cdb;
    bool data_in = false;
    std::vector<uint8_t> data_out;  // written by the host
    std::vector<uint8_t> answer;    // returned to the host
    ScsiOutcome outcome;
};

struct UsbIdentity {
    std::string vendor = "2a51";
    std::string product = "0e01";
};

class MockedBus {
public:
    MockedBus();
    ~MockedBus();
    MockedBus(const MockedBus&) = delete;
    MockedBus& operator=(const MockedBus&) = delete;

    // False when the testbed could not be set up (see error()).
    bool valid() const;
    std::string error() const;

    // Plugs a device in: its USB parent and node_count() nodes, each with an "add" event.
    // Returns the handle (> 0), or 0 on failure.
    int plug(std::shared_ptr<Firmware> device, const UsbIdentity& identity = UsbIdentity());
    // Plugs a device unplugged before back in (its nodes get new numbers if taken meanwhile).
    bool replug(int handle);
    // Takes the device's nodes away, one "remove" event each; the device stays known.
    bool unplug(int handle);
    bool plugged(int handle) const;

    std::shared_ptr<Firmware> device(int handle) const;
    std::vector<int> handles() const;
    std::vector<std::string> nodes(int handle) const;  // "/dev/sgN", in node order

    // Carries out what the devices asked for since the last call: nodes that vanish
    // after goto_loader / goto_firmware, and their return after the device's delay.
    // Call it often (every few milliseconds) from the thread that owns the bus.
    void process_requests();
    // Time until process_requests has something due; -1 when nothing waits.
    int next_request_ms() const;

    // The file behind a mocked node, e.g. to change its permissions.
    std::string node_file(const std::string& devnode) const;

    // Exchanges are kept for trace() unless switched off (a long-running emulator).
    void keep_trace(bool keep);
    std::vector<WireExchange> trace() const;
    void clear_trace();
    // Called on the ioctl thread after every exchange (e.g. to write a trace file).
    void set_exchange_observer(std::function<void(const WireExchange&)> observer);

    struct Node;  // one mocked scsi_generic node (public for the ioctl handler)
    void record(const WireExchange& exchange);
    void after_command(Node* node);

private:
    struct Device;
    bool add_nodes(Device& device, int count);
    void remove_nodes(Device& device);
    int free_sg_number();
    Device* find(int handle) const;

    UMockdevTestbed* testbed_ = nullptr;
    std::string error_;
    int next_sg_number_ = 0;
    std::vector<std::unique_ptr<Device>> devices_;
    std::vector<std::unique_ptr<Node>> nodes_;  // kept until destruction: handlers may run late

    mutable std::mutex mutex_;  // trace, observer, requests, node state seen by handlers
    std::vector<WireExchange> trace_;
    bool keep_trace_ = true;
    std::function<void(const WireExchange&)> observer_;
};

}  // namespace quorlin_emu

#endif
