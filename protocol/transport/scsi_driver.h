// One SCSI command on one SCSI generic node through an sg3_utils pass-through object.
#ifndef QUORLIN_SCSI_DRIVER_H
#define QUORLIN_SCSI_DRIVER_H

#include <stdint.h>

struct sg_pt_base;

// Seconds a command may take before it counts as failed.
#define SCSI_COMMAND_TIMEOUT_S 10

// Opens the node read-write and checks it answers SG_GET_VERSION_NUM. On failure
// *os_error (if given) is the errno of a refused open, else 0.
bool scsi_driver_open_device(const char* path, int* descriptor, int* os_error = nullptr);
bool scsi_driver_close_device(int descriptor);
// 0, 7 (driver or transport failure) or 8 (CHECK CONDITION, sense data in `sense`).
int scsi_driver_write_to_device(int descriptor, uint8_t* sense, uint32_t sense_length, uint8_t* cdb,
                                uint32_t cdb_length, uint8_t* data, uint32_t data_length);
// The same for a data-in command; on success *transferred (if given) is the number of
// bytes the device sent, data_length less the residual count.
int scsi_driver_read_from_device(int descriptor, uint8_t* sense, uint32_t sense_length, uint8_t* cdb,
                                 uint32_t cdb_length, uint8_t* data, uint32_t data_length,
                                 uint32_t* transferred = nullptr);

sg_pt_base* create_scsi_pt_obj(uint8_t* sense, uint32_t sense_length, const uint8_t* cdb, uint32_t cdb_length,
                               uint8_t* data, uint32_t data_length, bool data_in);
int processing_scsi_command(sg_pt_base* object, int descriptor);
// Bytes moved by a completed command of data_length bytes: 7 when the residual count
// the driver reports cannot be (negative or beyond the length).
int scsi_transferred_count(const sg_pt_base* object, uint32_t data_length, uint32_t* transferred);

#endif  // QUORLIN_SCSI_DRIVER_H
