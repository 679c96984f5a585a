// Two programs on one emulated device behind quorlin-emulator, each checking the right
// user PIN a few hundred times between storage and security reads. Through the library
// every answer is a success and the attempts stay at 10, on one node and on two nodes of
// the device alike. A control run in which the second program sends the challenge and
// the PIN check as raw SG_IO, past the library and its lock, must show the race: wrong
// PIN answers or an attempt lost.
//
// Started as: quorlin-emulator -- e2e_two_programs. It runs itself again as the two
// programs: e2e_two_programs library|raw NODE ROUNDS (results on standard output).
#include <fcntl.h>
#include <scsi/sg.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "protocol/channel.h"
#include "protocol/quorlin_protocol.h"
#include "protocol/transport/dev_list.h"

namespace {

const int kRounds = 300;
const uint8_t kUserPin[CODE_LENGTH] = {'1', '2', '3', '4', '5', '6'};
const uint8_t kAdminPin[CODE_LENGTH] = {'8', '7', '6', '5', '4', '3', '2', '1'};

int failures = 0;

void check(bool condition, const std::string& what)
{
    if (!condition) {
        std::fprintf(stderr, "FAIL: %s\n", what.c_str());
        ++failures;
    }
}

void on_node(int) {}
const lib_events kCallbacks = {on_node, on_node};

// What one program saw.
struct Tally {
    int success = 0;
    int wrong_pin = 0;
    int other = 0;          // any other failure of a PIN check or a read
    int min_attempts = 10;  // user attempts as the security reads showed them

    void count(int result)
    {
        if (result == ERR_SUCCESS)
            ++success;
        else if (result == ERR_WRONG_PIN)
            ++wrong_pin;
        else
            ++other;
    }
    void add(const Tally& more)
    {
        success += more.success;
        wrong_pin += more.wrong_pin;
        other += more.other;
        min_attempts = std::min(min_attempts, more.min_attempts);
    }
};

// The library opened every node; the descriptor of one of them by path.
// umockdev names its stand-in for the udev netlink socket after the descriptor's number, so
// two programs that create their monitors on the same number collide (address in use): the
// later one keeps that number busy and tries again on the next.
int initialize_beside_others()
{
    int initialized = initialize(&kCallbacks);
    for (int tries = 0; initialized != ERR_SUCCESS && tries < 16; ++tries) {
        if (open("/dev/null", O_RDONLY | O_CLOEXEC) < 0)
            break;
        initialized = initialize(&kCallbacks);
    }
    return initialized;
}

int open_library(const char* node)
{
    const int initialized = initialize_beside_others();
    const int scanned = initialized == ERR_SUCCESS ? events_loop(nullptr) : -1;
    dev_list_node* found = scanned == ERR_SUCCESS ? linux_dev_list_search_by_path(node) : nullptr;
    if (found == nullptr)
        std::fprintf(stderr, "%d: %s not open (initialize %d, scan %d, %d nodes refused)\n", int(getpid()), node,
                     initialized, scanned, refused_node_count());
    return found != nullptr ? found->descriptor : -1;
}

// Both programs start together, when the parent closes the start pipe.
void wait_for_start(int start_fd)
{
    char byte = 0;
    while (read(start_fd, &byte, 1) > 0) {}
    close(start_fd);
}

int run_library_program(const char* node, int rounds, int start_fd)
{
    const int descriptor = open_library(node);
    if (descriptor < 0)
        return 2;
    Tally tally;
    wait_for_start(start_fd);
    for (int round = 0; round < rounds; ++round) {
        tally.count(check_pin(descriptor, kUserPin));
        storage_info storage{};
        const int read = get_storage_info(descriptor, &storage);
        if (read != ERR_SUCCESS)
            tally.count(read);
        security_info security{};
        const int secured = get_security_info(descriptor, &security);
        if (secured == ERR_SUCCESS)
            tally.min_attempts = std::min<int>(tally.min_attempts, security.user_attempts);
        else
            tally.count(secured);
    }
    deinitialize();
    std::printf("%d %d %d %d\n", tally.success, tally.wrong_pin, tally.other, tally.min_attempts);
    return 0;
}

// One SG_IO on `fd`; the sense key and status byte of a CHECK CONDITION go to *status
// (0 for GOOD). False when the exchange itself failed.
bool raw_exchange(int fd, const uint8_t cdb[16], uint8_t* data, unsigned length, int* status)
{
    uint8_t command[16];
    std::memcpy(command, cdb, sizeof(command));
    uint8_t sense[32] = {};
    sg_io_hdr_t header{};
    header.interface_id = 'S';
    header.cmdp = command;
    header.cmd_len = sizeof(command);
    header.dxfer_direction = length != 0 ? SG_DXFER_FROM_DEV : SG_DXFER_NONE;
    header.dxferp = length != 0 ? data : nullptr;
    header.dxfer_len = length;
    header.sbp = sense;
    header.mx_sb_len = sizeof(sense);
    header.timeout = 10000;
    if (ioctl(fd, SG_IO, &header) != 0 || header.host_status != 0)
        return false;
    *status = header.sb_len_wr > 13 && (sense[2] & 0x0F) == 9 ? sense[SENSE_STATUS_OFFSET] : 0;
    return true;
}

// The PIN check as a program that knows nothing of the lock would send it.
int run_raw_program(const char* node, int rounds, int start_fd)
{
    const int fd = open(node, O_RDWR | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return 2;
    Tally tally;
    wait_for_start(start_fd);
    std::vector<uint8_t> answer(64);
    for (int round = 0; round < rounds; ++round) {
        uint8_t cdb[16] = {0xCD};
        int status = 0;
        if (!raw_exchange(fd, cdb, answer.data(), static_cast<unsigned>(answer.size()), &status) || status != 0
            || answer[0] != 7) {
            ++tally.other;
            continue;
        }
        const uint32_t hash = generate_pin_secure_hash(kUserPin, CODE_LENGTH, &answer[1], CHALLENGE_LENGTH);
        uint8_t check[16] = {0xE6};
        for (int byte = 0; byte < 4; ++byte)
            check[4 + byte] = static_cast<uint8_t>(hash >> (8 * byte));
        check[8] = PINCODE_TYPE_USER;
        if (!raw_exchange(fd, check, nullptr, 0, &status))
            ++tally.other;
        else if (status == 0 || status == 1)
            ++tally.success;
        else if (status == 4)
            ++tally.wrong_pin;
        else
            ++tally.other;
    }
    close(fd);
    std::printf("%d %d %d %d\n", tally.success, tally.wrong_pin, tally.other, tally.min_attempts);
    return 0;
}

struct Program {
    pid_t pid = -1;
    int output = -1;
};

Program start_program(const char* self, const char* kind, const char* node, int start_fd)
{
    int output[2];
    Program program;
    if (pipe2(output, O_CLOEXEC) != 0)
        return program;
    const std::string rounds = std::to_string(kRounds);
    const std::string start = std::to_string(start_fd);
    program.pid = fork();
    if (program.pid == 0) {
        dup2(output[1], STDOUT_FILENO);
        fcntl(start_fd, F_SETFD, 0);
        execl(self, self, kind, node, rounds.c_str(), start.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    close(output[1]);
    program.output = output[0];
    return program;
}

bool finish_program(const Program& program, Tally* tally)
{
    std::string text;
    char chunk[256];
    for (ssize_t got; (got = read(program.output, chunk, sizeof(chunk))) > 0;)
        text.append(chunk, static_cast<size_t>(got));
    close(program.output);
    int status = 0;
    if (program.pid <= 0 || waitpid(program.pid, &status, 0) != program.pid || !WIFEXITED(status)
        || WEXITSTATUS(status) != 0)
        return false;
    return std::sscanf(text.c_str(), "%d %d %d %d", &tally->success, &tally->wrong_pin, &tally->other,
                       &tally->min_attempts)
           == 4;
}

// Runs the two programs at once and adds up what they saw.
Tally run_pair(const char* self, const char* first_kind, const char* first_node, const char* second_kind,
               const char* second_node, const std::string& name)
{
    int start[2];
    Tally total;
    if (pipe2(start, O_CLOEXEC) != 0) {
        check(false, name + ": start pipe");
        return total;
    }
    const Program first = start_program(self, first_kind, first_node, start[0]);
    const Program second = start_program(self, second_kind, second_node, start[0]);
    close(start[0]);
    // Both have opened their nodes before they read the start pipe; give them a moment.
    usleep(300000);
    close(start[1]);
    Tally one;
    Tally two;
    check(finish_program(first, &one), name + ": first program ran");
    check(finish_program(second, &two), name + ": second program ran");
    total.add(one);
    total.add(two);
    std::printf("%s: %d successes, %d wrong PIN, %d other failures, attempts down to %d\n", name.c_str(), total.success,
                total.wrong_pin, total.other, total.min_attempts);
    return total;
}

int user_attempts()
{
    const int descriptor = open_library("/dev/sg0");
    security_info security{};
    const int result = descriptor >= 0 ? get_security_info(descriptor, &security) : ERR_INVALID_DEVICE;
    deinitialize();
    return result == ERR_SUCCESS ? security.user_attempts : -1;
}

// Keys, administrator PIN and user PIN, as the initialization wizard sets them.
bool set_up_device()
{
    const int descriptor = open_library("/dev/sg0");
    std::vector<uint8_t> keys(KEYS_ARRAY_LENGTH);
    for (size_t index = 0; index < keys.size(); ++index)
        keys[index] = static_cast<uint8_t>(index * 7 + 1);
    const bool done = descriptor >= 0 && write_keys_array(descriptor, keys.data(), KEYS_ARRAY_LENGTH) == 0
                      && set_puk_code(descriptor, kAdminPin, kAdminPin) == 0
                      && set_pin_code(descriptor, kUserPin, PINCODE_TYPE_ADMIN, kAdminPin) == 0;
    deinitialize();
    return done;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc == 5) {
        const int rounds = std::atoi(argv[3]);
        const int start_fd = std::atoi(argv[4]);
        if (std::strcmp(argv[1], "library") == 0)
            return run_library_program(argv[2], rounds, start_fd);
        if (std::strcmp(argv[1], "raw") == 0)
            return run_raw_program(argv[2], rounds, start_fd);
        return 2;
    }
    const char* self = "/proc/self/exe";
    char resolved[4096];
    const ssize_t length = readlink(self, resolved, sizeof(resolved) - 1);
    if (length <= 0) {
        std::fprintf(stderr, "FAIL: cannot find this program\n");
        return 1;
    }
    resolved[length] = '\0';

    check(set_up_device(), "device set up with keys and codes");
    check(user_attempts() == 10, "ten attempts at the start");
    if (failures != 0)
        return 1;

    struct Pair {
        const char* name;
        const char* first_node;
        const char* second_node;
    };
    const Pair pairs[] = {{"one node", "/dev/sg0", "/dev/sg0"}, {"two nodes of the device", "/dev/sg0", "/dev/sg3"}};
    for (const Pair& pair : pairs) {
        const Tally tally = run_pair(resolved, "library", pair.first_node, "library", pair.second_node, pair.name);
        const std::string name = pair.name;
        check(tally.success == 2 * kRounds, name + ": every PIN check succeeded");
        check(tally.wrong_pin == 0 && tally.other == 0, name + ": no wrong PIN and no other failure");
        check(tally.min_attempts == 10, name + ": the attempts stayed at 10");
        check(user_attempts() == 10, name + ": ten attempts afterwards");
    }

    // The control: the second program bypasses the lock, so the race must show.
    const Tally control = run_pair(resolved, "library", "/dev/sg0", "raw", "/dev/sg0", "control, raw SG_IO");
    check(control.wrong_pin > 0 || control.min_attempts < 10, "control: the race shows without the lock");

    if (failures == 0)
        std::printf("PASS\n");
    return failures == 0 ? 0 : 1;
}
