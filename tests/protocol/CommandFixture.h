// One emulated device behind the library, with a recorder between the library and the
// emulator's driver: every exchange the library hands to the driver (CDB, direction,
// length, data written, answer read) is kept exactly as it crossed, and a test may
// replace the device's answer to an opcode with raw bytes of its own.
#ifndef COMMAND_FIXTURE_H
#define COMMAND_FIXTURE_H

#include <array>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <future>
#include <map>
#include <memory>
#include <thread>
#include <vector>

#include "emulator/driver/emulator_driver.h"
#include "protocol/channel.h"
#include "protocol/quorlin_protocol.h"

struct Exchange {
    std::array<uint8_t, CDB_LENGTH> cdb{};
    bool read = false;
    uint32_t length = 0;
    uint32_t transferred = 0;   // reads: the bytes the device sent
    std::vector<uint8_t> data;  // written bytes, or the answer as the library saw it
    int result = 0;

    uint8_t opcode() const { return cdb[0]; }
    uint32_t cdb32(size_t offset) const { return get_le32(cdb.data() + offset); }
};

class CommandFixture {
public:
    static const uint8_t* userPin() { return codes().user.data(); }
    static const uint8_t* adminPin() { return codes().admin.data(); }

    // A device that finishes long operations at the first status query.
    static quorlin_emu::Config quickConfig()
    {
        quorlin_emu::Config config;
        config.processing_polls = 0;
        return config;
    }

    explicit CommandFixture(const quorlin_emu::Config& config = quickConfig())
        : processingPolls_(config.processing_polls)
    {
        recorder() = Recorder();
        quorlin_emu::EmulatorBus::instance().reset();
        firmware_ = std::make_shared<quorlin_emu::Firmware>(config);
        quorlin_emu::EmulatorBus::instance().plug(firmware_);
        connected().clear();
        lib_events callbacks{onConnected, onDisconnected};
        initialized_ = initialize_with_driver(&callbacks, recordingDriverInit) == ERR_SUCCESS;
        if (initialized_)
            events_loop(nullptr);
    }

    ~CommandFixture()
    {
        if (initialized_)
            deinitialize();
        quorlin_emu::EmulatorBus::instance().reset();
    }

    CommandFixture(const CommandFixture&) = delete;
    CommandFixture& operator=(const CommandFixture&) = delete;

    bool ready() const { return initialized_ && !connected().empty(); }
    int descriptor() const { return connected().empty() ? -1 : connected().front(); }
    quorlin_emu::Firmware& firmware() { return *firmware_; }

    // The setup a new device gets: keys, administrator PIN, user PIN. 0 or the first error.
    int provision()
    {
        std::vector<uint8_t> keys(KEYS_ARRAY_LENGTH);
        for (size_t i = 0; i < keys.size(); ++i)
            keys[i] = static_cast<uint8_t>(i * 131 + 7);
        const int d = descriptor();
        firmware_->set_processing_polls(0);
        int error = reset_security_information(d, nullptr, ignoreProgress);
        if (error == ERR_SUCCESS)
            error = write_keys_array(d, keys.data(), KEYS_ARRAY_LENGTH);
        if (error == ERR_SUCCESS)
            error = set_puk_code(d, adminPin(), adminPin());
        if (error == ERR_SUCCESS)
            error = set_pin_code(d, userPin(), PINCODE_TYPE_ADMIN, adminPin());
        firmware_->set_processing_polls(processingPolls_);
        clearExchanges();
        return error;
    }

    const std::vector<Exchange>& exchanges() const { return recorder().exchanges; }
    void clearExchanges() { recorder().exchanges.clear(); }
    // Long threaded runs keep no record (the recorder runs under the device lock).
    void setRecording(bool on) { recorder().recording = on; }

    std::vector<Exchange> withOpcode(uint8_t opcode) const
    {
        std::vector<Exchange> found;
        for (const Exchange& e : exchanges())
            if (e.opcode() == opcode)
                found.push_back(e);
        return found;
    }

    // The challenge the device gave the authenticated command that follows it: the
    // answer of the last 0xCD exchange before exchange `index`.
    bool challengeBefore(size_t index, uint8_t challenge[CHALLENGE_LENGTH]) const
    {
        for (size_t i = index; i-- > 0;) {
            const Exchange& e = exchanges()[i];
            if (e.opcode() == 0xCD && e.result == ERR_SUCCESS && e.data.size() > CHALLENGE_LENGTH) {
                std::memcpy(challenge, e.data.data() + 1, CHALLENGE_LENGTH);
                return true;
            }
        }
        return false;
    }

    // Index of the first exchange with this opcode, or -1.
    int indexOf(uint8_t opcode) const
    {
        for (size_t i = 0; i < exchanges().size(); ++i)
            if (exchanges()[i].opcode() == opcode)
                return static_cast<int>(i);
        return -1;
    }

    // The next successful read with this opcode answers these bytes instead (as many as
    // fit in the room the command asked for).
    void scriptAnswer(uint8_t opcode, const std::vector<uint8_t>& answer) { recorder().scripted[opcode] = answer; }

    // Runs a command on another thread; a command that cannot get the device lock within
    // a few seconds means an earlier one kept it, and the test run stops right there.
    static int runWithinLockTimeout(int (*command)(int), int d)
    {
        auto result = std::make_shared<std::promise<int>>();
        std::future<int> done = result->get_future();
        std::thread([command, d, result] { result->set_value(command(d)); }).detach();
        if (done.wait_for(std::chrono::seconds(5)) != std::future_status::ready) {
            std::fprintf(stderr, "device lock left held by an earlier command\n");
            std::abort();
        }
        return done.get();
    }

    static void ignoreProgress(void*, uint32_t) {}

private:
    struct Codes {
        std::array<uint8_t, CODE_LENGTH> user{{'1', '2', '3', '4', '5', '6'}};
        std::array<uint8_t, CODE_LENGTH> admin{{'8', '7', '6', '5', '4', '3', '2', '1'}};
    };
    static const Codes& codes()
    {
        static const Codes c;
        return c;
    }

    struct Recorder {
        drv_interface inner{};
        std::vector<Exchange> exchanges;
        std::map<uint8_t, std::vector<uint8_t>> scripted;
        bool recording = true;
    };
    static Recorder& recorder()
    {
        static Recorder r;
        return r;
    }
    static std::vector<int>& connected()
    {
        static std::vector<int> descriptors;
        return descriptors;
    }

    static void onConnected(int d) { connected().push_back(d); }
    static void onDisconnected(int) {}

    static int recordedExchange(int d, uint32_t length, bool read, uint32_t* transferred)
    {
        Recorder& r = recorder();
        Exchange e;
        std::memcpy(e.cdb.data(), r.inner.get_cdb(), CDB_LENGTH);
        e.read = read;
        e.length = length;
        uint8_t* data = read ? r.inner.get_data_in() : r.inner.get_data_out();
        if (!read)
            e.data.assign(data, data + length);
        e.result = read ? r.inner.read(d, length, &e.transferred) : r.inner.write(d, length);
        if (read && e.result == ERR_SUCCESS) {
            auto scripted = r.scripted.find(e.opcode());
            if (scripted != r.scripted.end()) {
                e.transferred = static_cast<uint32_t>(std::min<size_t>(length, scripted->second.size()));
                std::memcpy(data, scripted->second.data(), e.transferred);
                r.scripted.erase(scripted);
            }
            // The status and challenge queries read the whole data area for a few bytes.
            const bool query = e.opcode() == 0xC3 || e.opcode() == 0xCD || e.opcode() == 0xD0;
            e.data.assign(data, data + (query ? std::min<uint32_t>(length, 64) : length));
        }
        if (transferred != nullptr)
            *transferred = e.transferred;
        if (r.recording)
            r.exchanges.push_back(e);
        return e.result;
    }
    static int recordedRead(int d, uint32_t length, uint32_t* transferred)
    {
        return recordedExchange(d, length, true, transferred);
    }
    static int recordedWrite(int d, uint32_t length) { return recordedExchange(d, length, false, nullptr); }

    static int recordingDriverInit(drv_interface* table, const lib_events* callbacks)
    {
        const int error = quorlin_emu::emulator_driver_init(table, callbacks);
        if (error != ERR_SUCCESS)
            return error;
        recorder().inner = *table;
        table->read = recordedRead;
        table->write = recordedWrite;
        return ERR_SUCCESS;
    }

    unsigned processingPolls_;
    std::shared_ptr<quorlin_emu::Firmware> firmware_;
    bool initialized_ = false;
};

#endif
