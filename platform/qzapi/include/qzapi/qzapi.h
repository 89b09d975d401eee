/*
 * libqzapi: the switch SDK interface used by vyxd (telemetry thresholds, ports,
 * LAGs, SPAN attributes).
 *
 * Every call returns a qz_status_t: QZ_STATUS_SUCCESS (0) or one of the
 * failure statuses below; qz_status_str() names any status, also unknown ones.
 * Records are laid out byte for byte; multi-byte fields are in host order.
 * Fields named reserved* are written as zero by the SDK and must be zero in
 * records handed to it.
 */
#pragma once

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
#define QZ_STATIC_ASSERT(cond, msg) static_assert(cond, msg)
extern "C" {
#else
#define QZ_STATIC_ASSERT(cond, msg) _Static_assert(cond, msg)
#endif

#define QZ_API __attribute__((visibility("default")))

typedef uint32_t qz_status_t;
typedef uint64_t qz_handle_t;
typedef uint32_t qz_port_log_id_t;
typedef uint32_t qz_lag_id_t;

/* Statuses. */
#define QZ_STATUS_SUCCESS 0u
#define QZ_STATUS_ERROR 1u                  /* general failure */
#define QZ_STATUS_PARAM_NULL 2u             /* a required pointer is null */
#define QZ_STATUS_PARAM_ERROR 3u            /* an argument or record field is invalid */
#define QZ_STATUS_PARAM_EXCEEDS_RANGE 4u    /* a value is outside its range */
#define QZ_STATUS_INVALID_HANDLE 5u         /* the handle is not the open one */
#define QZ_STATUS_ALREADY_INITIALIZED 6u    /* handle already open / module already initialised */
#define QZ_STATUS_MODULE_UNINITIALIZED 7u   /* telemetry is not initialised */
#define QZ_STATUS_ENTRY_NOT_FOUND 8u        /* no such port, LAG, device or threshold */
#define QZ_STATUS_CMD_UNSUPPORTED 9u        /* the access command is not valid for this call */
#define QZ_STATUS_UNSUPPORTED 10u           /* the feature is not supported */
#define QZ_STATUS_NO_RESOURCES 11u          /* out of memory */
#define QZ_STATUS_SIM_CONFIG_ERROR 12u      /* the simulated switch description is invalid */

/* Access commands. */
typedef enum qz_access_cmd {
    QZ_ACCESS_CMD_NONE = 0,
    QZ_ACCESS_CMD_EDIT = 2,       /* change an existing entry */
    QZ_ACCESS_CMD_DELETE = 13,    /* remove an existing entry */
    QZ_ACCESS_CMD_ADD = 15,       /* create an entry, or replace it when it exists */
    QZ_ACCESS_CMD_GET = 17,       /* with a null list: the number of entries */
    QZ_ACCESS_CMD_GET_FIRST = 27  /* fill a list from the first entry */
} qz_access_cmd;

/* Which threshold a telemetry threshold entry sets. */
typedef enum qz_port_threshold_type {
    QZ_PORT_THRESHOLD_TYPE_INVALID = 0,
    QZ_PORT_THRESHOLD_TYPE_QUEUE_BUFFER = 1,   /* queue buffer occupancy, per traffic class */
    QZ_PORT_THRESHOLD_TYPE_PG_BUFFER = 2,      /* priority-group buffer occupancy */
    QZ_PORT_THRESHOLD_TYPE_QUEUE_LATENCY = 3   /* queue latency, per traffic class */
} qz_port_threshold_type;

/* How a threshold value is expressed. */
typedef enum qz_tele_threshold_data_type {
    QZ_TELE_THRESHOLD_DATA_TYPE_INVALID = 0,
    QZ_TELE_THRESHOLD_DATA_TYPE_PERCENTAGE = 2,   /* 0 to 100 percent of the buffer */
    QZ_TELE_THRESHOLD_DATA_TYPE_LATENCY = 3       /* 0 to QZ_TELE_THRESHOLD_LATENCY_MAX */
} qz_tele_threshold_data_type;

#define QZ_TELE_THRESHOLD_PERCENTAGE_MAX 100
#define QZ_TELE_THRESHOLD_LATENCY_MAX 0xFFFFF
#define QZ_TELE_THRESHOLD_INDEX_MAX 7

/* Options of qz_api_open; a null pointer means the defaults. */
typedef struct qz_open_params {
    uint32_t reserved;
} qz_open_params_t;

/* Telemetry module parameters (qz_api_tele_init_set). */
typedef struct qz_tele_params {
    uint8_t reserved;
} qz_tele_params_t;

/* SPAN attributes: the units of the buffer figures. */
typedef struct qz_span_attrs {
    uint32_t occupancy_unit; /* bytes per buffer-occupancy unit */
    uint16_t latency_unit;   /* nanoseconds per latency unit */
    uint8_t reserved[2];
} qz_span_attrs_t;

/* One port of a device (qz_api_port_device_get). */
typedef struct qz_port_attributes {
    uint32_t first_word;    /* 0: a network port; other values: CPU or internal ports */
    uint8_t reserved1[8];
    uint8_t module;         /* module number */
    uint8_t reserved2;
    uint8_t lane_bitmap;    /* lanes of the port within its module, bit i = lane i */
    uint8_t reserved3[9];
    qz_port_log_id_t logical_port;
    uint8_t reserved4[4];
} qz_port_attributes_t;

/* Key of a telemetry threshold: one index (traffic class or priority group) of one port. */
typedef struct qz_tele_threshold_key {
    uint32_t type;                /* qz_port_threshold_type */
    qz_port_log_id_t log_port;
    uint8_t index;                /* 0 to QZ_TELE_THRESHOLD_INDEX_MAX */
    uint8_t reserved[3];
} qz_tele_threshold_key_t;

/* Data of a telemetry threshold. */
typedef struct qz_tele_threshold_data {
    uint32_t type;            /* qz_port_threshold_type, the same as the key's */
    int32_t value;            /* the threshold */
    uint32_t data_type;       /* qz_tele_threshold_data_type: PERCENTAGE for the buffer types, LATENCY for latency */
    int32_t data_value;       /* the threshold in data_type terms: equal to value */
    int32_t latency_value;    /* the threshold for QUEUE_LATENCY, else 0 */
} qz_tele_threshold_data_t;

/* LAG iteration filter; no filter is supported, pass null. */
typedef struct qz_lag_filter {
    uint32_t reserved;
} qz_lag_filter_t;

QZ_STATIC_ASSERT(sizeof(qz_tele_params_t) == 1, "qz_tele_params_t size");

QZ_STATIC_ASSERT(sizeof(qz_span_attrs_t) == 8, "qz_span_attrs_t size");
QZ_STATIC_ASSERT(offsetof(qz_span_attrs_t, occupancy_unit) == 0, "occupancy_unit offset");
QZ_STATIC_ASSERT(offsetof(qz_span_attrs_t, latency_unit) == 4, "latency_unit offset");
QZ_STATIC_ASSERT(offsetof(qz_span_attrs_t, reserved) == 6, "span reserved offset");

QZ_STATIC_ASSERT(sizeof(qz_port_attributes_t) == 32, "qz_port_attributes_t size");
QZ_STATIC_ASSERT(offsetof(qz_port_attributes_t, first_word) == 0, "first_word offset");
QZ_STATIC_ASSERT(offsetof(qz_port_attributes_t, reserved1) == 4, "reserved1 offset");
QZ_STATIC_ASSERT(offsetof(qz_port_attributes_t, module) == 12, "module offset");
QZ_STATIC_ASSERT(offsetof(qz_port_attributes_t, reserved2) == 13, "reserved2 offset");
QZ_STATIC_ASSERT(offsetof(qz_port_attributes_t, lane_bitmap) == 14, "lane_bitmap offset");
QZ_STATIC_ASSERT(offsetof(qz_port_attributes_t, reserved3) == 15, "reserved3 offset");
QZ_STATIC_ASSERT(offsetof(qz_port_attributes_t, logical_port) == 24, "logical_port offset");
QZ_STATIC_ASSERT(offsetof(qz_port_attributes_t, reserved4) == 28, "reserved4 offset");

QZ_STATIC_ASSERT(sizeof(qz_tele_threshold_key_t) == 12, "qz_tele_threshold_key_t size");
QZ_STATIC_ASSERT(offsetof(qz_tele_threshold_key_t, type) == 0, "key type offset");
QZ_STATIC_ASSERT(offsetof(qz_tele_threshold_key_t, log_port) == 4, "key log_port offset");
QZ_STATIC_ASSERT(offsetof(qz_tele_threshold_key_t, index) == 8, "key index offset");
QZ_STATIC_ASSERT(offsetof(qz_tele_threshold_key_t, reserved) == 9, "key reserved offset");

QZ_STATIC_ASSERT(sizeof(qz_tele_threshold_data_t) == 20, "qz_tele_threshold_data_t size");
QZ_STATIC_ASSERT(offsetof(qz_tele_threshold_data_t, type) == 0, "data type offset");
QZ_STATIC_ASSERT(offsetof(qz_tele_threshold_data_t, value) == 4, "data value offset");
QZ_STATIC_ASSERT(offsetof(qz_tele_threshold_data_t, data_type) == 8, "data data_type offset");
QZ_STATIC_ASSERT(offsetof(qz_tele_threshold_data_t, data_value) == 12, "data data_value offset");
QZ_STATIC_ASSERT(offsetof(qz_tele_threshold_data_t, latency_value) == 16, "data latency_value offset");

QZ_STATIC_ASSERT(sizeof(qz_lag_id_t) == 4 && sizeof(qz_port_log_id_t) == 4, "LAG list element size");

/*
 * Opens the SDK. One handle is open at a time: a second open before
 * qz_api_close fails with QZ_STATUS_ALREADY_INITIALIZED. On success *handle
 * is a non-zero handle that no earlier open returned.
 */
QZ_API qz_status_t qz_api_open(const qz_open_params_t* params, qz_handle_t* handle);

/* Closes the handle (also de-initialising telemetry) and sets *handle to 0. */
QZ_API qz_status_t qz_api_close(qz_handle_t* handle);

/* Initialises the telemetry module; a second init fails with QZ_STATUS_ALREADY_INITIALIZED. */
QZ_API qz_status_t qz_api_tele_init_set(qz_handle_t handle, const qz_tele_params_t* params);

/* De-initialises the telemetry module; programmed thresholds stay in the switch. */
QZ_API qz_status_t qz_api_tele_deinit_set(qz_handle_t handle);

/* Reads the SPAN attributes. */
QZ_API qz_status_t qz_api_span_attributes_get(qz_handle_t handle, qz_span_attrs_t* attrs);

/*
 * Ports of device device_id (1) in switch partition swid (0). With a null
 * list, *count becomes the number of ports. With a list, *count on entry is
 * its length in records; up to that many are filled, in the SDK's order, and
 * *count becomes the number filled.
 */
QZ_API qz_status_t qz_api_port_device_get(qz_handle_t handle, uint8_t device_id, uint8_t swid,
                                          qz_port_attributes_t* port_list, uint32_t* count);

/*
 * Programs one telemetry threshold. cmd: QZ_ACCESS_CMD_ADD (create or
 * replace), QZ_ACCESS_CMD_EDIT (the entry must exist) or QZ_ACCESS_CMD_DELETE
 * (the entry must exist; data is not read). Needs telemetry initialised.
 */
QZ_API qz_status_t qz_api_tele_threshold_set(qz_handle_t handle, qz_access_cmd cmd,
                                             qz_tele_threshold_key_t key,
                                             qz_tele_threshold_data_t data);

/*
 * LAG ids of switch partition swid (0). cmd QZ_ACCESS_CMD_GET or
 * QZ_ACCESS_CMD_GET_FIRST; lag_id must be 0 and filter null. With a null
 * lag_list, *count becomes the number of LAGs; with a list, *count on entry is
 * its length, up to that many ids are filled from the first LAG on, and
 * *count becomes the number filled.
 */
QZ_API qz_status_t qz_api_lag_port_group_iter_get(qz_handle_t handle, qz_access_cmd cmd, uint8_t swid,
                                                  qz_lag_id_t lag_id, const qz_lag_filter_t* filter,
                                                  qz_lag_id_t* lag_list, uint32_t* count);

/*
 * Member logical ports of LAG lag_id. With a null list, *count becomes the
 * number of members; with a list, *count on entry is its length, up to that
 * many members are filled and *count becomes the number filled.
 */
QZ_API qz_status_t qz_api_lag_port_group_get(qz_handle_t handle, uint8_t swid, qz_lag_id_t lag_id,
                                             qz_port_log_id_t* member_list, uint32_t* count);

/* A text for any status; "Unknown status" for a number with no meaning. Never null. */
QZ_API const char* qz_status_str(qz_status_t status);

#ifdef __cplusplus
}
#endif
