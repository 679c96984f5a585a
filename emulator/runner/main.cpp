// quorlin-emulator: runs a command with emulated Quorlin devices behind mocked SCSI generic
// nodes, so that the manager (or sg_raw, or a test) reaches them through the real
// libudev and sg3_utils paths. See emulator/README.md.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "emulator/runner/mocked_bus.h"

namespace {

using quorlin_emu::Config;
using quorlin_emu::Firmware;
using quorlin_emu::MockedBus;
using quorlin_emu::ScsiOutcome;
using quorlin_emu::WireExchange;

// Starts a command as a child process and serves the emulated devices it talks to until it ends.
// The options are parsed first, then the program runs itself again under umockdev-wrapper if the
// preload library is absent, and only then are the bus, the devices, the trace and the control
// FIFO set up. The parent's single loop answers SCSI requests, reads control lines and watches for
// the child's exit. At the end the device states are saved and the child's exit status is passed
// on.
const char kUsage[] = "Usage: quorlin-emulator [options] -- COMMAND [ARGS...]\n"
                      "Runs COMMAND with emulated Quorlin devices behind mocked /dev/sgN nodes.\n"
                      "\n"
                      "  --devices N             number of devices plugged in at start (0 to 12, default 1)\n"
                      "  --state FILE            load the next device from FILE (if it exists) and save it\n"
                      "                          there at exit; give it once per device\n"
                      "  --mode loader|firmware  mode of new devices (default firmware)\n"
                      "  --firmware-version V    firmware version of new devices\n"
                      "  --no-usb, --no-sd       new devices start without that storage\n"
                      "  --replug-delay MS       time a new device takes to come back after a mode switch\n"
                      "  --blocked-on-last-attempt\n"
                      "                          the wrong PIN that uses up the last attempt answers\n"
                      "                          \"blocked\" rather than \"wrong\" (every device)\n"
                      "  --trace FILE            write every SCSI exchange to the new file FILE (mode 0600)\n"
                      "  --control PATH          take line commands from the FIFO PATH: the user's own with\n"
                      "                          mode 0600, created so if missing\n"
                      "  --help                  show this text\n"
                      "\n"
                      "Control commands (N counts devices from 1):\n"
                      "  plug N | unplug N | insert-usb N | remove-usb N | insert-sd N | remove-sd N\n"
                      "  save | fault N refuse-sg-version|timeout OPCODE|refuse OPCODE STATUS|\n"
                      "        wrong-type OPCODE|non-vendor-sense OPCODE|short OPCODE [BYTES]|\n"
                      "        vanish-after COUNT|processing-forever on|off | clear-faults N\n";

// Opcodes whose data carries codes, keys, stored passwords or user data: the trace shows
// only their length.
bool carries_secrets(uint8_t opcode)
{
    // An opcode missing from this list has its data written to the trace in full, so a new command
    // that carries codes, keys or user data has to be added here.
    switch (opcode) {
    case 0xD1:  // add_item
    case 0xD3:  // get_item
    case 0xD9:  // data part to the device
    case 0xDA:  // data part from the device
    case 0xDD:  // set_pin_code
    case 0xDE:  // set_puk_code
    case 0xDF:  // set_alarm_code
    case 0xE0:  // write_keys_array
        return true;
    default:
        return false;
    }
}

// Where an authenticated command carries the secure hash of its code (first CDB byte of
// the 4-byte field), or -1. A challenge and its hash together allow an offline guess of a
// short PIN, so the trace never shows the hash.
int hash_offset(uint8_t opcode)
{
    // The position depends on where the command's other CDB fields lie. For 0xD6 the hash fills
    // bytes 8 to 11, for 0xDD bytes 4 to 7.
    switch (opcode) {
    case 0xD6:
    case 0xD7:
    case 0xD8:
        return 8;
    case 0xCA:
    case 0xCE:
    case 0xD1:
    case 0xD2:
    case 0xD3:
    case 0xD5:
    case 0xDD:
    case 0xDE:
    case 0xDF:
    case 0xE3:
    case 0xE5:
    case 0xE6:
    case 0xE7:
    case 0xE8:
        return 4;
    default:
        return -1;
    }
}

// umockdev's preload library aborts a program that has the nodes of 13 firmware-mode
// devices open (52 nodes: "fd_map_add(): overflow"), and the manager and quorlin open
// every node they find: more devices than this are refused rather than served.
constexpr int kMaxDevices = 12;
const std::string kTooManyDevices =
    "at most " + std::to_string(kMaxDevices) + " devices: umockdev stops a program that opens the nodes of more";

// The strings are copies, but command points into main's argv, which lives as long as the process.
struct Options {
    int devices = 1;
    std::vector<std::string> states;
    Config config;
    std::string trace;
    std::string control;
    std::vector<char*> command;  // null-terminated
};

void fail(const std::string& message)
{
    std::fprintf(stderr, "quorlin-emulator: %s\n", message.c_str());
}

// Accepts decimal, or hexadecimal after 0x, within min and max. A null text counts as a failure,
// so parse_options can pass on the result of its value() helper without testing it. On failure
// *value is left as it was.
bool parse_number(const char* text, long min, long max, long* value)
{
    // The empty string needs its own test: strtol would return 0 for it and leave end at the
    // terminator, which looks like a complete number.
    if (!text || !*text)
        return false;
    char* end = nullptr;
    errno = 0;
    const bool hex = text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
    // The base is chosen here rather than by strtol, whose base 0 would read a leading zero as
    // octal: "010" is 10 and "0x10" is 16.
    const long parsed = std::strtol(text, &end, hex ? 16 : 10);
    // errno catches values too large for a long, and *end catches trailing characters such as the
    // x in "12x" or in a bare "0x".
    if (errno || *end || parsed < min || parsed > max)
        return false;
    *value = parsed;
    return true;
}

// 0: go on; otherwise the exit status (1 error, 0 after --help).
int parse_options(int argc, char** argv, Options* options)
{
    int i = 1;
    // Shares i with the loop below, so taking a value also steps past it. It reports a missing
    // value itself, and the caller only has to stop.
    auto value = [&](const char* name) -> const char* {
        if (i + 1 >= argc) {
            fail(std::string(name) + " needs a value");
            return nullptr;
        }
        return argv[++i];
    };
    for (; i < argc; ++i) {
        const std::string arg = argv[i];
        long number = 0;
        if (arg == "--") {
            // Steps past the separator, so i stands at the command's name when the loop ends.
            ++i;
            break;
        } else if (arg == "--help" || arg == "-h") {
            std::fputs(kUsage, stdout);
            // Negative because 0 means go on; main turns it into exit status 0.
            return -1;
        } else if (arg == "--devices") {
            if (!parse_number(value("--devices"), 0, kMaxDevices, &number))
                return fail("--devices takes 0 to " + std::to_string(kMaxDevices) + " (" + kTooManyDevices + ")"), 1;
            options->devices = static_cast<int>(number);
        } else if (arg == "--state") {
            const char* file = value("--state");
            if (!file)
                return 1;
            options->states.push_back(file);
        } else if (arg == "--mode") {
            const char* mode = value("--mode");
            if (!mode)
                return 1;
            if (std::strcmp(mode, "loader") == 0)
                options->config.mode = 1;
            else if (std::strcmp(mode, "firmware") == 0)
                options->config.mode = 2;
            else
                return fail("--mode takes loader or firmware"), 1;
        } else if (arg == "--firmware-version") {
            if (!parse_number(value("--firmware-version"), 0, 0x7fffffff, &number))
                return fail("--firmware-version takes a number"), 1;
            options->config.firmware_version = static_cast<uint32_t>(number);
        } else if (arg == "--no-usb") {
            options->config.usb.present = false;
        } else if (arg == "--no-sd") {
            options->config.sd.present = false;
        } else if (arg == "--replug-delay") {
            if (!parse_number(value("--replug-delay"), 0, 60000, &number))
                return fail("--replug-delay takes 0 to 60000 ms"), 1;
            options->config.replug_delay_ms = static_cast<unsigned>(number);
        } else if (arg == "--blocked-on-last-attempt") {
            options->config.last_wrong_attempt_answers_blocked = true;
        } else if (arg == "--trace") {
            const char* file = value("--trace");
            if (!file)
                return 1;
            options->trace = file;
        } else if (arg == "--control") {
            const char* path = value("--control");
            if (!path)
                return 1;
            options->control = path;
        } else {
            fail("unknown option " + arg + " (see --help)");
            return 1;
        }
    }
    // Reached both when nothing follows "--" and when there was no "--" at all, since the loop
    // then runs to the end of the arguments.
    if (i >= argc) {
        fail("no command given (quorlin-emulator [options] -- COMMAND ...)");
        return 1;
    }
    if (static_cast<int>(options->states.size()) > kMaxDevices)
        return fail("--state given " + std::to_string(options->states.size()) + " times: " + kTooManyDevices), 1;
    // Each state file needs a device of its own: three --state options with the default of one
    // device give three devices, while --devices 5 with three files stays at 5.
    if (static_cast<int>(options->states.size()) > options->devices)
        options->devices = static_cast<int>(options->states.size());
    for (; i < argc; ++i)
        options->command.push_back(argv[i]);
    // execvp finds the end of the argument list by this null pointer.
    options->command.push_back(nullptr);
    return 0;
}

// The mocked environment needs libumockdev-preload in this process and its children.
bool preloaded()
{
    const char* preload = std::getenv("LD_PRELOAD");
    return preload && std::strstr(preload, "libumockdev-preload");
}

// Returns only if the library is already loaded. Otherwise the process is replaced by
// umockdev-wrapper, which runs this program again with the same arguments, so main starts over and
// nothing set up before this call survives.
void ensure_preloaded(char** argv)
{
    if (preloaded())
        return;
    // The variable set below marks the second run. Without this test, a wrapper that fails to load
    // the library would make the program restart itself endlessly.
    if (std::getenv("QUORLIN_EMULATOR_WRAPPED")) {
        fail("libumockdev-preload is not active even under umockdev-wrapper");
        std::exit(1);
    }
    setenv("QUORLIN_EMULATOR_WRAPPED", "1", 1);
    // The preloaded library comes before a sanitizer runtime; sanitizer builds accept that.
    std::string asan = std::getenv("ASAN_OPTIONS") ? std::getenv("ASAN_OPTIONS") : "";
    // An existing setting for this option is respected; otherwise it is appended after a colon, so
    // the user's other sanitizer options stay in force.
    if (asan.find("verify_asan_link_order") == std::string::npos) {
        asan += asan.empty() ? "verify_asan_link_order=0" : ":verify_asan_link_order=0";
        setenv("ASAN_OPTIONS", asan.c_str(), 1);
    }
    std::vector<char*> args;
    std::string self = "/proc/self/exe";
    char resolved[4096];
    // The link has to be resolved here, because in another process /proc/self/exe names that
    // process's own program. readlink writes no terminator, hence the spare byte and the '\0'
    // below.
    const ssize_t length = readlink("/proc/self/exe", resolved, sizeof(resolved) - 1);
    if (length > 0) {
        resolved[length] = '\0';
        self = resolved;
    }
    std::string wrapper = "umockdev-wrapper";
    args.push_back(&wrapper[0]);
    args.push_back(&self[0]);
    for (int i = 1; argv[i]; ++i)
        args.push_back(argv[i]);
    args.push_back(nullptr);
    execvp(args[0], args.data());
    // Reached only when execvp fails, as it does not return otherwise.
    fail(std::string("cannot run umockdev-wrapper: ") + std::strerror(errno));
    std::exit(1);
}

std::string hex(const std::vector<uint8_t>& bytes)
{
    static const char digits[] = "0123456789abcdef";
    std::string text;
    text.reserve(bytes.size() * 2);
    for (uint8_t byte : bytes) {
        text += digits[byte >> 4];
        text += digits[byte & 15];
    }
    return text;
}

// One line per exchange: node, CDB, direction and data, outcome, answer or sense.
std::string trace_line(const WireExchange& exchange)
{
    // Applies to both directions: data sent with such an opcode and data answered to it are each
    // shown as a byte count.
    const bool secret = !exchange.cdb.empty() && carries_secrets(exchange.cdb[0]);
    std::ostringstream line;
    std::string cdb = hex(exchange.cdb);
    const int hash = exchange.cdb.empty() ? -1 : hash_offset(exchange.cdb[0]);
    // Each CDB byte is two characters of the text, and two stars replace them, so later positions
    // do not shift. For opcode 0xDD bytes 4 to 7 are characters 8 to 15. An offset of -1 skips the
    // loop, and a CDB that ends early is masked as far as it goes.
    for (int byte = hash; byte >= 0 && byte < hash + 4 && static_cast<size_t>(byte) < exchange.cdb.size(); ++byte)
        cdb.replace(static_cast<size_t>(byte) * 2, 2, "**");
    line << exchange.node << " cdb " << cdb;
    if (exchange.data_in)
        line << " in";
    else if (secret && !exchange.data_out.empty())
        line << " out [" << exchange.data_out.size() << " bytes]";
    else
        line << " out " << (exchange.data_out.empty() ? "-" : hex(exchange.data_out));
    switch (exchange.outcome.kind) {
    case ScsiOutcome::Good:
        line << " GOOD";
        // A command that sends data has nothing to show after GOOD; its data is already on the
        // line.
        if (exchange.data_in) {
            if (secret)
                line << " [" << exchange.answer.size() << " bytes]";
            else
                line << ' ' << hex(exchange.answer);
        }
        break;
    case ScsiOutcome::CheckCondition:
        line << " CHECK_CONDITION sense "
             << hex(std::vector<uint8_t>(exchange.outcome.sense.begin(), exchange.outcome.sense.end()));
        break;
    case ScsiOutcome::Timeout:
        line << " TIMEOUT";
        break;
    case ScsiOutcome::TransportError:
        line << " TRANSPORT_ERROR";
        break;
    }
    line << '\n';
    return line.str();
}

// Owns the bus and everything opened for the run. Devices are known by their number, which is
// their place in handles plus 1 and does not change when one is unplugged. close_all must be
// called to release the trace and the FIFO, as there is no destructor that does it.
struct Emulator {
    Options options;
    MockedBus bus;
    std::vector<int> handles;  // device number - 1 -> bus handle
    FILE* trace = nullptr;
    std::string fifo_path;
    bool created_fifo = false;
    int fifo = -1;
    std::string pending_input;

    std::shared_ptr<Firmware> create_device(size_t index, std::string* error)
    {
        // A state file that does not exist yet is no error: the device starts from the
        // configuration, and save_states creates the file later. A file that exists is loaded, and
        // the mode, version and storage options do not apply to that device.
        if (index < options.states.size() && access(options.states[index].c_str(), F_OK) == 0) {
            std::unique_ptr<Firmware> loaded = Firmware::load(options.states[index], error);
            // How the firmware answers is no part of the saved state.
            if (loaded)
                loaded->set_last_wrong_attempt_answers_blocked(options.config.last_wrong_attempt_answers_blocked);
            // A failed load gives an empty pointer here, which plug_new_device takes as its sign
            // to stop.
            return std::shared_ptr<Firmware>(std::move(loaded));
        }
        return std::make_shared<Firmware>(options.config);
    }

    bool plug_new_device(std::string* error)
    {
        if (handles.size() >= static_cast<size_t>(kMaxDevices)) {
            *error = kTooManyDevices;
            return false;
        }
        // The count of devices so far is the new one's index, so the first device gets the first
        // --state file, the second gets the second, and so on.
        std::shared_ptr<Firmware> device = create_device(handles.size(), error);
        if (!device)
            return false;
        const int handle = bus.plug(device);
        // A handle of 0 means the bus refused the device. It is not added to handles, so its
        // number stays free for the next attempt.
        if (!handle) {
            *error = bus.error();
            return false;
        }
        handles.push_back(handle);
        return true;
    }

    bool save_states()
    {
        bool ok = true;
        // Devices beyond the number of --state files are not saved. One failure does not stop the
        // loop, so the remaining files are still written.
        for (size_t index = 0; index < options.states.size() && index < handles.size(); ++index) {
            std::string error;
            if (!bus.device(handles[index])->save(options.states[index], &error)) {
                fail("cannot save " + options.states[index] + ": " + error);
                ok = false;
            }
        }
        return ok;
    }

    bool open_trace()
    {
        if (options.trace.empty())
            return true;
        // Always a new owner-only file: the trace shows the device's traffic, and an existing
        // path (another user's file, or a link to one) would keep its readers or its target.
        const int fd = open(options.trace.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0) {
            if (errno == EEXIST)
                fail("--trace " + options.trace + " exists; the trace goes to a new file only");
            else
                fail("cannot create " + options.trace + ": " + std::strerror(errno));
            return false;
        }
        // fdopen takes over the descriptor only when it succeeds; on failure it still has to be
        // closed here.
        if (!(trace = fdopen(fd, "w"))) {
            fail("cannot write " + options.trace + ": " + std::strerror(errno));
            close(fd);
            return false;
        }
        FILE* file = trace;
        // The observer holds the bare FILE pointer, so it must be taken off the bus before the
        // file is closed; close_all does both in that order. Each line is flushed at once, so the
        // trace can be followed while the command runs.
        bus.set_exchange_observer([file](const WireExchange& exchange) {
            const std::string line = trace_line(exchange);
            std::fputs(line.c_str(), file);
            std::fflush(file);
        });
        return true;
    }

    bool open_control()
    {
        if (options.control.empty())
            return true;
        fifo_path = options.control;
        struct stat info {};
        // lstat looks at the path itself, so own_fifo can recognize a symbolic link and refuse it
        // instead of judging its target.
        if (lstat(fifo_path.c_str(), &info) != 0) {
            if (errno != ENOENT || mkfifo(fifo_path.c_str(), 0600) != 0) {
                fail("cannot create " + fifo_path + ": " + std::strerror(errno));
                return false;
            }
            // Remembered so that close_all removes only a FIFO made by this run; one the user
            // supplied stays in place.
            created_fifo = true;
        } else if (!own_fifo(info)) {
            return false;
        }
        // Read-write, so that the FIFO never reports end of file between writers. The path
        // may have changed since it was looked at: what was opened is checked again.
        fifo = open(fifo_path.c_str(), O_RDWR | O_NONBLOCK | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC);
        if (fifo < 0) {
            fail("cannot open " + fifo_path + ": " + std::strerror(errno));
            return false;
        }
        // fstat describes the object that was really opened, whatever the path names by now. On
        // failure the descriptor stays in fifo and close_all closes it.
        return fstat(fifo, &info) == 0 && own_fifo(info);
    }

    // Whoever may write the FIFO drives the devices: only the user's own, mode 0600.
    bool own_fifo(const struct stat& info) const
    {
        if (S_ISLNK(info.st_mode)) {
            fail("--control " + fifo_path + " is a symbolic link; give the FIFO itself");
            return false;
        }
        if (!S_ISFIFO(info.st_mode)) {
            fail("--control " + fifo_path + " exists and is not a FIFO");
            return false;
        }
        if (info.st_uid != geteuid()) {
            fail("--control " + fifo_path + " belongs to another user");
            return false;
        }
        // The mask also covers the set-id and sticky bits, so 01600 is refused like 0640.
        if ((info.st_mode & 07777) != 0600) {
            char mode[8];
            std::snprintf(mode, sizeof(mode), "%04o", static_cast<unsigned>(info.st_mode & 07777));
            fail("--control " + fifo_path + " has mode " + mode + ", not 0600");
            return false;
        }
        return true;
    }

    void close_all()
    {
        // The observer goes first, because it writes to the trace file that is closed next.
        // Members that were never opened are skipped, so this also serves a start that failed
        // halfway.
        bus.set_exchange_observer(nullptr);
        if (trace)
            std::fclose(trace);
        trace = nullptr;
        if (fifo >= 0)
            close(fifo);
        if (created_fifo)
            unlink(fifo_path.c_str());
    }

    std::shared_ptr<Firmware> device_number(const std::string& text, int* handle)
    {
        long number = 0;
        // Numbers run from 1 to the count of devices made so far, unplugged ones included. With no
        // devices the range is 1 to 0 and nothing matches.
        if (!parse_number(text.c_str(), 1, static_cast<long>(handles.size()), &number))
            return nullptr;
        *handle = handles[static_cast<size_t>(number - 1)];
        return bus.device(*handle);
    }

    // Handles "fault N NAME ...", where words[2] is the name. It returns false for an unknown name
    // or a bad value, and the device's faults are then unchanged.
    bool fault(Firmware& device, const std::vector<std::string>& words)
    {
        if (words.size() < 3)
            return false;
        // Starts from the faults already set, so several commands add up: "timeout" followed by
        // "vanish-after" leaves both in force, and only clear-faults removes them all.
        quorlin_emu::Faults faults = device.current_faults();
        const std::string& name = words[2];
        long value = 0;
        // Also true for values above 0xFF, so each opcode branch tests that limit itself: "timeout
        // 0x1FF" is 511, matches no branch and is refused.
        const bool has_value = words.size() > 3 && parse_number(words[3].c_str(), 0, 0x7fffffff, &value);
        if (name == "refuse-sg-version") {
            faults.refuse_sg_version = true;
        } else if (name == "processing-forever" && words.size() > 3) {
            faults.processing_forever = words[3] == "on";
        } else if (name == "vanish-after" && has_value) {
            faults.vanish_after_commands = static_cast<int>(value);
        } else if (name == "timeout" && has_value && value <= 0xFF) {
            faults.timeout_opcode = static_cast<int>(value);
        } else if (name == "wrong-type" && has_value && value <= 0xFF) {
            faults.wrong_type_byte_for_opcode = static_cast<int>(value);
        } else if (name == "non-vendor-sense" && has_value && value <= 0xFF) {
            faults.non_vendor_sense_opcode = static_cast<int>(value);
        } else if (name == "short" && has_value && value <= 0xFF) {
            // The byte count is optional and defaults to 1; one that is given but invalid refuses
            // the whole command.
            long bytes = 1;
            if (words.size() > 4 && !parse_number(words[4].c_str(), 1, 65536, &bytes))
                return false;
            faults.short_answer_opcode = static_cast<int>(value);
            faults.short_answer_bytes = static_cast<uint32_t>(bytes);
        } else if (name == "refuse" && has_value && value <= 0xFF && words.size() > 4) {
            long status = 0;
            if (!parse_number(words[4].c_str(), 0, 0xFF, &status))
                return false;
            faults.refuse_opcode = static_cast<int>(value);
            faults.refuse_status = static_cast<uint8_t>(status);
        } else {
            return false;
        }
        device.set_faults(faults);
        return true;
    }

    void run_control_line(const std::string& line)
    {
        std::istringstream stream(line);
        std::vector<std::string> words;
        for (std::string word; stream >> word;)
            words.push_back(word);
        // Empty lines and lines starting with # are skipped without a message; the first test also
        // makes words[0][0] valid to read.
        if (words.empty() || words[0][0] == '#')
            return;
        const std::string& verb = words[0];
        if (verb == "save" && words.size() == 1) {
            save_states();
            return;
        }
        // Only the next unused number creates a device. With two devices, "plug 3" makes a third,
        // "plug 2" falls through to plug the second back in, and "plug 4" is reported as an error.
        if (verb == "plug" && words.size() == 2 && words[1] == std::to_string(handles.size() + 1)) {
            std::string error;
            if (!plug_new_device(&error))
                fail("plug: " + error);
            return;
        }
        int handle = 0;
        std::shared_ptr<Firmware> device = words.size() >= 2 ? device_number(words[1], &handle) : nullptr;
        if (!device) {
            fail("control: cannot do \"" + line + "\"");
            return;
        }
        // The commands below take a device number and nothing more, so an extra word fails every
        // one of them except fault, which sets done from its own result.
        bool done = words.size() == 2;
        if (verb == "plug" && done) {
            // Plugging in a device that is already plugged in does nothing and counts as done, and
            // so does unplugging one that is already out.
            if (!bus.plugged(handle)) {
                // The device is powered before it returns to the bus; unplug goes the other way,
                // taking it off the bus before cutting the power.
                device->power_on();
                bus.replug(handle);
            }
        } else if (verb == "unplug" && done) {
            if (bus.plugged(handle)) {
                bus.unplug(handle);
                device->power_off();
            }
        } else if (verb == "insert-usb" && done) {
            device->insert_storage(1);
        } else if (verb == "remove-usb" && done) {
            device->remove_storage(1);
        } else if (verb == "insert-sd" && done) {
            device->insert_storage(2);
        } else if (verb == "remove-sd" && done) {
            device->remove_storage(2);
        } else if (verb == "clear-faults" && done) {
            device->set_faults(quorlin_emu::Faults());
        } else if (verb == "fault") {
            done = fault(*device, words);
        } else {
            done = false;
        }
        if (!done)
            fail("control: cannot do \"" + line + "\"");
    }

    void read_control()
    {
        char chunk[512];
        for (;;) {
            const ssize_t got = read(fifo, chunk, sizeof(chunk));
            // The FIFO is non-blocking, so an empty one makes read fail and ends the loop instead
            // of holding up the devices.
            if (got <= 0)
                break;
            pending_input.append(chunk, static_cast<size_t>(got));
        }
        // Only complete lines are run. After "unplug 1\nplu" the first command is carried out and
        // "plu" waits in pending_input for the rest.
        for (size_t end; (end = pending_input.find('\n')) != std::string::npos;) {
            const std::string line = pending_input.substr(0, end);
            pending_input.erase(0, end + 1);
            run_control_line(line);
        }
        // All complete lines are gone by now, so this measures a single unfinished one and bounds
        // what a writer that never sends a newline can pile up.
        if (pending_input.size() > 4096)
            pending_input.clear();  // no line that long is a command
    }
};

// Shared with the signal handler, hence the type. It is 0 whenever there is no child to signal.
volatile sig_atomic_t child_pid = 0;

void forward_signal(int signal_number)
{
    // The test matters because kill with process number 0 would signal the whole process group,
    // this program included.
    if (child_pid > 0)
        kill(child_pid, signal_number);
}

int exit_status(int status)
{
    if (WIFEXITED(status))
        return WEXITSTATUS(status);
    // Follows the shell's convention: a command ended by SIGTERM, signal 15, gives 143.
    if (WIFSIGNALED(status))
        return 128 + WTERMSIG(status);
    return 1;
}

}  // namespace

int main(int argc, char** argv)
{
    Options options;
    const int parsed = parse_options(argc, argv, &options);
    if (parsed != 0)
        return parsed < 0 ? 0 : parsed;
    // Comes after the options, so --help and usage errors work without umockdev, and before the
    // bus is created, because this call may replace the process.
    ensure_preloaded(argv);

    Emulator emulator;
    emulator.options = options;
    if (!emulator.bus.valid()) {
        fail(emulator.bus.error());
        return 1;
    }
    emulator.bus.keep_trace(false);
    for (int index = 0; index < options.devices; ++index) {
        std::string error;
        if (!emulator.plug_new_device(&error)) {
            fail("cannot set up device " + std::to_string(index + 1) + ": " + error);
            return 1;
        }
    }
    if (!emulator.open_trace() || !emulator.open_control()) {
        // The FIFO may already have been created when this step fails; close_all removes it again.
        emulator.close_all();
        return 1;
    }

    const pid_t child = fork();
    if (child < 0) {
        fail(std::string("fork: ") + std::strerror(errno));
        emulator.close_all();
        return 1;
    }
    if (child == 0) {
        execvp(options.command[0], options.command.data());
        std::fprintf(stderr, "quorlin-emulator: cannot run %s: %s\n", options.command[0], std::strerror(errno));
        // _exit leaves without running exit handlers or flushing the stdio buffers copied from the
        // parent by fork. 127 is the shell's status for a command that could not be run.
        _exit(127);
    }
    child_pid = child;
    struct sigaction forward {};
    forward.sa_handler = forward_signal;
    sigemptyset(&forward.sa_mask);
    sigaction(SIGINT, &forward, nullptr);
    sigaction(SIGTERM, &forward, nullptr);
    sigaction(SIGHUP, &forward, nullptr);

    int status = 0;
    for (;;) {
        // WNOHANG keeps the loop turning while the child lives, since the child's SCSI calls are
        // answered only from this loop. An error other than an interruption also ends it.
        const pid_t done = waitpid(child, &status, WNOHANG);
        if (done == child || (done < 0 && errno != EINTR))
            break;
        emulator.bus.process_requests();
        int wait_ms = 20;
        const int next = emulator.bus.next_request_ms();
        // The wait is at most 20 ms and shorter if the bus has something due sooner: 5 ms from
        // next_request_ms gives a wait of 5, while a negative value leaves it at 20.
        if (next >= 0 && next < wait_ms)
            wait_ms = next;
        struct pollfd control {
            emulator.fifo, POLLIN, 0
        };
        // Without a control FIFO no descriptor is watched and poll serves as a plain wait. A
        // signal that interrupts it gives a negative result, and the loop simply goes round again.
        const int ready = poll(&control, emulator.fifo >= 0 ? 1 : 0, wait_ms);
        if (ready > 0 && (control.revents & POLLIN))
            emulator.read_control();
    }
    // The child has been reaped and the system may give its number to another process, so signals
    // are no longer forwarded.
    child_pid = 0;
    // The states are saved however the command ended, even if it failed or was killed.
    const bool saved = emulator.save_states();
    emulator.close_all();
    const int result = exit_status(status);
    // A failed save turns success into 1 but does not hide the command's own failure: 3 stays 3.
    return result == 0 && !saved ? 1 : result;
}
