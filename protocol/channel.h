/*
 * Command channel shared by every command group: the one command buffer of the
 * current driver, the device lock, status polling, the challenge and the code
 * hashes. Internal to the protocol library.
 */
#ifndef QUORLIN_CHANNEL_H
#define QUORLIN_CHANNEL_H

#include "quorlin_protocol.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Device status bytes the polling loops care about. */
#define DEVICE_STATUS_IDLE 0
#define DEVICE_STATUS_SUCCESS 1
#define DEVICE_STATUS_PROCESSING 11
#define DEVICE_STATUS_READY 12

/* Answer type bytes (data offset 0) of the channel's own queries. */
#define ANSWER_TYPE_STATUS 4
#define ANSWER_TYPE_STATUS_EXTENDED 5
#define ANSWER_TYPE_CHALLENGE 7

/* Read length of the status and challenge queries: the whole data area. */
#define QUERY_READ_LENGTH DATA_AREA_LENGTH
/* What their answers must hold at least: type and status; type, status and progress;
 * type and challenge. */
#define STATUS_ANSWER_LENGTH 2
#define STATUS_EXTENDED_ANSWER_LENGTH 6
#define CHALLENGE_ANSWER_LENGTH (1 + CHALLENGE_LENGTH)

/* Copies the driver table; 4 on a null table. The command buffer that get_cdb() and the
 * others return is that of the device whose lock this thread holds. */
int channel_init(const drv_interface* table);
/* Forgets the table; the driver itself is closed by deinitialize. */
int channel_close(void);
int channel_lock_device(int descriptor);
int channel_unlock_device(int descriptor);
/* The device's cipher stream for this thread; success without a stream lock in the
   driver. *already_held (may be null) tells whether the thread held it before. */
int channel_lock_stream(int descriptor, int* already_held);
int channel_unlock_stream(int descriptor);

uint8_t* get_cdb(void); /* zeroes the 16 CDB bytes first */
uint8_t* get_data_out(void);
uint8_t* get_data_in(void);
uint8_t* get_sense(void);
uint8_t* get_random(void); /* the 16-byte challenge of the current command */

/* Reads into a cleared data area; the device must send exactly `length` bytes, else
 * 7 (scsi driver error). */
int channel_read(int descriptor, uint32_t length);
/* The same for an answer that may be shorter than the room asked for, but not shorter
 * than `minimum`. */
int channel_read_at_least(int descriptor, uint32_t length, uint32_t minimum);
int channel_write(int descriptor, uint32_t length);
/* Library code for the sense bytes of the last exchange. */
int get_sense_error(void);
/* Library code for a device status byte. */
int status_to_ec(uint8_t status);

/* Asks the device for a fresh challenge and keeps it in get_random(). */
int channel_update_random(int descriptor);
int channel_check_status(int descriptor);
int channel_wait_for(int descriptor, unsigned count, unsigned interval_ms);
/* As channel_wait_for, but the first retry follows within microseconds and the pause
 * doubles up to 100 ms; 6 once the pauses add up to limit_ms and the device is still
 * processing. */
int channel_wait_for_backoff(int descriptor, unsigned limit_ms);
int channel_check_status_extended(int descriptor, uint32_t* progress);
int channel_wait_for_extended(int descriptor, unsigned count, unsigned interval_ms, void* context,
                              progress_callback callback);

/* 1 on a null pointer or zero length. */
uint32_t generate_pin_secure_hash(const uint8_t* code, size_t code_length, const uint8_t* challenge,
                                  size_t challenge_length);
uint32_t generate_puk_secure_hash(const uint8_t* code, size_t code_length, const uint8_t* challenge,
                                  size_t challenge_length);
uint32_t murmur3_hash(const void* data, size_t size);
/* One step of the reflected CRC-32 register (polynomial 0xEDB88320) over `length` bytes,
 * without the inversions of the standard CRC: start from 0xFFFFFFFF, keep the value. */
uint32_t update_crc32(uint32_t crc, const uint8_t* data, size_t length);

/* Secure hash of a 16-byte code over the current challenge chosen by pincode_type
 * (1 PIN form, 0 PUK form); 4 for another type, else 0 with *hash set. */
int channel_code_hash(uint8_t pincode_type, const uint8_t code[CODE_LENGTH], uint32_t* hash);

void put_le32(uint8_t* p, uint32_t value);
uint32_t get_le32(const uint8_t* p);

#ifdef __cplusplus
}
#endif

#endif /* QUORLIN_CHANNEL_H */
