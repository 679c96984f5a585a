/*
 * Opens a SCSI generic node and runs single commands on it through an sg3_utils pass-through
 * object. The write and read entry points check their arguments and then share exchange, which
 * builds the object, runs it, takes the byte count of a successful read and destroys the object.
 * No state is kept between calls; the caller holds the descriptor from open to close. The outcome
 * is reduced to success, a device error when sense data came back, or a driver error.
 */
#include "protocol/transport/scsi_driver.h"

#include <fcntl.h>
#include <scsi/sg.h>
#include <scsi/sg_pt.h>
#include <sys/ioctl.h>

#include "protocol/quorlin_protocol.h"

namespace {

int exchange(int descriptor, uint8_t* sense, uint32_t sense_length, uint8_t* cdb, uint32_t cdb_length, uint8_t* data,
             uint32_t data_length, bool data_in, uint32_t* transferred)
{
    // The object keeps pointers to the caller's buffers, not copies, so they must stay valid until
    // the command has finished.
    sg_pt_base* object = create_scsi_pt_obj(sense, sense_length, cdb, cdb_length, data, data_length, data_in);
    if (object == nullptr)
        return ERR_SCSI_DRIVER;
    int result = processing_scsi_command(object, descriptor);
    // The count has to be read while the object still exists. It is skipped after a failure, and
    // for writes, which pass null.
    if (result == ERR_SUCCESS && transferred != nullptr)
        result = scsi_transferred_count(object, data_length, transferred);
    destruct_scsi_pt_obj(object);
    return result;
}

bool bad_frame(int descriptor, const uint8_t* sense, uint32_t sense_length, const uint8_t* cdb, uint32_t cdb_length)
{
    // The data buffer is not tested here: a write may go without one, while a read adds its own
    // test.
    return descriptor == -1 || sense == nullptr || sense_length == 0 || cdb == nullptr || cdb_length == 0;
}

}  // namespace

bool scsi_driver_open_device(const char* path, int* descriptor, int* os_error)
{
    if (os_error != nullptr)
        *os_error = 0;
    if (path == nullptr || path[0] == '\0' || descriptor == nullptr)
        return false;
    // sg3_utils returns the negated errno on failure, not only -1.
    int opened = scsi_pt_open_device(path, false, 0);
    // A refused open returns, for example, -13, which is handed on as 13 (EACCES).
    if (opened < 0) {
        if (os_error != nullptr)
            *os_error = -opened;
        return false;
    }
    // Programs the manager starts (URL opener, browser) must not inherit raw access to
    // the device; sg3_utils opens without close-on-exec.
    const int fd_flags = fcntl(opened, F_GETFD);
    int version = 0;
    // The descriptor's present flags are kept and FD_CLOEXEC is added to them. The version query
    // comes last and fails on a node that the sg driver does not serve. *descriptor is written
    // after all three have passed, so a failed open leaves it unchanged.
    if (fd_flags < 0 || fcntl(opened, F_SETFD, fd_flags | FD_CLOEXEC) < 0
        || ioctl(opened, SG_GET_VERSION_NUM, &version) < 0) {
        scsi_pt_close_device(opened);
        return false;
    }
    *descriptor = opened;
    return true;
}

bool scsi_driver_close_device(int descriptor)
{
    if (descriptor == -1)
        return false;
    return scsi_pt_close_device(descriptor) >= 0;
}

int scsi_driver_write_to_device(int descriptor, uint8_t* sense, uint32_t sense_length, uint8_t* cdb,
                                uint32_t cdb_length, uint8_t* data, uint32_t data_length)
{
    if (bad_frame(descriptor, sense, sense_length, cdb, cdb_length))
        return ERR_SCSI_DRIVER;
    return exchange(descriptor, sense, sense_length, cdb, cdb_length, data, data_length, false, nullptr);
}

int scsi_driver_read_from_device(int descriptor, uint8_t* sense, uint32_t sense_length, uint8_t* cdb,
                                 uint32_t cdb_length, uint8_t* data, uint32_t data_length, uint32_t* transferred)
{
    // Cleared before the checks, so that an early return does not leave an old count behind.
    if (transferred != nullptr)
        *transferred = 0;
    if (bad_frame(descriptor, sense, sense_length, cdb, cdb_length) || data == nullptr || data_length == 0)
        return ERR_SCSI_DRIVER;
    return exchange(descriptor, sense, sense_length, cdb, cdb_length, data, data_length, true, transferred);
}

sg_pt_base* create_scsi_pt_obj(uint8_t* sense, uint32_t sense_length, const uint8_t* cdb, uint32_t cdb_length,
                               uint8_t* data, uint32_t data_length, bool data_in)
{
    sg_pt_base* object = construct_scsi_pt_obj();
    if (object == nullptr)
        return nullptr;
    clear_scsi_pt_obj(object);
    set_scsi_pt_cdb(object, cdb, static_cast<int>(cdb_length));
    if (data_in)
        set_scsi_pt_data_in(object, data, static_cast<int>(data_length));
    else
        set_scsi_pt_data_out(object, data, static_cast<int>(data_length));
    set_scsi_pt_sense(object, sense, static_cast<int>(sense_length));
    return object;
}

int processing_scsi_command(sg_pt_base* object, int descriptor)
{
    // Any result other than "started" (a negated errno, bad parameters, a time-out or
    // an unsupported request) means the command did not complete.
    if (do_scsi_pt(object, descriptor, SCSI_COMMAND_TIMEOUT_S, 0) != SCSI_PT_DO_START_OK)
        return ERR_SCSI_DRIVER;
    // The command has run; the category tells how it ended. With SENSE the details are already in
    // the caller's sense buffer, while other bad statuses and transport errors fall to the
    // default.
    switch (get_scsi_pt_result_category(object)) {
    case SCSI_PT_RESULT_GOOD:
        return ERR_SUCCESS;
    case SCSI_PT_RESULT_SENSE:
        return ERR_SCSI_DEVICE;
    default:
        return ERR_SCSI_DRIVER;
    }
}

int scsi_transferred_count(const sg_pt_base* object, uint32_t data_length, uint32_t* transferred)
{
    const int resid = get_scsi_pt_resid(object);
    // The residual is the part of the request that was not moved: 512 bytes asked for with a
    // residual of 112 gives 400. The sign is tested before the cast, which would turn a negative
    // value into a huge one, and a residual above data_length would make the subtraction wrap.
    if (resid < 0 || static_cast<uint32_t>(resid) > data_length)
        return ERR_SCSI_DRIVER;
    *transferred = data_length - static_cast<uint32_t>(resid);
    return ERR_SUCCESS;
}
