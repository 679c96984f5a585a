/*
 * Quorlin device protocol library: the one public header.
 *
 * Plain functions returning an int library error code (0 = success); results go
 * through out-pointers. A device node is named by its descriptor (-1 is invalid).
 * No Qt, no exceptions.
 */
#ifndef QUORLIN_PROTOCOL_H
#define QUORLIN_PROTOCOL_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* ---------------------------------------------------------------- error codes */

enum lib_error {
    ERR_SUCCESS = 0,
    ERR_ERROR = 1,
    ERR_SOFTWARE = 2,
    ERR_INVALID_DEVICE = 3,
    ERR_WRONG_ARGUMENTS = 4,
    ERR_WRONG_CRC = 5,
    ERR_TIMEOUT = 6,
    ERR_SCSI_DRIVER = 7,
    ERR_SCSI_DEVICE = 8,
    ERR_ALREADY_LOCKED = 9,
    ERR_HARDWARE = 10,
    ERR_WRONG_OPCODE = 11,
    ERR_WRONG_STORAGE = 12,
    ERR_WRONG_PIN = 13,
    ERR_WRONG_PUK = 14,
    ERR_PIN_BLOCKED = 15,
    ERR_PUK_BLOCKED = 16,
    ERR_PUK_ALREADY_SET = 17,
    ERR_KEYS_ALREADY_SET = 18,
    ERR_PIN_NOT_SET = 19,
    ERR_PUK_NOT_SET = 20,
    ERR_NAME_NOT_SET = 21,
    ERR_KEYS_NOT_SET = 22,
    ERR_WRONG_KEY_ID = 23,
    ERR_WRONG_KEY_DESCRIPTOR = 24,
    ERR_LOCKED = 25,
    ERR_UNKNOWN_COMMAND = 26,
    ERR_ILLEGAL_PARAMETERS = 27,
    ERR_ILLEGAL_LOGIC_SEQUENCE = 28,
    ERR_USB_NOT_READY = 29,
    ERR_SD_NOT_READY = 30,
    ERR_USB_NOT_INITIALIZED = 31,
    ERR_SD_NOT_INITIALIZED = 32,
    ERR_USB_PRIVATE_NOT_INITIALIZED = 33,
    ERR_SD_PRIVATE_NOT_INITIALIZED = 34,
    ERR_DEVICE_BUSY = 35,
    ERR_WRITE_PROTECTED = 36,
    ERR_TASKS = 37,
    ERR_PROCESSING = 38,
    ERR_READY = 39,
    ERR_IDLE = 40,
    ERR_STORAGE_FULL = 41,
    ERR_ITEM_NOT_EMPTY = 42,
    ERR_ERASE = 43,
    ERR_SET_FLAGS = 44,
    ERR_WRITE_ITEM = 45,
    ERR_BUFFER_OVERFLOW = 46,
    ERR_ADDRESS_OVERFLOW = 47
};

#define LIB_ERROR_COUNT 48

/* Text of a library error code 0..47; null for any other code. */
const char* error_to_string(int code);

/* ------------------------------------------------------- protocol constants */

/* Sense key the device uses for its own refusals (status byte in sense byte 13). */
#define SENSE_KEY_VENDOR_SPECIFIC 9
#define SENSE_STATUS_OFFSET 13

/* Guard words the firmware requires in CDB bytes 4..7 before it erases anything. */
#define QUORLIN_RESET_GUARD_WORD 0x5A3CC35Au          /* 0xDC reset_security_information */
#define QUORLIN_ERASE_GUARD_WORD 0xE4A5F00Du          /* 0xC4 plain firmware erase */
#define QUORLIN_EXTENDED_ERASE_GUARD_WORD 0xE4A5F0EDu /* 0xC4 extended erase (never sent by the manager) */

/* USB identity of a Quorlin device. */
#define QUORLIN_USB_VENDOR "2a51"
#define QUORLIN_USB_PRODUCT "0e01"

/* Sizes. */
#define CODE_LENGTH 16
#define CHALLENGE_LENGTH 16
#define UNIQUE_ID_LENGTH 12
#define DEVICE_NAME_LENGTH 256
#define KEYS_ARRAY_LENGTH 32768
#define DATA_AREA_LENGTH 65536
#define SENSE_AREA_LENGTH 96
#define CDB_LENGTH 16
#define FIRMWARE_IMAGE_LENGTH 786432
#define FIRMWARE_VERSION_OFFSET 388
#define FIRMWARE_PART_LENGTH 65536
#define INITIALIZE_STORAGE_BLOCK_LENGTH 72
#define STORAGE_LABEL_LENGTH 32
#define GROUP_MAP_LENGTH 128
#define CORPGROUP_NAME_LENGTH 224

/* device_mode */
enum device_mode { DEVICE_MODE_LOADER = 1, DEVICE_MODE_FIRMWARE = 2 };

/* pincode_type: which stored code authorizes a command. */
enum pincode_type { PINCODE_TYPE_ADMIN = 0, PINCODE_TYPE_USER = 1 };

/* Storage mask bits / storage numbers. */
#define STORAGE_MASK_USB 0x01
#define STORAGE_MASK_SD 0x02
#define STORAGE_USB 1
#define STORAGE_SD 2

/* initialize_storage actions */
enum storage_action {
    STORAGE_ACTION_INITIALIZE = 0,
    STORAGE_ACTION_FORMAT_PRIVATE = 1,
    STORAGE_ACTION_CHANGE_LABELS = 2
};

/* storage_info flags byte (offset 0) */
#define STORAGE_FLAG_USB_PRESENT 0x01
#define STORAGE_FLAG_SD_PRESENT 0x02
#define STORAGE_FLAG_SD_MOUNTED 0x04
#define STORAGE_FLAG_USB_MOUNTED 0x08
#define STORAGE_FLAG_SD_NEW 0x10
#define STORAGE_FLAG_USB_NEW 0x20

/* storage state byte bits */
#define STORAGE_STATE_INITIALIZED 0x01
#define STORAGE_STATE_OWN_KEYS 0x02

/* Item store types (CDB byte 3 of 0xD1..0xD3). */
enum item_type {
    ITEM_SYNC_KEY = 0,
    ITEM_CORP_KEY = 1,
    ITEM_LOGINPASS = 2,
    ITEM_GROUP = 3,
    ITEM_PASS = 4,
    ITEM_CORPGROUP = 5,
    ITEM_EVENT = 6,
    ITEM_POWER_EVENT = 7
};

#define SYNC_KEY_SLOTS 104
#define CORP_KEY_SLOTS 512
#define LOGINPASS_SLOTS 200
#define GROUP_SLOTS 32
#define CORPGROUP_SLOTS 512
#define POWER_EVENT_SLOTS 512

#define SYNC_KEY_RECORD_LENGTH 512
#define CORP_KEY_RECORD_LENGTH 62
#define LOGINPASS_RECORD_LENGTH 768
#define GROUP_RECORD_LENGTH 256
#define CORPGROUP_RECORD_LENGTH 252

#define SYNC_KEY_LISTED_LENGTH 258
#define CORP_KEY_LISTED_LENGTH 32
#define LOGINPASS_LISTED_LENGTH 642
#define GROUP_LISTED_LENGTH 386
#define PASS_LISTED_LENGTH 128
#define CORPGROUP_LISTED_LENGTH 254
#define EVENT_LISTED_LENGTH 16
#define POWER_EVENT_LISTED_LENGTH 14

#define EMPTY_SLOT_MARKER 0xFFFFu

/* Key kind of the synchro/corporate stream start commands (CDB byte 3). */
enum key_kind { KEY_KIND_SYNC = 0, KEY_KIND_CORP = 1 };

/* Magic of the random-key header: the bytes "qrls", "q" in the lowest byte. */
#define RANDOM_KEY_MAGIC 0x736C7271u

/* ------------------------------------------------------------------ records */

/* 28 bytes, answer offsets 4..31 of 0xC0. */
typedef struct device_info {
    uint32_t reserved0;
    uint32_t mode;
    uint32_t reserved2;
    uint32_t firmware_version;
    uint8_t unique_id[UNIQUE_ID_LENGTH];
} device_info;

/* 196 bytes; every text field is followed by a zero byte. */
typedef struct storage_info {
    uint8_t flags;
    uint8_t usb_state;
    uint8_t sd_state;
    uint8_t pad0;
    uint32_t usb_block_size;
    uint32_t usb_block_count;
    uint32_t sd_block_size;
    uint32_t sd_block_count;
    uint32_t usb_private_size;
    uint32_t usb_public_size;
    uint32_t sd_private_size;
    uint32_t sd_public_size;
    uint32_t reserved36;
    uint32_t reserved40;
    uint8_t pad44;
    char usb_name[16 + 1];
    char usb_public_label[32 + 1];
    char usb_private_label[32 + 1];
    char sd_public_label[32 + 1];
    char sd_private_label[32 + 1];
    uint8_t pad194[2];
} storage_info;

/* 6 bytes, answer offsets 4..9 of 0xC2. */
typedef struct security_info {
    uint8_t reserved0;
    uint8_t reserved1;
    uint8_t initialized;
    uint8_t reserved3;
    uint8_t user_attempts;
    uint8_t admin_attempts;
} security_info;

/* 2 bytes, answer bytes 0 and 1 of 0xE4. */
typedef struct read_only_state {
    uint8_t may_change;
    uint8_t read_only;
} read_only_state;

/* 12 bytes, host byte order. */
typedef struct random_key_header {
    uint32_t magic;
    uint32_t key_token;
    uint32_t crc;
} random_key_header;

#ifdef __cplusplus
static_assert(sizeof(device_info) == 28, "device_info layout");
static_assert(sizeof(storage_info) == 196, "storage_info layout");
static_assert(offsetof(storage_info, usb_name) == 45, "storage_info layout");
static_assert(offsetof(storage_info, usb_public_label) == 62, "storage_info layout");
static_assert(offsetof(storage_info, usb_private_label) == 95, "storage_info layout");
static_assert(offsetof(storage_info, sd_public_label) == 128, "storage_info layout");
static_assert(offsetof(storage_info, sd_private_label) == 161, "storage_info layout");
static_assert(sizeof(security_info) == 6, "security_info layout");
static_assert(sizeof(read_only_state) == 2, "read_only_state layout");
static_assert(sizeof(random_key_header) == 12, "random_key_header layout");
#endif

/* ------------------------------------------------------- driver and lifecycle */

/* The eleven operations of a driver, in slot order, and optional ones after them.
 * A successful read stores in *transferred how many bytes the device actually sent (at
 * most `length`); the rest of the data area is not the device's answer. */
typedef struct drv_interface {
    int (*close)(void);
    int (*scan_devices)(void);
    int (*event_loop)(void);
    int (*write)(int descriptor, uint32_t length);
    int (*read)(int descriptor, uint32_t length, uint32_t* transferred);
    uint8_t* (*get_sense)(void);
    uint8_t* (*get_cdb)(void);
    uint8_t* (*get_data_in)(void);
    uint8_t* (*get_data_out)(void);
    int (*lock_device)(int descriptor);
    int (*unlock_device)(int descriptor);
    /* Optional, may be null: 1 when a hot-plug event waits for event_loop, 0 when none;
       never blocks. */
    int (*events_pending)(void);
    /* Optional: hold the device's cipher stream for the calling thread (see the cipher
       streams below); *already_held is 1 when the thread held it before. */
    int (*lock_stream)(int descriptor, int* already_held);
    int (*unlock_stream)(int descriptor);
    /* Optional: a descriptor that polls readable while a hot-plug event waits, or -1. */
    int (*events_fd)(void);
} drv_interface;

/* Hot-plug callbacks; they run inside events_loop on the caller's thread. */
typedef struct lib_events {
    void (*connected)(int descriptor);
    void (*disconnected)(int descriptor);
} lib_events;

/* Fills a driver table; 0 on success. linux_driver_init is the real one. */
typedef int (*driver_init_function)(drv_interface* table, const lib_events* callbacks);

int linux_driver_init(drv_interface* table, const lib_events* callbacks);

int initialize(const lib_events* callbacks);
/* The same with another driver (the in-process emulator); initialize uses linux_driver_init. */
int initialize_with_driver(const lib_events* callbacks, driver_init_function driver_init);
int deinitialize(void);
int events_loop(void* context);
/* Whether events_loop has more to do, without waiting: 1 when a hot-plug event (or the
   first enumeration) waits, 0 when none, -1 when the driver cannot tell or the library
   is not initialized. events_loop
   still handles one event per call; callers drain with it while this says 1. */
int events_pending(void);

/* A descriptor to watch for readability (poll, a socket notifier) instead of asking
   events_pending on a timer: readable while events_pending would say 1. -1 when the
   driver has none or the library is not initialized. Before the first events_loop (the
   enumeration) it may stay quiet: run that one regardless. */
int events_fd(void);

/* Quorlin nodes found but refused for lack of permission (EACCES/EPERM) and still present. */
int refused_node_count(void);

/* Called on the waiting thread when a command or a cipher stream has waited about a second
   for another program that holds the device (its locks on the device's nodes), once per
   wait; the wait goes on afterwards, up to the command's patience. Null (the default): no
   call. For the Linux driver; other drivers never wait for another program. */
typedef void (*lock_wait_callback)(int descriptor);
void set_lock_wait_callback(lock_wait_callback callback);

typedef void (*progress_callback)(void* context, uint32_t progress);

/* ---------------------------------------------------- device information */

int get_device_info(int descriptor, device_info* info);
int get_storage_info(int descriptor, storage_info* info);
int get_security_info(int descriptor, security_info* info);
int reset_storage_flags(int descriptor, uint8_t flags);
int set_time(int descriptor, uint32_t time);
int get_last_poweroff_time(int descriptor, uint32_t* time);
int get_device_name(int descriptor, uint8_t name[DEVICE_NAME_LENGTH]);
int set_device_name(int descriptor, const uint8_t name[DEVICE_NAME_LENGTH], const uint8_t admin_pin[CODE_LENGTH]);
int get_read_only_state(int descriptor, uint8_t* may_change, uint8_t* read_only);
int manage_read_only(int descriptor, uint8_t may_change, uint8_t read_only, uint8_t pincode_type,
                     const uint8_t code[CODE_LENGTH]);

/* ------------------------------------------ security and storage provisioning */

int reset_security_information(int descriptor, void* context, progress_callback callback);
int write_keys_array(int descriptor, const uint8_t* keys, uint32_t length);
int set_puk_code(int descriptor, const uint8_t new_puk[CODE_LENGTH], const uint8_t current_puk[CODE_LENGTH]);
int set_pin_code(int descriptor, const uint8_t new_pin[CODE_LENGTH], uint8_t pincode_type,
                 const uint8_t code[CODE_LENGTH]);
int set_alarm_code(int descriptor, const uint8_t new_alarm[CODE_LENGTH], const uint8_t user_pin[CODE_LENGTH]);
int check_pin(int descriptor, const uint8_t user_pin[CODE_LENGTH]);
int check_puk(int descriptor, const uint8_t admin_pin[CODE_LENGTH]);
int mount_private(int descriptor, const uint8_t user_pin[CODE_LENGTH], uint8_t storage_mask);
int unmount_private(int descriptor, uint8_t storage_mask);
int initialize_storage(int descriptor, const uint8_t user_pin[CODE_LENGTH], uint8_t storage, uint8_t action,
                       uint32_t public_size, uint32_t private_size, const uint8_t public_label[STORAGE_LABEL_LENGTH],
                       const uint8_t private_label[STORAGE_LABEL_LENGTH], void* context, progress_callback callback);

/* ------------------------------------------------------------- item stores */

int add_item(int descriptor, uint8_t item_type, const uint8_t code[CODE_LENGTH], uint8_t pincode_type,
             const uint8_t* record, uint32_t record_length, uint32_t* slot, uint8_t parameter);
int get_item(int descriptor, uint8_t item_type, const uint8_t code[CODE_LENGTH], uint8_t pincode_type, uint32_t first,
             uint8_t count, uint8_t* buffer, uint32_t length);
int remove_item(int descriptor, uint8_t item_type, const uint8_t code[CODE_LENGTH], uint8_t pincode_type,
                uint32_t slot);
int group_split(int descriptor, const uint8_t user_pin[CODE_LENGTH], uint32_t group,
                const uint8_t map[GROUP_MAP_LENGTH]);
int change_corpgroup_name(int descriptor, const uint8_t admin_pin[CODE_LENGTH], uint32_t group,
                          const uint8_t name[CORPGROUP_NAME_LENGTH]);

/* Wrappers: the read length is (count mod 256) times the listed record size. */
int add_sync_key(int descriptor, const uint8_t user_pin[CODE_LENGTH], uint8_t algorithm,
                 const uint8_t record[SYNC_KEY_RECORD_LENGTH], uint32_t* slot);
int remove_sync_key(int descriptor, const uint8_t user_pin[CODE_LENGTH], uint32_t slot);
int get_sync_keys(int descriptor, const uint8_t user_pin[CODE_LENGTH], uint32_t first, unsigned count, uint8_t* buffer);
int add_corp_key(int descriptor, const uint8_t admin_pin[CODE_LENGTH], const uint8_t record[CORP_KEY_RECORD_LENGTH],
                 uint32_t* slot);
int remove_corp_key(int descriptor, const uint8_t admin_pin[CODE_LENGTH], uint32_t slot);
int get_corp_keys(int descriptor, const uint8_t code[CODE_LENGTH], uint8_t pincode_type, uint32_t first, unsigned count,
                  uint8_t* buffer);
int add_loginpass(int descriptor, const uint8_t user_pin[CODE_LENGTH], const uint8_t record[LOGINPASS_RECORD_LENGTH],
                  uint32_t* slot);
int remove_loginpass(int descriptor, const uint8_t user_pin[CODE_LENGTH], uint32_t slot);
int get_loginpass(int descriptor, const uint8_t user_pin[CODE_LENGTH], uint32_t first, unsigned count, uint8_t* buffer);
int get_pass(int descriptor, const uint8_t user_pin[CODE_LENGTH], uint32_t entry_slot, unsigned count, uint8_t* buffer);
int add_group(int descriptor, const uint8_t user_pin[CODE_LENGTH], const uint8_t record[GROUP_RECORD_LENGTH],
              uint32_t* slot);
int remove_group(int descriptor, const uint8_t user_pin[CODE_LENGTH], uint32_t slot);
int get_group(int descriptor, const uint8_t user_pin[CODE_LENGTH], uint32_t first, unsigned count, uint8_t* buffer);
int add_corpgroup(int descriptor, const uint8_t admin_pin[CODE_LENGTH], const uint8_t record[CORPGROUP_RECORD_LENGTH],
                  uint32_t* slot);
int remove_corpgroup(int descriptor, const uint8_t admin_pin[CODE_LENGTH], uint32_t slot);
int get_corpgroup(int descriptor, const uint8_t code[CODE_LENGTH], uint8_t pincode_type, uint32_t first, unsigned count,
                  uint8_t* buffer);
int get_events(int descriptor, const uint8_t admin_pin[CODE_LENGTH], uint32_t first, unsigned count, uint8_t* buffer);
int get_power_events(int descriptor, const uint8_t admin_pin[CODE_LENGTH], uint32_t first, unsigned count,
                     uint8_t* buffer);

/* ---------------------------------------------------------- cipher streams */

/* A device keeps one cipher stream. A start command that succeeds holds the device's
   stream for the calling thread until finish_file (whatever its result) or end_stream;
   a start that fails lets it go. Meanwhile start, part and finish commands of other
   threads, and of other programs, on the device wait for it (at most as long as a
   command waits for the device) and then fail with 9; other commands go on. A hold also
   ends when the device is gone and when its thread ends. */
int end_stream(int descriptor);

int start_encoding_file(int descriptor, const uint8_t user_pin[CODE_LENGTH], uint8_t key_kind, uint32_t key_number);
int start_decoding_file(int descriptor, const uint8_t user_pin[CODE_LENGTH], uint8_t key_kind, uint32_t key_number);
int file_part_processing(int descriptor, uint8_t* buffer, uint32_t length);
int finish_file(int descriptor);

int start_encoding_file_random_key(int descriptor, const uint8_t user_pin[CODE_LENGTH], random_key_header* header);
int encode_file_part_random_key(int descriptor, random_key_header* header, uint8_t* buffer, uint32_t length);
int finish_encoding_file_random_key(int descriptor);
/* A random-key decryption keeps its running plaintext CRC in the caller's decode_crc32:
 * the start sets it to 0xFFFFFFFF, each part folds its plaintext in, and the finish
 * compares it with the header's (5 "wrong crc" on a mismatch). */
int start_decoding_file_random_key(int descriptor, const uint8_t user_pin[CODE_LENGTH], const random_key_header* header,
                                   uint32_t* decode_crc32);
int decode_file_part_random_key(int descriptor, uint32_t* decode_crc32, uint8_t* buffer, uint32_t length);
int finish_decoding_file_random_key(int descriptor, const random_key_header* header, uint32_t decode_crc32);

int start_encoding_file_sync_key(int descriptor, const uint8_t user_pin[CODE_LENGTH], uint32_t key_number);
int encode_file_part_sync_key(int descriptor, uint8_t* buffer, uint32_t length);
int finish_encoding_file_sync_key(int descriptor);
int start_decoding_file_sync_key(int descriptor, const uint8_t user_pin[CODE_LENGTH], uint32_t key_number);
int decode_file_part_sync_key(int descriptor, uint8_t* buffer, uint32_t length);
int finish_decoding_file_sync_key(int descriptor);

int start_encoding_file_corp_key(int descriptor, const uint8_t user_pin[CODE_LENGTH], uint32_t key_number);
int encode_file_part_corp_key(int descriptor, uint8_t* buffer, uint32_t length);
int finish_encoding_file_corp_key(int descriptor);
int start_decoding_file_corp_key(int descriptor, const uint8_t user_pin[CODE_LENGTH], uint32_t key_number);
int decode_file_part_corp_key(int descriptor, uint8_t* buffer, uint32_t length);
int finish_decoding_file_corp_key(int descriptor);

/* ------------------------------------------------------------------ loader */

int goto_loader(int descriptor);
int goto_firmware(int descriptor);
int erase_firmware(int descriptor);
int erase_firmware_extended(int descriptor);
int load_firmware_part(int descriptor, const uint8_t* data, uint32_t length);
int validate_firmware(int descriptor);
int ping_pong(int descriptor);
int sense_status_check(int descriptor, uint8_t status);

#ifdef __cplusplus
}
#endif

#endif /* QUORLIN_PROTOCOL_H */
